// Texel reads of every storage format, against values worked out by hand
// from the formats' bit layouts.

#include "ge/texture_level.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ge/raster_thread_pool.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

constexpr uint32_t kTex = 0x08900000;
constexpr uint32_t kClut = 0x08A00000;

class TextureLevelTest : public ::testing::Test {
 protected:
  TextureLevelTest() : rt_(std::make_unique<Runtime>(0x2000000)) {}

  // Registers of level 0 at kTex, format `format`, size 2^lw x 2^lh, buffer
  // width `bw`, and the CLUT at kClut.
  GeState registers(uint32_t format, uint32_t bw, uint32_t lw, uint32_t lh, bool swizzled = false,
                    uint32_t clut_mode = 0xFF00 | 3) {
    GeState s;
    s.registers[0xA0] = (0xA0u << 24) | (kTex & 0xFFFFF0);
    s.registers[0xA8] = (0xA8u << 24) | ((kTex >> 24) << 16) | bw;
    s.registers[0xB8] = (0xB8u << 24) | (lh << 8) | lw;
    s.registers[0xB0] = (0xB0u << 24) | (kClut & 0xFFFFF0);
    s.registers[0xB1] = (0xB1u << 24) | ((kClut >> 24) << 16);
    s.registers[0xC5] = (0xC5u << 24) | clut_mode;
    s.registers[0xC3] = (0xC3u << 24) | format;
    s.registers[0xC2] = (0xC2u << 24) | (swizzled ? 1 : 0);
    return s;
  }

  GeTextureLevel level(const GeState& s) { return describe_texture_level(*rt_, s, 0); }
  void put8(uint32_t a, uint8_t v) { rt_->memory.write8(a, v); }
  void put16(uint32_t a, uint16_t v) { rt_->memory.write16(a, v); }
  void put32(uint32_t a, uint32_t v) { rt_->memory.write32(a, v); }

  std::unique_ptr<Runtime> rt_;
};

TEST(TextureColours, SixteenBitFormatsWidenByReplicationAndPackByTruncation) {
  struct Case {
    uint32_t value;
    int32_t format;
    uint32_t expanded;
  };
  const Case cases[] = {
      {0x001F, 0, 0xFF0000FF}, {0x07E0, 0, 0xFF00FF00}, {0xF800, 0, 0xFFFF0000},
      {0x8000, 1, 0xFF000000}, {0x7FFF, 1, 0x00FFFFFF}, {0x0421, 1, 0x00080808},
      {0xF00F, 2, 0xFF0000FF}, {0x1234, 2, 0x11223344}, {0x1234, 3, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expanded, expand_color16(c.value, c.format)) << std::hex << c.value << " " << c.format;
  }
  EXPECT_EQ(0x001F, pack_color16(0xFF0000FF, 0));
  EXPECT_EQ(0x8000, pack_color16(0x80000000, 1));
  EXPECT_EQ(0x0000, pack_color16(0x7F000000, 1));
  EXPECT_EQ(0x1234, pack_color16(0x1F2F3F4F, 2));
  EXPECT_EQ(0, pack_color16(0xFFFFFFFF, 3));
}

TEST(TextureColours, DxtPaletteEntries) {
  // c0 = pure red 565 (0xF800 -> 248), c1 = pure blue (0x001F -> 248).
  EXPECT_EQ(0xFF0000F8u, dxt_color(0xF800, 0x001F, 0, 255, true));
  EXPECT_EQ(0xFFF80000u, dxt_color(0xF800, 0x001F, 1, 255, true));
  EXPECT_EQ(0xFF5200A5u, dxt_color(0xF800, 0x001F, 2, 255, true));  // (2*248)/3=165, 248/3=82
  EXPECT_EQ(0xFFA50052u, dxt_color(0xF800, 0x001F, 3, 255, true));
  // c1 >= c0 with three colours allowed: average, then transparent black.
  EXPECT_EQ(0xFF7C007Cu, dxt_color(0x001F, 0xF800, 2, 255, true));
  EXPECT_EQ(0u, dxt_color(0x001F, 0xF800, 3, 255, true));
  // Without the three-colour mode: thirds, with the given alpha.
  EXPECT_EQ(0x7FA50052u, dxt_color(0x001F, 0xF800, 2, 0x7F, false));
  EXPECT_EQ(0x7F5200A5u, dxt_color(0x001F, 0xF800, 3, 0x7F, false));
}

TEST_F(TextureLevelTest, DescribesTheRegistersAndClampsPitch) {
  for (uint32_t bw : {0u, 1u}) {
    const GeTextureLevel l = level(registers(3, bw, 3, 2));
    EXPECT_EQ(kTex, l.address);
    EXPECT_EQ(1u, l.buffer_width);
    EXPECT_EQ(8u, l.width);
    EXPECT_EQ(4u, l.height);
    EXPECT_NE(nullptr, l.texels);
    EXPECT_EQ(kClut, l.clut_address);
  }
  const GeTextureLevel l = level(registers(4, 16, 4, 4, false, (0x1Fu << 16) | (0x7Fu << 8) | (2 << 2) | 1));
  EXPECT_EQ(1u, l.clut_format);
  EXPECT_EQ(2u, l.clut_shift);
  EXPECT_EQ(0x7Fu, l.clut_mask);
  EXPECT_EQ(496u, l.clut_offset);
  EXPECT_EQ(511u, l.clut_max_index);
  EXPECT_EQ(2u, l.clut_entry_size);
}

TEST_F(TextureLevelTest, DirectColourFormatsLinear) {
  put16(kTex + 2 * (1 * 4 + 2), 0x07E0);  // 565, pitch 4: texel (2, 1)
  EXPECT_EQ(0xFF00FF00u, fetch_texel(*rt_, level(registers(0, 4, 2, 2)), 2, 1));
  put32(kTex + 4 * (3 * 8 + 5), 0x12345678);
  EXPECT_EQ(0x12345678u, fetch_texel(*rt_, level(registers(3, 8, 3, 3)), 5, 3));
}

TEST_F(TextureLevelTest, FourBitClutTakesNibblesAndOddWidthRowsRoundDown) {
  // Buffer width 5: (5 + 1) / 2 = 3 bytes per row. Texel (3, 2) is the high
  // nibble of byte 2 * 3 + 1.
  put8(kTex + 7, 0xA5);
  put32(kClut + 4 * 0xA, 0xCAFEF00D);
  put32(kClut + 4 * 0x5, 0x0BADBEEF);
  const GeTextureLevel l = level(registers(4, 5, 3, 3));
  EXPECT_EQ(0xCAFEF00Du, fetch_texel(*rt_, l, 3, 2));
  EXPECT_EQ(0x0BADBEEFu, fetch_texel(*rt_, l, 2, 2));
}

TEST_F(TextureLevelTest, SwizzledFourBitOddWidthUsesOneBlockPerRow) {
  // 3 bytes per row -> one 16-byte block column; row 9 lies in block row 1.
  // Texel (4, 9): byte column 2 -> offset 128 + 1 * 16 + 2.
  put8(kTex + 128 + 16 + 2, 0x07);
  put32(kClut + 4 * 7, 0x11111111);
  EXPECT_EQ(0x11111111u, fetch_texel(*rt_, level(registers(4, 5, 3, 4, true)), 4, 9));
}

TEST_F(TextureLevelTest, SwizzledEqualsLinearForEveryTexel) {
  // 32-bit texels, 16 x 16: write each texel into both layouts.
  const uint32_t w = 16, h = 16, row = w * 4, blocks = row / 16;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t colour = 0xFF000000u | (y << 8) | x;
      const uint32_t column = x * 4;
      put32(kTex + y * row + column, colour);
      put32(0x08980000 + ((y / 8) * blocks + column / 16) * 128 + (y % 8) * 16 + column % 16, colour);
    }
  }
  GeState linear = registers(3, w, 4, 4);
  GeState swizzled = registers(3, w, 4, 4, true);
  swizzled.registers[0xA0] = (0xA0u << 24) | (0x08980000 & 0xFFFFF0);
  const GeTextureLevel a = level(linear), b = level(swizzled);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(fetch_texel(*rt_, a, x, y), fetch_texel(*rt_, b, x, y));
  }
}

TEST_F(TextureLevelTest, ClutOffsetWrapsAtTheLastEntry) {
  // Offset 0x1F -> 496; 8888 entries wrap at 255: index 0x10 -> (0x10 | 496) & 255 = 0xF0.
  put32(kClut + 4 * 0xF0, 0xAABBCCDD);
  GeTextureLevel l = level(registers(5, 16, 4, 4, false, (0x1Fu << 16) | (0xFFu << 8) | 3));
  EXPECT_EQ(0xAABBCCDDu, read_clut_color(*rt_, l, 0x10));
  // 16-bit entries wrap at 511: index 0x20 -> (0x20 | 496) & 511 = 0x1F0.
  put16(kClut + 2 * 0x1F0, 0xF00F);
  l = level(registers(5, 16, 4, 4, false, (0x1Fu << 16) | (0xFFu << 8) | 2));
  EXPECT_EQ(0xFF0000FFu, read_clut_color(*rt_, l, 0x20));
  // Shift and mask: (0xB4 >> 2) & 0x0F = 0xD.
  put32(kClut + 4 * 0xD, 0x01020304);
  l = level(registers(5, 16, 4, 4, false, (0x0Fu << 8) | (2 << 2) | 3));
  EXPECT_EQ(0x01020304u, read_clut_color(*rt_, l, 0xB4));
}

TEST_F(TextureLevelTest, DxtBlocks) {
  // DXT1, c0 = 0x001F (blue) <= c1 = 0xF800 (red): three colours + transparent.
  // Row 0 indices 0,1,2,3 -> byte 0 = 0b11100100.
  const uint8_t dxt1[8] = {0xE4, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8};
  for (int i = 0; i < 8; ++i) put8(kTex + i, dxt1[i]);
  GeTextureLevel l = level(registers(8, 4, 2, 2));
  EXPECT_EQ(0xFFF80000u, fetch_texel(*rt_, l, 0, 0));
  EXPECT_EQ(0xFF0000F8u, fetch_texel(*rt_, l, 1, 0));
  EXPECT_EQ(0xFF7C007Cu, fetch_texel(*rt_, l, 2, 0));
  EXPECT_EQ(0u, fetch_texel(*rt_, l, 3, 0));
  // Equal endpoints also take the three-colour mode.
  put16(kTex + 6, 0x001F);
  EXPECT_EQ(0u, fetch_texel(*rt_, level(registers(8, 4, 2, 2)), 3, 0));

  // DXT3: texel (1, 2) alpha nibble = bits 4..7 of the word at bytes 12..13.
  const uint32_t d3 = 0x08910000;
  for (int i = 0; i < 16; ++i) put8(d3 + i, 0);
  put16(d3 + 12, 0x00A0);
  GeState s3 = registers(9, 4, 2, 2);
  s3.registers[0xA0] = (0xA0u << 24) | (d3 & 0xFFFFF0);
  put16(d3 + 4, 0xF800);
  put16(d3 + 6, 0x001F);
  const uint32_t texel = fetch_texel(*rt_, level(s3), 1, 2);
  EXPECT_EQ(0xAAu, texel >> 24);  // 10 * 17
  EXPECT_EQ(0x0000F8u, texel & 0xFFFFFF);  // index 0 = c0, no three-colour mode

  // DXT5: both tables. Texel (x, y) index field at bit 3 * (4y + x).
  struct Case {
    uint8_t a0, a1;
    uint32_t code;
    uint32_t alpha;
  };
  const Case cases[] = {
      {200, 100, 0, 200}, {200, 100, 1, 100}, {200, 100, 2, 185}, {200, 100, 7, 114},
      {100, 200, 2, 120}, {100, 200, 5, 180}, {100, 200, 6, 0},   {100, 200, 7, 255},
      {50, 50, 6, 0},
  };
  const uint32_t d5 = 0x08920000;
  GeState s5 = registers(10, 4, 2, 2);
  s5.registers[0xA0] = (0xA0u << 24) | (d5 & 0xFFFFF0);
  for (const Case& c : cases) {
    for (int i = 0; i < 16; ++i) put8(d5 + i, 0);
    const uint64_t bits = uint64_t{c.code} << (3 * (4 * 3 + 2));  // texel (2, 3)
    for (int i = 0; i < 6; ++i) put8(d5 + 8 + i, static_cast<uint8_t>(bits >> (8 * i)));
    put8(d5 + 14, c.a0);
    put8(d5 + 15, c.a1);
    EXPECT_EQ(c.alpha, fetch_texel(*rt_, level(s5), 2, 3) >> 24) << int(c.a0) << "," << int(c.a1) << " code " << c.code;
  }
}

TEST_F(TextureLevelTest, FormatsWithoutTexelsAndUnmappedBytesReadWhite) {
  for (uint32_t format : {11u, 12u, 15u}) {
    EXPECT_EQ(0xFFFFFFFFu, fetch_texel(*rt_, level(registers(format, 4, 2, 2)), 0, 0));
  }
  GeState s = registers(3, 4, 2, 2);
  s.registers[0xA0] = 0xA0u << 24;  // address 0x00000000: not mapped
  s.registers[0xA8] = (0xA8u << 24) | 4;
  const GeTextureLevel l = level(s);
  EXPECT_EQ(nullptr, l.texels);
  EXPECT_EQ(0xFFFFFFFFu, fetch_texel(*rt_, l, 1, 1));
  GeState c = registers(5, 4, 2, 2);
  c.registers[0xB0] = 0xB0u << 24;
  c.registers[0xB1] = 0xB1u << 24;
  EXPECT_EQ(0xFFFFFFFFu, fetch_texel(*rt_, level(c), 0, 0));
}

TEST_F(TextureLevelTest, WideLevelsStillFetchSingleTexels) {
  // 8192 texels wide (log 13): the range is too large to resolve at once,
  // so texels come through guest memory.
  put32(kTex + 4 * 100, 0x55667788);
  EXPECT_EQ(0x55667788u, fetch_texel(*rt_, level(registers(3, 2047, 13, 0)), 100, 0));
}

TEST_F(TextureLevelTest, IndexImageOfClutLevels) {
  put8(kTex, 0x21);
  put8(kTex + 1, 0x43);
  const GeTextureLevel l = level(registers(4, 4, 2, 0));  // 4 x 1, 2 bytes per row
  std::vector<uint8_t> out(4 * 4);
  ASSERT_TRUE(l.decode_indices(out.data(), out.size()));
  const std::vector<uint8_t> expected = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255};
  EXPECT_EQ(expected, out);
  EXPECT_FALSE(l.decode_indices(out.data(), out.size() - 1));
  EXPECT_FALSE(level(registers(3, 4, 2, 0)).decode_indices(out.data(), out.size()));
}

TEST_F(TextureLevelTest, ContentHashMatchesAnIndependentImplementation) {
  // From tests/ge/texture_hash_table.py; texel bytes i * 7 + seed.
  struct Case {
    uint32_t format, log_w, log_h, buffer_width, swizzled, seed;
    uint64_t size, hash;
  };
  const Case cases[] = {
      {3, 2, 2, 4, 0, 1, 64, 0x96B9B5D8CC149243ull},
      {3, 3, 0, 8, 0, 2, 32, 0xF98AB045FB891363ull},
      {0, 2, 1, 3, 0, 3, 12, 0x73DB9E7C237A0E05ull},
      {4, 3, 3, 5, 0, 4, 24, 0xD2F462E8BEBE492Dull},
      {4, 3, 3, 5, 1, 4, 128, 0xDFEAFAE198BCB984ull},
      {5, 6, 6, 64, 0, 5, 4096, 0x2D187972DA415AFCull},
      {5, 6, 6, 65, 0, 6, 4160, 0x09C39C7CBA17D5F0ull},
      {3, 8, 8, 256, 1, 7, 262144, 0x2AD1F10311DB1CCFull},
      {8, 4, 3, 16, 0, 8, 64, 0x8B916B5D71AB0DD8ull},
      {9, 5, 5, 32, 0, 9, 1024, 0x44C5C4D3BABA43E4ull},
      {10, 2, 0, 1, 0, 10, 16, 0xF84CE8396EA37906ull},
  };
  for (const Case& c : cases) {
    uint8_t* bytes = rt_->memory.host_pointer(kTex, c.size);
    ASSERT_NE(nullptr, bytes);
    for (uint64_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.seed);
    const GeTextureLevel l = level(registers(c.format, c.buffer_width, c.log_w, c.log_h, c.swizzled != 0));
    EXPECT_EQ(c.hash, texture_content_hash(*rt_, l)) << "format " << c.format << " seed " << c.seed;
  }
}

TEST_F(TextureLevelTest, ContentHashOfNoTextureIsZero) {
  GeState unmapped = registers(3, 4, 2, 2);
  unmapped.registers[0xA0] = (0xA0u << 24) | 0x100;  // 0x00000100: not mapped
  unmapped.registers[0xA8] = (0xA8u << 24) | 4;
  EXPECT_EQ(0u, texture_content_hash(*rt_, level(unmapped)));
  EXPECT_EQ(0u, texture_content_hash(*rt_, level(registers(11, 4, 2, 2))));
  GeState at_end = registers(3, 1024, 10, 10);  // 4 MiB from kTex runs past RAM
  at_end.registers[0xA0] = (0xA0u << 24) | 0xF00000;
  at_end.registers[0xA8] = (0xA8u << 24) | (0x09u << 16) | 1024;
  EXPECT_EQ(0u, texture_content_hash(*rt_, level(at_end)));
}

TEST_F(TextureLevelTest, WholeLevelDecodeRefusesWhatItCannotDecode) {
  std::vector<uint8_t> out(16 * 16 * 4);
  for (uint32_t format = 11; format <= 15; ++format) {
    EXPECT_FALSE(decode_texture_rgba(*rt_, level(registers(format, 16, 4, 4)), out.data(), out.size()));
  }
  GeTextureLevel empty = level(registers(3, 16, 4, 4));
  empty.width = 0;
  EXPECT_FALSE(decode_texture_rgba(*rt_, empty, out.data(), 0));
  EXPECT_FALSE(decode_texture_rgba(*rt_, level(registers(3, 16, 4, 4)), out.data(), out.size() - 4));
  std::vector<uint8_t> wide(8192 * 4);
  EXPECT_FALSE(decode_texture_rgba(*rt_, level(registers(3, 2047, 13, 0)), wide.data(), wide.size()));
  EXPECT_TRUE(decode_texture_rgba(*rt_, level(registers(3, 16, 4, 4)), out.data(), out.size()));
}

TEST_F(TextureLevelTest, ClutLevelsDecodeLikeTheirDirectColourTwins) {
  // A 16 x 8 image of 16 colours, stored as 4-bit and 8-bit indices, swizzled
  // and linear, and as 8888 texels: every decode is the same.
  const uint32_t w = 16, h = 8;
  for (uint32_t i = 0; i < 16; ++i) put32(kClut + 4 * i, 0xFF000000u | (i * 0x0F0D0B));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t index = (x * 3 + y * 5) & 15;
      put32(0x08940000 + 4 * (y * w + x), 0xFF000000u | (index * 0x0F0D0B));
      put8(0x08950000 + y * w + x, static_cast<uint8_t>(index));
      const uint32_t nibble_addr = 0x08960000 + y * (w / 2) + x / 2;
      const uint8_t old = rt_->memory.read8(nibble_addr);
      put8(nibble_addr, static_cast<uint8_t>((x & 1) ? ((old & 0x0F) | (index << 4)) : ((old & 0xF0) | index)));
      // Swizzled 4-bit: 8 bytes a row -> one block column of 16 bytes.
      const uint32_t column = x / 2;
      const uint32_t swz_addr = 0x08970000 + (y % 8) * 16 + column;
      const uint8_t sold = rt_->memory.read8(swz_addr);
      put8(swz_addr, static_cast<uint8_t>((x & 1) ? ((sold & 0x0F) | (index << 4)) : ((sold & 0xF0) | index)));
    }
  }
  auto decode = [&](uint32_t address, uint32_t format, bool swizzled) {
    GeState s = registers(format, w, 4, 3, swizzled);
    s.registers[0xA0] = (0xA0u << 24) | (address & 0xFFFFF0);
    std::vector<uint8_t> out(w * h * 4);
    EXPECT_TRUE(decode_texture_rgba(*rt_, level(s), out.data(), out.size()));
    return out;
  };
  const std::vector<uint8_t> direct = decode(0x08940000, 3, false);
  EXPECT_EQ(direct, decode(0x08950000, 5, false));
  EXPECT_EQ(direct, decode(0x08960000, 4, false));
  EXPECT_EQ(direct, decode(0x08970000, 4, true));
  EXPECT_EQ(0x21, direct[4 * 1 + 0]);  // texel (1, 0): index 3, red byte 3 * 0x0B
}

TEST(TextureDecodeParticipants, ThresholdsAndLimits) {
  struct Case {
    bool with_table;
    uint64_t texels;
    uint32_t height;
    uint32_t pool;
    uint32_t participants;
  };
  const Case cases[] = {
      {false, 0x3FFF, 128, 16, 1},   // below the threshold
      {false, 0x4000, 128, 16, 4},   // 16384 / 4096
      {false, 0x4000, 128, 1, 1},    // a pool without workers
      {false, 0x4000, 1, 16, 1},     // one row
      {false, 0x4001, 128, 16, 5},   // rounds up
      {false, 512 * 512, 512, 16, 16},
      {false, 0x4000, 2, 16, 2},     // no more than the rows
      {false, 0x4000, 128, 3, 3},
      {true, 0x7FFF, 128, 16, 1},    // the 4-bit table goes parallel later
      {true, 0x8000, 128, 16, 4},    // 32768 / 8192
      {true, 0x8000, 128, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.with_table << " " << c.texels << " " << c.height << " " << c.pool);
    EXPECT_EQ(c.participants, texture_decode_participants(c.with_table, c.texels, c.height, c.pool));
  }
}

TEST_F(TextureLevelTest, WholeLevelDecodeEqualsTexelFetchesSerialOrPooled) {
  // 256 x 128 levels of every decodable format over pseudo-random bytes, with
  // an 8-bit CLUT shift of 1: the row decoder's direct reads and tables give
  // what fetch_texel gives texel by texel, on the calling thread and on a
  // pool of 16 (8 participants, 4 for the 4-bit table). A second copy lies
  // across the end of RAM, so its rows go through guest memory and its last
  // ones read white.
  uint32_t seed = 12345;
  for (uint32_t a = kTex; a < kTex + 0x40000; a += 4) {
    seed = seed * 1664525u + 1013904223u;
    put32(a, seed);
    if (a >= kTex + 0x30000) put32(a - kTex - 0x30000 + 0x09FF0000, seed);
  }
  for (uint32_t i = 0; i < 256; ++i) put32(kClut + 4 * i, i * 0x01030507u);
  RasterThreadPool pool(16);
  for (uint32_t address : {kTex, 0x09FF0000u}) {
    for (uint32_t format = 0; format <= 10; ++format) {
      for (bool swizzled : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << address << " format " << format << " swizzled "
                                        << swizzled);
        GeState s = registers(format, 256, 8, 7, swizzled, 0xFF00 | (1 << 2) | 3);
        s.registers[0xA0] = (0xA0u << 24) | (address & 0xFFFFF0);
        s.registers[0xA8] = (0xA8u << 24) | ((address >> 24) << 16) | 256;
        const GeTextureLevel l = level(s);
        std::vector<uint8_t> fetched(256 * 128 * 4);
        for (uint32_t y = 0; y < 128; ++y) {
          for (uint32_t x = 0; x < 256; ++x) {
            const uint32_t colour = fetch_texel(*rt_, l, x, y);
            std::memcpy(&fetched[(y * 256 + x) * 4], &colour, 4);
          }
        }
        std::vector<uint8_t> serial(fetched.size()), pooled(fetched.size(), 0xAA);
        ASSERT_TRUE(decode_texture_rgba(*rt_, l, serial.data(), serial.size(), false));
        ASSERT_TRUE(decode_texture_rgba_on(pool, *rt_, l, pooled.data(), pooled.size()));
        EXPECT_EQ(fetched, serial);
        EXPECT_EQ(serial, pooled);
      }
    }
  }
  // The copy at the end of RAM ends in white.
  GeState end = registers(3, 256, 8, 7);
  end.registers[0xA0] = (0xA0u << 24) | 0xFF0000;
  end.registers[0xA8] = (0xA8u << 24) | (0x09u << 16) | 256;
  EXPECT_EQ(0xFFFFFFFFu, fetch_texel(*rt_, level(end), 0, 127));
}

}  // namespace
}  // namespace tervalo
