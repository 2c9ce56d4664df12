#pragma once

// Scalar helpers of the integer and FPU lowering, and the FPU results that
// differ from plain host arithmetic. Unit bodies call these or compute the
// same thing inline; either way the results below hold. Everything here is
// a pure function of its operands (the two trapping-arithmetic helpers also
// write one register), never throws and may run on any thread.
//
// Guest floats are the host's IEEE singles: round to nearest even,
// subnormals kept, no flags or exceptions. Where an instruction moves or
// edits bits (ABS.S, NEG.S, sign tests) the bit pattern is handled
// directly, so NaN payloads survive.

#include <bit>
#include <cmath>
#include <cstdint>

namespace tervalo {

// ---- integer ---------------------------------------------------------------

// ADD: forms gpr[rs & 31] + gpr[rt & 31] as signed 64-bit. Outside the
// signed 32-bit range returns false and writes nothing (the caller traps).
// Otherwise stores the low 32 bits into gpr[rd] when rd is 1..31 and returns
// true; rd 0 (or anything above 31) is checked but never written.
// REQUIRES: gpr points at the 32 general registers.
inline bool add_overflow_checked(uint32_t* gpr, uint32_t rd, uint32_t rs, uint32_t rt) {
  const int64_t result = int64_t{static_cast<int32_t>(gpr[rs & 31])} +
                         int64_t{static_cast<int32_t>(gpr[rt & 31])};
  if (result < INT32_MIN || result > INT32_MAX) return false;
  if (rd >= 1 && rd <= 31) gpr[rd] = static_cast<uint32_t>(result);
  return true;
}

// SUB: as add_overflow_checked with the difference gpr[rs] - gpr[rt].
inline bool sub_overflow_checked(uint32_t* gpr, uint32_t rd, uint32_t rs, uint32_t rt) {
  const int64_t result = int64_t{static_cast<int32_t>(gpr[rs & 31])} -
                         int64_t{static_cast<int32_t>(gpr[rt & 31])};
  if (result < INT32_MIN || result > INT32_MAX) return false;
  if (rd >= 1 && rd <= 31) gpr[rd] = static_cast<uint32_t>(result);
  return true;
}

// CLZ: 0..32, 32 for 0.
inline uint32_t count_leading_zeros(uint32_t value) {
  return static_cast<uint32_t>(std::countl_zero(value));
}

// CLO: 0..32, 32 for 0xFFFFFFFF.
inline uint32_t count_leading_ones(uint32_t value) {
  return static_cast<uint32_t>(std::countl_one(value));
}

// ROTR, ROTRV: rotates right by amount mod 32.
inline uint32_t rotate_right32(uint32_t value, uint32_t amount) {
  return std::rotr(value, static_cast<int>(amount & 31));
}

// ---- float classification --------------------------------------------------

constexpr uint32_t float_bits(float value) { return std::bit_cast<uint32_t>(value); }
constexpr float bits_float(uint32_t bits) { return std::bit_cast<float>(bits); }

enum class FpClass : uint8_t { kZero, kSubnormal, kNormal, kInfinite, kNan };

// The class of a single from its exponent and fraction bits (sign ignored).
inline FpClass fp_class(float value) {
  const uint32_t bits = float_bits(value);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x007FFFFF;
  if (exponent == 0xFF) return fraction == 0 ? FpClass::kInfinite : FpClass::kNan;
  if (exponent == 0) return fraction == 0 ? FpClass::kZero : FpClass::kSubnormal;
  return FpClass::kNormal;
}

// The sign bit, also of zeros and NaNs.
inline bool fp_sign_bit(float value) { return (float_bits(value) >> 31) != 0; }
// True for +infinity and -infinity only.
inline bool is_inf(float value) { return (float_bits(value) & 0x7FFFFFFF) == 0x7F800000; }
inline bool is_nan(float value) { return (float_bits(value) & 0x7FFFFFFF) > 0x7F800000; }
// False exactly when the exponent bits are all ones.
inline bool is_finite(float value) { return (float_bits(value) & 0x7F800000) != 0x7F800000; }

// ABS.S: the pattern with bit 31 cleared (NaNs included).
inline float fabs_f32(float value) { return bits_float(float_bits(value) & 0x7FFFFFFF); }
// NEG.S: the pattern with bit 31 flipped (NaNs and zeros included).
inline float fneg_f32(float value) { return bits_float(float_bits(value) ^ 0x80000000); }

// SQRT.S: the IEEE square root; a NaN for negative input, -0.0 for -0.0.
// On x86-64 with GCC or Clang the root is the one host instruction that
// std::sqrt also uses, without the test and call that std::sqrt adds to set
// errno for negative input (the result is the same); bench/translated_bench
// (n_body) shows the difference.
inline float sqrt_f32(float value) {
#if defined(__GNUC__) && defined(__SSE2__)
  __asm__("sqrtss %0, %0" : "+x"(value));
  return value;
#else
  return std::sqrt(value);
#endif
}

// Ordered equality: false when either operand is a NaN; +0 equals -0.
inline bool fp_equals(float a, float b) { return a == b; }
// a == 0.0: true for +0 and -0, false for a NaN. The second operand is
// ignored; it is there so that the VFPU compare can call all three alike.
inline bool fp_equals_zero(float a, float /*ignored*/) { return a == 0.0f; }
// The negation of fp_equals_zero: true for a NaN.
inline bool fp_not_zero(float a, float /*ignored*/) { return !(a == 0.0f); }

// ---- FPU results -----------------------------------------------------------

inline constexpr uint32_t kFpuDefaultNan = 0x7FC00000;   // positive quiet NaN
inline constexpr uint32_t kFcr31Condition = 0x00800000;  // bit 23
inline constexpr uint32_t kFcr31WriteMask = 0x0181FFFF;  // bits 0..16, 23, 24

// MUL.S: infinity times a zero (either order, either signs) gives the
// positive quiet NaN 0x7FC00000 rather than the host's NaN; a NaN operand
// never takes that path. Everything else is the IEEE product.
inline float fpu_mul_s(float fs, float ft) {
  if ((is_inf(fs) && ft == 0.0f) || (is_inf(ft) && fs == 0.0f)) {
    return bits_float(kFpuDefaultNan);
  }
  return fs * ft;
}

// TRUNC.W.S, as the integer pattern stored into fd: -infinity gives
// 0x80000000; +infinity and every NaN (either sign) 0x7FFFFFFF; values at or
// below -2^31 saturate to 0x80000000, values at or above 2^31 - 1 to
// 0x7FFFFFFF; everything else truncates toward zero.
inline uint32_t fpu_trunc_w_s(float x) {
  if (!is_finite(x)) return (is_inf(x) && fp_sign_bit(x)) ? 0x80000000u : 0x7FFFFFFFu;
  if (x <= -2147483648.0f) return 0x80000000u;
  if (static_cast<double>(x) >= 2147483647.0) return 0x7FFFFFFFu;
  return static_cast<uint32_t>(static_cast<int32_t>(x));
}

// CVT.S.W: the pattern read as a signed integer, rounded to nearest even.
inline float fpu_cvt_s_w(uint32_t bits) {
  return static_cast<float>(static_cast<int32_t>(bits));
}

// C.EQ.S, C.LT.S / C.OLT.S, C.LE.S / C.OLE.S: ordered compares, false when
// either operand is a NaN. No flag or exception is raised.
inline bool fpu_compare_eq(float fs, float ft) { return !is_nan(fs) && !is_nan(ft) && fs == ft; }
inline bool fpu_compare_lt(float fs, float ft) { return fs < ft; }
inline bool fpu_compare_le(float fs, float ft) { return fs <= ft; }

// fcr31 with the condition bit set or cleared; no other bit changes.
inline uint32_t fpu_with_condition(uint32_t fcr31, bool condition) {
  return condition ? (fcr31 | kFcr31Condition) : (fcr31 & ~kFcr31Condition);
}
// BC1T / BC1TL branch when this is true, BC1F / BC1FL when it is false.
inline bool fpu_condition(uint32_t fcr31) { return (fcr31 & kFcr31Condition) != 0; }

// CTC1 rt, 31: the value fcr31 takes. Bits 17..22 and 25..31 are cleared.
inline uint32_t fpu_ctc1_fcr31(uint32_t value) { return value & kFcr31WriteMask; }

}  // namespace tervalo
