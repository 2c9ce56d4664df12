#ifndef GUEST_PROGRAMS_E2E_COMPUTE_H_
#define GUEST_PROGRAMS_E2E_COMPUTE_H_

// A compute program writes kComputeResults words of results into `out`. Its
// source builds both for the guest and natively for the host (where the
// build renames e2e_compute per program), and the two result blocks must be
// equal word for word. Sources use only fixed-width integer types and float,
// no library calls, and no behaviour C leaves undefined.

#include <stdint.h>

#define E2E_COMPUTE_RESULTS 64

#ifdef __cplusplus
extern "C" {
#endif

void e2e_compute(uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif  // GUEST_PROGRAMS_E2E_COMPUTE_H_
