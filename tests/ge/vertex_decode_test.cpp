/*
 * Drives the vertex decoder from bytes in guest memory to finished RasterVertex records. Tests
 * write a packed vertex at kVertices, turn a vertex type word into a GeVertexFormat, then call
 * either a single stage, such as morph blending or the skinning matrix, or transform_vertex for
 * the whole way. GoogleTest builds a new fixture for each test, but cases looped within one test
 * share its memory and matrices, so loops reset what their cases change. The last test holds the
 * special 0x0115 routine to the general one.
 */
#include "ge/vertex_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/runtime.h"
#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

constexpr uint32_t kVertices = 0x08200000;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

class VertexDecodeTest : public ::testing::Test {
 public:  // the case tables' lambdas write through the fixture
  // Writes little-endian bytes, halfwords, words and floats from `address`.
  void put8(uint32_t address, uint8_t v) { runtime_.memory.write8(address, v); }
  void put16(uint32_t address, uint16_t v) { runtime_.memory.write16(address, v); }
  void put32(uint32_t address, uint32_t v) { runtime_.memory.write32(address, v); }
  void putf(uint32_t address, float v) { put32(address, bits(v)); }

  // ASSERT needs a void function, so a bad vertex type is only recorded here; the default format
  // is returned and the test goes on.
  GeVertexFormat format(uint32_t vtype) {
    GeVertexFormat f;
    std::string error;
    EXPECT_TRUE(decode_vertex_type(vtype, &f, &error)) << error;
    return f;
  }

  RasterVertex transform(uint32_t vtype, const GeRegisters& r, const GeMatrixState& m,
                         uint32_t address = kVertices) {
    RasterVertex v;
    std::string error;
    EXPECT_TRUE(transform_vertex(runtime_, address, format(vtype), r, m, &v, &error)) << error;
    return v;
  }

  // 32 MiB from 0x08000000 puts the end of RAM at 0x0A000000, which the out-of-range addresses
  // below depend on.
  Runtime runtime_{32 << 20};
  GeRegisters registers_{};
  // Matrix elements, bones and morph weights are held as raw float bit patterns, hence bits()
  // wherever a test sets one.
  GeMatrixState matrices_ = identity_matrices();
};

// Narrow channels widen by repeating their top bits below: 5-bit 16 gives 16 << 3 | 16 >> 2 = 132,
// and a 4-bit channel is doubled. Format 4 has no alpha and reads as opaque; the single alpha bit
// of format 5 becomes 0 or 255.
TEST_F(VertexDecodeTest, ExpandsEachColourFormat) {
  struct Case {
    uint32_t format;
    uint32_t raw;
    uint32_t abgr;
  };
  const Case cases[] = {
      {4, 0xFFFF, 0xFFFFFFFF},
      {4, 1 | 1 << 5 | 1 << 11, 0xFF080408},  // 5-bit 1 -> 8, 6-bit 1 -> 4
      {5, 0x7FFF, 0x00FFFFFF},                // alpha bit clear
      {5, 0x8000 | 0x10 << 10, 0xFF840000},   // 5-bit 16 -> 132
      {6, 0x1234, 0x11223344},
      {7, 0x80402010, 0x80402010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.abgr, expand_vertex_color(c.raw, c.format)) << c.format;
  }
}

TEST_F(VertexDecodeTest, ColourFormatsOneToThreeTakeTheMaterialColour) {
  set_register(registers_, 0x55, 0x332211);
  set_register(registers_, 0x58, 0x7F);
  for (uint32_t color_format : {1u, 2u, 3u}) {
    const uint32_t vtype = color_format << 2 | 2 << 7;
    // This word must not show up in the result: the colour comes from 0x55 and its alpha from
    // 0x58.
    put32(kVertices, 0xDEADBEEF);
    EXPECT_EQ(0x7F332211u, blend_vertex_color(runtime_.memory, kVertices, format(vtype),
                                              matrices_, registers_));
  }
}

TEST_F(VertexDecodeTest, MorphBlendingTruncatesAndClampsColours) {
  const GeVertexFormat f = format(0x4009C);  // 8888 colour, s8 position, two targets
  // Four colour bytes and three position bytes are padded to 8, and the second target is written
  // at that distance.
  ASSERT_EQ(8u, f.vertex_size);
  put32(kVertices, 0xFF0000FF);       // target 0: red 255, alpha 255
  put32(kVertices + 8, 0x0A000109);   // target 1: red 9, green 1, alpha 10
  matrices_.morph_weights[0] = bits(1.0f);
  matrices_.morph_weights[1] = bits(0.1f);
  // red 255 + 0.9 = 255.9 -> 255; green 0.1 -> 0; alpha 255 + 1 -> 255.
  EXPECT_EQ(0xFF0000FFu, blend_vertex_color(runtime_.memory, kVertices, f, matrices_, registers_));
  matrices_.morph_weights[1] = bits(-0.5f);
  // Weight 0 is still 1, so red and green both sum to 0 × 1 + 1 × -0.5.
  put32(kVertices, 0x00000000);
  put32(kVertices + 8, 0x00000101);  // red -0.5 -> 0
  EXPECT_EQ(0u, blend_vertex_color(runtime_.memory, kVertices, f, matrices_, registers_));
}

TEST_F(VertexDecodeTest, MorphTargetsFollowEachOther) {
  const GeVertexFormat f = format(0x40180);  // float position, two targets
  ASSERT_EQ(24u, f.stride);
  // Target 0 is (1, 2, 3) and target 1 is (10, 20, 30). The weights add up to 0.75 and are not
  // normalised: x is 0.5 + 2.5 = 3 and z is 1.5 + 7.5 = 9, which floats hold exactly.
  for (int i = 0; i < 3; ++i) putf(kVertices + 4 * i, 1.0f + i);
  for (int i = 0; i < 3; ++i) putf(kVertices + 12 + 4 * i, 10.0f * (1 + i));
  matrices_.morph_weights[0] = bits(0.5f);
  matrices_.morph_weights[1] = bits(0.25f);
  const Vec3 p = blended_vec3(runtime_.memory, kVertices, 0, 3, f, matrices_);
  EXPECT_EQ(0.5f * 1 + 0.25f * 10, p.x);
  EXPECT_EQ(0.5f * 3 + 0.25f * 30, p.z);
}

TEST_F(VertexDecodeTest, ThroughModeKeepsScreenValues) {
  struct Case {
    const char* name;
    uint32_t vtype;
    void (*write)(VertexDecodeTest&);
    float s, t, x, y, z;
  };
  const Case cases[] = {
      {"8-bit texcoords stay texel units, 8-bit position is (0, 0, 0)", 0x800081,
       [](VertexDecodeTest& d) {
         d.put8(kVertices, 200);
         d.put8(kVertices + 1, 7);
         d.put8(kVertices + 2, 50);
       },
       200.0f, 7.0f, 0, 0, 0},
      {"16-bit position: signed x and y, unsigned z", 0x800102,
       [](VertexDecodeTest& d) {
         d.put16(kVertices, 300);
         d.put16(kVertices + 2, 40000);
         d.put16(kVertices + 4, static_cast<uint16_t>(-5));
         d.put16(kVertices + 6, 10);
         d.put16(kVertices + 8, 0xFFFF);
       },
       300.0f, 40000.0f, -5, 10, 65535},
      {"float z above 65535 is clamped", 0x800180,
       [](VertexDecodeTest& d) {
         d.putf(kVertices, 1.5f);
         d.putf(kVertices + 4, -2.0f);
         d.putf(kVertices + 8, 70000.0f);
       },
       0, 0, 1.5f, -2.0f, 65535},
      {"float z below 0 is clamped", 0x800180,
       [](VertexDecodeTest& d) { d.putf(kVertices + 8, -3.0f); }, 0, 0, 0, 0, 0},
      {"NaN z reads as 0", 0x800180,
       [](VertexDecodeTest& d) { d.putf(kVertices + 8, kNan); }, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases write only the bytes they need; the rest must read as 0, such as x and y in the NaN
    // case.
    runtime_.memory.zero(kVertices, 64);
    c.write(*this);
    const RasterVertex v = transform(c.vtype, registers_, matrices_);
    EXPECT_EQ(c.s, v.s);
    EXPECT_EQ(c.t, v.t);
    EXPECT_EQ(c.x, v.x);
    EXPECT_EQ(c.y, v.y);
    EXPECT_EQ(c.z, v.z);
    // Through mode skips projection, so w, its reciprocal and fog are fixed at 1.
    EXPECT_EQ(1.0f, v.clip_w);
    EXPECT_EQ(1.0f, v.inv_w);
    EXPECT_EQ(1.0f, v.fog);
  }
}

TEST_F(VertexDecodeTest, TexcoordsOutsideThroughModeAreNormalised) {
  put8(kVertices, 200);
  // Unsigned values are divided by half their range: 200 / 128 = 1.5625, and below 49152 / 32768 =
  // 1.5.
  EXPECT_EQ(1.5625f, decode_texcoord(runtime_.memory, kVertices, 1, false).first);
  put16(kVertices, 49152);
  EXPECT_EQ(1.5f, decode_texcoord(runtime_.memory, kVertices, 2, false).first);
}

TEST_F(VertexDecodeTest, SkinningWeights) {
  // Eight u8 weights of 0.125 (16 / 128) with identity bones: the identity.
  const GeVertexFormat eight = format(0x1C280);
  for (int i = 0; i < 8; ++i) put8(kVertices + i, 16);
  const Matrix12 m = skinning_matrix(runtime_.memory, kVertices, eight, matrices_);
  EXPECT_EQ((Matrix12{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), m);

  // A weight of exactly 0 contributes nothing, not even a NaN bone.
  const GeVertexFormat two = format(0x4680);  // two float weights
  // This weight belongs to the bone in elements 0 to 11. 0 × NaN is NaN, so the bone has to be
  // skipped, not multiplied in. The other weight then gives twice the identity, as weights are not
  // scaled to a sum of 1.
  putf(kVertices, 0.0f);
  putf(kVertices + 4, 2.0f);
  for (int e = 0; e < 12; ++e) matrices_.bones[e] = bits(kNan);
  const Matrix12 skipped = skinning_matrix(runtime_.memory, kVertices, two, matrices_);
  EXPECT_EQ((Matrix12{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}), skipped);

  // Without weights: the identity.
  EXPECT_EQ((Matrix12{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
            skinning_matrix(runtime_.memory, kVertices, format(0x0080), matrices_));
}

TEST_F(VertexDecodeTest, NonFiniteWeightsAndMatricesNeverCrash) {
  // Lighting on with one directional light of full red diffuse.
  set_register(registers_, 0x17, 1);
  set_register(registers_, 0x18, 1);
  set_register(registers_, 0x90, 0x0000FF);
  set_register(registers_, 0x56, 0xFFFFFF);
  set_register(registers_, 0x58, 0xFF);
  set_register(registers_, 0x5D, 0xFF);
  struct Case {
    const char* name;
    void (*setup)(VertexDecodeTest&);
    uint32_t vtype;
    uint32_t color;
  };
  // 0x06E0 has one float weight, a float normal and an s8 position; 0x400E0 has two morph targets
  // in place of the weight. The stored normal is all zero and any NaN spreads into it, so full red
  // shows that a usable normal took its place.
  const Case cases[] = {
      {"NaN weight", [](VertexDecodeTest& d) { d.putf(kVertices, kNan); }, 0x06E0, 0xFF0000FF},
      {"infinite weight", [](VertexDecodeTest& d) {
         d.putf(kVertices, std::numeric_limits<float>::infinity());
       }, 0x06E0, 0xFF0000FF},
      {"NaN bone", [](VertexDecodeTest& d) {
         d.putf(kVertices, 1.0f);
         d.matrices_.bones[4] = bits(kNan);
       }, 0x06E0, 0xFF0000FF},
      {"NaN morph weight", [](VertexDecodeTest& d) {
         d.matrices_.morph_weights[1] = bits(kNan);
       }, 0x400E0, 0xFF0000FF},
      {"NaN world matrix", [](VertexDecodeTest& d) {
         d.matrices_.world[0] = bits(kNan);
       }, 0x00E0, 0xFF0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo the previous case first, or its NaN would hide which input a failure comes from.
    matrices_ = identity_matrices();
    runtime_.memory.zero(kVertices, 64);
    c.setup(*this);
    const RasterVertex v = transform(c.vtype, registers_, matrices_);
    EXPECT_EQ(c.color, v.color);
  }
}

TEST_F(VertexDecodeTest, VertexCrossingTheEndOfRamFails) {
  RasterVertex v;
  std::string error;
  // From 0x09FFFFF0 these end at 0x0A000004, four past the RAM; from 0x09FFFFEC they end exactly
  // at 0x0A000000 and are accepted.
  const GeVertexFormat f = format(0x011F);  // 20 bytes
  EXPECT_FALSE(transform_vertex(runtime_, 0x09FFFFF0, f, registers_, matrices_, &v, &error));
  EXPECT_EQ("GE vertex lies outside guest memory at 0x09FFFFF0", error);
  EXPECT_TRUE(transform_vertex(runtime_, 0x09FFFFEC, f, registers_, matrices_, &v, &error));
  // Cleared so that the next message can only come from the 0x0115 routine, whose ten bytes
  // overrun by two.
  error.clear();
  EXPECT_FALSE(transform_vertex_0115(runtime_, 0x09FFFFF8, format(0x0115), registers_,
                                     matrices_, &v, &error));
  EXPECT_EQ("GE vertex lies outside guest memory at 0x09FFFFF8", error);
}

// transform_vertex_0115 gives exactly transform_vertex's record for random
// vertices, matrices and texture registers.
TEST_F(VertexDecodeTest, FastPathEqualsTheGeneralPathBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  std::uniform_int_distribution<uint32_t> word(0, 0xFFFFFFFF);
  const GeVertexFormat f = format(0x0115);
  for (int i = 0; i < 500; ++i) {
    GeMatrixState m = identity_matrices();
    for (auto& e : m.world) e = bits(unit(rng));
    for (auto& e : m.view) e = bits(unit(rng));
    for (auto& e : m.projection) e = bits(unit(rng));
    GeRegisters r{};
    // Bits 0 and 1 of i run through each mix of fog off or on and mapping mode 0 or 3 in four
    // vertices.
    set_register(r, 0x1F, i & 1);
    set_float_register(r, 0xCD, unit(rng));
    set_float_register(r, 0xCE, unit(rng));
    set_float_register(r, 0x48, unit(rng));
    set_float_register(r, 0x49, unit(rng));
    set_float_register(r, 0x4A, unit(rng));
    set_float_register(r, 0x4B, unit(rng));
    // The mask keeps both size exponents between 0 and 15.
    set_register(r, 0xB8, word(rng) & 0x0F0F);
    set_register(r, 0xC0, (i & 2) ? 3 : 0);
    const uint32_t address = kVertices + 10 * i;
    put32(address, word(rng));
    put32(address + 4, word(rng));
    put16(address + 8, static_cast<uint16_t>(word(rng)));
    RasterVertex general, fast;
    std::string error;
    ASSERT_TRUE(transform_vertex(runtime_, address, f, r, m, &general, &error));
    ASSERT_TRUE(transform_vertex_0115(runtime_, address, f, r, m, &fast, &error));
    // Stricter than ==: 0 and -0 differ, while NaNs with the same bits match.
    ASSERT_EQ(0, std::memcmp(&general, &fast, sizeof general)) << "vertex " << i;
  }
}

}  // namespace
}  // namespace tervalo
