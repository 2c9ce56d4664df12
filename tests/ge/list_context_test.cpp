// The list context save area and the image transfer.

#include <cstring>
#include <vector>

#include "ge/display_list.h"
#include "runtime/error.h"
#include "tests/ge/ge_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ge_test::GeTest;

// Word i of the 512-word area lies at kArea + 4 * i, so byte offset 28 is word 7 and byte offset
// 84 is word 21.
constexpr uint32_t kArea = 0x08900000;

// A state whose every register holds a word of its own command, with
// distinct matrix elements (the low byte zero, as uploads leave it).
tervalo::GeState distinct_state() {
  tervalo::GeState state;
  // Register 0x12 becomes 0x12121219, so a word saved to the wrong place shows up as a mismatch.
  // For c = 255 the sum carries into bit 24, which the OR has already set, so the command byte
  // survives and the word is 0xFF000006.
  for (uint32_t c = 0; c < 256; ++c) state.registers[c] = c << 24 | (c * 0x10101 + 7);
  uint32_t* words = state.matrices.words();
  // The save drops the low byte of an element with a shift by 8. A nonzero low byte would be lost
  // there, and the memcmp after the replay would fail.
  for (uint32_t i = 0; i < 156; ++i) words[i] = (0x3F000000 + i * 0x1300) & 0xFFFFFF00;
  // Morph weights come from registers 0x2C..0x33, as their uploads leave them.
  for (uint32_t i = 0; i < 8; ++i) {
    // The save area has no separate words for the weights, so replaying registers 0x2C..0x33 has
    // to reproduce them. Register 0x2C holds 0x2C2C2C33, which gives the weight 0x2C2C3300.
    state.matrices.morph_weights[i] = (state.registers[0x2C + i] & 0xFFFFFF) << 8;
  }
  // The five cursors all differ, so a swapped pair would be noticed. They come back as the low
  // bits of words 379 to 383, for example 0x45 in 0x2A000045.
  state.matrices.bone_cursor = 0x45;
  state.matrices.world_cursor = 3;
  state.matrices.view_cursor = 11;
  state.matrices.projection_cursor = 15;
  state.matrices.texgen_cursor = 7;
  state.offset = 0x1200;
  state.vertex_address = 0x08812340;
  state.index_address = 0x08856780;
  return state;
}

// The area as its layout table gives it, word by word.
std::vector<uint32_t> expected_area(const tervalo::GeState& s) {
  // Words that get no value below, such as 0..4, 8..16 and 385..511, are expected to be zero, not
  // left as they were.
  std::vector<uint32_t> w(512, 0);
  w[5] = s.vertex_address;
  w[6] = s.index_address;
  w[7] = s.offset;
  struct Rows {
    uint32_t first_word, last_word, first_register;
  };
  // Each row maps a run of words to consecutive registers: in {21, 43, 0x12} word 30 holds
  // register 0x1B. The rows cover words 17 to 225 without a gap, but the registers do have gaps.
  // Register 0xEA, which the transfer tests below set, falls into one of them, between 0xE9 and
  // 0xEB.
  const Rows rows[] = {
      {17, 19, 0x00},  {20, 20, 0x10},   {21, 43, 0x12},   {44, 51, 0x2C},   {52, 54, 0x36},
      {55, 66, 0x42},  {67, 68, 0x50},   {69, 74, 0x53},   {75, 165, 0x5B},  {166, 177, 0xB8},
      {178, 189, 0xC5}, {190, 213, 0xD2}, {214, 215, 0xEB}, {216, 216, 0xEE}, {217, 223, 0xF0},
      {224, 225, 0xF8},
  };
  for (const Rows& row : rows) {
    for (uint32_t i = row.first_word; i <= row.last_word; ++i) {
      w[i] = s.registers[row.first_register + (i - row.first_word)];
    }
  }
  const tervalo::GeMatrixState& m = s.matrices;
  // Each matrix is a cursor word of zero followed by its elements, 24 bits under the upload
  // command. Bone element 1 is 0x3F001300 and is stored as 0x2B3F0013.
  w[226] = 0x2A000000;
  for (uint32_t i = 0; i < 96; ++i) w[227 + i] = m.bones[i] >> 8 | 0x2B000000;
  w[323] = 0x3A000000;
  for (uint32_t i = 0; i < 12; ++i) w[324 + i] = m.world[i] >> 8 | 0x3B000000;
  w[336] = 0x3C000000;
  for (uint32_t i = 0; i < 12; ++i) w[337 + i] = m.view[i] >> 8 | 0x3D000000;
  w[349] = 0x3E000000;
  for (uint32_t i = 0; i < 16; ++i) w[350 + i] = m.projection[i] >> 8 | 0x3F000000;
  w[366] = 0x40000000;
  for (uint32_t i = 0; i < 12; ++i) w[367 + i] = m.texgen[i] >> 8 | 0x41000000;
  // The real cursors come after all the uploads, because the uploads start from zero and move the
  // cursors themselves.
  w[379] = 0x2A000045;
  w[380] = 0x3A000003;
  w[381] = 0x3C00000B;
  w[382] = 0x3E00000F;
  w[383] = 0x40000007;
  w[384] = 0x0C000000;
  return w;
}

TEST_F(GeTest, TheContextAreaFollowsItsLayoutAndReplaysToTheSameState) {
  const tervalo::GeState state = distinct_state();
  runtime().memory.copy_in(kArea, std::vector<uint8_t>(2048, 0xEE));  // stale bytes
  tervalo::ge_save_context(runtime(), kArea, state);
  std::vector<uint32_t> written(512);
  for (uint32_t i = 0; i < 512; ++i) written[i] = runtime().memory.read32(kArea + 4 * i);
  EXPECT_EQ(expected_area(state), written);

  // From word 17 on the area is a list: replayed into a fresh state it sets
  // the saved registers and matrices again, and ends at its END.
  reset_ge_state();
  // Word 385 is the one just past the END in word 384. The start is then moved to word 17, since
  // words 5 to 7 hold plain addresses and not commands.
  tervalo::GeList replay = list(kArea + 4 * 385);
  replay.start = replay.pc = kArea + 4 * 17;
  ASSERT_TRUE(run(replay)) << runtime().stop_reason();
  const std::vector<uint32_t> again = expected_area(ge());
  // Only words 17 to 225 are compared here. The vertex address, index address and offset sit in
  // words 5 to 7, which the replay does not run.
  EXPECT_TRUE(std::equal(written.begin() + 17, written.begin() + 226, again.begin() + 17));
  // The 161 words take in the cursors as well as the 156 element and weight words filled above.
  EXPECT_EQ(0, std::memcmp(state.matrices.words(), ge().matrices.words(), 161 * 4));
}

TEST_F(GeTest, ListContextIsSavedAtEnqueueAndRestoredOnlyAtFinish) {
  ge().offset = 0x700;
  ge().registers[0x12] = 0x12000011;
  tervalo::GeList made = list();
  made.context = kArea;
  // The context is saved before the list runs, so the area holds 0x700 and 0x12000011 whatever the
  // list sets later.
  made.save_context(runtime());
  EXPECT_EQ(0x700u, runtime().memory.read32(kArea + 28));
  EXPECT_EQ(0x12000011u, runtime().memory.read32(kArea + 84));  // word 21: register 0x12
  ge_vtype(b(), 0x22);
  ge_offset(b(), 0x900);
  ge_finish(b(), 0);
  ASSERT_TRUE(run(made));
  // The list set the offset to 0x900 and VTYPE to 0x22, so these values can only come from the
  // restore at FINISH.
  EXPECT_EQ(0x700u, ge().offset);
  EXPECT_EQ(0x12000011u, ge().registers[0x12]);
}

struct TransferCase {
  const char* name;
  uint32_t bytes_per_pixel;
};

// Source 8x4 pixels at kSource (stride 8), copied 3x2 from (2, 1) to (1, 2)
// of a destination with stride 6.
TEST_F(GeTest, ImageTransferCopiesRowsOfTwoOrFourBytePixels) {
  constexpr uint32_t kSource = 0x08A00000;
  constexpr uint32_t kDestination = 0x04000000;  // EDRAM
  for (const TransferCase c : {TransferCase{"2 bytes", 2}, TransferCase{"4 bytes", 4}}) {
    SCOPED_TRACE(c.name);
    const uint32_t bpp = c.bytes_per_pixel;
    for (uint32_t i = 0; i < 8 * 4 * bpp; ++i) {
      // The larger case has 8 * 4 * 4 = 128 bytes, so the pattern never wraps and each source byte
      // is unique.
      runtime().memory.write8(kSource + i, static_cast<uint8_t>(i));
    }
    runtime().memory.zero(kDestination, 6 * 4 * bpp);
    at(kList);
    ge_transfer(b(), kSource, 8, 2, 1, kDestination, 6, 1, 2, 3, 2, bpp);
    ge_finish(b(), 0);
    const uint64_t before = tervalo::render_state_generation;
    tervalo::GeList made = list();
    ASSERT_TRUE(run(made));
    // One transfer must raise the generation by exactly one, however many rows it copies.
    EXPECT_EQ(before + 1, tervalo::render_state_generation);
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 6; ++x) {
        for (uint32_t k = 0; k < bpp; ++k) {
          const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
          // Destination (1, 2) takes source pixel 1 * 8 + 2 = 10, which starts at byte 20 with
          // 2-byte pixels. Outside the rectangle the unsigned sum may wrap, but it is not used
          // there.
          const uint32_t source_pixel = (y - 2 + 1) * 8 + (x - 1 + 2);
          const uint8_t want = inside ? static_cast<uint8_t>(source_pixel * bpp + k) : 0;
          EXPECT_EQ(want, runtime().memory.read8(kDestination + (y * 6 + x) * bpp + k))
              << x << "," << y;
        }
      }
    }
  }
}

TEST_F(GeTest, OverlappingTransferCopiesAsIfTheSourceWereReadFirst) {
  // Rows 0..2 of a 4-pixel-wide buffer copied one row down onto itself.
  constexpr uint32_t kBuffer = 0x08A00000;
  for (uint32_t i = 0; i < 16; ++i) runtime().memory.write32(kBuffer + 4 * i, 100 + i);
  tervalo::GeRegisters& r = ge().registers;
  r[0xB2] = kBuffer & 0xFFFFFF;
  r[0xB3] = 0x080000 | 4;
  r[0xB4] = kBuffer & 0xFFFFFF;
  r[0xB5] = 0x080000 | 4;
  r[0xEB] = 0;
  r[0xEC] = 1 << 10;
  // Sizes are stored less one: 3 and 2 mean 4 by 3 pixels, which at 4 bytes each make the 48 bytes
  // returned. The 1 in bits 10 and up of register 0xEC is the destination row.
  r[0xEE] = 3 | 2 << 10;
  r[0xEA] = 1;
  EXPECT_EQ(48u, tervalo::ge_image_transfer(runtime(), r));
  for (uint32_t i = 0; i < 16; ++i) {
    // Row 0 keeps 100..103 and word 15 becomes 111. A plain copy from the top down would repeat
    // row 0 in every row.
    EXPECT_EQ(i < 4 ? 100 + i : 100 + i - 4, runtime().memory.read32(kBuffer + 4 * i)) << i;
  }
}

TEST_F(GeTest, BadTransfersThrowBeforeCopyingAnything) {
  constexpr uint32_t kBuffer = 0x08A00000;
  const uint32_t ram_end = 0x0A000000;
  struct Case {
    const char* message;
    uint32_t source_stride, destination, destination_stride;
  } cases[] = {
      {"GE image transfer has zero stride", 0, kBuffer + 0x1000, 4},
      {"GE image transfer has zero stride", 4, kBuffer + 0x1000, 0},
      // 3 rows of 16 bytes: the last destination row runs past the end of RAM.
      {"GE image transfer rectangle is outside mapped memory", 4, ram_end - 40, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (uint32_t i = 0; i < 16; ++i) runtime().memory.write32(kBuffer + 4 * i, 100 + i);
    runtime().memory.zero(ram_end - 64, 64);
    tervalo::GeRegisters r{};
    r[0xB2] = kBuffer & 0xFFFFFF;
    r[0xB3] = 0x080000 | c.source_stride;
    r[0xB4] = c.destination & 0xFFFFFF;
    // The top address byte moves to bits 16..23, above the stride: 0x08A01000 gives 0x080000.
    r[0xB5] = (c.destination >> 8 & 0xFF0000) | c.destination_stride;
    r[0xEE] = 3 | 2 << 10;
    r[0xEA] = 1;
    EXPECT_EQ(c.message, test_support::error_text([&] { tervalo::ge_image_transfer(runtime(), r); }));
    // In the third case the first two rows would still fit before the end of RAM, so this finds a
    // copy that checks its bounds row by row.
    for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(0u, runtime().memory.read32(ram_end - 64 + i));
  }
  // Through a list the error leaves the run with the list in Error.
  ge_transfer(b(), kBuffer, 0, 0, 0, kBuffer, 4, 0, 0, 1, 1, 4);
  // The list has no FINISH, since the run must not get past the transfer.
  tervalo::GeList made = list();
  EXPECT_EQ("GE image transfer has zero stride", test_support::error_text([&] { run(made); }));
  EXPECT_EQ(tervalo::GeListState::kError, made.state);
}

}  // namespace
