// Recursion within a page and across pages: the page-aligned functions sit
// in different 0x2000-byte pages, so their calls go from one unit to
// another, deeper than the chain limit.

#include "guest/programs/e2e/compute.h"

static uint32_t is_odd(uint32_t n);

// Each call lowers n by one and switches function, so the parity of n decides which base case
// answers: is_even(777) ends in is_odd(0), giving 0.
__attribute__((noinline, aligned(0x2000))) static uint32_t is_even(uint32_t n) {
  return n == 0 ? 1 : is_odd(n - 1);
}

__attribute__((noinline, aligned(0x2000))) static uint32_t is_odd(uint32_t n) {
  return n == 0 ? 0 : is_even(n - 1);
}

__attribute__((noinline)) static uint32_t fibonacci(uint32_t n) {
  return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

// Terminates because each call lowers m, or keeps m and lowers n. ackermann(2, 3) is 9 and
// ackermann(3, 3) is 61.
__attribute__((noinline)) static uint32_t ackermann(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

__attribute__((noinline, aligned(0x2000))) static void quicksort(int32_t* v, int lo, int hi) {
  if (lo >= hi) return;
  // The pivot is copied by value, since the swaps below may move its element.
  int32_t pivot = v[(lo + hi) / 2];
  int i = lo, j = hi;
  while (i <= j) {
    while (v[i] < pivot) ++i;
    while (v[j] > pivot) --j;
    // Equality must count: when both indices meet on the pivot, the self-swap still steps them
    // past each other and ends the loop.
    if (i <= j) {
      int32_t t = v[i];
      v[i] = v[j];
      v[j] = t;
      ++i;
      --j;
    }
  }
  // Here j < i, and anything between them equals the pivot and is already in place.
  quicksort(v, lo, j);
  quicksort(v, i, hi);
}

__attribute__((noinline)) static uint32_t sum_down(uint32_t n) { return n == 0 ? 0 : n + sum_down(n - 1); }

void e2e_compute(uint32_t* out) {
  int k = 0;
  out[k++] = is_even(10);
  out[k++] = is_even(777);
  out[k++] = is_odd(1001);
  out[k++] = is_even(3000);
  out[k++] = fibonacci(20);
  out[k++] = ackermann(2, 3);
  out[k++] = ackermann(3, 3);
  out[k++] = sum_down(2000);
  static int32_t values[40];
  uint32_t x = 99;
  for (int i = 0; i < 40; ++i) {
    x = x * 1103515245u + 12345u;
    // x >> 8 is below 0x1000000, so the subtraction allows values of both signs.
    values[i] = (int32_t)(x >> 8) - 0x400000;
  }
  quicksort(values, 0, 39);
  for (int i = 0; i < 40; ++i) out[k++] = (uint32_t)values[i];
}
