/*
 * Checks the register-level helpers that VFPU instructions build on: which elements a register
 * number and size select, how matrices move to and from a 16-float buffer, and how prefix words
 * reshape operands and results. Most tests walk a table of cases and compare bit patterns, because
 * a float comparison would miss the sign of zero and fail on identical NaNs. Applying an operand
 * prefix leaves the control words alone, whereas a masked write applies the destination word and
 * then puts all three prefixes back to identity. A test that makes several writes therefore needs
 * fresh prefixes before each one.
 */
#include "translated/vfpu_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/error.h"
#include "tests/translated/vfpu_test_support.h"

namespace tervalo {
namespace {

using vfpu_test::bits;
using vfpu_test::control;
using vfpu_test::get;
using vfpu_test::kNegativeNan;
using vfpu_test::kNegativeZero;
using vfpu_test::kPositiveNan;
using vfpu_test::put;
using vfpu_test::set_prefixes;

TEST(VfpuElementIndex, SinglesVectorsAndRowsAddressTheDocumentedElements) {
  struct Case {
    uint32_t reg, size;
    std::vector<uint32_t> elements;  // lane 0, 1, ...
  };
  // Bits 0-1 give the column and bits 2-4 the matrix. For a single, bits 5-6 are the row; for
  // longer vectors bit 5 swaps rows and columns, and bit 6 moves the start by 2 for pairs and
  // quads but by 1 for triples. An element is 16 x matrix + 4 x column + row, so 0x66 as a single
  // is 16 + 8 + 3 = 27.
  const Case cases[] = {
      {0x00, 1, {0}},
      {0x66, 1, {27}},   // matrix 1, column 2, row 3
      {0x7F, 1, {127}},  // matrix 7, column 3, row 3
      {0x00, 4, {0, 1, 2, 3}},
      {0x07, 4, {28, 29, 30, 31}},
      {0x20, 4, {0, 4, 8, 12}},   // row vector
      {0x23, 4, {3, 7, 11, 15}},  // row 3
      {0x40, 4, {2, 3, 0, 1}},    // start row 2 wraps
      {0x00, 2, {0, 1}},
      {0x40, 2, {2, 3}},
      {0x60, 2, {8, 12}},  // row vector starting at column 2
      {0x00, 3, {0, 1, 2}},
      {0x40, 3, {1, 2, 3}},
      {0x21, 3, {1, 5, 9}},
      {0x61, 3, {5, 9, 13}},
      {0x1F, 4, {124, 125, 126, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.reg) + " size " + std::to_string(c.size));
    std::vector<uint32_t> got;
    for (uint32_t lane = 0; lane < c.size; ++lane) {
      got.push_back(vfpu_element_index(c.reg, c.size, lane));
    }
    EXPECT_EQ(c.elements, got);
  }
}

TEST(VfpuMatrix, ReadsColumnsOrTransposedRowsIntoTheBuffer) {
  // Lies outside 0..127, so a buffer slot that was not read cannot pass for an element number.
  constexpr uint32_t kUntouched = 0xFFFFFFFF;
  struct Case {
    uint32_t reg, side;
    std::vector<uint32_t> elements;  // buffer positions 0..15, kUntouched where not read
  };
  const uint32_t u = kUntouched;
  // Four consecutive slots belong to one vector of the matrix. With 0x62 and side 2 the vectors
  // are rows 2 and 3, read from column 2 on, giving 10, 14 and then 11, 15. Slots past the side
  // must keep their old content.
  const Case cases[] = {
      {0x00, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {0x20, 4, {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}},
      {0x00, 2, {0, 1, u, u, 4, 5, u, u, u, u, u, u, u, u, u, u}},
      {0x42, 2, {10, 11, u, u, 14, 15, u, u, u, u, u, u, u, u, u, u}},
      {0x43, 2, {14, 15, u, u, 2, 3, u, u, u, u, u, u, u, u, u, u}},  // columns wrap
      {0x62, 2, {10, 14, u, u, 11, 15, u, u, u, u, u, u, u, u, u, u}},
      {0x40, 3, {1, 2, 3, u, 5, 6, 7, u, 9, 10, 11, u, u, u, u, u}},
      {0x61, 3, {5, 9, 13, u, 6, 10, 14, u, 7, 11, 15, u, u, u, u, u}},
      {0x65, 1, {23, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u}},  // row 3, never transposed
  };
  AllegrexContext context;
  // Each register holds its own number as a bit pattern, so the buffer shows directly which
  // elements were read.
  for (uint32_t i = 0; i < 128; ++i) context.vfpu[i] = std::bit_cast<float>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.reg) + " side " + std::to_string(c.side));
    VfpuMatrix buffer;
    buffer.fill(std::bit_cast<float>(kUntouched));
    vfpu_read_matrix(context, buffer, c.reg, c.side);
    std::vector<uint32_t> got;
    for (float f : buffer) got.push_back(bits(f));
    EXPECT_EQ(c.elements, got);
  }
}

TEST(VfpuMatrix, WriteStoresExactlyTheSideBySideEntries) {
  AllegrexContext context;
  VfpuMatrix buffer{};
  // All 16 slots are non-zero and distinct, so a slot outside the 3x3 part, such as slot 3 with
  // 103.0, would show up if it were stored.
  for (uint32_t i = 0; i < 16; ++i) buffer[i] = static_cast<float>(100 + i);
  vfpu_write_matrix(context, buffer, 0x61, 3);  // transposed 3x3 at rows 1..3, columns 1..3
  std::vector<uint32_t> expected(16, 0);
  // Vector i is row 1 + i, lane j column 1 + j: element 4(1 + j) + (1 + i).
  for (uint32_t i = 0; i < 3; ++i) {
    // For i = 1 and j = 2 this is buffer slot 6, so element 4 x 3 + 2 = 14 must hold 106.0.
    for (uint32_t j = 0; j < 3; ++j) expected[4 * (1 + j) + (1 + i)] = bits(100.0f + 4 * i + j);
  }
  EXPECT_EQ(expected, get(context, 0, 16));
  EXPECT_EQ(std::vector<uint32_t>(112, 0), get(context, 16, 112));
  EXPECT_EQ((std::vector<uint32_t>{0xE4, 0xE4, 0, 0}), control(context));
}

TEST(VfpuPrefix, OperandPrefixSwizzlesAbsConstantsAndNegation) {
  const uint32_t a = bits(1.0f), b = bits(-2.0f), c = bits(3.0f), d = bits(-4.0f);
  struct Case {
    const char* name;
    uint32_t word, count;
    std::vector<uint32_t> out;
  };
  // A prefix word has a two-bit swizzle per lane in bits 0-7, then one bit per lane for absolute
  // value (8-11), constant (12-15) and negation (16-19). Absolute value comes before negation:
  // 0x20200 turns -2.0 into 2.0 and back into -2.0. With the constant bit set, the swizzle and
  // absolute bits together choose the value, so swizzle 1 means 1.0, or 1/3 with the absolute bit.
  const Case cases[] = {
      {"identity", 0xE4, 4, {a, b, c, d}},
      {"reverse", 0x1B, 4, {d, c, b, a}},
      {"all from lane 1", 0x55, 4, {b, b, b, b}},
      {"absolute", 0xF00 | 0xE4, 4, {a, bits(2.0f), c, bits(4.0f)}},
      {"negate", 0xF0000 | 0xE4, 4, {bits(-1.0f), bits(2.0f), bits(-3.0f), bits(4.0f)}},
      {"abs then negate", 0x20200 | 0xE4, 4, {a, b, c, d}},
      {"negate lane 0, abs lane 3", 0x10800 | 0xE4, 4, {bits(-1.0f), b, c, bits(4.0f)}},
      // Lanes 2 and 3 are beyond the count: left as they were.
      {"swizzle beyond count", 0x0C, 2, {a, 0, c, d}},
      {"negated swizzle beyond count", 0x2000C, 2, {a, kNegativeZero, c, d}},
      {"constant lanes", 0xF000 | 0xE4, 4, {0, bits(1.0f), bits(2.0f), bits(0.5f)}},
      {"negated constant 0", 0x11000, 1, {kNegativeZero, b, c, d}},
      {"constant with abs", 0xF000 | 0xF00 | 0xE4, 4,
       {bits(3.0f), bits(static_cast<float>(1.0 / 3.0)), bits(0.25f),
        bits(static_cast<float>(1.0 / 6.0))}},
      {"negated one third", 0x11101, 1, {bits(static_cast<float>(-1.0 / 3.0)), b, c, d}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VfpuLanes lanes = {std::bit_cast<float>(a), std::bit_cast<float>(b), std::bit_cast<float>(c),
                       std::bit_cast<float>(d)};
    vfpu_apply_operand_prefix(lanes, k.count, k.word);
    std::vector<uint32_t> got;
    for (float f : lanes) got.push_back(bits(f));
    EXPECT_EQ(k.out, got);
  }
}

TEST(VfpuPrefix, AbsoluteAndNegateEditNanPatternsOnly) {
  // Both edits may touch the sign bit alone. The payload 0x123 has to survive, and 0x7F800001 must
  // not become a quiet NaN, as it could if the negation were done by arithmetic.
  VfpuLanes lanes = {std::bit_cast<float>(0xFFC00123u), std::bit_cast<float>(0x7F800001u), 0, 0};
  vfpu_apply_operand_prefix(lanes, 2, 0x20100 | 0xE4);  // abs lane 0, negate lane 1
  EXPECT_EQ(0x7FC00123u, bits(lanes[0]));
  EXPECT_EQ(0xFF800001u, bits(lanes[1]));
}

TEST(VfpuPrefix, ContextPrefixIsSkippedForIdentityZeroCountOrDestinationIndex) {
  AllegrexContext context;
  // The destination word gets a pattern that would reverse the lanes if it were taken for a
  // swizzle, so the case with index 2 proves that it is not applied.
  set_prefixes(context, 0x1B, 0x00, 0x1B);
  const VfpuLanes original = {1.0f, 2.0f, 3.0f, 4.0f};
  struct Case {
    uint32_t count, which;
    VfpuLanes out;
  };
  const Case cases[] = {
      {4, 0, {4.0f, 3.0f, 2.0f, 1.0f}},
      {4, 1, {1.0f, 1.0f, 1.0f, 1.0f}},
      {4, 2, original},
      {0, 0, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.which));
    VfpuLanes lanes = original;
    vfpu_apply_prefix(context, lanes, c.count, c.which);
    EXPECT_EQ(c.out, lanes);
  }
  context.vfpu_control[0] = 0xE4;
  VfpuLanes lanes = original;
  vfpu_apply_prefix(context, lanes, 4, 0);
  EXPECT_EQ(original, lanes);
  EXPECT_EQ((std::vector<uint32_t>{0xE4, 0x00, 0x1B, 0}), control(context));  // never consumed
}

TEST(VfpuWriteMasked, SaturatesMasksAndAlwaysResetsPrefixes) {
  constexpr uint32_t kOld = 0x12345678;
  struct Case {
    const char* name;
    uint32_t destination;
    uint32_t in;
    uint32_t lane0;  // element written for lane 0
  };
  // Two bits per lane choose the clamp: 1 is [0, 1], 3 is [-1, 1], and 2 does nothing. NaN of
  // either sign lands on the lower bound. Clamping to [0, 1] also turns -0.0 into +0.0, while [-1,
  // 1] keeps it. Bits 8-11 mask lanes 0-3, so 0x20C clamps and masks lane 1 and leaves lane 0 at
  // 7.0.
  const Case cases[] = {
      {"sat 1 NaN", 0x1, kPositiveNan, 0},
      {"sat 1 negative NaN", 0x1, kNegativeNan, 0},
      {"sat 3 NaN", 0x3, kPositiveNan, bits(-1.0f)},
      {"sat 1 -2.5", 0x1, bits(-2.5f), 0},
      {"sat 3 -2.5", 0x3, bits(-2.5f), bits(-1.0f)},
      {"sat 1 7.0", 0x1, bits(7.0f), bits(1.0f)},
      {"sat 3 7.0", 0x3, bits(7.0f), bits(1.0f)},
      {"sat 1 0.5", 0x1, bits(0.5f), bits(0.5f)},
      {"sat 1 -0.0", 0x1, kNegativeZero, 0},
      {"sat 3 -0.0", 0x3, kNegativeZero, kNegativeZero},
      {"sat 2 leaves 7.0", 0x2, bits(7.0f), bits(7.0f)},
      {"sat 1 -infinity", 0x1, 0xFF800000, 0},
      {"masked", 0x100, bits(7.0f), kOld},
      {"other lane's bits only", 0x20C, bits(7.0f), bits(7.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllegrexContext context;
    put(context, 0, {kOld, kOld});
    // Source and target start away from identity, so the check below sees a real reset.
    set_prefixes(context, 0x1B, 0x55, c.destination);
    vfpu_write_masked(context, {std::bit_cast<float>(c.in), 9.0f, 0, 0}, 0x00, 2);
    EXPECT_EQ(c.lane0, get(context, 0, 1)[0]);
    EXPECT_EQ((std::vector<uint32_t>{0xE4, 0xE4, 0, 0}), control(context));
  }
}

TEST(VfpuWriteMasked, AllMaskedWritesNothingButResetsPrefixes) {
  AllegrexContext context;
  put(context, 0, {1, 2, 3, 4});
  // Word 3 holds the compare results, not a prefix, and must outlive the reset.
  context.vfpu_control[3] = 0x25;
  set_prefixes(context, 0x1B, 0x55, 0xF00);
  vfpu_write_masked(context, {5.0f, 6.0f, 7.0f, 8.0f}, 0x00, 4);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), get(context, 0, 4));
  EXPECT_EQ((std::vector<uint32_t>{0xE4, 0xE4, 0, 0x25}), control(context));
}

TEST(VfpuWriteMasked, BitsFormIgnoresSaturationButHonoursMask) {
  AllegrexContext context;
  put(context, 0, {1, 2});
  set_prefixes(context, 0xE4, 0xE4, 0x201);  // lane 0 saturates, lane 1 masked
  // 0xFFFFFFFD is the integer -3 but a NaN when read as a float, so a clamp to [0, 1] would
  // replace it with 0.
  vfpu_write_masked_bits(context, {0xFFFFFFFD, 0xAAAAAAAA, 0, 0}, 0x00, 2);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFD, 2}), get(context, 0, 2));
  EXPECT_EQ(0u, context.vfpu_control[2]);
}

TEST(VfpuMath, LdexpIsExactAndRoundsBackToFloat) {
  EXPECT_EQ(bits(1.0f / 16384.0f), bits(ldexp_f32(1.0f, -14)));
  EXPECT_EQ(bits(12.0f), bits(ldexp_f32(3.0f, 2)));
  // 2^200 is beyond the float range and becomes infinity. 2^-149 is the smallest subnormal, and
  // 2^-151, a quarter of it, rounds to zero.
  EXPECT_EQ(vfpu_test::kPositiveInfinity, bits(ldexp_f32(1.0f, 200)));
  EXPECT_EQ(0x00000001u, bits(ldexp_f32(1.0f, -149)));
  EXPECT_EQ(0u, bits(ldexp_f32(1.0f, -151)));
}

}  // namespace
}  // namespace tervalo
