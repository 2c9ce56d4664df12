// Integer arithmetic: wrapping sums and products, 64-bit products, signed
// and unsigned comparisons, a hash, gcd, a sieve and Collatz lengths.

#include "guest/programs/e2e/compute.h"

static uint32_t fnv1a(const uint8_t* bytes, uint32_t count) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

static uint32_t gcd(uint32_t a, uint32_t b) {
  // If a < b, the first pass merely swaps them. For 1071 and 462 the remainders are 147, 21, 0, so
  // the result is 21, here times the common factor 7919.
  while (b != 0) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

static uint32_t collatz_steps(uint32_t n) {
  uint32_t steps = 0;
  // n must be at least 1: zero halves to zero and would never leave the loop.
  while (n != 1) {
    n = (n & 1) ? 3 * n + 1 : n / 2;
    ++steps;
  }
  return steps;
}

void e2e_compute(uint32_t* out) {
  static const uint8_t text[] = "translated units meet native code";
  volatile int32_t a = -123456789;  // volatile: computed at run time
  volatile int32_t b = 987654;
  volatile uint32_t u = 0xFFFFFFF0u;
  int k = 0;
  out[k++] = (uint32_t)(a + b);
  out[k++] = (uint32_t)(a - b);
  // Multiplied as unsigned because the signed product would overflow, which is undefined.
  out[k++] = (uint32_t)a * (uint32_t)b;
  int64_t wide = (int64_t)a * b;
  out[k++] = (uint32_t)wide;
  out[k++] = (uint32_t)((uint64_t)wide >> 32);
  uint64_t uwide = (uint64_t)u * u;
  out[k++] = (uint32_t)uwide;
  out[k++] = (uint32_t)(uwide >> 32);
  out[k++] = a < b;
  // As unsigned, a is 4171510507, so this yields 0 where the signed comparison above yields 1.
  out[k++] = (uint32_t)a < (uint32_t)b;
  out[k++] = u + 0x20;  // wraps
  out[k++] = fnv1a(text, sizeof text - 1);
  out[k++] = gcd(1071u * 7919u, 462u * 7919u);
  uint8_t composite[200] = {0};
  uint32_t primes = 0, last = 0;
  for (uint32_t i = 2; i < 200; ++i) {
    if (composite[i]) continue;
    ++primes;
    last = i;
    // Smaller multiples of i were already marked by smaller primes. From i = 17 on, i * i is past
    // 200 and nothing is marked.
    for (uint32_t j = i * i; j < 200; j += i) composite[j] = 1;
  }
  out[k++] = primes;
  out[k++] = last;
  uint32_t longest = 0, longest_start = 0;
  for (uint32_t n = 1; n < 300; ++n) {
    uint32_t s = collatz_steps(n);
    // The strict comparison keeps the smallest start when lengths tie.
    if (s > longest) {
      longest = s;
      longest_start = n;
    }
  }
  out[k++] = longest;
  out[k++] = longest_start;
  uint32_t x = 1;
  for (int i = 0; i < 40; ++i) {
    x = x * 1664525u + 1013904223u;
    // Folds high bits into the low ones, whose periods are short in such a generator.
    out[k++] = x ^ (x >> 13);
  }
}
