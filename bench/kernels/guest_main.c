// Guest start of the benchmark kernels: crt0 passes the kernel number and
// the seed in a0 and a1; the checksum returns in v0.

#include <stdint.h>

#include "bench/kernels/kernels.h"
#include "guest/sdk/module_info.h"

PSP_MODULE_INFO("bench_kernels", 0, 1, 0);

int main(uint32_t kernel, uint32_t seed) { return (int)bench_kernel(kernel, seed); }
