/*
 * Exercises the VFPU helper functions lane by lane, comparing raw 32-bit patterns with values
 * worked out by hand. A typical case loads operands and prefixes into a fresh context, calls one
 * helper, then checks the destination register and the prefix control words. A successful call
 * consumes the prefixes and leaves them at identity, while a rejected one leaves both destination
 * and prefixes as they were. The partial quad loads and stores stand apart: they go through a
 * Runtime's memory, and their fixture shares one register context among the cases of a test.
 */
#include "translated/vfpu_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"
#include "tests/translated/vfpu_test_support.h"
#include "translated/vfpu_state.h"

namespace tervalo {
namespace {

using test_support::error_text;
using vfpu_test::bits;
using vfpu_test::control;
using vfpu_test::element;
using vfpu_test::get;
using vfpu_test::kNegativeInfinity;
using vfpu_test::kNegativeNan;
using vfpu_test::kNegativeZero;
using vfpu_test::kPositiveInfinity;
using vfpu_test::kPositiveNan;
using vfpu_test::put;
using vfpu_test::set_prefixes;

// Control words after a helper has consumed its prefixes, in the order source, target,
// destination, then a fourth word that stays 0 here. 0xE4 is binary 11 10 01 00, so with lane 0 in
// the lowest two bits each lane selects itself.
const std::vector<uint32_t> kIdentityControl = {0xE4, 0xE4, 0, 0};
constexpr uint32_t kOld = 0x0BADF00D;  // what the destination holds before a call

// Operands live in column vectors: s in C000 (elements 0..3), t in C010
// (4..7); results go to C020 (8..11).
constexpr uint32_t kS = 0x00, kT = 0x01, kD = 0x02;

// Raw prefix words. In source and target, bits 0-7 hold a two-bit selector per lane, bits 8-11
// take the absolute value, bits 12-15 turn the selector into a constant, and bits 16-19 negate. In
// destination, bits 0-7 hold a two-bit saturation mode per lane and bits 8-11 mask the write. The
// defaults change nothing, so a case spells out only what it needs.
struct Prefixes {
  uint32_t source = 0xE4, target = 0xE4, destination = 0;
};

// A context with s and t loaded (each padded with zeros), the destination
// filled with kOld and the given prefixes.
AllegrexContext load(const std::vector<uint32_t>& s, const std::vector<uint32_t>& t,
                     Prefixes prefixes = {}) {
  // Neither operand may have more than four words: a fifth word of s would land in t's register,
  // and a fifth word of t in the destination.
  AllegrexContext context;
  for (size_t i = 0; i < s.size(); ++i) context.vfpu[i] = std::bit_cast<float>(s[i]);
  for (size_t i = 0; i < t.size(); ++i) context.vfpu[4 + i] = std::bit_cast<float>(t[i]);
  // The marker goes in before the helper runs, so a lane that is masked or beyond the result size
  // shows up as kOld instead of passing by accident as zero.
  put(context, 8, {kOld, kOld, kOld, kOld});
  set_prefixes(context, prefixes.source, prefixes.target, prefixes.destination);
  return context;
}

// Reads back all four destination lanes as bit patterns. Comparing floats would not do, since a
// NaN never equals itself and +0 equals -0.
std::vector<uint32_t> result(const AllegrexContext& context) { return get(context, 8, 4); }

// The destination after writing `lanes` from lane 0, kOld above.
std::vector<uint32_t> written(std::vector<uint32_t> lanes) {
  // Resizing only appends, so an empty list gives four kOld lanes, which is how the rejection
  // tests say that nothing was written.
  lanes.resize(4, kOld);
  return lanes;
}

TEST(VfpuSumLanes, AddsOrAveragesWithTargetConstants) {
  struct Case {
    const char* name;
    uint32_t size;
    bool average;
    std::vector<uint32_t> s;
    Prefixes prefixes;
    uint32_t out;
  };
  // The sum behaves as a dot product with a target whose lanes are the constant 1.0, which is why
  // target prefixes still matter. Abs turns that 1.0 into one third, so four lanes of 3.0 give 4 *
  // (3 * 1/3) = 4. Negating target lane 0 gives -1 + 2 = 1. In the 0xC054 case, lanes 2 and 3 lie
  // beyond the pair size but still add their constants: 1 + 2 + 1 + 1 = 5. The saturated average
  // is (5 + 3) / 2 = 4, clamped to 1.
  const Case cases[] = {
      {"vfad.p", 2, false, {bits(1.0f), bits(2.0f)}, {}, bits(3.0f)},
      {"vfad.q", 4, false, {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)}, {}, bits(10.0f)},
      {"vfad.q target abs is one third", 4, false, {bits(3.0f), bits(3.0f), bits(3.0f), bits(3.0f)},
       {0xE4, 0xF00 | 0xE4, 0}, bits(4.0f)},
      {"vfad.p target negate", 2, false, {bits(1.0f), bits(2.0f)}, {0xE4, 0x10000 | 0xE4, 0},
       bits(1.0f)},
      {"vfad.p source over four lanes", 2, false, {bits(1.0f), bits(2.0f)},
       {0xC054, 0xE4, 0}, bits(5.0f)},  // lanes 2, 3 the constant 1.0
      {"vavg.s is 0.0", 1, true, {bits(123.0f)}, {}, 0},
      {"vavg.p halves", 2, true, {bits(1.0f), bits(3.0f)}, {}, bits(2.0f)},
      {"vavg.q quarters", 4, true, {bits(1.0f), bits(2.0f), bits(3.0f), bits(6.0f)}, {},
       bits(3.0f)},
      {"vavg.p saturated", 2, true, {bits(5.0f), bits(3.0f)}, {0xE4, 0xE4, 0x1}, bits(1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, {}, c.prefixes);
    vfpu_sum_lanes(context, kD, kS, c.size, c.average);
    EXPECT_EQ(written({c.out}), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuHomogeneousDot, LastSourceLaneIsOneAndNanLosesSign) {
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<uint32_t> s, t;
    Prefixes prefixes;
    uint32_t out;
  };
  // The last source lane is replaced by 1.0, so the 99 is never used: 1*4 + 2*5 + 3*6 + 1*7 = 39.
  // Source abs and negate still act on that forced constant: 0x808E4 turns it into -1/3, and -1/3
  // * 3 = -1.
  const Case cases[] = {
      {"vhdp.q", 4, {bits(1.0f), bits(2.0f), bits(3.0f), bits(99.0f)},
       {bits(4.0f), bits(5.0f), bits(6.0f), bits(7.0f)}, {}, bits(39.0f)},
      {"vhdp.s NaN sign cleared", 1, {bits(2.0f)}, {kNegativeNan}, {}, kPositiveNan},
      {"vhdp.q last lane abs is one third, negated", 4, {0, 0, 0, 0},
       {0, 0, 0, bits(3.0f)}, {0x808E4, 0xE4, 0}, bits(-1.0f)},
      {"vhdp.p target prefix", 2, {bits(2.0f), 0}, {bits(3.0f), bits(5.0f)},
       {0xE4, 0x10000 | 0xE4, 0}, bits(-1.0f)},  // -6 + 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, c.t, c.prefixes);
    vfpu_homogeneous_dot(context, kD, kS, kT, c.size);
    EXPECT_EQ(written({c.out}), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuOneComplement, OneMinusLaneWithNanSignClearedAndZeroRule) {
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<uint32_t> s;
    Prefixes prefixes;
    std::vector<uint32_t> out;
  };
  // Each lane is 1 minus the source. The swizzle 0x0C points lane 1 of a pair at lane 3, beyond
  // the size, and the result is forced to 0. Simply reading the zero stored there would have given
  // 1 - 0 = 1. In the abs case, -0.25 first becomes 0.25 and is then negated, giving 0.75 rather
  // than 1.25.
  const Case cases[] = {
      {"vocp.p", 2, {bits(0.25f), bits(-1.0f)}, {}, {bits(0.75f), bits(2.0f)}},
      {"vocp.s of negative NaN", 1, {kNegativeNan}, {}, {kPositiveNan}},
      {"vocp.s of 1.0 is +0", 1, {bits(1.0f)}, {}, {0}},
      {"vocp.p source swizzle beyond size", 2, {bits(0.25f), bits(0.5f)}, {0x0C, 0xE4, 0},
       {bits(0.75f), 0}},
      {"vocp.s source abs before the forced negate", 1, {bits(-0.25f)}, {0x100 | 0xE4, 0xE4, 0},
       {bits(0.75f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, {}, c.prefixes);
    vfpu_one_complement(context, kD, kS, c.size);
    EXPECT_EQ(written(c.out), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuMinMax, SignMagnitudeOrderForInfinitiesAndNans) {
  struct Case {
    const char* name;
    bool max;
    uint32_t s, t, out;
  };
  // NaNs take part in the ordering by sign: a positive NaN ranks above +inf and a negative one
  // below -inf, so the result can be an infinity even when one operand is NaN. The two zeros
  // compare equal, and on a tie the target is returned, so swapping the operands changes the sign
  // of the zero result.
  const Case cases[] = {
      {"min +0 -0", false, 0, kNegativeZero, kNegativeZero},
      {"min -0 +0", false, kNegativeZero, 0, 0},
      {"max +0 -0", true, 0, kNegativeZero, kNegativeZero},
      {"max +NaN +inf", true, kPositiveNan, kPositiveInfinity, kPositiveNan},
      {"min -NaN -inf", false, kNegativeNan, kNegativeInfinity, kNegativeNan},
      {"min +NaN +inf", false, kPositiveNan, kPositiveInfinity, kPositiveInfinity},
      {"max -NaN -inf", true, kNegativeNan, kNegativeInfinity, kNegativeInfinity},
      {"min -NaN 1", false, kNegativeNan, bits(1.0f), kNegativeNan},
      {"max +NaN -NaN", true, kPositiveNan, kNegativeNan, kPositiveNan},
      {"min -inf 5", false, kNegativeInfinity, bits(5.0f), kNegativeInfinity},
      {"max 1 2", true, bits(1.0f), bits(2.0f), bits(2.0f)},
      {"min -3 2", false, bits(-3.0f), bits(2.0f), bits(-3.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load({c.s}, {c.t});
    vfpu_min_max(context, kD, kS, kT, 1, c.max);
    EXPECT_EQ(written({c.out}), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuMinMax, QuadAppliesPrefixesThenZeroRule) {
  AllegrexContext context =
      load({bits(1.0f), bits(5.0f), bits(-2.0f), bits(7.0f)},
           {bits(3.0f), bits(4.0f), bits(-1.0f), bits(8.0f)}, {0x100 | 0xE4, 0xE4, 0x800});
  vfpu_min_max(context, kD, kS, kT, 4, false);  // |s0|; lane 3 masked
  EXPECT_EQ((std::vector<uint32_t>{bits(1.0f), bits(4.0f), bits(-2.0f), kOld}), result(context));

  // Pair whose target lane 1 swizzles from lane 3: forced to 0.0 after the max.
  context = load({bits(1.0f), bits(5.0f)}, {bits(3.0f), bits(4.0f), bits(-9.0f)},
                 {0xE4, 0x08 | 0xE4, 0});
  // The target selector 0xEC sends lane 1 to lane 3, outside a pair. A max against the zero held
  // there would give 5, so the expected 0 shows that the rule acts on the result and not on the
  // operand.
  vfpu_min_max(context, kD, kS, kT, 2, true);
  EXPECT_EQ(written({bits(3.0f), 0}), result(context));
}

TEST(VfpuCompareSelect, ScmpSgeSltLanes) {
  struct Case {
    const char* name;
    uint32_t operation;
    uint32_t s, t, out;
  };
  const uint32_t one = bits(1.0f), minus_one = bits(-1.0f);
  // Operation 5 returns the sign of the comparison and ranks NaNs by sign as min and max do, with
  // a NaN equal to itself. Operations 6 and 7 return 1 or 0 for greater-or-equal and less-than,
  // and both give 0 when an operand is NaN. One is therefore not the complement of the other.
  const Case cases[] = {
      {"vscmp +inf +NaN", 5, kPositiveInfinity, kPositiveNan, minus_one},
      {"vscmp +NaN +inf", 5, kPositiveNan, kPositiveInfinity, one},
      {"vscmp -NaN 1", 5, kNegativeNan, bits(1.0f), minus_one},
      {"vscmp NaN itself", 5, kPositiveNan, kPositiveNan, 0},
      {"vscmp inf inf", 5, kPositiveInfinity, kPositiveInfinity, 0},
      {"vscmp 3 1", 5, bits(3.0f), bits(1.0f), one},
      {"vscmp 1 3", 5, bits(1.0f), bits(3.0f), minus_one},
      {"vscmp +0 -0", 5, 0, kNegativeZero, 0},
      {"vsge NaN", 6, kPositiveNan, bits(1.0f), 0},
      {"vsge 2 2", 6, bits(2.0f), bits(2.0f), one},
      {"vsge 1 2", 6, bits(1.0f), bits(2.0f), 0},
      {"vslt NaN", 7, bits(1.0f), kNegativeNan, 0},
      {"vslt 1 2", 7, bits(1.0f), bits(2.0f), one},
      {"vslt -0 +0", 7, kNegativeZero, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load({c.s}, {c.t});
    vfpu_compare_select(context, kD, kS, kT, 1, c.operation);
    EXPECT_EQ(written({c.out}), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuSortSign, SignOfEachLane) {
  AllegrexContext context =
      load({kNegativeZero, kNegativeNan, kPositiveNan, bits(-3.0f)}, {});
  // Operation 10 is the sign function. Either zero gives +0, a NaN gives 1 or -1 from its sign
  // bit, and the smallest denormal, 0x00000001, still counts as nonzero.
  vfpu_sort_sign(context, kD, kS, 4, 10);
  EXPECT_EQ((std::vector<uint32_t>{0, bits(-1.0f), bits(1.0f), bits(-1.0f)}), result(context));
  context = load({0x00000001, bits(5.0f)}, {}, {0x20000 | 0xE4, 0xE4, 0});  // lane 1 negated
  vfpu_sort_sign(context, kD, kS, 2, 10);
  EXPECT_EQ(written({bits(1.0f), bits(-1.0f)}), result(context));
  EXPECT_EQ(kIdentityControl, control(context));
}

TEST(VfpuSortSign, SortsPairLanesByTheOrdering) {
  struct Case {
    const char* name;
    uint32_t operation;
    std::vector<uint32_t> s, out;
  };
  const uint32_t one = bits(1.0f), two = bits(2.0f), three = bits(3.0f), four = bits(4.0f);
  // Operations 0 and 8 order the lane pairs (0,1) and (2,3), while 1 and 9 order (0,3) and (1,2);
  // 0 and 1 put the minima first, 8 and 9 the maxima. For operation 1 on {4, 1, 3, 2}: min(4,2) =
  // 2, min(1,3) = 1, max(1,3) = 3, max(4,2) = 4.
  const Case cases[] = {
      {"vsrt1 with NaN", 0, {three, one, kPositiveNan, two}, {one, three, two, kPositiveNan}},
      {"vsrt2", 1, {four, one, three, two}, {two, one, three, four}},
      {"vsrt3", 8, {four, one, three, two}, {four, one, three, two}},
      {"vsrt4", 9, {four, one, three, two}, {four, three, one, two}},
      // Equal lanes: the higher-numbered lane wins both places.
      {"vsrt1 equal zeros", 0, {0, kNegativeZero, one, one}, {kNegativeZero, kNegativeZero, one, one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x1B reverses the lanes. If it were applied, operation 0 on the first case would give {2,
    // NaN, 1, 3}. The prefix is still consumed, as the control check below shows.
    AllegrexContext context = load(c.s, {}, {0x1B, 0xE4, 0});  // source prefix not applied
    vfpu_sort_sign(context, kD, kS, 4, c.operation);
    EXPECT_EQ(c.out, result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuSortSign, BadSizeOrOperationThrowsAndChangesNothing) {
  struct Case {
    uint32_t size, operation;
    const char* message;
  };
  // Sorting needs size 4, so {2, 9} is a size error, while {1, 7} reports the operation: an
  // unknown operation is named as such even when the size could not be sorted either.
  const Case cases[] = {
      {3, 0, "Invalid VFPU sorting size"},
      {2, 9, "Invalid VFPU sorting size"},
      {0, 10, "Invalid VFPU sorting size"},
      {5, 10, "Invalid VFPU sorting size"},
      {4, 2, "Invalid VFPU sort operation"},
      {4, 11, "Invalid VFPU sort operation"},
      {1, 7, "Invalid VFPU sort operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.operation));
    AllegrexContext context = load({bits(1.0f), bits(1.0f)}, {}, {0x1B, 0x55, 0xF0});
    EXPECT_EQ(c.message, error_text([&] { vfpu_sort_sign(context, kD, kS, c.size, c.operation); }));
    EXPECT_EQ(written({}), result(context));
    // The prefixes must survive the throw, so the starting values are chosen to differ from
    // identity in all three words.
    EXPECT_EQ((std::vector<uint32_t>{0x1B, 0x55, 0xF0, 0}), control(context));
  }
}

TEST(VfpuCrossProduct, CrossAndQuaternionProducts) {
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<uint32_t> s, t;
    Prefixes prefixes;
    std::vector<uint32_t> out;
  };
  const auto f = [](float x) { return bits(x); };
  // At size 3 this is the cross product: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3. Lane 0's
  // destination mask and saturation govern the last lane instead, and the other lanes' settings
  // have no effect. Negating source lane 0 alters only the last lane, to -1*5 - 2*4 = -13; lane 1
  // still uses the raw 1 and stays 6. At size 4 it is the quaternion product with the scalar in
  // lane 3, whose value is 4*8 - 1*5 - 2*6 - 3*7 = -6. At size 2 the constant 2.0 in source lane 2
  // gives 2*3 = 6.
  const Case cases[] = {
      {"vcrsp.t", 3, {f(1), f(2), f(3)}, {f(4), f(5), f(6)}, {}, {f(-3), f(6), f(-3)}},
      {"vcrsp.t lane 0 mask moves to lane 2", 3, {f(1), f(2), f(3)}, {f(4), f(5), f(6)},
       {0xE4, 0xE4, 0x100}, {f(-3), f(6), kOld}},
      {"vcrsp.t lane 0 saturation moves to lane 2", 3, {f(1), f(2), f(3)}, {f(4), f(5), f(6)},
       {0xE4, 0xE4, 0x1}, {f(-3), f(6), 0}},
      {"vcrsp.t other destination lanes dropped", 3, {f(1), f(2), f(3)}, {f(4), f(5), f(6)},
       {0xE4, 0xE4, 0x60C}, {f(-3), f(6), f(-3)}},
      // The last lane reads s and t through the prefixes; the others raw.
      {"vcrsp.t source prefix on last lane", 3, {f(1), f(2), f(3)}, {f(4), f(5), f(6)},
       {0x10000 | 0xE4, 0xE4, 0}, {f(-3), f(6), f(-13)}},
      {"vqmul.q", 4, {f(1), f(2), f(3), f(4)}, {f(5), f(6), f(7), f(8)}, {},
       {f(24), f(48), f(48), f(-6)}},
      {"size 2", 2, {f(1), f(2)}, {f(3), f(4)}, {}, {0, 0}},
      {"size 2 with a source constant", 2, {f(1), f(2)}, {f(3), f(4)}, {0x4000 | 0x24, 0xE4, 0},
       {0, f(6)}},
      {"size 1 ignores the destination prefix", 1, {f(1)}, {f(3)}, {0xE4, 0xE4, 0x101}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, c.t, c.prefixes);
    vfpu_cross_product(context, kD, kS, kT, c.size);
    EXPECT_EQ(written(c.out), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuMatrixFill, IdentityZeroAndOnesWithLastVectorPrefixes) {
  struct Case {
    const char* name;
    uint32_t side, operation;
    Prefixes prefixes;
    std::vector<uint32_t> last;  // the last column, rows 0..side-1
  };
  const uint32_t one = bits(1.0f);
  // Operations 3, 6 and 7 fill with identity, zeros and ones. The last column's lanes act as
  // prefix constants, so abs changes 0 into 3.0 and 1 into one third, and negate then applies. The
  // write mask is honoured but saturation is not: with 0x10100 lane 0 stays at -3.0 instead of
  // being clamped to 0.
  const Case cases[] = {
      {"vmidt.q", 4, 3, {}, {0, 0, 0, one}},
      {"vmidt.q negate lane 3", 4, 3, {0x80000, 0xE4, 0}, {0, 0, 0, bits(-1.0f)}},
      {"vmidt.q abs lane 0 is 3.0", 4, 3, {0x100, 0xE4, 0}, {bits(3.0f), 0, 0, one}},
      {"vmidt.q abs lane 3 is one third", 4, 3, {0x800, 0xE4, 0},
       {0, 0, 0, bits(static_cast<float>(1.0 / 3.0))}},
      {"vmidt.q mask lane 1", 4, 3, {0xE4, 0xE4, 0x200}, {0, kOld, 0, one}},
      {"vmidt.q no saturation", 4, 3, {0x10100, 0xE4, 0x1}, {bits(-3.0f), 0, 0, one}},
      {"vmzero.t", 3, 6, {}, {0, 0, 0}},
      {"vmone.p negate lane 0", 2, 7, {0x10000, 0xE4, 0}, {bits(-1.0f), one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    // All of the first matrix is marked, not only the usual destination register, so that writes
    // beyond the requested side can be detected.
    for (uint32_t i = 0; i < 16; ++i) context.vfpu[i] = std::bit_cast<float>(kOld);
    set_prefixes(context, c.prefixes.source, c.prefixes.target, c.prefixes.destination);
    vfpu_matrix_fill(context, 0x00, c.side, c.operation);
    // Every column but the last is the plain fill; then the last column.
    for (uint32_t column = 0; column + 1 < c.side; ++column) {
      // The prefixes must not reach these columns. For the identity, the single 1.0 lies on the
      // diagonal, in the row numbered like the column.
      std::vector<uint32_t> expected(c.side, c.operation == 7 ? one : 0);
      if (c.operation == 3) expected[column] = one;
      EXPECT_EQ(expected, get(context, 4 * column, c.side));
    }
    EXPECT_EQ(c.last, get(context, 4 * (c.side - 1), c.side));
    if (c.side < 4) {
      // Element `side` is the row just below the filled part of column 0, the nearest place an
      // oversized fill would hit.
      EXPECT_EQ(kOld, get(context, c.side, 1)[0]);  // outside the matrix
    }
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuMatrixMove, CopiesWithLastVectorPrefixMaskAndSaturation) {
  AllegrexContext context;
  put(context, element(1, 0, 0), {bits(1.0f), bits(2.0f), bits(3.0f)});  // M100 3x3 columns
  put(context, element(1, 1, 0), {bits(4.0f), bits(5.0f), bits(6.0f)});
  put(context, element(1, 2, 0), {bits(-7.0f), bits(8.0f), bits(0.5f)});
  // Only the destination's last column is marked, because it is the one column where a masked lane
  // has to keep its old value.
  put(context, element(0, 2, 0), {kOld, kOld, kOld});
  // Last column: lane 0 negated (7.0) then clamped to [0, 1]; lane 1 masked;
  // lane 2 unchanged.
  set_prefixes(context, 0x10000 | 0xE4, 0x1B, 0x201);
  vfpu_matrix_move(context, 0x00, 0x04, 3);
  EXPECT_EQ((std::vector<uint32_t>{bits(1.0f), bits(2.0f), bits(3.0f)}), get(context, 0, 3));
  EXPECT_EQ((std::vector<uint32_t>{bits(4.0f), bits(5.0f), bits(6.0f)}), get(context, 4, 3));
  EXPECT_EQ((std::vector<uint32_t>{bits(1.0f), kOld, bits(0.5f)}), get(context, 8, 3));
  EXPECT_EQ(kIdentityControl, control(context));

  // Transposed 2x2 source: columns of M000 become rows.
  vfpu_matrix_move(context, 0x08, 0x20, 2);  // M200 <- E000
  EXPECT_EQ((std::vector<uint32_t>{bits(1.0f), bits(4.0f)}), get(context, 32, 2));
  EXPECT_EQ((std::vector<uint32_t>{bits(2.0f), bits(5.0f)}), get(context, 36, 2));
}

TEST(VfpuPackInt, PacksBytesAndHalfwordsLowestLaneLowest) {
  struct Case {
    const char* name;
    uint32_t size, operation;
    std::vector<uint32_t> s;
    Prefixes prefixes;
    std::vector<uint32_t> out;
  };
  // The signed packs, 29 and 31, keep the top byte or halfword of each lane. The unsigned ones, 28
  // and 30, turn negatives into 0 and drop the sign bit: 0x00800000 >> 23 = 1 and 0x12345678 >> 15
  // = 0x2468. Of the source prefix only the swizzle counts, so the abs, constant and negate bits
  // in 0xFFF1B are ignored while 0x1B reverses the bytes. A swizzle beyond the size supplies 0.
  // The destination mask works per packed word, and saturation is ignored.
  const Case cases[] = {
      {"vi2uc.q", 4, 28, {0x7F800000, static_cast<uint32_t>(-5), 0x00800000, 0}, {}, {0x000100FF}},
      {"vi2c.q", 4, 29, {0x12345678, 0x80000000, 0xFF000000, 0}, {}, {0x00FF8012}},
      {"vi2us.q", 4, 30, {0x7FFFFFFF, 0x80000000, 0x00008000, 0x12345678}, {},
       {0x0000FFFF, 0x24680001}},
      {"vi2s.p", 2, 31, {0x12345678, 0x9ABCDEF0}, {}, {0x9ABC1234}},
      {"vi2c.q swizzle only", 4, 29, {0x01000000, 0x02000000, 0x03000000, 0x04000000},
       {0xFF000 | 0xF00 | 0x1B, 0xE4, 0}, {0x01020304}},
      {"vi2s.p swizzle beyond size", 2, 31, {0x12345678, 0x9ABCDEF0}, {0x0C, 0xE4, 0},
       {0x00001234}},
      {"vi2us.q second word masked, no saturation", 4, 30,
       {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0xE4, 0xE4, 0x203}, {0xFFFFFFFF, kOld}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, {}, c.prefixes);
    vfpu_pack_int(context, kD, kS, c.size, c.operation);
    EXPECT_EQ(written(c.out), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuPackInt, BadFormThrowsAndWritesNothing) {
  struct Case {
    uint32_t size, operation;
  };
  // The byte packs, 28 and 29, need exactly four lanes, while the halfword packs, 30 and 31, take
  // two or four. The first two rows are operations just outside the range 28 to 31.
  const Case cases[] = {{4, 27}, {4, 32}, {2, 28}, {1, 29}, {3, 31}, {1, 30}, {0, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.operation));
    AllegrexContext context = load({1, 2, 3, 4}, {}, {0x1B, 0xE4, 0});
    EXPECT_EQ("Invalid VFPU integer pack form",
              error_text([&] { vfpu_pack_int(context, kD, kS, c.size, c.operation); }));
    EXPECT_EQ(written({}), result(context));
    EXPECT_EQ(0x1Bu, context.vfpu_control[0]);
  }
}

TEST(VfpuUnpackInt, SpreadsBytesAndHalfwordsIntoLanes) {
  struct Case {
    const char* name;
    uint32_t size, operation;
    std::vector<uint32_t> s;
    Prefixes prefixes;
    std::vector<uint32_t> out;
  };
  // Operation 0 repeats the byte four times and shifts right by one, so 0x80 becomes 0x80808080 >>
  // 1 = 0x40404040. Operation 1 shifts a byte left by 24, 2 shifts a halfword left by 15, and 3
  // shifts it left by 16. Output stops at four lanes, so a quad of halfwords uses only its first
  // two source lanes. Unlike packing, the full source prefix applies: constant 1.0 is 0x3F800000,
  // whose bytes 00, 00, 80, 3F fill lanes 0 to 3.
  const Case cases[] = {
      {"vuc2i.s", 1, 0, {0x000000FF}, {}, {0x7FFFFFFF, 0, 0, 0}},
      {"vuc2i.s 0x80", 1, 0, {0x00008000}, {}, {0, 0x40404040, 0, 0}},
      {"vc2i.s", 1, 1, {0x12345678}, {}, {0x78000000, 0x56000000, 0x34000000, 0x12000000}},
      {"vus2i.s", 1, 2, {0xFFFF8000}, {}, {0x40000000, 0x7FFF8000}},
      {"vs2i.p", 2, 3, {0x12345678, 0x9ABCDEF0}, {},
       {0x56780000, 0x12340000, 0xDEF00000, 0x9ABC0000}},
      {"vs2i.q reads two lanes", 4, 3, {0x00010002, 0x00030004, 0x55555555, 0x66666666}, {},
       {0x00020000, 0x00010000, 0x00040000, 0x00030000}},
      {"vc2i.s of a source constant 1.0", 1, 1, {0x000000AB}, {0x1001, 0xE4, 0},
       {0, 0, 0x80000000, 0x3F000000}},
      // 0x7FFFFFFF is a NaN as a float: saturation [0, 1] makes it 0.0.
      {"vuc2i.s saturated lane 0", 1, 0, {0x00FF00FF}, {0xE4, 0xE4, 0x1},
       {0, 0, 0x7FFFFFFF, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context = load(c.s, {}, c.prefixes);
    vfpu_unpack_int(context, kD, kS, c.size, c.operation);
    EXPECT_EQ(written(c.out), result(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuHelpers, OutOfRangeSizeOrSelectorHasNoEffect) {
  const std::vector<uint32_t> prefixes = {0x1B, 0x55, 0xF0, 0};
  // These helpers ignore a bad size or selector silently, whereas sorting and integer packing
  // throw. The calls are wrapped in lambdas because the helpers differ in their parameters.
  const std::function<void(AllegrexContext&)> calls[] = {
      [](AllegrexContext& c) { vfpu_sum_lanes(c, kD, kS, 5, false); },
      [](AllegrexContext& c) { vfpu_homogeneous_dot(c, kD, kS, kT, 0); },
      [](AllegrexContext& c) { vfpu_one_complement(c, kD, kS, 5); },
      [](AllegrexContext& c) { vfpu_min_max(c, kD, kS, kT, 0, true); },
      [](AllegrexContext& c) { vfpu_compare_select(c, kD, kS, kT, 4, 4); },
      [](AllegrexContext& c) { vfpu_compare_select(c, kD, kS, kT, 5, 5); },
      [](AllegrexContext& c) { vfpu_cross_product(c, kD, kS, kT, 5); },
      [](AllegrexContext& c) { vfpu_matrix_fill(c, kD, 4, 5); },
      [](AllegrexContext& c) { vfpu_matrix_fill(c, kD, 0, 3); },
      [](AllegrexContext& c) { vfpu_matrix_move(c, kD, kS, 5); },
      [](AllegrexContext& c) { vfpu_unpack_int(c, kD, kS, 4, 4); },
      [](AllegrexContext& c) { vfpu_unpack_int(c, kD, kS, 0, 0); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    AllegrexContext context = load({1, 2, 3, 4}, {5, 6, 7, 8}, {0x1B, 0x55, 0xF0});
    calls[i](context);
    EXPECT_EQ(written({}), result(context));
    // The prefixes must still be pending, which tells an early return apart from a call that wrote
    // nothing but consumed them.
    EXPECT_EQ(prefixes, control(context));
  }
}

class VfpuPartialQuad : public ::testing::Test {
 protected:
  // Words 0xA0..0xA3 in the quad at 0x08000010; the register C000 holds
  // 0xB0..0xB3.
  VfpuPartialQuad() : runtime_(32 * 1024 * 1024) {
    for (uint32_t i = 0; i < 4; ++i) runtime_.memory.write32(0x08000010 + 4 * i, 0xA0 + i);
    put(context_, 0, {0xB0, 0xB1, 0xB2, 0xB3});
  }
  std::vector<uint32_t> quad(uint32_t address) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 4; ++i) words.push_back(runtime_.memory.read32(address + 4 * i));
    return words;
  }
  Runtime runtime_;
  AllegrexContext context_;
};

TEST_F(VfpuPartialQuad, LoadsFillLanesFromTheWordsPlace) {
  struct Case {
    const char* name;
    uint32_t address;
    bool right;
    std::vector<uint32_t> lanes;
  };
  // With k the word's index in its quad, the left form puts words 0..k into the top lanes, ending
  // at lane 3, and the right form puts words k..3 into the lanes from 0 up. For k = 2, left fills
  // lanes 1 to 3 and right fills lanes 0 and 1; the rest keep their values. Address 0x4800001C
  // reaches the same word as 0x0800001C.
  const Case cases[] = {
      {"lvl.q word 0", 0x08000010, false, {0xB0, 0xB1, 0xB2, 0xA0}},
      {"lvr.q word 0", 0x08000010, true, {0xA0, 0xA1, 0xA2, 0xA3}},
      {"lvl.q word 2", 0x08000018, false, {0xB0, 0xA0, 0xA1, 0xA2}},
      {"lvr.q word 2", 0x08000018, true, {0xA2, 0xA3, 0xB2, 0xB3}},
      {"lvr.q low bits ignored", 0x0800001B, true, {0xA2, 0xA3, 0xB2, 0xB3}},
      {"lvl.q word 3", 0x4800001C, false, {0xA0, 0xA1, 0xA2, 0xA3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The context is shared by the cases, so lanes loaded by the previous one must be put back
    // first.
    put(context_, 0, {0xB0, 0xB1, 0xB2, 0xB3});
    context_.vfpu_control[0] = 0x1B;
    vfpu_partial_quad(runtime_.memory, context_, c.address, 0x00, c.right, false);
    EXPECT_EQ(c.lanes, get(context_, 0, 4));
    EXPECT_EQ(0x1Bu, context_.vfpu_control[0]);  // prefixes are not involved
  }
}

TEST_F(VfpuPartialQuad, StoresWriteOnlyTheirWords) {
  struct Case {
    const char* name;
    uint32_t address;
    bool right;
    std::vector<uint32_t> words;  // the quad at 0x08000010 afterwards
  };
  // Stores mirror the loads. For word 1, the left form writes lanes 2 and 3 to words 0 and 1, and
  // the right form writes lanes 0 to 2 to words 1 to 3. Words outside that span keep their
  // contents.
  const Case cases[] = {
      {"svl.q word 3", 0x0800001C, false, {0xB0, 0xB1, 0xB2, 0xB3}},
      {"svl.q word 1", 0x08000014, false, {0xB2, 0xB3, 0xA2, 0xA3}},
      {"svr.q word 1", 0x08000014, true, {0xA0, 0xB0, 0xB1, 0xB2}},
      {"svr.q word 3", 0x0800001C, true, {0xA0, 0xA1, 0xA2, 0xB0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 4; ++i) runtime_.memory.write32(0x08000010 + 4 * i, 0xA0 + i);
    vfpu_partial_quad(runtime_.memory, context_, c.address, 0x00, c.right, true);
    EXPECT_EQ(c.words, quad(0x08000010));
  }
}

TEST_F(VfpuPartialQuad, EndsOfRamAndOtherRegions) {
  runtime_.memory.write32(0x09FFFFFC, 0xEE);
  // The right form at the last word of a quad touches that word alone, so it must succeed although
  // RAM ends immediately after it.
  vfpu_partial_quad(runtime_.memory, context_, 0x09FFFFFC, 0x00, true, false);  // last word
  EXPECT_EQ((std::vector<uint32_t>{0xEE, 0xB1, 0xB2, 0xB3}), get(context_, 0, 4));
  // Likewise the left form at word 0 writes just one word, taken from lane 3, which the load above
  // left at 0xB3.
  vfpu_partial_quad(runtime_.memory, context_, 0x09FFFFF0, 0x00, false, true);  // lane 3
  EXPECT_EQ(0xB3u, runtime_.memory.read32(0x09FFFFF0));
  runtime_.memory.write32(0x00013FFC, 0x5C);  // last scratchpad word
  // The left form at word 3 reads the whole quad, so the other three lanes are replaced as well;
  // only the word written above is checked.
  vfpu_partial_quad(runtime_.memory, context_, 0x00013FFC, 0x00, false, false);
  EXPECT_EQ(0x5Cu, get(context_, 3, 1)[0]);
  put(context_, 0, {0xC0, 0xC1, 0xC2, 0xC3});
  vfpu_partial_quad(runtime_.memory, context_, 0x04000008, 0x00, true, true);  // EDRAM
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0xC0, 0xC1}), quad(0x04000000));
}

TEST_F(VfpuPartialQuad, OutsideMappedRegionThrowsNamingTheFirstWord) {
  struct Case {
    uint32_t address;
    bool right, store;
    const char* message;
  };
  // The reported address is the first word the access would touch. For the left form that is the
  // start of the quad, so 0x0A00000C is reported as 0x0A000000; for the right form it is the
  // address rounded down to a word, so 0x0A000006 becomes 0x0A000004.
  const Case cases[] = {
      {0x0A000000, true, false, "VFPU partial memory outside mapped region at 0x0A000000"},
      {0x0A00000C, false, false, "VFPU partial memory outside mapped region at 0x0A000000"},
      {0x0A000006, true, true, "VFPU partial memory outside mapped region at 0x0A000004"},
      {0x00000008, false, true, "VFPU partial memory outside mapped region at 0x00000000"},
      {0x00014000, true, false, "VFPU partial memory outside mapped region at 0x00014000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.message, error_text([&] {
                vfpu_partial_quad(runtime_.memory, context_, c.address, 0x00, c.right, c.store);
              }));
    // A failed load must not have filled part of the register. Since the cases share the context,
    // a lane changed by one of them would also show up in those after it.
    EXPECT_EQ((std::vector<uint32_t>{0xB0, 0xB1, 0xB2, 0xB3}), get(context_, 0, 4));
  }
}

}  // namespace
}  // namespace tervalo
