#pragma once

// The VFPU state inside AllegrexContext and the basic functions on it:
// register addressing, the prefix words, the prefix constants and the
// masked write. Inline forms of the instructions (vfpu.h) and the compound
// helpers (vfpu_helpers.h) are built on these.
//
// Registers. `vfpu` holds 128 singles; element = 16 x matrix + 4 x column +
// row, so a column's four elements are adjacent. An instruction names an
// operand by a 7-bit register number v and a size n (1 single, 2 pair,
// 3 triple, 4 quad): matrix (v >> 2) & 7, column v & 3; bit 5 set means a
// row vector (or, for matrices, the transposed form); the first row (column)
// is (v >> 5) & 2 for pairs and quads, (v >> 6) & 1 for triples, and
// (v >> 5) & 3 for singles.
//
// Prefix words, in vfpu_control[0] (source) and [1] (target), per lane i:
// bits 2i..2i+1 swizzle, bit 8+i absolute value, bit 12+i constant, bit
// 16+i negate; identity 0xE4. Destination word vfpu_control[2], per lane i:
// bits 2i..2i+1 saturation (1: [0, 1], 3: [-1, 1]), bit 8+i write mask;
// identity 0. vfpu_control[3] is the condition code (bits 0..3 lanes of the
// last vcmp, bit 4 any, bit 5 all).
//
// Every VFPU instruction that writes a VFPU register, and vcmp, ends by
// resetting the three prefix words to 0xE4, 0xE4, 0; loads, stores,
// transfers, branches and the prefix instructions leave them alone.
//
// Main (emulation) thread only, like the context itself.

#include <array>
#include <cstdint>

#include "runtime/allegrex_context.h"
#include "translated/allegrex_scalar.h"

namespace tervalo {

// Lane buffers: callers zero-fill them, so lanes at and beyond an operand's
// size read 0.0. A matrix buffer holds vector i, lane j at 4i + j.
using VfpuLanes = std::array<float, 4>;
using VfpuMatrix = std::array<float, 16>;

inline constexpr uint32_t kVfpuSourcePrefix = 0;
inline constexpr uint32_t kVfpuTargetPrefix = 1;
inline constexpr uint32_t kVfpuDestinationPrefix = 2;
inline constexpr uint32_t kVfpuConditionCode = 3;
inline constexpr uint32_t kVfpuOperandIdentity = AllegrexContext::kPrefixIdentity;  // 0xE4
inline constexpr uint32_t kVfpuDestinationIdentity = 0;

// The prefix constants by (absolute bit) x 4 + swizzle: 0.0, 1.0, 2.0, 0.5,
// 3.0, one third, 0.25, one sixth.
inline constexpr std::array<uint32_t, 8> kVfpuPrefixConstants = {
    0x00000000, 0x3F800000, 0x40000000, 0x3F000000,
    0x40400000, 0x3EAAAAAB, 0x3E800000, 0x3E2AAAAB,
};

// Element index (0..127) of lane `lane` of register `reg` read with `size`.
// A single ignores `lane`. REQUIRES: size 1..4, lane < size.
constexpr uint32_t vfpu_element_index(uint32_t reg, uint32_t size, uint32_t lane) {
  const uint32_t base = 16 * ((reg >> 2) & 7);
  const uint32_t column = reg & 3;
  if (size == 1) return base + 4 * column + ((reg >> 5) & 3);
  const uint32_t start = size == 3 ? (reg >> 6) & 1 : (reg >> 5) & 2;
  const uint32_t k = (start + lane) & 3;
  return (reg & 0x20) ? base + 4 * k + column : base + 4 * column + k;
}

// Element index of vector `vector`, lane `lane` of the matrix `reg` with side
// `side`. Untransposed, vector i is column (c + i) & 3 and lane j is row
// (start + j) & 3; with bit 5 set (side 2..4) rows and columns swap. A side
// of 1 never transposes and starts at row (reg >> 5) & 3.
// REQUIRES: side 1..4, vector and lane < side.
constexpr uint32_t vfpu_matrix_element_index(uint32_t reg, uint32_t side, uint32_t vector,
                                             uint32_t lane) {
  const uint32_t base = 16 * ((reg >> 2) & 7);
  const uint32_t major = ((reg & 3) + vector) & 3;
  uint32_t start = (reg >> 5) & 2;
  if (side == 1) start = (reg >> 5) & 3;
  if (side == 3) start = (reg >> 6) & 1;
  const uint32_t minor = (start + lane) & 3;
  const bool transposed = side != 1 && (reg & 0x20) != 0;
  return transposed ? base + 4 * minor + major : base + 4 * major + minor;
}

// Copies lanes 0..size-1 of `reg` into out; other lanes are left alone.
inline void vfpu_read_vector(const AllegrexContext& context, VfpuLanes& out, uint32_t reg,
                             uint32_t size) {
  for (uint32_t i = 0; i < size && i < 4; ++i) {
    out[i] = context.vfpu[vfpu_element_index(reg, size, i)];
  }
}

// Copies the side x side matrix `reg` into out (vector i, lane j at 4i + j);
// other positions are left alone.
inline void vfpu_read_matrix(const AllegrexContext& context, VfpuMatrix& out, uint32_t reg,
                             uint32_t side) {
  for (uint32_t i = 0; i < side && i < 4; ++i) {
    for (uint32_t j = 0; j < side; ++j) {
      out[4 * i + j] = context.vfpu[vfpu_matrix_element_index(reg, side, i, j)];
    }
  }
}

// Stores the side x side entries of in into the matrix `reg`. No prefix is
// read, applied or reset.
inline void vfpu_write_matrix(AllegrexContext& context, const VfpuMatrix& in, uint32_t reg,
                              uint32_t side) {
  for (uint32_t i = 0; i < side && i < 4; ++i) {
    for (uint32_t j = 0; j < side; ++j) {
      context.vfpu[vfpu_matrix_element_index(reg, side, i, j)] = in[4 * i + j];
    }
  }
}

// Leaves the three prefix words at their identities (0xE4, 0xE4, 0).
inline void vfpu_reset_prefixes(AllegrexContext& context) {
  context.vfpu_control[kVfpuSourcePrefix] = kVfpuOperandIdentity;
  context.vfpu_control[kVfpuTargetPrefix] = kVfpuOperandIdentity;
  context.vfpu_control[kVfpuDestinationPrefix] = kVfpuDestinationIdentity;
}

// Applies the source or target prefix word `word` to lanes 0..count-1.
// Each lane takes the constant 4 x abs + swizzle when its constant bit is
// set; otherwise the operand lane its swizzle names (0.0 when that lane is
// at or beyond count), with the sign cleared when its absolute bit is set.
// The negate bit then flips the sign (constants included: a negated 0.0
// constant is -0.0). Swizzles read the lanes as they were on entry, so
// lanes may be permuted or duplicated; lanes count..3 are left alone.
// Callers test `word` against 0xE4 first; the identity word also works.
void vfpu_apply_operand_prefix(VfpuLanes& lanes, uint32_t count, uint32_t word);

// Applies vfpu_control[which] (0 source, 1 target) to lanes 0..count-1. Does
// nothing when which >= 2, count is 0 or the word is the identity 0xE4.
inline void vfpu_apply_prefix(const AllegrexContext& context, VfpuLanes& lanes, uint32_t count,
                              uint32_t which) {
  if (which >= 2 || count == 0) return;
  const uint32_t word = context.vfpu_control[which];
  if (word == kVfpuOperandIdentity) return;
  vfpu_apply_operand_prefix(lanes, count > 4 ? 4 : count, word);
}

// Destination saturation of one lane, `mode` being the lane's two bits:
// 1 clamps to [0, 1], 3 to [-1, 1], 0 and 2 return the value as it is. The
// clamps follow the C library's fmaxf/fminf with the bound first: a NaN
// becomes the lower bound, -0.0 becomes +0.0 under mode 1 and stays -0.0
// under mode 3. Written out rather than calling fmaxf so that no compiler
// builtin can change the signed-zero results.
inline float vfpu_saturate(float x, uint32_t mode) {
  if (mode == 1) {
    x = x > 0.0f ? x : 0.0f;
    return x < 1.0f ? x : 1.0f;
  }
  if (mode == 3) {
    x = x > -1.0f ? x : -1.0f;
    return x < 1.0f ? x : 1.0f;
  }
  return x;
}

// Writes lanes 0..size-1 of result to `vd` through the destination prefix:
// each lane saturated by its two bits, and stored unless its mask bit 8+i is
// set. Then resets the three prefix words, even when every lane was masked.
void vfpu_write_masked(AllegrexContext& context, const VfpuLanes& result, uint32_t vd,
                       uint32_t size);

// As vfpu_write_masked for lanes holding integer patterns (vf2in, vf2iz and
// the packing helpers): the mask bits are honoured, saturation is not
// applied, and the prefixes are reset.
void vfpu_write_masked_bits(AllegrexContext& context, const std::array<uint32_t, 4>& result,
                            uint32_t vd, uint32_t size);

// The C library's sinf and cosf (out of line, so that a constant argument
// is never folded at compile time into a differently rounded result).
float sin_f32(float x);
float cos_f32(float x);
// x widened to double, the C library's ldexp, rounded back to float.
float ldexp_f32(float x, int e);

}  // namespace tervalo
