// Function pointers: tables of them in data and read-only data, callbacks
// passed as arguments, and a comparator-driven sort. The functions are
// reached only through pointers, which the relocations name.

#include "guest/programs/e2e/compute.h"

typedef uint32_t (*Unary)(uint32_t);
typedef int (*Compare)(const void*, const void*);

static uint32_t twice(uint32_t x) { return x * 2; }
static uint32_t square(uint32_t x) { return x * x; }
static uint32_t invert(uint32_t x) { return ~x; }
static uint32_t successor(uint32_t x) { return x + 1; }

static const Unary constant_table[] = {twice, square, invert, successor};
static Unary writable_table[] = {successor, invert, square, twice};

__attribute__((noinline)) static uint32_t apply_n(Unary f, uint32_t x, int n) {
  while (n-- > 0) x = f(x);
  return x;
}

static int ascending(const void* a, const void* b) {
  int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  return (x > y) - (x < y);
}

static int descending(const void* a, const void* b) { return ascending(b, a); }

__attribute__((noinline)) static void insertion_sort(int32_t* v, int n, Compare compare) {
  for (int i = 1; i < n; ++i) {
    int32_t key = v[i];
    int j = i - 1;
    while (j >= 0 && compare(&v[j], &key) > 0) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = key;
  }
}

void e2e_compute(uint32_t* out) {
  int k = 0;
  volatile int index = 0;
  for (int i = 0; i < 4; ++i) {
    index = i;
    out[k++] = constant_table[index](1000u + (uint32_t)i);
    out[k++] = writable_table[index](77u * (uint32_t)i);
    out[k++] = apply_n(constant_table[index], 3, 5);
  }
  writable_table[2] = constant_table[0];
  out[k++] = apply_n(writable_table[2], 1, 20);
  writable_table[2] = square;  // as loaded: the native build runs more than once
  int32_t values[12] = {5, -3, 99, 0, 42, -77, 13, 8, 8, -1, 1000, 2};
  volatile Compare compare = descending;
  insertion_sort(values, 12, compare);
  for (int i = 0; i < 12; ++i) out[k++] = (uint32_t)values[i];
  compare = ascending;
  insertion_sort(values, 12, compare);
  for (int i = 0; i < 12; ++i) out[k++] = (uint32_t)values[i];
}
