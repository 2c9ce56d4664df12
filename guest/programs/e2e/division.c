// Division and remainder with every sign combination, by variables, by
// constants (which the compiler turns into multiplications) and by powers
// of two (shifts), signed and unsigned. Nothing divides by zero or divides
// the most negative value by -1: C leaves both undefined.

#include "guest/programs/e2e/compute.h"

static volatile int32_t dividends[] = {7, -7, 100, -100, 2147483647, -2147483647 - 1, 1, -1};
static volatile int32_t divisors[] = {2, -2, 3, -3, 7, 1000, -65536, 2147483647};

void e2e_compute(uint32_t* out) {
  int k = 0;
  for (int i = 0; i < 8; ++i) {
    int32_t n = dividends[i];
    int32_t d = divisors[i];
    out[k++] = (uint32_t)(n / d);
    out[k++] = (uint32_t)(n % d);
    out[k++] = (uint32_t)n / (uint32_t)(d | 1);
    out[k++] = (uint32_t)n % (uint32_t)(d | 1);
  }
  for (int i = 0; i < 8; ++i) {
    int32_t n = dividends[i];
    out[k++] = (uint32_t)(n / 10);
    out[k++] = (uint32_t)(n % 7);
    out[k++] = (uint32_t)(n / 16);
    out[k++] = (uint32_t)n / 9u;
  }
}
