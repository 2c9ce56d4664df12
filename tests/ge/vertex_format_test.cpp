/*
 * Covers how a vertex type word becomes a byte layout and how index data is read.
 * decode_vertex_type fills a GeVertexFormat; cached_vertex_format gives the same result but
 * remembers a decoded type, which a per-thread counter makes visible. GeIndexStream reads through
 * a host pointer when the whole run lies in RAM, and otherwise through guest memory.
 */
#include "ge/vertex_format.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

TEST(DecodeVertexType, LaysOutEveryEncoding) {
  // Components lie in the order weights, texture coordinates, colour, normal, position, each
  // aligned to its element size, with the total padded to the widest element. For 0x8322 the
  // weights end at 3, texture coordinates start at 4, the normal at 8 and the position at 12,
  // ending at 18. A missing component gets the offset reached so far.
  struct Case {
    uint32_t vtype;
    uint32_t texcoord, color, normal, position, size, stride;
  };
  const Case cases[] = {
      {0x0115, 0, 2, 4, 4, 10, 10},      // u8 texcoords, 5551, s16 position
      {0x8322, 4, 8, 8, 12, 18, 18},     // three u8 weights, u16 texcoords, s8 normal
      {0x011F, 0, 8, 12, 12, 20, 20},    // float texcoords, 8888; aligned to 4
      {0x0182, 0, 4, 4, 4, 16, 16},      // u16 texcoords, float position
      {0x0090, 0, 0, 2, 2, 6, 6},        // 565, s8 position
      {0x0098, 0, 0, 2, 2, 6, 6},        // 4444
      {0x009C, 0, 0, 4, 4, 8, 8},        // 8888, s8 position
      {0x00C0, 0, 0, 0, 6, 10, 10},      // s16 normal
      {0x0160, 0, 0, 0, 12, 20, 20},     // float normal, s16 position
      {0x0480, 2, 2, 2, 2, 6, 6},        // one u16 weight
      {0x1C680, 32, 32, 32, 32, 36, 36},  // eight float weights
      {0x10301, 5, 7, 7, 8, 14, 14},     // five u8 weights, u8 texcoords
      {0x40115, 0, 2, 4, 4, 10, 20},     // two morph targets
      {0x1C0180, 0, 0, 0, 0, 12, 96},    // eight morph targets, float position
      {0x0915, 0, 2, 4, 4, 10, 10},      // 8-bit indices take no room
      {0x800115, 0, 2, 4, 4, 10, 10},    // through mode
      {0x0084, 0, 0, 0, 0, 3, 3},        // colour format 1 takes no room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.vtype));
    GeVertexFormat f;
    std::string error;
    ASSERT_TRUE(decode_vertex_type(c.vtype, &f, &error));
    EXPECT_EQ(c.texcoord, f.texcoord_offset);
    EXPECT_EQ(c.color, f.color_offset);
    EXPECT_EQ(c.normal, f.normal_offset);
    EXPECT_EQ(c.position, f.position_offset);
    EXPECT_EQ(c.size, f.vertex_size);
    EXPECT_EQ(c.stride, f.stride);
    EXPECT_EQ(0u, f.weight_offset);
  }
}

TEST(DecodeVertexType, SplitsTheFields) {
  GeVertexFormat f;
  std::string error;
  // Counts are stored less one: fields of 5 and 6 give six weights and seven morph targets.
  ASSERT_TRUE(decode_vertex_type(0xFF9B7F7F, &f, &error));  // bits above 23 ignored
  EXPECT_EQ(0x9B7F7Fu, f.vtype);
  EXPECT_EQ(3u, f.texcoord_format);
  EXPECT_EQ(7u, f.color_format);
  EXPECT_EQ(3u, f.normal_format);
  EXPECT_EQ(2u, f.position_format);
  EXPECT_EQ(3u, f.weight_format);
  EXPECT_EQ(3u, f.index_format);
  EXPECT_EQ(6u, f.weight_count);
  EXPECT_EQ(7u, f.morph_count);
  EXPECT_EQ(1u, f.through);
}

TEST(DecodeVertexType, RejectsPositionFormatZero) {
  GeVertexFormat f;
  f.vtype = 0xABCDEF;
  std::string error;
  EXPECT_FALSE(decode_vertex_type(0x0017, &f, &error));
  EXPECT_EQ("GE vertex type has no valid position format", error);
  EXPECT_EQ(0xABCDEFu, f.vtype);  // untouched
}

TEST(CachedVertexFormat, ServesRepeatsAndKeepsTheEntryOnFailure) {
  GeVertexFormat f;
  std::string error;
  const uint64_t start = vertex_format_decodes_on_this_thread();
  ASSERT_TRUE(cached_vertex_format(0x8322, &f, &error));
  ASSERT_TRUE(cached_vertex_format(0x8322, &f, &error));
  EXPECT_EQ(start + 1, vertex_format_decodes_on_this_thread());
  // A failed decode is counted too but does not replace the entry, so the second decode is this
  // one.
  EXPECT_FALSE(cached_vertex_format(0x0002, &f, &error));
  EXPECT_EQ("GE vertex type has no valid position format", error);
  ASSERT_TRUE(cached_vertex_format(0x8322, &f, &error));
  EXPECT_EQ(start + 2, vertex_format_decodes_on_this_thread());  // still cached
  EXPECT_EQ(18u, f.stride);
}

TEST(GeIndexStream, ReadsEachWidth) {
  Runtime runtime(32 << 20);
  const uint32_t at = 0x08100000;
  for (uint32_t i = 0; i < 16; ++i) runtime.memory.write8(at + i, static_cast<uint8_t>(0xF0 + i));
  struct Case {
    uint32_t format;
    uint32_t k;
    uint32_t index;
  };
  // Bytes rise from 0xF0 and are little-endian: halfword 1 is bytes 2 and 3, so 0xF3F2. Format 0
  // has no index data and returns k itself.
  const Case cases[] = {
      {0, 5, 5}, {1, 2, 0xF2}, {2, 1, 0xF3F2}, {3, 1, 0xF7F6F5F4},
  };
  for (const Case& c : cases) {
    GeIndexStream stream = GeIndexStream::open(runtime, at, c.format, 4);
    EXPECT_EQ(c.format != 0, stream.host != nullptr);
    EXPECT_EQ(c.index, stream.index_at(c.k));
  }
}

TEST(GeIndexStream, StreamOffTheEndOfRamReadsThroughGuestMemory) {
  Runtime runtime(32 << 20);
  const uint32_t at = 0x09FFFFFC;
  runtime.memory.write16(at + 2, 0x1234);
  // Four halfwords need eight bytes and only four are left, so there is no host pointer. Index 1
  // still reads; index 2 fails only when asked for.
  GeIndexStream stream = GeIndexStream::open(runtime, at, 2, 4);
  EXPECT_EQ(nullptr, stream.host);
  EXPECT_EQ(0x1234u, stream.index_at(1));
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x0A000000",
            test_support::error_text([&] { stream.index_at(2); }));
}

}  // namespace
}  // namespace tervalo
