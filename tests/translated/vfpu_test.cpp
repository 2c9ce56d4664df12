/*
 * Runs the translated VFPU instructions one at a time on an AllegrexContext and compares the
 * registers and control words they leave behind, bit for bit. A typical test fills registers, sets
 * the source, target and destination prefixes, calls the instruction and checks that the prefixes
 * are back at identity. Arithmetic instructions consume prefixes, while loads, stores and moves to
 * or from a general register leave them pending. The fixed forms, with registers as template
 * arguments, are held against plain loops or against the general forms over whole register files.
 * The memory tests add a Runtime and its MemoryContext to cover RAM bounds, address aliases and
 * slower access routes.
 */
#include "translated/vfpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"
#include "tests/translated/vfpu_test_support.h"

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

// Source and target select each lane's own element (0xE4), the destination neither clamps nor
// masks, and the compare bits are clear.
const std::vector<uint32_t> kIdentityControl = {0xE4, 0xE4, 0, 0};

// Column vectors used throughout: C000 (elements 0..3), C010 (4..7),
// C020 (8..11).
constexpr uint32_t kC000 = 0x00, kC010 = 0x01, kC020 = 0x02;

TEST(VfpuContext, FreshContextStartsWithIdentityPrefixes) {
  AllegrexContext context;
  EXPECT_EQ(kIdentityControl, control(context));
  put(context, element(0, 0, 0), {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)});
  put(context, element(0, 1, 0), {bits(10.0f), bits(20.0f), bits(30.0f), bits(40.0f)});
  vfpu_vadd<4>(context, kC020, kC000, kC010);
  // Prefix words of 0 would have read lane 0 in every lane (11, 11, 11, 11).
  EXPECT_EQ((std::vector<uint32_t>{bits(11.0f), bits(22.0f), bits(33.0f), bits(44.0f)}),
            get(context, element(0, 2, 0), 4));
}

TEST(VfpuInline, SingleLaneResultsMatchTheirEdgeValues) {
  using Form = void (*)(AllegrexContext&, uint32_t, uint32_t);
  struct Case {
    const char* name;
    Form form;
    uint32_t in, out;
  };
  // Angles count in quarter turns: vsin of 0.5 is the sine of 45 degrees, and vasin of 0.5 gives
  // 1/3, which is 30 degrees. The NaN inputs of vabs, vneg and vmov must come through with their
  // payload intact, so those three cannot go through arithmetic that quiets a NaN.
  const Case cases[] = {
      {"vsqrt -4", vfpu_vsqrt<1>, bits(-4.0f), kPositiveNan},  // x86-64 NaN, sign cleared
      {"vsqrt -0", vfpu_vsqrt<1>, kNegativeZero, 0},
      {"vsqrt 2.25", vfpu_vsqrt<1>, bits(2.25f), bits(1.5f)},
      {"vrsq 0", vfpu_vrsq<1>, 0, kPositiveInfinity},
      {"vrsq 4", vfpu_vrsq<1>, bits(4.0f), bits(0.5f)},
      {"vrcp -0", vfpu_vrcp<1>, kNegativeZero, kNegativeInfinity},
      {"vrcp 4", vfpu_vrcp<1>, bits(4.0f), bits(0.25f)},
      {"vabs NaN", vfpu_vabs<1>, 0xFFC00001, 0x7FC00001},
      {"vneg NaN", vfpu_vneg<1>, 0x7F800001, 0xFF800001},
      {"vneg 0", vfpu_vneg<1>, 0, kNegativeZero},
      {"vmov signalling NaN", vfpu_vmov<1>, 0x7F800001, 0x7F800001},
      {"vsin 1", vfpu_vsin<1>, bits(1.0f), bits(1.0f)},
      {"vsin 0.5", vfpu_vsin<1>, bits(0.5f), 0x3F3504F3},  // sqrt(1/2)
      {"vcos 2", vfpu_vcos<1>, bits(2.0f), bits(-1.0f)},
      {"vcos 1", vfpu_vcos<1>, bits(1.0f), 0xB33BBD2E},  // cos of the float nearest pi/2
      {"vasin 1", vfpu_vasin<1>, bits(1.0f), bits(1.0f)},
      {"vasin 0.5", vfpu_vasin<1>, bits(0.5f), 0x3EAAAAAB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    // Register 0x21 as a single is column 1, row 1, hence element 4 + 1 = 5.
    put(context, 5, {c.in});
    c.form(context, 0x00, 0x21);  // S000 <- S011 (matrix 0, column 1, row 1)
    EXPECT_EQ(c.out, get(context, 0, 1)[0]);
  }
}

// Sine, cosine and arcsine take their bits from the platform's C library:
// where mingw-w64's single-precision functions differ from glibc's, each
// build expects its own.
TEST(VfpuInline, TrigonometryKeepsThePlatformsOwnBits) {
  using Form = void (*)(AllegrexContext&, uint32_t, uint32_t);
  struct Case {
    const char* name;
    Form form;
    uint32_t in, glibc, mingw;
  };
  // Inputs are given as bit patterns because the last-place differences appear at particular
  // floats, which a rounded decimal in the name does not pin down.
  const Case cases[] = {
      // Small arguments: the last place.
      {"vsin 0.010887", vfpu_vsin<1>, 0x3C325F46, 0x3C8C161B, 0x3C8C161A},
      {"vsin -0.013755", vfpu_vsin<1>, 0xBC615C88, 0xBCB0FC16, 0xBCB0FC15},
      {"vcos -0.015099", vfpu_vcos<1>, 0xBC7761AC, 0x3F7FED92, 0x3F7FED91},
      {"vasin -0.002846", vfpu_vasin<1>, 0xBB3A82CB, 0xBAED7930, 0xBAED792F},
      // Beyond [-1, 1]: the default NaN, positive or negative.
      {"vasin 2", vfpu_vasin<1>, bits(2.0f), kPositiveNan, 0xFFC00000},
      {"vasin -2.25", vfpu_vasin<1>, bits(-2.25f), kPositiveNan, 0xFFC00000},
      {"vasin 100", vfpu_vasin<1>, bits(100.0f), kPositiveNan, 0xFFC00000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    put(context, 5, {c.in});
    c.form(context, 0x00, 0x21);
#ifdef _WIN32
    EXPECT_EQ(c.mingw, get(context, 0, 1)[0]);
#else
    EXPECT_EQ(c.glibc, get(context, 0, 1)[0]);
#endif
  }
}

TEST(VfpuInline, IntegerToFloatScalesByPowersOfTwo) {
  struct Case {
    uint32_t in, scale, out;
  };
  // The input is a signed integer divided by 2^scale, so 0x80000000 with scale 31 is -2^31 / 2^31
  // = -1.0. 0x7FFFFFFF has more digits than a float can hold and rounds up to 2^31. 16777217 is
  // 2^24 + 1, halfway between two floats, and goes to the even one.
  const Case cases[] = {
      {16384, 14, bits(1.0f)},
      {0xFFFFFFFF, 0, bits(-1.0f)},
      {0x7FFFFFFF, 0, bits(2147483648.0f)},
      {0x80000000, 31, bits(-1.0f)},
      {16777217, 0, bits(16777216.0f)},  // rounds to nearest even
      {3, 1, bits(1.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " scale " + std::to_string(c.scale));
    AllegrexContext context;
    put(context, 0, {c.in});
    // Register 0x01 as a single is column 1, row 0, which is element 4.
    vfpu_vi2f<1>(context, 0x01, 0x00, c.scale);
    EXPECT_EQ(c.out, get(context, 4, 1)[0]);
  }
}

TEST(VfpuInline, FloatToIntRoundsTiesToEvenAndSaturates) {
  struct Case {
    uint32_t in, scale;
    VfpuRounding rounding;
    uint32_t out;
  };
  const auto n = VfpuRounding::kNearest;
  const auto z = VfpuRounding::kZero;
  // The value is multiplied by 2^scale first and rounded afterwards, so 0.75 with scale 1 is 1.5
  // and gives 2. Results outside the signed 32-bit range stop at 0x7FFFFFFF or 0x80000000, and NaN
  // of either sign gives 0x7FFFFFFF. 2147483520 is the largest float below 2^31 and must convert
  // exactly, without being caught by the upper limit.
  const Case cases[] = {
      {bits(2.5f), 0, n, 2},
      {bits(3.5f), 0, n, 4},
      {bits(-2.5f), 0, n, 0xFFFFFFFE},
      {bits(-3.5f), 0, n, 0xFFFFFFFC},
      {bits(0.5f), 0, n, 0},
      {bits(-0.5f), 0, n, 0},
      {bits(2.5000002f), 0, n, 3},
      {bits(0.75f), 1, n, 2},  // 1.5 after scaling
      {bits(2147483648.0f), 0, n, 0x7FFFFFFF},
      {bits(2147483520.0f), 0, n, 2147483520},
      {bits(-2147483648.0f), 0, n, 0x80000000},
      {bits(1.0f), 31, n, 0x7FFFFFFF},
      {bits(-1.0f), 31, n, 0x80000000},
      {bits(1.0e30f), 31, n, 0x7FFFFFFF},  // product overflows to infinity
      {kNegativeInfinity, 0, n, 0x80000000},
      {kPositiveInfinity, 0, z, 0x7FFFFFFF},
      {kPositiveNan, 0, n, 0x7FFFFFFF},
      {kNegativeNan, 0, z, 0x7FFFFFFF},
      {bits(-1.5f), 0, z, 0xFFFFFFFF},
      {bits(1.9999999f), 0, z, 1},
      {bits(-1.5f), 0, VfpuRounding::kUp, 0xFFFFFFFF},
      {bits(-1.5f), 0, VfpuRounding::kDown, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.in) + " scale " + std::to_string(c.scale));
    EXPECT_EQ(c.out, vfpu_float_to_int(std::bit_cast<float>(c.in), c.scale, c.rounding));
  }
}

TEST(VfpuInline, FloatToIntIgnoresSaturationButHonoursMask) {
  AllegrexContext context;
  put(context, element(0, 0, 0), {bits(-3.0f), bits(2.5f), bits(7.9f), bits(-0.5f)});
  put(context, element(0, 1, 0), {1, 1, 1, 1});
  // 0x55 sets clamp mode 1 in all four lanes and 0x400 masks lane 2. The integer results must
  // ignore the clamp, while lane 2 keeps its old 1.
  context.vfpu_control[2] = 0x455;  // saturate every lane to [0, 1], mask lane 2
  vfpu_vf2iz<4>(context, kC010, kC000, 0);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFD, 2, 1, 0}), get(context, element(0, 1, 0), 4));
  EXPECT_EQ(kIdentityControl, control(context));
  // Runs with the identity prefixes left by the call above: scale 1 doubles -3.0 and 2.5 before
  // rounding.
  vfpu_vf2in<2>(context, kC020, kC000, 1);  // -6.0, 5.0
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFA, 5}), get(context, element(0, 2, 0), 2));
}

TEST(VfpuInline, OperandsAreReadBeforeAnyLaneIsWritten) {
  AllegrexContext context;
  put(context, 0, {1, 2, 3, 4});
  // Source and destination overlap. Storing each lane as soon as it is read would give 3, 4, 3, 4,
  // because lanes 2 and 3 would read elements 0 and 1 after they had been overwritten.
  vfpu_vmov<4>(context, kC000, 0x40);  // reads elements 2, 3, 0, 1
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 1, 2}), get(context, 0, 4));
}

TEST(VfpuInline, PrefixesShapeOperandsAndAreConsumedByTheNextInstruction) {
  const uint32_t one = bits(1.0f), two = bits(2.0f);
  struct Case {
    const char* name;
    uint32_t source, target, destination;
    std::vector<uint32_t> out;  // vadd.p C020 <- C000 (1, 2) + C010 (10, 20)
  };
  // Expected values follow from the words. 0xEC makes source lane 1 ask for lane 3, which a pair
  // does not have, so it reads 0.0 and the sum is 20.0. When both operands do this negated, -0.0 +
  // -0.0 stays -0.0. In the last case lane 0 is masked and keeps 5.0, and lane 1 clamps 22.0 to
  // 1.0.
  const Case cases[] = {
      {"identity", 0xE4, 0xE4, 0, {bits(11.0f), bits(22.0f)}},
      {"source swizzle beyond pair gives 0.0", 0xE4 | 0x08, 0xE4, 0, {bits(11.0f), bits(20.0f)}},
      {"source and target beyond pair, both negated", 0x20008, 0x2000C, 0,
       {bits(11.0f), kNegativeZero}},
      {"negated constant 2.0 in target lane 0", 0xE4, 0x11000 | 0xE6, 0,
       {bits(-1.0f), bits(22.0f)}},
      {"target constants 0.0", 0xE4, 0x3000, 0, {one, two}},
      {"destination saturation and mask", 0xE4, 0xE4, 0x101 | 0x3 << 2, {bits(5.0f), bits(1.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    put(context, element(0, 0, 0), {one, two});
    put(context, element(0, 1, 0), {bits(10.0f), bits(20.0f)});
    // A value that no sum here produces, so a masked lane can be told from a written one.
    put(context, element(0, 2, 0), {bits(5.0f), bits(5.0f)});
    set_prefixes(context, c.source, c.target, c.destination);
    vfpu_vadd<2>(context, kC020, kC000, kC010);
    EXPECT_EQ(c.out, get(context, element(0, 2, 0), 2));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuInline, PrefixSetBeforeTransfersAndLoadsStillApplies) {
  Runtime runtime(32 * 1024 * 1024);
  MemoryContext view = runtime.memory_view();
  runtime.memory.write32(0x08000000, bits(5.0f));
  AllegrexContext context;
  vfpu_vpfxs(context, 0xABC10000);  // negate lane 0; high bits dropped
  EXPECT_EQ(0x10000u, context.vfpu_control[0]);
  // Neither the load nor the move may use up the pending prefix. If one did, the vmov below would
  // copy 5.0 instead of -5.0.
  vfpu_lv_s(context, view, 0x00, 0x08000000);
  vfpu_mtv(context, 0x01, bits(1.0f));
  EXPECT_EQ(0x10000u, context.vfpu_control[0]);
  // 0x10000 is swizzle 0 for every lane with lane 0 negated.
  vfpu_vmov<1>(context, 0x02, 0x00);
  EXPECT_EQ(bits(-5.0f), vfpu_mfv(context, 0x02));
  EXPECT_EQ(kIdentityControl, control(context));
}

TEST(VfpuInline, PrefixInstructionsKeepTheirFieldBitsOnly) {
  AllegrexContext context;
  // The upper bits are the instruction's own and must not reach the control words: source and
  // target keep the low 20 bits, the destination the low 12.
  vfpu_vpfxs(context, 0xDDFFFFFF);
  vfpu_vpfxt(context, 0xDC0A55AA);
  vfpu_vpfxd(context, 0xDE00FFFF);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFF, 0xA55AA, 0xFFF, 0}), control(context));
}

TEST(VfpuInline, AllMaskedWriteResetsPrefixes) {
  AllegrexContext context;
  put(context, 0, {1, 2, 3, 4});
  // With all four lanes masked there is nothing to store, but the prefixes still have to be
  // consumed, or they would leak into the next instruction.
  set_prefixes(context, 0x1B, 0x00, 0xF00);
  vfpu_vzero<4>(context, kC000);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), get(context, 0, 4));
  EXPECT_EQ(kIdentityControl, control(context));
}

TEST(VfpuInline, ScaleUsesLaneZeroOfTargetWithEachLanesFlags) {
  AllegrexContext context;
  put(context, element(0, 0, 0), {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)});
  // The 100.0 entries show up in the result if a lane multiplies by its own target lane instead of
  // lane 0.
  put(context, element(0, 1, 0), {bits(2.0f), bits(100.0f), bits(100.0f), bits(100.0f)});
  vfpu_vscl<4>(context, kC020, kC000, kC010);
  EXPECT_EQ((std::vector<uint32_t>{bits(2.0f), bits(4.0f), bits(6.0f), bits(8.0f)}),
            get(context, element(0, 2, 0), 4));
  // Lane 1 asks for lane 3 and is negated; lane 3 asks for the constant 0.5
  // (swizzle 3) with its absolute bit, which the forced swizzle 0 makes 3.0.
  context.vfpu_control[1] = 0x20000 | 0x8000 | 0x800 | (3u << 6) | (3u << 2);
  vfpu_vscl<4>(context, kC020, kC000, kC010);
  // Lane 1 is 2.0 x -2.0 and lane 3 is 4.0 x 3.0; lanes 0 and 2 have no flags and still scale by
  // 2.0.
  EXPECT_EQ((std::vector<uint32_t>{bits(2.0f), bits(-4.0f), bits(6.0f), bits(12.0f)}),
            get(context, element(0, 2, 0), 4));
  EXPECT_EQ(kIdentityControl, control(context));
}

TEST(VfpuInline, DotSumsFourLanesLeftToRight) {
  struct Case {
    const char* name;
    std::vector<uint32_t> s, t;
    uint32_t source, target, destination;
    uint32_t out;
  };
  // The sum runs over four lanes whatever the size, and that decides two kinds of case. Lanes
  // above the size add +0.0, which turns a sum of -0.0 into +0.0. A prefix can also fill them:
  // 0xC054 makes lanes 2 and 3 the constant 1.0 on both sides, so a pair of ones sums to 1 + 1 + 1
  // + 1 = 4.0.
  const Case cases[] = {
      {"quad", {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)},
       {bits(5.0f), bits(6.0f), bits(7.0f), bits(8.0f)}, 0xE4, 0xE4, 0, bits(70.0f)},
      // -0 + -0 is -0, then + (0 x 0) of the lanes above the pair gives +0.
      {"pair of negative zeros", {bits(-1.0f), bits(-1.0f)}, {0, 0}, 0xE4, 0xE4, 0, 0},
      {"single negative zero", {bits(-1.0f)}, {0}, 0xE4, 0xE4, 0, 0},
      // Lanes above the size are filled by a prefix over four lanes.
      {"pair with constant lanes", {bits(1.0f), bits(1.0f)}, {bits(1.0f), bits(1.0f)},
       0xC054, 0xC054, 0, bits(4.0f)},
      {"NaN product keeps its sign", {kPositiveInfinity}, {0}, 0xE4, 0xE4, 0, kNegativeNan},
      {"destination lane 0 saturates", {bits(3.0f)}, {bits(3.0f)}, 0xE4, 0xE4, 0x1, bits(1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    // The length of s sets the size for both operands, so t must have as many entries; a length
    // other than 1, 2 or 4 would run no instruction at all.
    const uint32_t size = static_cast<uint32_t>(c.s.size());
    for (uint32_t i = 0; i < size; ++i) {
      context.vfpu[element(0, 0, i)] = std::bit_cast<float>(c.s[i]);
      context.vfpu[element(0, 1, i)] = std::bit_cast<float>(c.t[i]);
    }
    set_prefixes(context, c.source, c.target, c.destination);
    if (size == 4) vfpu_vdot<4>(context, 0x08, kC000, kC010);
    if (size == 2) vfpu_vdot<2>(context, 0x08, kC000, kC010);
    if (size == 1) vfpu_vdot<1>(context, 0x08, kC000, kC010);
    EXPECT_EQ(c.out, get(context, element(2, 0, 0), 1)[0]);  // S200
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuInline, CompareSetsLaneAnyAndAllBits) {
  const uint32_t nan = kPositiveNan;
  struct Case {
    const char* name;
    uint32_t size, condition;
    std::vector<uint32_t> s, t;
    // The compare word going in and the one expected back, since bits that the instruction does
    // not own have to be preserved.
    uint32_t before, after;
  };
  // Bits 0-3 hold the lanes, bit 4 is set if any compared lane is true and bit 5 if all are. In
  // the first case 0xEE becomes 0xDD: lane 0 is set, lane 1 cleared, "any" set and "all" cleared,
  // while bits 2, 3, 6 and 7 stay as they were. With NaN the ordered conditions and EQ are false,
  // and NE and NZ are true.
  const Case cases[] = {
      {"pair, one true lane", 2, kVfpuEq, {bits(1.0f), bits(2.0f)}, {bits(1.0f), bits(3.0f)},
       0xFFFFFFEE, 0xFFFFFFDD},
      {"LT with NaN", 1, kVfpuLt, {nan}, {bits(1.0f)}, 0x31, 0x00},
      {"NZ of NaN", 1, kVfpuNz, {nan}, {0}, 0x00, 0x31},
      {"EQ +0 -0", 1, kVfpuEq, {0}, {kNegativeZero}, 0, 0x31},
      {"NE with NaN", 1, kVfpuNe, {nan}, {nan}, 0, 0x31},
      {"EZ of -0", 1, kVfpuEz, {kNegativeZero}, {nan}, 0, 0x31},
      {"EZ of NaN", 1, kVfpuEz, {nan}, {0}, 0x31, 0},
      {"GE and GT with NaN", 2, kVfpuGe, {nan, bits(2.0f)}, {bits(1.0f), bits(2.0f)}, 0, 0x12},
      {"quad LE all", 4, kVfpuLe, {0, 0, 0, 0}, {0, 0, 0, 0}, 0xC0, 0xFF},
      {"quad GT none", 4, kVfpuGt, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x3F, 0},
      {"triple keeps lane 3", 3, kVfpuTr, {0, 0, 0}, {0, 0, 0}, 0x08, 0x3F},
      {"FL", 2, kVfpuFl, {0, 0}, {0, 0}, 0x33, 0},
      {"EN", 4, kVfpuEn, {nan, kPositiveInfinity, 0, kNegativeNan}, {0, 0, 0, 0}, 0, 0x19},
      {"EI", 4, kVfpuEi, {nan, kPositiveInfinity, 0, kNegativeInfinity}, {0, 0, 0, 0}, 0, 0x1A},
      {"ES", 4, kVfpuEs, {nan, kPositiveInfinity, 0, kNegativeInfinity}, {0, 0, 0, 0}, 0, 0x1B},
      {"NN", 4, kVfpuNn, {nan, kPositiveInfinity, 0, kNegativeNan}, {0, 0, 0, 0}, 0, 0x16},
      {"NI", 4, kVfpuNi, {nan, kPositiveInfinity, 0, kNegativeInfinity}, {0, 0, 0, 0}, 0, 0x15},
      {"NS", 4, kVfpuNs, {nan, kPositiveInfinity, 0, kNegativeInfinity}, {0, 0, 0, 0}, 0, 0x14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    for (uint32_t i = 0; i < c.size; ++i) {
      context.vfpu[element(0, 0, i)] = std::bit_cast<float>(c.s[i]);
      context.vfpu[element(0, 1, i)] = std::bit_cast<float>(c.t[i]);
    }
    context.vfpu_control[3] = c.before;
    set_prefixes(context, 0xE4, 0xE4, 0xF00);  // the destination prefix is ignored
    // The size is a template argument, so the case's run-time size has to be mapped to an
    // instantiation.
    if (c.size == 1) vfpu_vcmp<1>(context, c.condition, kC000, kC010);
    if (c.size == 2) vfpu_vcmp<2>(context, c.condition, kC000, kC010);
    if (c.size == 3) vfpu_vcmp<3>(context, c.condition, kC000, kC010);
    if (c.size == 4) vfpu_vcmp<4>(context, c.condition, kC000, kC010);
    EXPECT_EQ(format_hex32(c.after), format_hex32(context.vfpu_control[3]));
    // The fourth word is left out because it carries the compare result checked just before.
    EXPECT_EQ((std::vector<uint32_t>{0xE4, 0xE4, 0}),
              std::vector<uint32_t>(context.vfpu_control, context.vfpu_control + 3));
  }
}

TEST(VfpuInline, CompareAppliesBothPrefixesAndBranchesReadTheBits) {
  AllegrexContext context;
  put(context, element(0, 0, 0), {bits(-2.0f), bits(1.0f)});
  put(context, element(0, 1, 0), {bits(2.0f), bits(1.0f)});
  // Lane 0 compares |-2.0| with 2.0 and is true; lane 1 compares 1.0 with -1.0 and is false. That
  // sets bit 0 and the "any" bit 4, hence 0x11.
  set_prefixes(context, 0x100 | 0xE4, 0x20000 | 0xE4, 0);  // |s0| == t0, s1 != -t1
  vfpu_vcmp<2>(context, kVfpuEq, kC000, kC010);
  EXPECT_EQ(0x11u, context.vfpu_control[3]);
  EXPECT_TRUE(vfpu_condition_bit(context, 0));
  EXPECT_FALSE(vfpu_condition_bit(context, 1));
  EXPECT_TRUE(vfpu_condition_bit(context, 4));
  EXPECT_FALSE(vfpu_condition_bit(context, 5));
}

TEST(VfpuInline, MatrixMultiplyAccumulatesFromZeroWithoutPrefixes) {
  struct Case {
    const char* name;
    uint32_t vs;
    std::vector<uint32_t> d;  // elements 32, 33, 36, 37 of M200
  };
  // Lane j of result vector i is target vector i times source vector j. The first entry is 5 x 1 +
  // 6 x 2 = 17 and the second 5 x 3 + 6 x 4 = 39. Transposing the source pairs (5, 6) with its
  // rows (1, 3) and (2, 4) instead, giving 23 and 34.
  const Case cases[] = {
      {"columns", 0x00, {bits(17.0f), bits(39.0f), bits(23.0f), bits(53.0f)}},
      {"transposed source", 0x20, {bits(23.0f), bits(34.0f), bits(31.0f), bits(46.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    put(context, element(0, 0, 0), {bits(1.0f), bits(2.0f)});  // M000 columns (1, 2), (3, 4)
    put(context, element(0, 1, 0), {bits(3.0f), bits(4.0f)});
    put(context, element(1, 0, 0), {bits(5.0f), bits(6.0f)});  // M100 columns (5, 6), (7, 8)
    put(context, element(1, 1, 0), {bits(7.0f), bits(8.0f)});
    // These words would reverse the source, repeat target lane 0 and mask the whole result if they
    // were applied; they must merely be reset.
    set_prefixes(context, 0x1B, 0x00, 0xF0F);  // neither applied nor masking
    vfpu_vmmul<2>(context, 0x08, c.vs, 0x04);
    EXPECT_EQ(c.d, (std::vector<uint32_t>{get(context, 32, 2)[0], get(context, 32, 2)[1],
                                          get(context, 36, 2)[0], get(context, 36, 2)[1]}));
    EXPECT_EQ(kIdentityControl, control(context));
  }
  AllegrexContext context;
  // The target matrix is left at +0.0, so each product is -1.0 x 0.0.
  put(context, element(0, 0, 0), {bits(-1.0f), bits(-1.0f)});
  put(context, element(0, 1, 0), {bits(-1.0f), bits(-1.0f)});
  put(context, 32, {kNegativeZero, kNegativeZero});
  vfpu_vmmul<2>(context, 0x08, 0x00, 0x04);  // every product -0.0; the sum starts at +0.0
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), get(context, 32, 2));
}

TEST(VfpuInline, TransformPrefixesOnlyTheLastRow) {
  struct Case {
    const char* name;
    uint32_t source, target, destination;
    std::vector<uint32_t> out;  // C200 lanes 0, 1
  };
  const uint32_t old = bits(-9.0f);
  // The plain result is 1 x 10 + 2 x 100 = 210 and 3 x 10 + 4 x 100 = 430. Operand prefixes touch
  // the second sum alone, so 210 stands in each case, and negating target lane 1 gives 30 - 400 =
  // -370. With constants in lane 2 of both operands the last row also gains 2 x 1 and 3 x 10,
  // making 462. The destination's lane 0 bits act on the last lane, not on the first.
  const Case cases[] = {
      {"plain", 0xE4, 0xE4, 0, {bits(210.0f), bits(430.0f)}},
      {"target negates lane 1", 0xE4, 0x20000 | 0xE4, 0, {bits(210.0f), bits(-370.0f)}},
      // A constant 2.0 in lane 2 of the last row meets V2 = 0.0 (not 1.0).
      {"source lane 2 constant 2.0", 0x4024, 0xE4, 0, {bits(210.0f), bits(430.0f)}},
      // 2.0 x 1.0 in lane 2, and lane 3 of both swizzles lane 0: 3 x 10.
      {"both lanes 2 constants", 0x4024, 0x4014, 0, {bits(210.0f), bits(462.0f)}},
      {"lane 0 mask moves to the last lane", 0xE4, 0xE4, 0x100, {bits(210.0f), old}},
      {"lane 0 saturation moves to the last lane", 0xE4, 0xE4, 0x1, {bits(210.0f), bits(1.0f)}},
      {"lane 1 bits are dropped", 0xE4, 0xE4, 0x20C, {bits(210.0f), bits(430.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    put(context, element(0, 0, 0), {bits(1.0f), bits(2.0f)});  // M000 rows M[0], M[1]
    put(context, element(0, 1, 0), {bits(3.0f), bits(4.0f)});
    put(context, element(1, 0, 0), {bits(10.0f), bits(100.0f)});  // V in C100
    // The old value lets a masked lane be told from one that was written with zero.
    put(context, element(2, 0, 0), {old, old});
    set_prefixes(context, c.source, c.target, c.destination);
    vfpu_vtfm<2>(context, 0x08, 0x00, 0x04);
    EXPECT_EQ(c.out, get(context, element(2, 0, 0), 2));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

// ---- the forms with registers fixed at generation --------------------------

// Register files for the fixed forms, each filling all 128 elements: plain
// values (host products without a slow path), values with subnormals or
// with magnitudes below 2^-63 (products formed in double), and infinities,
// zeros of both signs and products that overflow, with and without
// subnormals among them. The only NaN that can arise is the host's default
// one, so no result depends on which of two NaN operands the host keeps.
struct RegisterFile {
  const char* name;
  // Maps an element number, 0..127, to the bit pattern stored there.
  uint32_t (*pattern)(uint32_t k);
};
const RegisterFile kRegisterFiles[] = {
    {"plain", [](uint32_t k) { return bits(static_cast<float>(k % 13) * 0.3f - 1.7f); }},
    {"subnormals",
     [](uint32_t k) {
       // The magnitude grows with k but stays subnormal: at k = 126 it is 0x12345 + 977 x 126 =
       // 197667, far below 0x00800000. Even k gives a positive value and odd k a negative one.
       return k % 3 == 0 ? (k % 2 == 0 ? 0u : 0x80000000u) | (0x00012345u + 977u * k)
                         : bits(static_cast<float>(k % 7) * 0.7f - 2.1f);
     }},
    {"products underflow", [](uint32_t k) { return bits(std::ldexp(1.0f + k / 128.0f, -70 - (k % 9))); }},
    {"specials",
     [](uint32_t k) {
       // A cycle of seven does not line up with the four-element columns, so the special values
       // fall on different rows from column to column. 2^100 is finite, but its square overflows.
       const uint32_t values[] = {kPositiveInfinity, kNegativeInfinity, kNegativeZero, 0,
                                  bits(0x1p100f), bits(-0x1p100f), bits(1.5f)};
       return values[k % 7];
     }},
    {"specials and subnormals",
     [](uint32_t k) {
       // 0x00000001 and 0x807FFFFF are the smallest and the largest subnormal magnitude, here with
       // opposite signs.
       const uint32_t values[] = {kPositiveInfinity, kNegativeZero, 0x00000001, 0x807FFFFF,
                                  bits(0x1p100f), bits(-2.5f)};
       return values[k % 6];
     }},
};

AllegrexContext filled(const RegisterFile& file) {
  AllegrexContext context;
  for (uint32_t k = 0; k < 128; ++k) context.vfpu[k] = std::bit_cast<float>(file.pattern(k));
  set_prefixes(context, 0xE4, 0xE4, 0);
  return context;
}

// Comparing the full register file also catches a store outside the destination, which a look at
// the result alone would miss.
std::vector<uint32_t> all_registers(const AllegrexContext& context) { return get(context, 0, 128); }

// vmmul by its definition, through the element addressing.
void vmmul_by_definition(AllegrexContext& c, uint32_t n, uint32_t vd, uint32_t vs, uint32_t vt) {
  // Results are collected here and stored after the last read, so the definition holds even when
  // the destination overlaps an operand.
  float d[4][4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (uint32_t k = 0; k < n; ++k) {
        // The order of additions matters for a bit-exact comparison: start at +0.0, then k from 0
        // upwards. Regrouping the sum could change the rounding, or the point where it overflows.
        sum = sum + c.vfpu[vfpu_matrix_element_index(vt, n, i, k)] *
                        c.vfpu[vfpu_matrix_element_index(vs, n, j, k)];
      }
      d[i][j] = sum;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) c.vfpu[vfpu_matrix_element_index(vd, n, i, j)] = d[i][j];
  }
  // The instruction consumes the prefixes, so the expected context has to show them reset too.
  set_prefixes(c, 0xE4, 0xE4, 0);
}

// vtfm4 under identity prefixes by its definition.
void vtfm4_by_definition(AllegrexContext& c, uint32_t vd, uint32_t vs, uint32_t vt) {
  float d[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    float sum = 0.0f;
    for (uint32_t k = 0; k < 4; ++k) {
      // Lane i is vector i of the matrix times the whole vector in vt. As above, the lanes go to a
      // local array first, because vd may be the same register as vt.
      sum = sum + c.vfpu[vfpu_element_index(vt, 4, k)] * c.vfpu[vfpu_matrix_element_index(vs, 4, i, k)];
    }
    d[i] = sum;
  }
  for (uint32_t i = 0; i < 4; ++i) c.vfpu[vfpu_element_index(vd, 4, i)] = d[i];
  set_prefixes(c, 0xE4, 0xE4, 0);
}

// The fixed form takes its registers as template arguments, so each layout under test needs an
// instantiation of its own. Both contexts start from the same register file; one goes through the
// plain loops and the other through the fixed form, and all 128 elements must agree.
template <uint32_t N, uint32_t Vd, uint32_t Vs, uint32_t Vt>
void expect_fixed_vmmul_as_defined() {
  SCOPED_TRACE("vmmul<" + std::to_string(N) + "> " + std::to_string(Vd) + ", " +
               std::to_string(Vs) + ", " + std::to_string(Vt));
  for (const RegisterFile& file : kRegisterFiles) {
    SCOPED_TRACE(file.name);
    AllegrexContext expected = filled(file);
    vmmul_by_definition(expected, N, Vd, Vs, Vt);
    AllegrexContext context = filled(file);
    set_prefixes(context, 0x1B, 0x00, 0xF0F);  // neither applied nor masking
    vfpu_vmmul_fixed<N, Vd, Vs, Vt>(context);
    EXPECT_EQ(all_registers(expected), all_registers(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

#if TERVALO_VFPU_SSE
TEST(VfpuFixed, TinyLanesAreThoseStrictlyBetweenZeroAndTwoToTheMinus63) {
  struct Case {
    uint32_t bits;
    bool tiny;
  };
  const Case cases[] = {
      {0x00000000, false}, {kNegativeZero, false},  {0x00000001, true}, {0x807FFFFF, true},
      {0x00800000, true},  {0x1FFFFFFF, true},      {0x9FFFFFFF, true}, {0x20000000, false},
      {0xA0000000, false}, {bits(1.0f), false},    {kPositiveInfinity, false},
      {kNegativeNan, false}, {0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.bits));
    // The pattern sits in lane 2 between zeros. Zero does not count as tiny, so the answer depends
    // on that one lane, and a check that looked at lane 0 alone would fail. 0x20000000 is exactly
    // 2^-63 and marks the first magnitude that is no longer tiny.
    const __m128 lanes = _mm_castsi128_ps(_mm_setr_epi32(0, 0, static_cast<int32_t>(c.bits), 0));
    EXPECT_EQ(c.tiny, !vfpu_simd::none(vfpu_simd::tiny_lanes(lanes)));
  }
}
#endif

TEST(VfpuFixed, MatrixMultiplyMatchesItsDefinitionInEveryLayout) {
  expect_fixed_vmmul_as_defined<4, 0x08, 0x00, 0x04>();  // M200 = M000 x M100, columns
  expect_fixed_vmmul_as_defined<4, 0x28, 0x20, 0x04>();  // transposed result and source
  expect_fixed_vmmul_as_defined<4, 0x08, 0x00, 0x24>();  // transposed target
  expect_fixed_vmmul_as_defined<4, 0x48, 0x40, 0x04>();  // vectors starting at row 2
  // With shared registers, a form that stored a column before reading all its operands would
  // compute later columns from results.
  expect_fixed_vmmul_as_defined<4, 0x00, 0x00, 0x00>();  // one register for all three
  expect_fixed_vmmul_as_defined<4, 0x04, 0x00, 0x04>();  // the result over the target
  expect_fixed_vmmul_as_defined<3, 0x08, 0x41, 0x04>();  // 3 x 3 from column 1, row 1
  // The result goes to rows 1 to 3 of matrix 2, the source is the plain corner of matrix 1, and
  // the target is read by rows from row 1, column 1.
  expect_fixed_vmmul_as_defined<3, 0x29, 0x04, 0x61>();
  expect_fixed_vmmul_as_defined<2, 0x0A, 0x62, 0x04>();  // 2 x 2 from column 2, row 2
}

// Covers the case where the prefixes are already identity; filled() sets them that way, so nothing
// is changed before the call. The other prefix states are compared with the general form further
// down.
template <uint32_t Vd, uint32_t Vs, uint32_t Vt>
void expect_fixed_vtfm4_as_defined() {
  SCOPED_TRACE("vtfm4 " + std::to_string(Vd) + ", " + std::to_string(Vs) + ", " + std::to_string(Vt));
  for (const RegisterFile& file : kRegisterFiles) {
    SCOPED_TRACE(file.name);
    AllegrexContext expected = filled(file);
    vtfm4_by_definition(expected, Vd, Vs, Vt);
    AllegrexContext context = filled(file);
    vfpu_vtfm_fixed<4, Vd, Vs, Vt>(context);
    EXPECT_EQ(all_registers(expected), all_registers(context));
    EXPECT_EQ(kIdentityControl, control(context));
  }
}

TEST(VfpuFixed, TransformUnderIdentityPrefixesMatchesItsDefinition) {
  expect_fixed_vtfm4_as_defined<0x08, 0x00, 0x04>();  // C200 = M000 x C100
  expect_fixed_vtfm4_as_defined<0x28, 0x20, 0x21>();  // transposed matrix, row vectors
  // Destination and vector are both C010, so all four lanes must be computed before the first is
  // stored.
  expect_fixed_vtfm4_as_defined<0x01, 0x00, 0x01>();  // the result over the vector
  expect_fixed_vtfm4_as_defined<0x42, 0x41, 0x43>();  // starting at row 2
}

TEST(VfpuFixed, TransformWithPrefixesOrSmallerSizesIsTheGeneralForm) {
  for (const RegisterFile& file : kRegisterFiles) {
    SCOPED_TRACE(file.name);
    AllegrexContext expected = filled(file);
    AllegrexContext context = filled(file);
    // A constant in source lane 2, a negated target lane 1 and a clamp to [0, 1] give the prefixes
    // a visible effect, so a fixed form that ignored them would differ from the general one.
    set_prefixes(expected, 0x4024, 0x200E4, 0x1);
    set_prefixes(context, 0x4024, 0x200E4, 0x1);
    vfpu_vtfm<4>(expected, 0x08, 0x00, 0x04);
    vfpu_vtfm_fixed<4, 0x08, 0x00, 0x04>(context);
    // The first pair of calls has consumed the prefixes, so this one compares size 3 under
    // identity. It writes C210, beside the first result in C200, and both are checked together at
    // the end.
    vfpu_vtfm<3>(expected, 0x09, 0x01, 0x05);
    vfpu_vtfm_fixed<3, 0x09, 0x01, 0x05>(context);
    EXPECT_EQ(all_registers(expected), all_registers(context));
    EXPECT_EQ(control(expected), control(context));
  }
}

TEST(VfpuInline, ConstantFormsWriteThroughTheDestinationPrefix) {
  AllegrexContext context;
  // Index 8 is pi/2. Further down, 5 is 2/pi, 6 is 1/pi, 1 is the largest finite float, and 20
  // gives 0.0.
  vfpu_vcst<4>(context, kC000, 8);
  EXPECT_EQ(std::vector<uint32_t>(4, bits(1.5707964f)), get(context, 0, 4));
  // The four singles are rows 0 to 3 of column 1, so they can be read back together as elements
  // 4..7.
  vfpu_vcst<1>(context, 0x01, 5);
  vfpu_vcst<1>(context, 0x21, 6);  // S011
  vfpu_vcst<1>(context, 0x41, 1);  // S012
  vfpu_vcst<1>(context, 0x61, 20);  // S013
  EXPECT_EQ((std::vector<uint32_t>{bits(0.63661975f), bits(0.31830987f),
                                   bits(std::numeric_limits<float>::max()), 0}),
            get(context, 4, 4));
  vfpu_vidt<4>(context, 0x0A);  // C220: column 2 of the identity
  EXPECT_EQ((std::vector<uint32_t>{0, 0, bits(1.0f), 0}), get(context, element(2, 2, 0), 4));
  vfpu_vidt<2>(context, 0x4F);  // C332: rows 2, 3 of column 3
  EXPECT_EQ((std::vector<uint32_t>{0, bits(1.0f)}), get(context, element(3, 3, 2), 2));
  // S200 has not been written before, so the masked lane must still read as zero.
  context.vfpu_control[2] = 0x0C | 0x100;  // lane 0 masked, lane 1 clamped to [-1, 1]
  vfpu_vone<2>(context, 0x08);
  EXPECT_EQ((std::vector<uint32_t>{0, bits(1.0f)}), get(context, element(2, 0, 0), 2));
  struct Immediate {
    uint16_t half;
    uint32_t out;
  };
  // Half-precision immediates widen exactly, including the edges: 0x0001 is the smallest
  // subnormal, 2^-24, 0x03FF the largest subnormal, and 0x7BFF the largest finite value, 65504.
  // Infinity, NaN and the sign of zero must carry over as well.
  const Immediate halves[] = {
      {0x3C00, bits(1.0f)},        {0xC000, bits(-2.0f)},   {0x7C00, kPositiveInfinity},
      {0x0001, bits(5.9604645e-8f)}, {0x7E00, kPositiveNan}, {0x8000, kNegativeZero},
      {0x7BFF, bits(65504.0f)},    {0x03FF, bits(6.0975552e-5f)},
  };
  for (const Immediate& h : halves) {
    SCOPED_TRACE(h.half);
    vfpu_vfim(context, 0x00, h.half);
    EXPECT_EQ(h.out, get(context, 0, 1)[0]);
  }
  // The integer immediate is signed.
  vfpu_viim(context, 0x00, -3);
  EXPECT_EQ(bits(-3.0f), get(context, 0, 1)[0]);
}

TEST(VfpuMemory, QuadLoadsAndStoresReachTheEndOfRamAndStopAtIt) {
  Runtime runtime(32 * 1024 * 1024);
  MemoryContext view = runtime.memory_view();
  // RAM of 32 MiB runs from 0x08000000 up to 0x0A000000, so these are its last four words.
  for (uint32_t i = 0; i < 4; ++i) runtime.memory.write32(0x09FFFFF0 + 4 * i, 0xA0 + i);
  AllegrexContext context;
  vfpu_lv_q(context, view, 0x01, 0x09FFFFF0);
  EXPECT_EQ((std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3}), get(context, 4, 4));

  put(context, 0, {1, 2, 3, 4});
  // A quad at 0x09FFFFF4 has three words inside RAM and its fourth at 0x0A000000, and the message
  // names that word rather than the start of the quad. The load must fail before it changes any
  // lane, which the next check confirms.
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x0A000000",
            error_text([&] { vfpu_lv_q(context, view, 0x00, 0x09FFFFF4); }));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), get(context, 0, 4));  // register unchanged

  vfpu_sv_q(context, view, 0x00, 0x09FFFFF0);
  EXPECT_EQ(4u, runtime.memory.read32(0x09FFFFFC));
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x0A000000",
            error_text([&] { vfpu_sv_s(context, view, 0x00, 0x0A000000); }));
}

TEST(VfpuMemory, QuadFastPathTakesOnlyQuadsWhollyInRam) {
  struct Case {
    uint32_t address;
    bool load, store;
  };
  const Case cases[] = {
      {0x08000000, true, true},    // the first quad of RAM
      {0x09FFFFF0, true, true},    // the last one
      {0x09FFFFF4, false, false},  // runs off the end
      {0x09FFFFFC, false, false},
      {0x07FFFFFC, false, false},  // below RAM
      {0x48000004, true, true},    // a masked alias
      {0x00010000, false, false},  // scratchpad
  };
  Runtime runtime(0x2000000);
  const MemoryContext view = runtime.memory_view();
  // The store check takes an exclusive end, whereas limit32 is the inclusive bound that the load
  // check uses. Adding 1 makes both accept the same addresses.
  const uint32_t store_end = view.limit32 + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.address));
    // Address bits are masked before the range check, which is how 0x48000004 becomes 0x08000004.
    // That quad is aligned to a word but not to 16 bytes, and still qualifies.
    const uint32_t masked = c.address & GuestMemory::kAddressMask;
    EXPECT_EQ(c.load, vfpu_quad_in_ram(masked, view.limit32));
    EXPECT_EQ(c.store, vfpu_quad_in_ram_below(masked, store_end));
    // An end of zero rejects each of these addresses, so a watched store cannot take the fast
    // path.
    EXPECT_FALSE(vfpu_quad_in_ram_below(masked, 0));  // the write watch
  }
}

TEST(VfpuMemory, QuadAccessesUseUnalignedAddressesAndOtherRegions) {
  Runtime runtime(32 * 1024 * 1024);
  MemoryContext view = runtime.memory_view();
  const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02};
  runtime.memory.copy_in(0x08000100, bytes);
  AllegrexContext context;
  // The quad starts one byte into the data, so its first word is 22 33 44 55 in memory, or
  // 0x55443322 in little-endian order. As a row vector it fills elements 0, 4, 8 and 12.
  vfpu_lv_q(context, view, 0x20, 0x48000101);  // R000, unaligned, through a masked alias
  EXPECT_EQ((std::vector<uint32_t>{0x55443322, 0x99887766, 0xDDCCBBAA, 0x0201FFEE}),
            (std::vector<uint32_t>{get(context, 0, 1)[0], get(context, 4, 1)[0],
                                   get(context, 8, 1)[0], get(context, 12, 1)[0]}));

  vfpu_sv_q(context, view, 0x20, 0x00010000);  // scratchpad, through the accessor
  // The second word of the stored row is element 4.
  EXPECT_EQ(0x99887766u, runtime.memory.read32(0x00010004));
  runtime.memory.write32(0x04000004, 0xCAFEF00D);
  vfpu_lv_s(context, view, 0x00, 0x04000004);  // EDRAM
  EXPECT_EQ(0xCAFEF00Du, vfpu_mfv(context, 0x00));
  MemoryContext watched = view;
  // Set on a copy, so the original view keeps its fast stores. The slow route must put the same
  // word at the same address.
  watched.write_slow = true;  // every store through GuestMemory::write32
  vfpu_sv_s(context, watched, 0x00, 0x08000200);
  EXPECT_EQ(0xCAFEF00Du, runtime.memory.read32(0x08000200));
}

}  // namespace
}  // namespace tervalo
