// Guest start for the compute programs: crt0 passes the result block in a0.
// The same compute sources also build natively for the host, where the test
// calls e2e_compute directly.

#include <stdint.h>

#include "guest/programs/e2e/compute.h"

int main(int result_block) {
  e2e_compute((uint32_t*)result_block);
  return 0;
}
