/*
 * Checks the scalar integer and floating-point helpers against tables of exact bit patterns.
 * Floats are built from patterns and compared as patterns wherever the sign of a zero or the
 * payload of a NaN matters, because an ordinary float comparison calls both zeros equal and a NaN
 * unequal to itself. The integer tests cover overflow, register indices, bit counts and rotation;
 * the floating-point ones cover classification, arithmetic, conversion, comparison and the control
 * register's condition bit.
 */
#include "translated/allegrex_scalar.h"

#include <gtest/gtest.h>

#include "runtime/error.h"
#include "tests/translated/vfpu_test_support.h"

namespace tervalo {
namespace {

using vfpu_test::bits;
using vfpu_test::kNegativeInfinity;
using vfpu_test::kNegativeNan;
using vfpu_test::kNegativeZero;
using vfpu_test::kPositiveInfinity;
using vfpu_test::kPositiveNan;

// The bits are copied without a numeric conversion, so a table can name signalling NaNs,
// subnormals and negative zero directly.
float from_bits(uint32_t pattern) { return std::bit_cast<float>(pattern); }

TEST(TrappingArithmetic, OverflowWritesNothingAndInRangeWritesOnlyNonZeroRd) {
  using Helper = bool (*)(uint32_t*, uint32_t, uint32_t, uint32_t);
  struct Case {
    const char* name;
    Helper helper;
    uint32_t rs_value, rt_value, rd;
    bool ok;
    uint32_t rd_after;
  };
  // Overflow is judged on signed values. 0x7FFFFFFF + 1 leaves the signed range, so the helper
  // returns false and register 3 keeps its 0xDEAD marker, while 0x80000000 + 0x7FFFFFFF is -1 and
  // is stored as 0xFFFFFFFF. With rd 0 the result still tells whether the sum overflowed, but
  // nothing is stored.
  const Case cases[] = {
      {"add max+1", add_overflow_checked, 0x7FFFFFFF, 1, 3, false, 0xDEAD},
      {"add min+-1", add_overflow_checked, 0x80000000, 0xFFFFFFFF, 3, false, 0xDEAD},
      {"add -1+1", add_overflow_checked, 0xFFFFFFFF, 1, 3, true, 0},
      {"add min+max", add_overflow_checked, 0x80000000, 0x7FFFFFFF, 3, true, 0xFFFFFFFF},
      {"add rd 0 no overflow", add_overflow_checked, 5, 6, 0, true, 0},
      {"add rd 0 overflow", add_overflow_checked, 0x7FFFFFFF, 0x7FFFFFFF, 0, false, 0},
      {"sub min-1", sub_overflow_checked, 0x80000000, 1, 3, false, 0xDEAD},
      {"sub max-(-1)", sub_overflow_checked, 0x7FFFFFFF, 0xFFFFFFFF, 3, false, 0xDEAD},
      {"sub 0-min", sub_overflow_checked, 0, 0x80000000, 3, false, 0xDEAD},
      {"sub 5-7", sub_overflow_checked, 5, 7, 3, true, 0xFFFFFFFE},
      {"sub -1-max", sub_overflow_checked, 0xFFFFFFFF, 0x7FFFFFFF, 3, true, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t gpr[32] = {};
    // The marker makes an unwanted write visible: a zero here could not be told apart from an
    // untouched register.
    gpr[3] = 0xDEAD;
    gpr[8] = c.rs_value;
    gpr[9] = c.rt_value;
    EXPECT_EQ(c.ok, c.helper(gpr, c.rd, 8, 9));
    EXPECT_EQ(c.rd_after, gpr[c.rd]);
    // Register 0 must read as zero after every call, also when it was the destination.
    EXPECT_EQ(0u, gpr[0]);
  }
}

TEST(TrappingArithmetic, OperandIndicesWrapAtThirtyTwo) {
  uint32_t gpr[32] = {};
  gpr[1] = 40;
  gpr[2] = 2;
  // Only the low five bits of an index count: 33 becomes 1 and 34 becomes 2, giving 40 + 2.
  // Without the wrap the reads would run past the 32-entry array.
  EXPECT_TRUE(add_overflow_checked(gpr, 5, 33, 34));  // reads gpr[1] and gpr[2]
  EXPECT_EQ(42u, gpr[5]);
}

TEST(BitCounting, LeadingZerosOnesAndRotation) {
  struct Case {
    uint32_t value, zeros, ones;
  };
  // Zero and all ones are the ends of the range, where the count must be 32. In 0x00010000 the
  // highest set bit is bit 16, which leaves 31 - 16 = 15 zeros above it.
  const Case counts[] = {
      {0, 32, 0},          {1, 31, 0},          {0xFFFFFFFF, 0, 32},
      {0x80000000, 0, 1},  {0x00010000, 15, 0}, {0xF0000000, 0, 4},
      {0x7FFFFFFF, 1, 0},
  };
  for (const Case& c : counts) {
    SCOPED_TRACE(format_hex32(c.value));
    EXPECT_EQ(c.zeros, count_leading_zeros(c.value));
    EXPECT_EQ(c.ones, count_leading_ones(c.value));
  }
  struct Rotation {
    uint32_t value, amount, result;
  };
  // The amount is taken modulo 32, so 36 acts like 4. Amounts 0 and 32 must return the value
  // unchanged; a plain C++ shift by 32 would be undefined. Rotating 0x80000001 right by 31 equals
  // rotating it left by 1, hence 3.
  const Rotation rotations[] = {
      {0x12345678, 4, 0x81234567}, {0x12345678, 36, 0x81234567}, {0x12345678, 0, 0x12345678},
      {0x12345678, 32, 0x12345678}, {0x80000001, 31, 0x00000003}, {0x00000001, 1, 0x80000000},
  };
  for (const Rotation& r : rotations) {
    SCOPED_TRACE(r.amount);
    EXPECT_EQ(r.result, rotate_right32(r.value, r.amount));
  }
}

TEST(FloatTests, ClassSignAndPredicatesFollowThePattern) {
  struct Case {
    uint32_t pattern;
    FpClass cls;
    bool sign, inf, nan, finite;
  };
  // The rows sit on the class borders: 0x807FFFFF is the subnormal of largest magnitude,
  // 0x00800000 the smallest normal and 0x7F7FFFFF the largest finite value. The sign is reported
  // for zeros and NaNs too.
  const Case cases[] = {
      {0x00000000, FpClass::kZero, false, false, false, true},
      {kNegativeZero, FpClass::kZero, true, false, false, true},
      {0x00000001, FpClass::kSubnormal, false, false, false, true},
      {0x807FFFFF, FpClass::kSubnormal, true, false, false, true},
      {0x00800000, FpClass::kNormal, false, false, false, true},
      {0xBF800000, FpClass::kNormal, true, false, false, true},
      {0x7F7FFFFF, FpClass::kNormal, false, false, false, true},
      {kPositiveInfinity, FpClass::kInfinite, false, true, false, false},
      {kNegativeInfinity, FpClass::kInfinite, true, true, false, false},
      {kPositiveNan, FpClass::kNan, false, false, true, false},
      {kNegativeNan, FpClass::kNan, true, false, true, false},
      {0x7F800001, FpClass::kNan, false, false, true, false},  // signalling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.pattern));
    const float x = from_bits(c.pattern);
    EXPECT_EQ(c.cls, fp_class(x));
    EXPECT_EQ(c.sign, fp_sign_bit(x));
    EXPECT_EQ(c.inf, is_inf(x));
    EXPECT_EQ(c.nan, is_nan(x));
    EXPECT_EQ(c.finite, is_finite(x));
  }
}

TEST(FloatTests, SignEditsAndSquareRootOnPatterns) {
  struct Case {
    uint32_t in, abs, neg;
  };
  // Absolute value clears bit 31 and negation flips it, with the other 31 bits untouched. Negating
  // by subtraction from zero would turn 0.0 into 0.0 and miss the second row.
  const Case signs[] = {
      {kNegativeZero, 0x00000000, 0x00000000},
      {0x00000000, 0x00000000, kNegativeZero},
      {0xFFC00001, 0x7FC00001, 0x7FC00001},  // NaN payload kept
      {0x7F800001, 0x7F800001, 0xFF800001},  // signalling NaN not quietened
      {0xC0200000, 0x40200000, 0x40200000},
  };
  for (const Case& c : signs) {
    SCOPED_TRACE(format_hex32(c.in));
    EXPECT_EQ(c.abs, bits(fabs_f32(from_bits(c.in))));
    EXPECT_EQ(c.neg, bits(fneg_f32(from_bits(c.in))));
  }
  // The root of negative zero keeps its sign, which only a comparison of patterns can show.
  EXPECT_EQ(kNegativeZero, bits(sqrt_f32(-0.0f)));
  EXPECT_EQ(bits(2.0f), bits(sqrt_f32(4.0f)));
  EXPECT_EQ(kPositiveInfinity, bits(sqrt_f32(from_bits(kPositiveInfinity))));
  // Only the NaN class is required for negative inputs, not a particular pattern.
  EXPECT_TRUE(is_nan(sqrt_f32(-1.0f)));
  EXPECT_TRUE(is_nan(sqrt_f32(from_bits(kNegativeInfinity))));
}

TEST(FloatTests, EqualityHelpersTreatNanAsUnequalAndZerosAsEqual) {
  struct Case {
    float a, b;
    bool equals, equals_zero, not_zero;
  };
  const float nan = from_bits(kPositiveNan);
  // The two zero predicates depend on the first operand: -0.0 with 5.0 counts as zero, while a NaN
  // or a subnormal paired with 0.0 does not. A NaN is therefore "not zero", the exact opposite of
  // fp_equals_zero.
  const Case cases[] = {
      {0.0f, -0.0f, true, true, false},
      {-0.0f, 5.0f, false, true, false},
      {nan, nan, false, false, true},
      {from_bits(kNegativeNan), 0.0f, false, false, true},
      {1.0f, 1.0f, true, false, true},
      {from_bits(0x00000001), 0.0f, false, false, true},  // subnormals are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(bits(c.a)));
    EXPECT_EQ(c.equals, fp_equals(c.a, c.b));
    EXPECT_EQ(c.equals_zero, fp_equals_zero(c.a, c.b));
    EXPECT_EQ(c.not_zero, fp_not_zero(c.a, c.b));
  }
}

TEST(FpuResults, MulInfinityTimesZeroIsPositiveQuietNan) {
  struct Case {
    uint32_t fs, ft, product;
  };
  // Infinity times zero gives the same positive NaN whatever the operand signs and order. The
  // other rows show that ordinary products keep their usual sign.
  const Case cases[] = {
      {kPositiveInfinity, kNegativeZero, kPositiveNan},
      {kNegativeInfinity, 0x00000000, kPositiveNan},
      {0x00000000, kNegativeInfinity, kPositiveNan},
      {kNegativeZero, kPositiveInfinity, kPositiveNan},
      {kPositiveInfinity, bits(2.0f), kPositiveInfinity},
      {kNegativeInfinity, bits(2.0f), kNegativeInfinity},
      {bits(3.0f), bits(-0.5f), bits(-1.5f)},
      {0x00000001, kPositiveInfinity, kPositiveInfinity},  // a subnormal is not zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.fs) + " x " + format_hex32(c.ft));
    EXPECT_EQ(c.product, bits(fpu_mul_s(from_bits(c.fs), from_bits(c.ft))));
  }
  // A NaN operand keeps the host's NaN result rather than the fixed one.
  EXPECT_TRUE(is_nan(fpu_mul_s(from_bits(0xFFC00005), 0.0f)));
  // The pattern has to be compared here, since is_nan alone would also accept the fixed NaN.
  EXPECT_NE(kPositiveNan, bits(fpu_mul_s(from_bits(0xFFC00005), 0.0f)));
}

TEST(FpuResults, TruncWSaturatesInfinitiesNansAndLimits) {
  struct Case {
    uint32_t in, out;
  };
  // Out-of-range values clamp to the nearest limit and NaNs of either sign go to the maximum.
  // 2147483520 is the largest float below 2^31 and still converts exactly; the next float, 2^31,
  // already saturates. -2147483904 is the first float below -2^31.
  const Case cases[] = {
      {kPositiveNan, 0x7FFFFFFF},
      {kNegativeNan, 0x7FFFFFFF},
      {kPositiveInfinity, 0x7FFFFFFF},
      {kNegativeInfinity, 0x80000000},
      {bits(2147483648.0f), 0x7FFFFFFF},
      {bits(2147483520.0f), 2147483520u},
      {bits(-2147483648.0f), 0x80000000},
      {bits(-2147483904.0f), 0x80000000},
      {bits(-1.5f), 0xFFFFFFFF},
      {bits(1.9999999f), 1},
      {kNegativeZero, 0},
      {0x00000001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.in));
    EXPECT_EQ(c.out, fpu_trunc_w_s(from_bits(c.in)));
  }
}

TEST(FpuResults, ConvertWordRoundsToNearestEven) {
  // The word is read as signed, so 0xFFFFFFFF is -1 and not 4294967295.
  EXPECT_EQ(bits(-1.0f), bits(fpu_cvt_s_w(0xFFFFFFFF)));
  EXPECT_EQ(bits(-2147483648.0f), bits(fpu_cvt_s_w(0x80000000)));
  // Above 2^24 floats are 2 apart, so 16777217 lies halfway between 16777216 and 16777218.
  EXPECT_EQ(bits(16777216.0f), bits(fpu_cvt_s_w(16777217)));  // tie to even
  EXPECT_EQ(bits(16777220.0f), bits(fpu_cvt_s_w(16777219)));  // tie to even, upward
}

TEST(FpuResults, ComparesAreOrderedAndSetOnlyTheConditionBit) {
  const float nan = from_bits(kPositiveNan);
  struct Case {
    float fs, ft;
    bool eq, lt, le;
  };
  // An ordered comparison is false as soon as one operand is a NaN, so "not less" must not be
  // taken to mean "greater or equal".
  const Case cases[] = {
      {nan, nan, false, false, false},
      {0.0f, -0.0f, true, false, true},
      {1.0f, nan, false, false, false},
      {from_bits(kNegativeNan), 1.0f, false, false, false},
      {1.0f, 2.0f, false, true, true},
      {from_bits(kNegativeInfinity), -1.0f, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(bits(c.fs)) + " " + format_hex32(bits(c.ft)));
    EXPECT_EQ(c.eq, fpu_compare_eq(c.fs, c.ft));
    EXPECT_EQ(c.lt, fpu_compare_lt(c.fs, c.ft));
    EXPECT_EQ(c.le, fpu_compare_le(c.fs, c.ft));
  }
  // The condition is bit 23 (0x00800000). Each row starts with that bit in the opposite state and
  // checks that the other bits come through unchanged.
  EXPECT_EQ(0xFFFFFFFFu, fpu_with_condition(0xFF7FFFFF, true));
  EXPECT_EQ(0xFF7FFFFFu, fpu_with_condition(0xFFFFFFFF, false));
  EXPECT_EQ(0x00000003u, fpu_with_condition(0x00800003, false));
}

TEST(FpuResults, Ctc1KeepsLowBitsConditionAndFlushBitOnly) {
  struct Case {
    uint32_t written, fcr31;
    bool bc1t_branches;
  };
  // The first row shows the whole mask: 0x0181FFFF keeps bits 0 to 16, the condition at bit 23 and
  // the flush bit at 24.
  const Case cases[] = {
      {0xFFFFFFFF, 0x0181FFFF, true},
      {0x00800000, 0x00800000, true},  // BC1F does not branch
      {0x007E0000, 0x00000000, false},  // bits 17..22 cleared
      {0xFE000000, 0x00000000, false},  // bits 25..31 cleared
      {0x01000003, 0x01000003, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.written));
    const uint32_t fcr31 = fpu_ctc1_fcr31(c.written);
    EXPECT_EQ(c.fcr31, fcr31);
    EXPECT_EQ(c.bc1t_branches, fpu_condition(fcr31));
  }
}

}  // namespace
}  // namespace tervalo
