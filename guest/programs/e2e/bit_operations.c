// Bit operations: shifts of every kind and amount, rotations, masks, bit
// counts, reversal, byte swaps and sign extension through narrow types.

#include "guest/programs/e2e/compute.h"

// Masking both shift counts to 0..31 keeps a rotation by 0 from shifting by 32, which C leaves
// undefined. Counts above 31 work too: 33 rotates by 1.
static uint32_t rotate_left(uint32_t x, uint32_t n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }

static uint32_t population(uint32_t x) {
  uint32_t count = 0;
  while (x != 0) {
    // Clears the lowest set bit, so the loop runs once per set bit: twice for 0x80000001.
    x &= x - 1;
    ++count;
  }
  return count;
}

static uint32_t reverse(uint32_t x) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) {
    r = (r << 1) | (x & 1);
    x >>= 1;
  }
  return r;
}

static uint32_t leading_zeros(uint32_t x) {
  uint32_t n = 0;
  // For x = 0 the probe bit is finally shifted out to zero, ending the loop with n = 32.
  for (uint32_t bit = 0x80000000u; bit != 0 && (x & bit) == 0; bit >>= 1) ++n;
  return n;
}

void e2e_compute(uint32_t* out) {
  static volatile uint32_t values[] = {0x80000001u, 0x12345678u, 0xFFFF0000u, 0x00000000u,
                                       0xDEADBEEFu, 0x7FFFFFFFu, 0x00000100u, 0xF0F0F0F0u};
  volatile uint32_t amount = 0;
  int k = 0;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = values[i];
    amount = (amount + 5) & 31;
    out[k++] = v << amount;
    out[k++] = v >> amount;
    out[k++] = (uint32_t)((int32_t)v >> amount);
    out[k++] = rotate_left(v, amount + 3);
    // The population is at most 32, so it stays clear of the zero count from bit 8 up.
    out[k++] = population(v) | leading_zeros(v) << 8;
    out[k++] = reverse(v);
    out[k++] = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    // v & -v isolates the lowest set bit.
    out[k++] = (uint32_t)(int32_t)(int8_t)v ^ (uint32_t)(int32_t)(int16_t)(v >> 8) ^ ~v ^ (v & -v);
  }
}
