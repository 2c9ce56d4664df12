#ifndef BENCH_KERNELS_KERNELS_H_
#define BENCH_KERNELS_KERNELS_H_

// Compute kernels that build both for the guest (translated, see
// bench/translated_bench.cpp) and natively for the host. Each returns a
// checksum of its work, equal on both sides. Fixed-width integers and float
// only, no library calls; the VFPU kernel's guest side is assembly
// (vfpu_kernels.S), its native side plain C with the same order of
// operations.

#include <stdint.h>

enum BenchKernel {
  kBenchCrc32 = 0,      // CRC-32 of a 64 KiB buffer
  kBenchSort = 1,       // quicksort of 16384 words
  kBenchHashTable = 2,  // open-addressing inserts and lookups
  kBenchMatrix = 3,     // 64 x 64 float matrix product
  kBenchNBody = 4,      // two steps of 160 bodies
  kBenchFibonacci = 5,  // recursive Fibonacci across two pages
  kBenchVfpu = 6,       // 4 x 4 transforms of 4096 vectors, matrix chain
  kBenchHeapSort = 7,   // heap sort of 8192 words
  kBenchCalls = 8,      // a loop of calls to small leaf functions
  kBenchMethods = 9,    // a vector of structs updated through accessor functions
  kBenchKernelCount = 10,
};

#ifdef __cplusplus
extern "C" {
#endif

uint32_t bench_kernel(uint32_t kernel, uint32_t seed);

// The VFPU kernel's two parts: out[k] = M x in[k] for `count` vectors (M as
// four columns, vtfm4.q), and m = m x step, `count` times (vmmul.q).
void vfpu_transform(const float* matrix, const float* in, float* out, uint32_t count);
void vfpu_matrix_chain(float* matrix, const float* step, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif  // BENCH_KERNELS_KERNELS_H_
