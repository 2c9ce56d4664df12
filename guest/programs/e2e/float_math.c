// Single-precision floating point: arithmetic, comparisons, conversions in
// range, absolute value and negation, a polynomial, Newton iterations for a
// square root and a harmonic sum. Results are stored as bit patterns.

#include "guest/programs/e2e/compute.h"

static uint32_t bits(float f) {
  union { float f; uint32_t u; } v;
  v.f = f;
  return v.u;
}

__attribute__((noinline)) static float newton_sqrt(float x) {
  float r = x > 1.0f ? x * 0.5f : 1.0f;
  for (int i = 0; i < 12; ++i) r = 0.5f * (r + x / r);
  return r;
}

__attribute__((noinline)) static float polynomial(float x) {
  return ((3.25f * x - 1.5f) * x + 0.125f) * x - 7.0f;
}

void e2e_compute(uint32_t* out) {
  static volatile float inputs[] = {1.0f, -2.5f, 3.14159f, 1e-3f, 12345.678f, -0.0f, 1e20f, 7.0f};
  int k = 0;
  for (int i = 0; i < 8; ++i) {
    float x = inputs[i];
    float y = inputs[(i + 3) & 7];
    out[k++] = bits(x + y);
    out[k++] = bits(x * y - y);
    out[k++] = bits(x / (y + 0.5f));
    out[k++] = (x < y) | (x <= y) << 1 | (x == y) << 2 | (x > y) << 3;
    out[k++] = bits(__builtin_fabsf(x) + -y);
    out[k++] = bits(polynomial(x));
  }
  out[k++] = bits(newton_sqrt(2.0f));
  out[k++] = bits(newton_sqrt(12345.0f));
  float harmonic = 0.0f;
  for (int i = 1; i <= 100; ++i) harmonic += 1.0f / (float)i;
  out[k++] = bits(harmonic);
  volatile int32_t whole = -123456;
  out[k++] = bits((float)whole * 0.25f);
  out[k++] = (uint32_t)(int32_t)(harmonic * 1000.0f);
  out[k++] = (uint32_t)(int32_t)(-harmonic * 77.7f);
  volatile float big = 16777217.0f;
  out[k++] = bits(big + 1.0f);
  out[k++] = (uint32_t)(int32_t)inputs[4];
}
