#pragma once

// The VFPU instructions that translated units compute in place, one call
// per instruction with constant register numbers and the size as template
// argument, for example
//   vfpu_vadd<4>(*ctx, 0x20, 0x00, 0x04);   // vadd.q C800, C000, C100
// so that generated code and tests share one definition. Element indices
// fold to constants; with identity prefixes (the usual case) a form costs
// two compares with the prefix words and the arithmetic, and calls nothing.
//
// The template behind every form that writes a vector register:
//   1. operands are copied into zero-filled 4-lane buffers, all of them
//      before any destination element is written (overlap reads old values);
//   2. a source (target) prefix word other than 0xE4 is applied to the
//      operand buffer;
//   3. the result lanes are computed;
//   4. a destination prefix other than 0 goes through vfpu_write_masked;
//      otherwise the lanes are stored directly and the prefixes reset.
// The compound instructions are helpers in vfpu_helpers.h.
//
// Main (emulation) thread only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/runtime.h"
#include "translated/vfpu_simd.h"
#include "translated/vfpu_state.h"

namespace tervalo {

// 2^e as a float, exactly (float)ldexp(1.0, e). REQUIRES: -126 <= e <= 127.
constexpr float vfpu_power_of_two(int e) {
  return bits_float(static_cast<uint32_t>(127 + e) << 23);
}

// The float of an IEEE half-precision pattern (vfim): subnormals kept,
// exponent 31 gives an infinity or a NaN with the fraction shifted up.
constexpr float vfpu_half_to_float(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half >> 15) << 31;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t fraction = half & 0x3FF;
  if (exponent == 0x1F) return bits_float(sign | 0x7F800000 | (fraction << 13));
  if (exponent == 0) {
    if (fraction == 0) return bits_float(sign);
    exponent = 113;  // 127 - 15 + 1, lowered below while normalising
    while ((fraction & 0x400) == 0) {
      fraction <<= 1;
      --exponent;
    }
    return bits_float(sign | (exponent << 23) | ((fraction & 0x3FF) << 13));
  }
  return bits_float(sign | ((exponent + 112) << 23) | (fraction << 13));
}

// The vcst constants by index: 0 and 20..31 are 0.0; 1 is the largest
// float, then sqrt(2), sqrt(1/2), 2/sqrt(pi), 2/pi, 1/pi, pi/4, pi/2, pi,
// e, log2(e), log10(e), ln(2), ln(10), 2pi, pi/6, log10(2), log2(10),
// sqrt(3)/2, each rounded to single precision.
inline constexpr std::array<uint32_t, 32> kVfpuConstants = {
    0x00000000, 0x7F7FFFFF, 0x3FB504F3, 0x3F3504F3, 0x3F906EBB, 0x3F22F983, 0x3EA2F983,
    0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x402DF854, 0x3FB8AA3B, 0x3EDE5BD9, 0x3F317218,
    0x40135D8E, 0x40C90FDB, 0x3F060A92, 0x3E9A209B, 0x40549A78, 0x3F5DB3D7,
};

// vcmp conditions, the instruction's low four bits.
enum VfpuCondition : uint32_t {
  kVfpuFl = 0, kVfpuEq = 1, kVfpuLt = 2, kVfpuLe = 3, kVfpuTr = 4, kVfpuNe = 5,
  kVfpuGe = 6, kVfpuGt = 7, kVfpuEz = 8, kVfpuEn = 9, kVfpuEi = 10, kVfpuEs = 11,
  kVfpuNz = 12, kVfpuNn = 13, kVfpuNi = 14, kVfpuNs = 15,
};

// One vcmp lane. EQ, EZ and NZ use ordered equality (a NaN is equal to
// nothing, so NE and NZ hold for it); LT, LE, GT, GE are false with a NaN;
// EN, EI, ES test s for NaN, infinity, either; NN, NI, NS negate them.
inline bool vfpu_compare_lane(uint32_t condition, float s, float t) {
  switch (condition & 15) {
    case kVfpuFl: return false;
    case kVfpuEq: return fp_equals(s, t);
    case kVfpuLt: return s < t;
    case kVfpuLe: return s <= t;
    case kVfpuTr: return true;
    case kVfpuNe: return !fp_equals(s, t);
    case kVfpuGe: return s >= t;
    case kVfpuGt: return s > t;
    case kVfpuEz: return fp_equals_zero(s, t);
    case kVfpuEn: return is_nan(s);
    case kVfpuEi: return is_inf(s);
    case kVfpuEs: return !is_finite(s);
    case kVfpuNz: return fp_not_zero(s, t);
    case kVfpuNn: return !is_nan(s);
    case kVfpuNi: return !is_inf(s);
    default: return is_finite(s);  // kVfpuNs
  }
}

enum class VfpuRounding { kNearest, kZero, kUp, kDown };

// vf2in (nearest, ties to even), vf2iz (toward zero), vf2iu (up), vf2id
// (down) of one lane with the 5-bit scale: a NaN gives 0x7FFFFFFF; the
// single-precision product x * 2^scale, widened to double, above 2^31 - 1
// gives 0x7FFFFFFF and at or below -2^31 gives 0x80000000.
inline uint32_t vfpu_float_to_int(float x, uint32_t scale, VfpuRounding rounding) {
  if (is_nan(x)) return 0x7FFFFFFF;
  const double p = static_cast<double>(x * vfpu_power_of_two(static_cast<int>(scale & 31)));
  if (p > 2147483647.0) return 0x7FFFFFFF;
  if (p <= -2147483648.0) return 0x80000000;
  double r = std::floor(p);
  switch (rounding) {
    case VfpuRounding::kNearest: {
      const double fraction = p - r;
      if (fraction > 0.5 || (fraction == 0.5 && (static_cast<int64_t>(r) & 1) != 0)) r += 1.0;
      break;
    }
    case VfpuRounding::kZero: r = std::trunc(p); break;
    case VfpuRounding::kUp: r = std::ceil(p); break;
    case VfpuRounding::kDown: break;
  }
  return static_cast<uint32_t>(static_cast<int32_t>(r));
}

namespace vfpu_detail {

// Step 1 and 2 of the template: lanes 0..N-1 of reg, the prefix `which`
// applied over `count` lanes when it is not the identity.
template <uint32_t N>
inline VfpuLanes read_operand(const AllegrexContext& context, uint32_t reg, uint32_t which,
                              uint32_t count = N) {
  static_assert(N >= 1 && N <= 4);
  VfpuLanes lanes{};
  vfpu_read_vector(context, lanes, reg, N);
  const uint32_t word = context.vfpu_control[which];
  if (word != kVfpuOperandIdentity) [[unlikely]] vfpu_apply_operand_prefix(lanes, count, word);
  return lanes;
}

// Step 4 of the template.
template <uint32_t N>
inline void store(AllegrexContext& context, const VfpuLanes& result, uint32_t vd) {
  if (context.vfpu_control[kVfpuDestinationPrefix] != kVfpuDestinationIdentity) [[unlikely]] {
    vfpu_write_masked(context, result, vd, N);
    return;
  }
  for (uint32_t i = 0; i < N; ++i) context.vfpu[vfpu_element_index(vd, N, i)] = result[i];
  vfpu_reset_prefixes(context);
}

// Step 4 for integer patterns: mask honoured, no saturation.
template <uint32_t N>
inline void store_bits(AllegrexContext& context, const std::array<uint32_t, 4>& result,
                       uint32_t vd) {
  if (context.vfpu_control[kVfpuDestinationPrefix] != kVfpuDestinationIdentity) [[unlikely]] {
    vfpu_write_masked_bits(context, result, vd, N);
    return;
  }
  for (uint32_t i = 0; i < N; ++i) {
    context.vfpu[vfpu_element_index(vd, N, i)] = bits_float(result[i]);
  }
  vfpu_reset_prefixes(context);
}

template <uint32_t N, typename Op>
inline void unary(AllegrexContext& context, uint32_t vd, uint32_t vs, Op op) {
  const VfpuLanes s = read_operand<N>(context, vs, kVfpuSourcePrefix);
  VfpuLanes d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = op(s[i]);
  store<N>(context, d, vd);
}

template <uint32_t N, typename Op>
inline void binary(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt, Op op) {
  const VfpuLanes s = read_operand<N>(context, vs, kVfpuSourcePrefix);
  const VfpuLanes t = read_operand<N>(context, vt, kVfpuTargetPrefix);
  VfpuLanes d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = op(s[i], t[i]);
  store<N>(context, d, vd);
}

template <uint32_t N>
inline void fill(AllegrexContext& context, uint32_t vd, float value) {
  VfpuLanes d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = value;
  store<N>(context, d, vd);
}

// The sum (((0 + a0 b0) + a1 b1) + ...) over the first `count` lanes.
inline float dot_from_zero(const float* a, const float* b, uint32_t count) {
  float sum = 0.0f;
  for (uint32_t k = 0; k < count; ++k) sum = sum + a[k] * b[k];
  return sum;
}

inline constexpr float kQuarterTurn = bits_float(0x3FC90FDB);      // pi/2
inline constexpr float kInverseQuarterTurn = bits_float(0x3F22F983);  // 2/pi

}  // namespace vfpu_detail

// ---- lane-wise arithmetic (vd = op(vs, vt), size N) ------------------------

template <uint32_t N>
inline void vfpu_vadd(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  vfpu_detail::binary<N>(context, vd, vs, vt, [](float s, float t) { return s + t; });
}
template <uint32_t N>
inline void vfpu_vsub(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  vfpu_detail::binary<N>(context, vd, vs, vt, [](float s, float t) { return s - t; });
}
template <uint32_t N>
inline void vfpu_vmul(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  vfpu_detail::binary<N>(context, vd, vs, vt, [](float s, float t) { return s * t; });
}
template <uint32_t N>
inline void vfpu_vdiv(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  vfpu_detail::binary<N>(context, vd, vs, vt, [](float s, float t) { return s / t; });
}

template <uint32_t N>
inline void vfpu_vmov(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return s; });
}
// Sign bit cleared / flipped on the pattern, NaNs included.
template <uint32_t N>
inline void vfpu_vabs(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return fabs_f32(s); });
}
template <uint32_t N>
inline void vfpu_vneg(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return fneg_f32(s); });
}
// 1 / s: -0.0 gives -infinity.
template <uint32_t N>
inline void vfpu_vrcp(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return 1.0f / s; });
}
// 1 / sqrt(s): 0.0 gives +infinity.
template <uint32_t N>
inline void vfpu_vrsq(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return 1.0f / sqrt_f32(s); });
}
// sqrt(s) with the sign bit cleared: a negative s gives a NaN without sign.
template <uint32_t N>
inline void vfpu_vsqrt(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) { return fabs_f32(sqrt_f32(s)); });
}
// Arguments in quarter turns: sinf(s * pi/2) with a single-precision product.
template <uint32_t N>
inline void vfpu_vsin(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs,
                        [](float s) { return sin_f32(s * vfpu_detail::kQuarterTurn); });
}
template <uint32_t N>
inline void vfpu_vcos(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs,
                        [](float s) { return cos_f32(s * vfpu_detail::kQuarterTurn); });
}
// asinf(s) * 2/pi, in quarter turns; s is not clamped.
template <uint32_t N>
inline void vfpu_vasin(AllegrexContext& context, uint32_t vd, uint32_t vs) {
  vfpu_detail::unary<N>(context, vd, vs, [](float s) {
    return std::asin(s) * vfpu_detail::kInverseQuarterTurn;
  });
}

// vscl: s * t', t' being lane i of the target after the target prefix with
// its swizzle bits forced to 0, so every lane scales by lane 0 of vt (its
// own absolute, constant and negate bits still apply). The prefix word
// itself is not changed.
template <uint32_t N>
inline void vfpu_vscl(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  const VfpuLanes s = vfpu_detail::read_operand<N>(context, vs, kVfpuSourcePrefix);
  VfpuLanes t{};
  vfpu_read_vector(context, t, vt, N);
  const uint32_t word = context.vfpu_control[kVfpuTargetPrefix];
  if (word == kVfpuOperandIdentity) [[likely]] {
    for (uint32_t i = 1; i < N; ++i) t[i] = t[0];
  } else {
    vfpu_apply_operand_prefix(t, N, word & ~0xFFu);
  }
  VfpuLanes d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = s[i] * t[i];
  vfpu_detail::store<N>(context, d, vd);
}

// vi2f: each (prefixed) lane's pattern as a signed integer, converted to
// float and multiplied by 2^-scale in single precision.
template <uint32_t N>
inline void vfpu_vi2f(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t scale) {
  const float factor = vfpu_power_of_two(-static_cast<int>(scale & 31));
  vfpu_detail::unary<N>(context, vd, vs, [factor](float s) {
    return static_cast<float>(static_cast<int32_t>(float_bits(s))) * factor;
  });
}

// vf2in, vf2iz (and vf2iu, vf2id): lanes converted by vfpu_float_to_int and
// stored as integer patterns; destination saturation is ignored, the mask
// honoured, the prefixes reset.
template <uint32_t N>
inline void vfpu_vf2i(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t scale,
                      VfpuRounding rounding) {
  const VfpuLanes s = vfpu_detail::read_operand<N>(context, vs, kVfpuSourcePrefix);
  std::array<uint32_t, 4> d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = vfpu_float_to_int(s[i], scale, rounding);
  vfpu_detail::store_bits<N>(context, d, vd);
}
template <uint32_t N>
inline void vfpu_vf2in(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t scale) {
  vfpu_vf2i<N>(context, vd, vs, scale, VfpuRounding::kNearest);
}
template <uint32_t N>
inline void vfpu_vf2iz(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t scale) {
  vfpu_vf2i<N>(context, vd, vs, scale, VfpuRounding::kZero);
}

// ---- constants (destination prefix applies) --------------------------------

template <uint32_t N>
inline void vfpu_vzero(AllegrexContext& context, uint32_t vd) {
  vfpu_detail::fill<N>(context, vd, 0.0f);
}
template <uint32_t N>
inline void vfpu_vone(AllegrexContext& context, uint32_t vd) {
  vfpu_detail::fill<N>(context, vd, 1.0f);
}
// Every lane the vcst constant `index` (0..31).
template <uint32_t N>
inline void vfpu_vcst(AllegrexContext& context, uint32_t vd, uint32_t index) {
  vfpu_detail::fill<N>(context, vd, bits_float(kVfpuConstants[index & 31]));
}
// vidt: lane i is 1.0 where i equals the register's column (row for a row
// vector), reg & 3 for quads and reg & 1 for pairs, so that vidt.q of each
// column of a matrix builds the identity; every other lane is 0.0.
template <uint32_t N>
inline void vfpu_vidt(AllegrexContext& context, uint32_t vd) {
  const uint32_t one = vd & (N == 2 ? 1 : 3);
  VfpuLanes d{};
  for (uint32_t i = 0; i < N; ++i) d[i] = i == one ? 1.0f : 0.0f;
  vfpu_detail::store<N>(context, d, vd);
}
// viim: the signed 16-bit immediate as a float, into the single vd.
inline void vfpu_viim(AllegrexContext& context, uint32_t vd, int16_t immediate) {
  vfpu_detail::fill<1>(context, vd, static_cast<float>(immediate));
}
// vfim: the half-precision immediate as a float, into the single vd.
inline void vfpu_vfim(AllegrexContext& context, uint32_t vd, uint16_t half) {
  vfpu_detail::fill<1>(context, vd, vfpu_half_to_float(half));
}

// ---- dot product, compare, matrices ----------------------------------------

// vdot: both prefixes over four lanes; ((s0 t0 + s1 t1) + s2 t2) + s3 t3
// over all four lanes (lanes at and beyond N are 0.0 unless a prefix fills
// them), no NaN adjustment; written as the single vd under lane 0 of the
// destination prefix.
template <uint32_t N>
inline void vfpu_vdot(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  const VfpuLanes s = vfpu_detail::read_operand<N>(context, vs, kVfpuSourcePrefix, 4);
  const VfpuLanes t = vfpu_detail::read_operand<N>(context, vt, kVfpuTargetPrefix, 4);
  const VfpuLanes d = {((s[0] * t[0] + s[1] * t[1]) + s[2] * t[2]) + s[3] * t[3]};
  vfpu_detail::store<1>(context, d, vd);
}

// vcmp: bit i of the condition code is the condition on lane i (both
// prefixes over N lanes), bit 4 any lane, bit 5 every lane; bits of lanes
// N..3 and bits 6..31 keep their values. No register is written; the
// prefixes are reset.
template <uint32_t N>
inline void vfpu_vcmp(AllegrexContext& context, uint32_t condition, uint32_t vs, uint32_t vt) {
  const VfpuLanes s = vfpu_detail::read_operand<N>(context, vs, kVfpuSourcePrefix);
  const VfpuLanes t = vfpu_detail::read_operand<N>(context, vt, kVfpuTargetPrefix);
  uint32_t lanes = 0;
  for (uint32_t i = 0; i < N; ++i) {
    if (vfpu_compare_lane(condition, s[i], t[i])) lanes |= 1u << i;
  }
  const uint32_t every = (1u << N) - 1;
  uint32_t& code = context.vfpu_control[kVfpuConditionCode];
  code = (code & ~(every | 0x30u)) | lanes | (lanes != 0 ? 0x10u : 0u) |
         (lanes == every ? 0x20u : 0u);
  vfpu_reset_prefixes(context);
}

// bvf / bvt: the condition-code bit the branch names (0..5).
inline bool vfpu_condition_bit(const AllegrexContext& context, uint32_t bit) {
  return ((context.vfpu_control[kVfpuConditionCode] >> (bit & 31)) & 1) != 0;
}

// vmmul: D[i][j] = sum over k of T[i][k] * S[j][k], accumulated from 0.0 in
// order of k. No prefix applies; the destination prefix neither saturates
// nor masks; the prefixes are reset.
template <uint32_t N>
inline void vfpu_vmmul(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  static_assert(N >= 2 && N <= 4);
  VfpuMatrix s{};
  VfpuMatrix t{};
  vfpu_read_matrix(context, s, vs, N);
  vfpu_read_matrix(context, t, vt, N);
  VfpuMatrix d{};
  for (uint32_t i = 0; i < N; ++i) {
    for (uint32_t j = 0; j < N; ++j) {
      d[4 * i + j] = vfpu_detail::dot_from_zero(&t[4 * i], &s[4 * j], N);
    }
  }
  vfpu_write_matrix(context, d, vd, N);
  vfpu_reset_prefixes(context);
}

// vtfm2..4: row i of D = ((0 + V0 M[i][0]) + V1 M[i][1]) + ... on raw
// values, M the matrix vs and V the vector vt (each product with V's lane
// first, which decides the NaN the host keeps when both are NaNs). The last
// row is computed over four lanes on copies of M[N-1] and V with the source
// and target prefixes applied.
// Only the last lane is saturated and masked, by lane 0's bits of the
// destination prefix.
template <uint32_t N>
inline void vfpu_vtfm(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt) {
  static_assert(N >= 2 && N <= 4);
  VfpuMatrix m{};
  vfpu_read_matrix(context, m, vs, N);
  VfpuLanes v{};
  vfpu_read_vector(context, v, vt, N);
  VfpuLanes d{};
  for (uint32_t i = 0; i + 1 < N; ++i) d[i] = vfpu_detail::dot_from_zero(v.data(), &m[4 * i], N);
  VfpuLanes last_row = {m[4 * (N - 1)], m[4 * (N - 1) + 1], m[4 * (N - 1) + 2],
                        m[4 * (N - 1) + 3]};
  vfpu_apply_prefix(context, last_row, 4, kVfpuSourcePrefix);
  vfpu_apply_prefix(context, v, 4, kVfpuTargetPrefix);
  d[N - 1] = vfpu_detail::dot_from_zero(v.data(), last_row.data(), 4);
  uint32_t& destination = context.vfpu_control[kVfpuDestinationPrefix];
  destination = ((destination & 3) << (2 * (N - 1))) | (((destination >> 8) & 1) << (N + 7));
  vfpu_detail::store<N>(context, d, vd);
}

// vmmul and vtfm with their register numbers fixed at generation, as the
// units call them: the same results as vfpu_vmmul and vfpu_vtfm, with the
// N sums of one result vector formed side by side in host lanes (vtfm only
// for N = 4 under identity prefixes, where its last row is an ordinary one;
// otherwise it is vfpu_vtfm), and the products formed in double when an
// operand is tiny (vfpu_simd.h). Every operand is read before anything is
// written. Measured by bench/translated_bench (vfpu).
template <uint32_t N, uint32_t Vd, uint32_t Vs, uint32_t Vt>
inline void vfpu_vmmul_fixed(AllegrexContext& context) {
  static_assert(N >= 2 && N <= 4);
#if TERVALO_VFPU_SSE
  using namespace vfpu_simd;
  __m128 s[4];  // s[k], lane j: S[j][k]
  load_transposed<Vs, N>(context, s);
  __m128 t[4];  // t[i], lane k: T[i][k]
  for_each_index<N>(
      [&](auto i) { t[i] = load<matrix_vector(Vt, N, decltype(i)::value), N>(context); });
  __m128 d[4];
  if (none(_mm_or_si128(tiny_lanes<N>(s), tiny_lanes<N>(t)))) [[likely]] {
    for_each_index<N>([&](auto i) {
      __m128 sum = _mm_setzero_ps();
      for_each_index<N>([&](auto k) {
        sum = _mm_add_ps(sum, _mm_mul_ps(broadcast<decltype(k)::value>(t[i]), s[k]));
      });
      d[i] = sum;
    });
  } else {
    matrix_product_wide(t, s, N, d);
  }
  for_each_index<N>(
      [&](auto i) { store<matrix_vector(Vd, N, decltype(i)::value), N>(context, d[i]); });
  vfpu_reset_prefixes(context);
#else
  vfpu_vmmul<N>(context, Vd, Vs, Vt);
#endif
}

template <uint32_t N, uint32_t Vd, uint32_t Vs, uint32_t Vt>
inline void vfpu_vtfm_fixed(AllegrexContext& context) {
  static_assert(N >= 2 && N <= 4);
#if TERVALO_VFPU_SSE
  if constexpr (N == 4) {
    if (context.vfpu_control[kVfpuSourcePrefix] == kVfpuOperandIdentity &&
        context.vfpu_control[kVfpuTargetPrefix] == kVfpuOperandIdentity &&
        context.vfpu_control[kVfpuDestinationPrefix] == kVfpuDestinationIdentity) [[likely]] {
      using namespace vfpu_simd;
      __m128 m[4];  // m[k], lane i: M[i][k]
      load_transposed<Vs, 4>(context, m);
      const __m128 v = load<vector_of(Vt, 4), 4>(context);
      __m128 sum = _mm_setzero_ps();
      if (none(_mm_or_si128(tiny_lanes<4>(m), tiny_lanes(v)))) [[likely]] {
        for_each_index<4>([&](auto k) {
          sum = _mm_add_ps(sum, _mm_mul_ps(broadcast<decltype(k)::value>(v), m[k]));
        });
      } else {
        sum = transform_wide(m, v);
      }
      store<vector_of(Vd, 4), 4>(context, sum);
      vfpu_reset_prefixes(context);
      return;
    }
  }
#endif
  vfpu_vtfm<N>(context, Vd, Vs, Vt);
}

// ---- transfers, loads, stores, prefixes (no prefix consumed or reset) ------

// mtv: the element takes the 32 bits of `value`; mfv returns them.
inline void vfpu_mtv(AllegrexContext& context, uint32_t vd, uint32_t value) {
  context.vfpu[vfpu_element_index(vd, 1, 0)] = bits_float(value);
}
inline uint32_t vfpu_mfv(const AllegrexContext& context, uint32_t vs) {
  return float_bits(context.vfpu[vfpu_element_index(vs, 1, 0)]);
}

// One guest word through the RAM view: inline inside RAM, otherwise
// GuestMemory::read32 / write32 with the unmasked address (which serves
// scratchpad and EDRAM or throws tervalo::Error for unmapped bytes). A store
// takes the accessor whenever the view's write_slow is set.
inline uint32_t vfpu_load_word(const MemoryContext& view, uint32_t address) {
  const uint32_t offset = (address & GuestMemory::kAddressMask) - GuestMemory::kRamStart;
  if (offset <= view.limit32) [[likely]] {
    uint32_t word;
    std::memcpy(&word, view.ram_base + offset, 4);
    return word;
  }
  return view.runtime->memory.read32(address);
}
inline void vfpu_store_word(const MemoryContext& view, uint32_t address, uint32_t word) {
  const uint32_t offset = (address & GuestMemory::kAddressMask) - GuestMemory::kRamStart;
  if (!view.write_slow && offset <= view.limit32) [[likely]] {
    std::memcpy(view.ram_base + offset, &word, 4);
    return;
  }
  view.runtime->memory.write32(address, word);
}

// lv.s / sv.s: one word between guest memory and the single `reg`.
inline void vfpu_lv_s(AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                      uint32_t address) {
  context.vfpu[vfpu_element_index(reg, 1, 0)] = bits_float(vfpu_load_word(view, address));
}
inline void vfpu_sv_s(const AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                      uint32_t address) {
  vfpu_store_word(view, address, float_bits(context.vfpu[vfpu_element_index(reg, 1, 0)]));
}

// lv.q / sv.q: four words at address, +4, +8, +12 (not aligned down) and
// lanes 0..3 of the quad `reg`. A load reads all four words before writing
// a lane, so a failing word leaves the register unchanged.
inline void vfpu_lv_q(AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                      uint32_t address) {
  uint32_t words[4];
  for (uint32_t i = 0; i < 4; ++i) words[i] = vfpu_load_word(view, address + 4 * i);
  for (uint32_t i = 0; i < 4; ++i) context.vfpu[vfpu_element_index(reg, 4, i)] = bits_float(words[i]);
}
inline void vfpu_sv_q(const AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                      uint32_t address) {
  for (uint32_t i = 0; i < 4; ++i) {
    vfpu_store_word(view, address + 4 * i, float_bits(context.vfpu[vfpu_element_index(reg, 4, i)]));
  }
}

// The RAM fast path of lv.q, sv.q, lv.s and sv.s as units write it out,
// with the view's fields in the body's locals (see unit_support.h):
//   if (const uint32_t a = address; vfpu_quad_in_ram(a, kFastLimit32))
//     vfpu_lv_q_ram<reg>(ctx, ram_at(ram_origin, a));
//   else { <flush> vfpu_lv_q_slow(ctx, mem, reg, address); }
// A quad in RAM moves as one 16-byte host access (and a column register as
// one host vector, so that the next instruction reading it gets the stored
// value forwarded). Measured by bench/translated_bench (vfpu).

// All 16 bytes at `address` lie in RAM as the 0x08000000 view reaches it
// (an address through another view fails and takes the accessor). Units
// pass kFastLimit32.
inline bool vfpu_quad_in_ram(uint32_t address, uint32_t limit32) {
  return uint64_t{address - GuestMemory::kRamStart} + 12 <= limit32;
}
// The same for stores, with the body's store end (0 under the write watch).
inline bool vfpu_quad_in_ram_below(uint32_t address, uint32_t store_end32) {
  return uint64_t{address - GuestMemory::kRamStart} + 12 < store_end32;
}

// vfpu_lv_q and the others out of line, for the units' accessor branches.
[[gnu::cold]] void vfpu_lv_q_slow(AllegrexContext& context, const MemoryContext& view,
                                  uint32_t reg, uint32_t address);
[[gnu::cold]] void vfpu_sv_q_slow(const AllegrexContext& context, const MemoryContext& view,
                                  uint32_t reg, uint32_t address);
[[gnu::cold]] void vfpu_lv_s_slow(AllegrexContext& context, const MemoryContext& view,
                                  uint32_t reg, uint32_t address);
[[gnu::cold]] void vfpu_sv_s_slow(const AllegrexContext& context, const MemoryContext& view,
                                  uint32_t reg, uint32_t address);

template <uint32_t Reg>
inline void vfpu_lv_q_ram(AllegrexContext& context, const uint8_t* ram) {
#if TERVALO_VFPU_SSE
  vfpu_simd::store<vfpu_simd::vector_of(Reg, 4), 4>(
      context, _mm_loadu_ps(reinterpret_cast<const float*>(ram)));
#else
  for (uint32_t i = 0; i < 4; ++i) std::memcpy(&context.vfpu[vfpu_element_index(Reg, 4, i)], ram + 4 * i, 4);
#endif
}

template <uint32_t Reg>
inline void vfpu_sv_q_ram(const AllegrexContext& context, uint8_t* ram) {
#if TERVALO_VFPU_SSE
  _mm_storeu_ps(reinterpret_cast<float*>(ram),
                vfpu_simd::load<vfpu_simd::vector_of(Reg, 4), 4>(context));
#else
  for (uint32_t i = 0; i < 4; ++i) std::memcpy(ram + 4 * i, &context.vfpu[vfpu_element_index(Reg, 4, i)], 4);
#endif
}

template <uint32_t Reg>
inline void vfpu_lv_s_ram(AllegrexContext& context, const uint8_t* ram) {
  std::memcpy(&context.vfpu[vfpu_element_index(Reg, 1, 0)], ram, 4);
}

template <uint32_t Reg>
inline void vfpu_sv_s_ram(const AllegrexContext& context, uint8_t* ram) {
  std::memcpy(ram, &context.vfpu[vfpu_element_index(Reg, 1, 0)], 4);
}

// vpfxs, vpfxt keep the low 20 bits of the instruction word, vpfxd the low 12.
inline void vfpu_vpfxs(AllegrexContext& context, uint32_t word) {
  context.vfpu_control[kVfpuSourcePrefix] = word & 0xFFFFF;
}
inline void vfpu_vpfxt(AllegrexContext& context, uint32_t word) {
  context.vfpu_control[kVfpuTargetPrefix] = word & 0xFFFFF;
}
inline void vfpu_vpfxd(AllegrexContext& context, uint32_t word) {
  context.vfpu_control[kVfpuDestinationPrefix] = word & 0xFFF;
}

}  // namespace tervalo
