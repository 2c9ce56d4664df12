#pragma once

// Out-of-line helpers for the compound VFPU instructions. A unit body calls
// one of them per instruction, passing the register numbers, the size and
// the operation selector (the instruction's sub-operation field) as
// constants. Each reads its operands with the functions of vfpu_state.h,
// consumes and rewrites the prefix words as stated below, writes through
// vfpu_write_masked or vfpu_write_matrix and leaves the prefixes at their
// identities. A size or selector outside a helper's list makes it return
// without any effect, except where a declaration names an error.
//
// Shared rules:
// - Zero rule (vmin, vmax, vscmp, vsge, vslt, vocp): lane i is 0.0 when
//   lane i of the source or of the target prefix word is not a constant and
//   swizzles from lane n or above.
// - Ordering (vmin, vmax, vsrt): when neither lane is an infinity or a NaN,
//   min(a, b) is a if a < b else b and max(a, b) is a if a > b else b (equal
//   lanes give b, so min(+0, -0) is -0). Otherwise the patterns compare as
//   sign-magnitude numbers, so a NaN with its sign clear is above +infinity
//   and one with its sign set below -infinity.
//
// Main (emulation) thread only; no state is kept between calls.

#include <cstdint>

#include "runtime/allegrex_context.h"
#include "runtime/guest_memory.h"

namespace tervalo {

// vfad (average false), vavg (true): the single vd takes
// (((0 + s0 t0) + s1 t1) + s2 t2) + s3 t3 with the source prefix applied
// over four lanes and t the constants 1.0 (vfad) or 0.0, 0.5, one third,
// 0.25 for sizes 1..4 (vavg). The target's negate bits apply to those
// constants, and its absolute bits turn vfad's 1.0 into one third.
void vfpu_sum_lanes(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                    bool average);

// vhdp: the dot product over four lanes with lane size-1 of the source
// replaced by the constant 1.0 (one third with its absolute bit; its negate
// bit kept); a NaN result loses its sign. Written to the single vd.
void vfpu_homogeneous_dot(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                          uint32_t size);

// vocp: lane i = 1.0 - s (the source prefix with every lane negated, plus
// the target's vfad constants); a NaN lane loses its sign. Zero rule.
void vfpu_one_complement(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size);

// vmin (max false), vmax (true), by the ordering above, then the zero rule.
void vfpu_min_max(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt, uint32_t size,
                  bool max);

// vscmp (operation 5): the sign of s - t as 1.0, -1.0 or 0.0; when s - t is
// a NaN, the sign of the sign-magnitude comparison of the two patterns.
// vsge (6), vslt (7): 1.0 when s >= t (s < t), else 0.0; 0.0 with a NaN.
// Then the zero rule.
void vfpu_compare_select(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                         uint32_t size, uint32_t operation);

// vsrt1 (0), vsrt2 (1), vsrt3 (8), vsrt4 (9) of a quad, without the source
// prefix; equal lanes give the higher-numbered one. vsgn (10): +0.0 for
// either zero, else 1.0 with the lane's sign (NaNs included), after the
// source prefix.
// Throws tervalo::Error "Invalid VFPU sorting size" for a size outside
// 1..4 or a sort of a size other than 4, and "Invalid VFPU sort operation"
// for any other operation; nothing is written and the prefixes are kept.
void vfpu_sort_sign(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                    uint32_t operation);

// vcrsp.t (size 3) and vqmul.q (size 4), and the size 1 and 2 forms. The
// last lane is computed on prefixed copies with a rewritten target prefix;
// only the last lane is saturated and masked, by lane 0's destination bits.
void vfpu_cross_product(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                        uint32_t size);

// vmidt (3), vmzero (6), vmone (7) of the side x side matrix md. Only the
// last vector sees the prefixes: its lanes become source-prefix constants
// (so their absolute and negate bits apply) and keep their old values where
// the destination mask bit is set. No saturation.
void vfpu_matrix_fill(AllegrexContext& context, uint32_t md, uint32_t side, uint32_t operation);

// vmmov: the matrix ms into md. The last vector gets the source prefix over
// four lanes, the destination mask (old values kept) and saturation.
void vfpu_matrix_move(AllegrexContext& context, uint32_t md, uint32_t ms, uint32_t side);

// vi2uc (28), vi2c (29), vi2us (30), vi2s (31): lanes packed into bytes or
// halfwords, lowest lane lowest, one word (bytes, or halfwords of a pair)
// or two (halfwords of a quad) written at vd with the mask and without
// saturation. Only the source prefix's swizzle is honoured.
// Throws tervalo::Error "Invalid VFPU integer pack form" for another
// operation, bytes of a size other than 4 or halfwords of a size other than
// 2 or 4; nothing is written.
void vfpu_pack_int(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                   uint32_t operation);

// vuc2i (0), vc2i (1), vus2i (2), vs2i (3): the bytes of lane 0, or the
// halfwords of lanes 0 and 1, spread over four lanes (two for vus2i and
// vs2i of a single), after the source prefix; written through the
// destination prefix, saturation included.
void vfpu_unpack_int(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                     uint32_t operation);

// lvl.q (right false, store false), lvr.q (true, false), svl.q (false,
// true), svr.q (true, true) of the quad `reg`. With k the word's index in
// its 16-byte quad: right forms move 4 - k words from the word address
// into or out of lanes 0..3-k; left forms k + 1 words from the quad's start
// into or out of lanes 3-k..3. RAM words are moved directly, anything else
// through GuestMemory::read32 / write32. Prefixes are not involved.
// Throws tervalo::Error "VFPU partial memory outside mapped region at
// 0x........" naming the first word when the words are not all inside one
// mapped region; then neither memory nor the register is touched.
void vfpu_partial_quad(GuestMemory& memory, AllegrexContext& context, uint32_t address,
                       uint32_t reg, bool right, bool store);

}  // namespace tervalo
