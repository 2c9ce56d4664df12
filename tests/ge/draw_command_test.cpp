// The PRIM command on the CPU road: counts, skips, the index check, the
// address advance, primitive assembly as seen in the statistics and the
// framebuffer, and the per-thread raster-state cache.

#include "ge/draw_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ge/cpu_transform.h"
#include "ge/draw_hooks.h"
#include "ge/texture_level.h"
#include "ge/vertex_format.h"
#include "guest/sdk/ge_list.h"
#include "overrides/override_links.h"
#include "runtime/runtime.h"
#include "tests/ge/ge_fixture.h"

namespace tervalo {
namespace {

// Vertices, indices and the frame sit in separate regions. The two guest streams start 0x10000
// bytes apart, so a vertex stream of 12-byte records has room for 5461 vertices before it reaches
// the indices.
constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kIndices = 0x08910000;
constexpr uint32_t kFrame = 0x04000000;
// Colour 8888 and 16-bit position in through mode: 12-byte vertices.
constexpr uint32_t kThroughColour = (7u << 2) | (2u << 7) | (1u << 23);

// The fields follow the order of the guest record, but the struct is not copied as a block.
// put_vertices writes them one by one, so host padding does not matter.
struct Vertex {
  uint32_t color;
  int16_t x, y, z;
};

class DrawTest : public ::testing::Test {
 protected:
  // The size is 32 MiB, so guest RAM runs from 0x08000000 up to 0x0A000000. The out-of-range tests
  // place their streams against that end.
  DrawTest() : rt_(std::make_unique<Runtime>(0x2000000)) {
    reset_ge_matrices(matrices_);
    registers_[0x9D] = 512;                      // 8888 target at 0x04000000
    registers_[0xD2] = 3;
    // Packs the last column, 479, in the low ten bits and the last row, 271, above them. Both are
    // inclusive, which gives a 480 x 272 area inside the 512-pixel rows.
    registers_[0xD5] = (271u << 10) | 479u;
    // The default vertex type for the tests. One that needs another format overwrites this
    // register before it draws.
    registers_[0x12] = kThroughColour;
  }

  // Stores each record as colour at 0, then x, y and z at 4, 6 and 8. Bytes 10 and 11 are padding
  // and stay as they were. The casts keep the two's complement bits of negative coordinates.
  void put_vertices(const std::vector<Vertex>& vertices, uint32_t stride = 12, uint32_t at = kVertices) {
    for (size_t i = 0; i < vertices.size(); ++i) {
      const uint32_t a = at + static_cast<uint32_t>(i) * stride;
      rt_->memory.write32(a, vertices[i].color);
      rt_->memory.write16(a + 4, static_cast<uint16_t>(vertices[i].x));
      rt_->memory.write16(a + 6, static_cast<uint16_t>(vertices[i].y));
      rt_->memory.write16(a + 8, static_cast<uint16_t>(vertices[i].z));
    }
  }
  // Builds the PRIM argument with the type from bit 16 up and the count below it, so a count must
  // stay under 0x10000 or it would change the type. The 1 stands for a draw made of one PRIM word,
  // and the last 0 for the address of that PRIM.
  bool draw(uint32_t type, uint32_t count, bool trace = true, uint32_t vertex_address = kVertices,
            uint32_t index_address = kIndices) {
    // Starting from fresh statistics makes each counter belong to one draw, so the tests can
    // compare exact values after several calls.
    stats_ = GeDrawStats{};
    error_.clear();
    return draw_primitive(*rt_, registers_, matrices_, vertex_address, index_address, (type << 16) | count,
                          stats_, error_, 1, 0, 0, 0, trace, 0);
  }
  // Assumes 4-byte pixels and rows of 512. Pixel (1, 1) is 513 pixels in, at 0x04000804. Nothing
  // checks the range of x and y.
  uint32_t pixel(int x, int y) { return rt_->memory.read32(kFrame + 4 * (y * 512 + x)); }
  // Returns a copy, so a result can be kept while the frame memory is cleared and drawn again. It
  // covers all 512 columns, also the 32 to the right of the scissor, so stray writes there show up
  // in a comparison.
  std::vector<uint8_t> frame() {
    const uint8_t* p = rt_->memory.host_pointer_read(kFrame, 512 * 272 * 4);
    return std::vector<uint8_t>(p, p + 512 * 272 * 4);
  }

  std::unique_ptr<Runtime> rt_;
  // Value-initialised, so a register that neither the constructor nor the test sets reads as 0.
  GeRegisters registers_{};
  GeMatrixState matrices_;
  GeDrawStats stats_;
  std::string error_;
};

// An empty draw succeeds and still counts as a traced draw, but moves neither address.
TEST_F(DrawTest, CountZeroLeavesTheAddresses) {
  ASSERT_TRUE(draw(3, 0));
  EXPECT_EQ(kVertices, stats_.next_vertex_address);
  EXPECT_EQ(kIndices, stats_.next_index_address);
  EXPECT_EQ(1u, stats_.traced_draws);
}

// A skipped draw is a success, not an error: it has to consume its vertices, or the next PRIM of
// the list would read from the wrong place.
TEST_F(DrawTest, SkippedTypesAdvanceTheAddresses) {
  struct Case {
    uint32_t vtype;
    uint32_t type;
  };
  // Type 7 in through mode, and sprites outside through mode (float positions).
  const Case cases[] = {{kThroughColour, 7}, {3u << 7, 6}, {(3u << 7) | (1u << 18), 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vtype << " type " << c.type);
    registers_[0x12] = c.vtype;
    GeVertexFormat format;
    std::string ignored;
    // The expected stride comes from the decoder because the cases have different formats, the
    // third with two morph targets.
    ASSERT_TRUE(decode_vertex_type(c.vtype, &format, &ignored));
    ASSERT_TRUE(draw(c.type, 4)) << error_;
    EXPECT_EQ(kVertices + 4 * format.stride, stats_.next_vertex_address);
    // Stays at 1 for each case because draw() clears the statistics first.
    EXPECT_EQ(1u, stats_.unsupported);
    EXPECT_EQ("", error_);
  }
  EXPECT_EQ(0u, pixel(0, 0));
}

TEST_F(DrawTest, StreamsOutsideMemoryFailTheDraw) {
  // Indices whose bytes run off RAM fail even though every vertex is mapped.
  registers_[0x12] = kThroughColour | (2u << 11);
  // Four 16-bit indices need 8 bytes. From 0x09FFFFFA they would end at 0x0A000002, two bytes past
  // RAM.
  EXPECT_FALSE(draw(6, 4, true, kVertices, 0x09FFFFFA));
  EXPECT_EQ("GE index stream lies outside guest memory", error_);
  // After the failure the index address is still the start of the stream, not a point part way
  // through it.
  EXPECT_EQ(0x09FFFFFAu, stats_.next_index_address);
  // A vertex stream whose second vertex runs off RAM.
  registers_[0x12] = kThroughColour;
  // The first vertex fits. The second starts 12 bytes on, at 0x09FFFFFC, where 4 bytes of RAM are
  // left. The message names the address of that vertex, not the start of the stream.
  EXPECT_FALSE(draw(6, 2, true, 0x09FFFFF0));
  EXPECT_EQ("GE vertex lies outside guest memory at 0x09FFFFFC", error_);
  // A vertex type of 0 has no position bits, so the draw fails on the format itself; its stream
  // address is a valid one.
  registers_[0x12] = 0;
  EXPECT_FALSE(draw(3, 3));
  EXPECT_EQ("GE vertex type has no valid position format", error_);
}

TEST_F(DrawTest, AddressesAdvanceByTheStrideOfMorphedVertices) {
  // Two morph targets: a draw of 3 vertices consumes 3 x 2 x 12 bytes, and a
  // following draw reads its vertices from there.
  registers_[0x12] = kThroughColour | (1u << 18);
  // Weights are kept as raw float bits; 0x3F800000 is 1.0f.
  matrices_.morph_weights[0] = 0x3F800000;  // target 0 weighs 1, target 1 nothing
  // Records come in pairs, target 0 then target 1, so these eight make four vertices: a red sprite
  // from (0, 0) to (4, 4) and a green one from (10, 10) to (14, 14). The zero records would pull
  // the corners to the origin if the weights were mixed up.
  put_vertices({{0xFF0000FF, 0, 0, 0}, {0, 0, 0, 0}, {0xFF0000FF, 4, 4, 0}, {0, 0, 0, 0},
                {0xFF00FF00, 10, 10, 0}, {0, 0, 0, 0}, {0xFF00FF00, 14, 14, 0}, {0, 0, 0, 0}});
  ASSERT_TRUE(draw(6, 2)) << error_;
  // One morphed vertex is 2 x 12 = 24 bytes, so two of them move the address by 48.
  EXPECT_EQ(kVertices + 2 * 24, stats_.next_vertex_address);
  // Starts at the address the first draw reported. A wrong advance would pick up the wrong
  // records, and the green pixel below would be missing.
  ASSERT_TRUE(draw(6, 2, true, stats_.next_vertex_address)) << error_;
  // Outside clear mode (and without a stencil test) alpha stays as it was.
  EXPECT_EQ(0x000000FFu, pixel(1, 1));
  EXPECT_EQ(0x0000FF00u, pixel(11, 11));
  // With an index stream only the index address moves.
  registers_[0x12] = kThroughColour | (1u << 11);
  // Two 8-bit indices take 2 bytes, which is the whole advance of the index address.
  ASSERT_TRUE(draw(6, 2)) << error_;
  EXPECT_EQ(kVertices, stats_.next_vertex_address);
  EXPECT_EQ(kIndices + 2, stats_.next_index_address);
}

// Checks how many primitives each type makes from a count that may not divide evenly. Leftover
// vertices form no primitive: 7 vertices make 2 triangles, and 5 make 2 lines or 2 sprites. Strips
// and fans lose the first vertices instead, so 5 give 4 strip lines or 3 triangles.
TEST_F(DrawTest, PrimitiveAssemblyCounts) {
  put_vertices({{0xFFFFFFFF, 10, 10, 0}, {0xFFFFFFFF, 50, 10, 0}, {0xFFFFFFFF, 10, 50, 0},
                {0xFFFFFFFF, 60, 60, 0}, {0xFFFFFFFF, 90, 20, 0}, {0xFFFFFFFF, 100, 80, 0},
                {0xFFFFFFFF, 120, 30, 0}});
  struct Case {
    uint32_t type;
    uint32_t count;
    // A pointer to member lets one loop read a different counter for each primitive type.
    uint64_t GeDrawStats::*counter;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 5, &GeDrawStats::points, 5},    {1, 5, &GeDrawStats::lines, 2},
      {2, 5, &GeDrawStats::lines, 4},     {3, 7, &GeDrawStats::triangles, 2},
      {4, 5, &GeDrawStats::triangles, 3}, {5, 5, &GeDrawStats::triangles, 3},
      {6, 5, &GeDrawStats::rectangles, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " count " << c.count);
    ASSERT_TRUE(draw(c.type, c.count)) << error_;
    EXPECT_EQ(c.expected, stats_.*c.counter);
    // Leftover vertices are consumed too: the 7 vertices of the triangle list advance the address
    // by 84 bytes, not by the 72 of its two triangles.
    EXPECT_EQ(kVertices + 12 * c.count, stats_.next_vertex_address);
    // Untraced draws count nothing.
    ASSERT_TRUE(draw(c.type, c.count, false));
    // Holds because draw() has just reset the statistics; otherwise the count of the traced draw
    // would still be there.
    EXPECT_EQ(0u, stats_.*c.counter);
  }
}

// The second triangle is listed as (2, 1, 3) because every other strip triangle runs the opposite
// way round. Swapping two corners gives the three triangles of the list one winding. The frames
// are then compared byte for byte, colours and edges included.
TEST_F(DrawTest, AStripDrawsLikeItsTriangleList) {
  const std::vector<Vertex> strip = {{0xFF0000FF, 10, 10, 0}, {0xFF00FF00, 30, 60, 0}, {0xFFFF0000, 60, 5, 0},
                                     {0xFF00FFFF, 80, 70, 0}, {0xFFFF00FF, 120, 20, 0}};
  put_vertices(strip);
  ASSERT_TRUE(draw(4, 5)) << error_;
  const std::vector<uint8_t> from_strip = frame();
  // Without this check two blank frames would pass as equal.
  ASSERT_NE(std::vector<uint8_t>(from_strip.size()), from_strip);
  // Removes the strip's pixels, so any the list fails to draw count as a difference.
  std::memset(rt_->memory.host_pointer(kFrame, 512 * 272 * 4), 0, 512 * 272 * 4);
  // (0, 1, 2), (2, 1, 3), (2, 3, 4)
  put_vertices({strip[0], strip[1], strip[2], strip[2], strip[1], strip[3], strip[2], strip[3], strip[4]});
  ASSERT_TRUE(draw(3, 9)) << error_;
  EXPECT_EQ(from_strip, frame());
}

// Width 0 makes the raster state invalid. The draws must still report success, and the frame must
// keep the zeros it started with, although both shapes would cover pixels on a normal target.
TEST_F(DrawTest, ATargetOfWidthZeroDrawsNothing) {
  put_vertices({{0xFFFFFFFF, 0, 0, 0}, {0xFFFFFFFF, 100, 100, 0}, {0xFFFFFFFF, 0, 100, 0}});
  registers_[0x9D] = 0;
  ASSERT_TRUE(draw(6, 2)) << error_;
  ASSERT_TRUE(draw(3, 3)) << error_;
  EXPECT_EQ(std::vector<uint8_t>(512 * 272 * 4), frame());
}

// The level 0 the GPU set-up resolved stands in for the road's own only
// when the draw textures from level 0: a solid red replacement on it shows
// then, the guest's level 1 (green) under a constant level of 1, and the
// guest's level 0 (blue) when no level is handed over.
TEST_F(DrawTest, TheCpuRoadTakesAResolvedLevelZeroOnlyForLevelZero) {
  constexpr uint32_t kTexture0 = 0x08920000;
  constexpr uint32_t kTexture1 = 0x08921000;
  // Each vertex is five 16-bit values in the order u, v, x, y, z, which makes the 10-byte stride
  // asserted below.
  registers_[0x12] = 2u | (2u << 7) | (1u << 23);  // 16-bit texture coordinates and position, through
  registers_[0x1E] = 1;
  registers_[0xC3] = 3;                            // 8888
  registers_[0xC9] = 3 | (1u << 8);                // replace, texture alpha
  // A filter that uses mip maps. With 0 here the constant level would come out as 0, and the level
  // 1 case could not be reached.
  registers_[0xC6] = 4;
  registers_[0xC2] = 1u << 16;                     // levels 0 and 1
  // The address is split over two registers: this one takes the low 24 bits, and the next takes
  // the top byte in bits 16 and up. For 0x08920000 that is 0x920000 and 0x08, beside the row width
  // of 2.
  registers_[0xA0] = kTexture0 & 0xFFFFF0;
  registers_[0xA8] = ((kTexture0 >> 24) << 16) | 2;
  // Sizes are stored as powers of two, so 1 and 1 mean 2 x 2, and the 0 for level 1 means 1 x 1.
  registers_[0xB8] = (1u << 8) | 1u;               // 2 x 2
  registers_[0xA1] = kTexture1 & 0xFFFFF0;
  registers_[0xA9] = ((kTexture1 >> 24) << 16) | 1;
  registers_[0xB9] = 0;                            // 1 x 1
  // Red is the low byte of a pixel word, so 0xFFFF0000 is opaque blue.
  for (uint32_t i = 0; i < 4; ++i) rt_->memory.write32(kTexture0 + 4 * i, 0xFFFF0000u);
  rt_->memory.write32(kTexture1, 0xFF00FF00u);
  // Two corners that stretch the 2 x 2 texture over 4 x 4 pixels, so pixel (1, 1) lies well inside
  // the sprite.
  const int16_t sprite[2][5] = {{0, 0, 0, 0, 0}, {2, 2, 4, 4, 0}};
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 5; ++i) {
      rt_->memory.write16(kVertices + 10 * k + 2 * i, static_cast<uint16_t>(sprite[k][i]));
    }
  }
  GeVertexFormat format;
  ASSERT_TRUE(decode_vertex_type(registers_[0x12], &format, &error_));
  ASSERT_EQ(10u, format.stride);
  // Has the same 2 x 2 size as the guest's level 0, so the two differ in colour alone. The bytes
  // are in the order red, green, blue, alpha, and the expected pixel is 0x0000FF.
  auto red = std::make_shared<kestrin::overrides::Texture>();
  red->width = red->height = 2;
  for (int i = 0; i < 4; ++i) red->pixels.insert(red->pixels.end(), {0xFF, 0x00, 0x00, 0xFF});

  struct Case {
    const char* name;
    uint32_t c8;  // constant level: bias 0 gives level 0, bias 16 level 1
    bool handed_over;
    uint32_t expected;  // RGB
  };
  const Case cases[] = {
      {"level 0, resolved level handed over", 1, true, 0x0000FFu},
      {"level 1, resolved level handed over", 1 | (16u << 16), true, 0x00FF00u},
      {"level 0, nothing handed over", 1, false, 0xFF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registers_[0xC8] = c.c8;
    // Described again for each case, after the level register is written, and then given the red
    // replacement. Whether the draw sees it is decided by the last argument of draw_on_cpu.
    GeTextureLevel level0 = describe_texture_level(*rt_, ge_state_of(registers_, matrices_), 0);
    level0.replacement = red;
    // Removes the colour of the previous case, so a draw that writes nothing cannot pass on old
    // pixels.
    std::memset(rt_->memory.host_pointer(kFrame, 512 * 272 * 4), 0, 512 * 272 * 4);
    // Takes the count before the type, the other way round from draw(): 2 vertices of type 6.
    ASSERT_TRUE(draw_on_cpu(*rt_, registers_, matrices_, format, kVertices, kIndices, 2, 6, stats_, error_,
                            false, nullptr, false, nullptr, c.handed_over ? &level0 : nullptr))
        << error_;
    EXPECT_EQ(c.expected, pixel(1, 1) & 0xFFFFFF);  // the alpha byte holds the stencil value
  }
}

// The fields of a RasterState that come from the registers.
void expect_same_state(const RasterState& a, const RasterState& b) {
  // EXPECT rather than ASSERT lets one run report every listed field that differs. A field added
  // to RasterState needs its own line here, or the cache test will not notice when it goes stale.
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.stride, b.stride);
  EXPECT_EQ(a.address, b.address);
  EXPECT_EQ(a.bytes_per_pixel, b.bytes_per_pixel);
  EXPECT_EQ(a.scissor_x0, b.scissor_x0);
  EXPECT_EQ(a.scissor_y0, b.scissor_y0);
  EXPECT_EQ(a.scissor_x1, b.scissor_x1);
  EXPECT_EQ(a.scissor_y1, b.scissor_y1);
  EXPECT_EQ(a.write_mask, b.write_mask);
  EXPECT_EQ(a.depth_stride, b.depth_stride);
  EXPECT_EQ(a.depth_address, b.depth_address);
  EXPECT_EQ(a.depth_func, b.depth_func);
  EXPECT_EQ(a.texture_enabled, b.texture_enabled);
  EXPECT_EQ(a.clear_mode, b.clear_mode);
  EXPECT_EQ(a.clear_color, b.clear_color);
  EXPECT_EQ(a.clear_stencil, b.clear_stencil);
  EXPECT_EQ(a.clear_depth, b.clear_depth);
  EXPECT_EQ(a.depth_test_enabled, b.depth_test_enabled);
  EXPECT_EQ(a.depth_write, b.depth_write);
  EXPECT_EQ(a.blend_enabled, b.blend_enabled);
  EXPECT_EQ(a.blend_equation, b.blend_equation);
  EXPECT_EQ(a.blend_src, b.blend_src);
  EXPECT_EQ(a.blend_dst, b.blend_dst);
  EXPECT_EQ(a.blend_fix_a, b.blend_fix_a);
  EXPECT_EQ(a.blend_fix_b, b.blend_fix_b);
  EXPECT_EQ(a.stencil_test, b.stencil_test);
  EXPECT_EQ(a.stencil_func, b.stencil_func);
  EXPECT_EQ(a.stencil_ref, b.stencil_ref);
  EXPECT_EQ(a.stencil_mask, b.stencil_mask);
  EXPECT_EQ(a.stencil_fail_op, b.stencil_fail_op);
  EXPECT_EQ(a.stencil_zfail_op, b.stencil_zfail_op);
  EXPECT_EQ(a.stencil_zpass_op, b.stencil_zpass_op);
  EXPECT_EQ(a.alpha_test, b.alpha_test);
  EXPECT_EQ(a.alpha_func, b.alpha_func);
  EXPECT_EQ(a.alpha_ref, b.alpha_ref);
  EXPECT_EQ(a.alpha_mask, b.alpha_mask);
  EXPECT_EQ(a.texture_function, b.texture_function);
  EXPECT_EQ(a.texture_env_color, b.texture_env_color);
  EXPECT_EQ(a.texture_alpha, b.texture_alpha);
  EXPECT_EQ(a.color_doubling, b.color_doubling);
  EXPECT_EQ(a.fog_enabled, b.fog_enabled);
  EXPECT_EQ(a.fog_color, b.fog_color);
}

TEST_F(DrawTest, RasterStateCacheEqualsAFreshBuildAfterEveryKeyChange) {
  // Each register here is changed in turn and keeps its new value, so later steps run on a mix of
  // earlier ones. 0x9D comes first, which gives the target a non-zero width for the rest.
  const uint8_t keys[] = {0x9D, 0xD2, 0x9C, 0xD4, 0xD5, 0xD3, 0x1E, 0xE8, 0xE9, 0x9F, 0x9E, 0x23, 0xDE, 0xE7,
                          0xDF, 0x21, 0xE0, 0xE1, 0xDB, 0x22, 0xC9, 0xCA, 0x24, 0xDC, 0xDD, 0x12, 0x1F, 0xCF};
  RasterState cached;
  // Fills the cache from the starting registers, so the first change in the loop already tests an
  // update and not a first build.
  cached_raster_state(&cached, registers_);
  uint32_t value = 0x00A5C3E7;
  for (uint8_t key : keys) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned{key});
    // A linear congruential step. Unsigned arithmetic wraps, so the sequence is the same on each
    // run and a failure can be repeated.
    value = value * 1103515245u + 12345u;
    // Keeps the low 24 bits. The extra 0x1F0 for 0x9D rules out a width of 0, which would give the
    // invalid default state and hide the effect of the later keys.
    registers_[key] = (key == 0x9D ? 0x1F0 : 0) | (value & 0xFFFFFF);
    cached_raster_state(&cached, registers_);
    // The fresh build is the reference. A register the cache did not watch would leave an old
    // value in one of the compared fields.
    expect_same_state(build_raster_state(registers_), cached);
  }
  // A width of 0 gives the invalid default; the cache follows it there too.
  registers_[0x9D] = 0;
  cached_raster_state(&cached, registers_);
  EXPECT_FALSE(cached.valid);
  expect_same_state(RasterState{}, cached);
}

TEST_F(DrawTest, StencilReportLine) {
  RasterState state = build_raster_state(registers_);
  std::ostringstream out;
  // With the stencil test off the report returns false and writes nothing. The exact text compared
  // at the end would show any early output in the same stream.
  EXPECT_FALSE(stencil_report(state, out));
  registers_[0x24] = 1;
  // Packed from the low byte up: function 5, reference 0x80 = 128, mask 0x0F = 15.
  registers_[0xDC] = (0x0F << 16) | (0x80 << 8) | 5;
  // The three operations are read from the low byte up as well, so the report prints them as
  // 1,2,3.
  registers_[0xDD] = (3 << 16) | (2 << 8) | 1;
  // A RasterState is a snapshot, so the register writes above have no effect on the report until
  // it is built again.
  state = build_raster_state(registers_);
  EXPECT_TRUE(stencil_report(state, out));
  EXPECT_EQ("[stencil] fmt=3 fn=5 ref=128 mask=15 ops=1,2,3\n", out.str());
}

TEST(DrawCommand, VtypeCensusLineEveryTwoHundredThousandDraws) {
  VtypeCensus census;
  std::ostringstream out;
  // The loop index runs from 0 to 199998, so 100000 draws are lit and 99999 are not. With 3
  // vertices each that is 300000 and 299997 in the report.
  for (int i = 0; i < 199999; ++i) census.record(0x11C, 3, i % 2 == 0, 3, out);
  EXPECT_EQ("", out.str());
  // The 200000th draw triggers the line and is counted in it. Entries are not sorted by count: the
  // unlit one comes first with fewer draws. Vertex types print in hex.
  census.record(0x800102, 6, false, 2, out);
  EXPECT_EQ("[vtype-census] total_draws=200000 vtype=11c/prim3:d99999:v299997 vtype=11c/prim3/lit:d100000:v300000"
            " vtype=800102/prim6:d1:v2\n",
            out.str());
}

TEST(DrawCommand, RegisterAccessors) {
  GeRegisters r{};
  // Register words keep their command number in the top byte, so the accessors have to mask it
  // off. The low 24 bits come from here and the top address byte from bits 16 and up of 0xAB,
  // giving 0x0A123450; the 0x40 there is not part of the address.
  r[0xA3] = 0xA3123450;
  r[0xAB] = 0xAB0A0040;
  EXPECT_EQ(0x0A123450u, texture_level_address(r, 3));
  EXPECT_EQ(texture_level_address(r, 7), texture_level_address(r, 9));
  // The low four bits are dropped, so 0xABCDEF becomes 0xABCDE0 before the top byte 0x09 is joined
  // on.
  r[0xB0] = 0xB0ABCDEF;
  r[0xB1] = 0xB1090000;
  EXPECT_EQ(0x09ABCDE0u, clut_address(r));
  struct Case {
    // Bits 16 to 23 of c8 are a signed bias in sixteenths: 24 is 1.5, 0x70 is 7 and 0xF0 is -1.
    // The low bits select the level mode, with 1 for constant, and c2 holds the maximum level from
    // bit 16 up.
    uint32_t c6, c8, c2;
    uint32_t level;
  };
  const Case cases[] = {
      {0, (24u << 16) | 1, 3u << 16, 0},           // not a mip-mapped filter
      {4, (24u << 16) | 1, 0, 0},                  // maximum level 0
      {4, (24u << 16) | 0, 3u << 16, 0},           // level mode not constant
      {4, (24u << 16) | 1, 3u << 16, 2},           // 1.5 + 0.5
      {6, (24u << 16) | 1, 3u << 16, 1},           // 1.5 without rounding
      {4, (0xF0u << 16) | 1, 3u << 16, 0},         // -1 + 0.5, clamped at 0
      {4, (0x70u << 16) | 1, 3u << 16, 3},         // 7 clamped at the maximum
  };
  for (const Case& c : cases) {
    r[0xC6] = c.c6;
    r[0xC8] = c.c8;
    r[0xC2] = c.c2;
    EXPECT_EQ(c.level, constant_texture_level(r)) << std::hex << c.c6 << " " << c.c8;
  }
}

TEST(DrawCommand, OwnershipOfTheTarget) {
  GeRegisters r{};
  // The target address is 0x88000 once the command byte is masked off. The last two numbers of
  // each case are compared with it.
  r[0x9C] = 0x9C088000;
  EXPECT_FALSE(ge_gpu_owns_target(r));  // no native GPU path in this process
  struct Case {
    // With a GPU path, the second flag alone is enough to own the target. Otherwise one of the two
    // addresses has to match, and the second address counts only when the fifth flag is set.
    GpuOwnershipInputs in;
    bool owns;
  };
  const Case cases[] = {
      {{false, true, true, true, true, 0x88000, 0x88000}, false},  // never without a GPU path
      {{true, true, false, false, false, 0, 0}, true},
      {{true, false, true, true, false, 0x88000, 0}, true},
      {{true, false, false, true, false, 0x88000, 0}, false},
      {{true, false, true, true, true, 0, 0x88000}, true},
      {{true, false, true, true, true, 0, 0x44000}, false},
      {{true, false, true, true, false, 0, 0x88000}, false},  // not presenting directly
  };
  for (const Case& c : cases) EXPECT_EQ(c.owns, ge_gpu_owns_target_from(c.in, r));
  EXPECT_EQ(std::nullopt, skip_software_raster_switch(std::nullopt));
  EXPECT_EQ(std::nullopt, skip_software_raster_switch(""));
  // The result is an optional bool, and an empty optional does not equal false. This line
  // therefore asks for a switch that is set and off, unlike the two lines above, where it is not
  // set at all.
  EXPECT_EQ(false, skip_software_raster_switch("0x1"));
  EXPECT_EQ(true, skip_software_raster_switch("yes"));
  // This switch has a different default: unset means on, while an empty string means off.
  EXPECT_TRUE(skip_raster_switch(std::nullopt));
  EXPECT_FALSE(skip_raster_switch(""));
  EXPECT_FALSE(skip_raster_switch("0"));
  EXPECT_TRUE(skip_raster_switch("1"));
}

// Through the interpreter: consecutive triangle PRIMs merge into one draw,
// which draws what the separate PRIMs draw.
class DrawListTest : public ge_test::GeTest {};

TEST_F(DrawListTest, AMergedPrimDrawsLikeSeparatePrims) {
  // Gets one entry for each call of the draw hook, holding the number of PRIM words merged into
  // that draw.
  std::vector<uint32_t> prim_words;
  // Runs the same three triangles and returns the frame. With `separate` a NOP follows each PRIM,
  // which breaks the run of consecutive PRIMs and stops the merge.
  auto drawn_frame = [&](bool separate) {
    std::memset(runtime().memory.host_pointer(kFrame, 512 * 272 * 4), 0, 512 * 272 * 4);
    ge_test::reset_ge();
    reset_ge_state();
    // Passes its arguments on to draw_primitive unchanged, so recording the word count does not
    // alter what is drawn.
    ge_draw_hooks().draw = [&prim_words](Runtime& rt, const GeRegisters& registers, const GeMatrixState& m,
                                         uint32_t v, uint32_t i, uint32_t argument, GeDrawStats& stats,
                                         std::string& error, uint32_t words, uint64_t g1, uint64_t g2,
                                         uint64_t g3, bool trace, uint32_t pc) {
      prim_words.push_back(words);
      return draw_primitive(rt, registers, m, v, i, argument, stats, error, words, g1, g2, g3, trace, pc);
    };
    const uint32_t vertices = 0x08900000;
    const int16_t xy[9][2] = {{10, 10}, {60, 10}, {10, 60}, {70, 20}, {120, 30}, {80, 90},
                              {30, 100}, {90, 120}, {5, 130}};
    for (uint32_t k = 0; k < 9; ++k) {
      // Gives each vertex its own colour, so triangles built from the wrong vertices would look
      // different. The largest product, 8 x 0x1C2A38 = 0xE151C0, stays within 24 bits and leaves
      // alpha at 0xFF.
      runtime().memory.write32(vertices + 12 * k, 0xFF000000u | (k * 0x1C2A38u));
      runtime().memory.write16(vertices + 12 * k + 4, static_cast<uint16_t>(xy[k][0]));
      runtime().memory.write16(vertices + 12 * k + 6, static_cast<uint16_t>(xy[k][1]));
      runtime().memory.write16(vertices + 12 * k + 8, 0);
    }
    at(kList);
    ge_frame_buffer(b(), kFrame, 512, 3);
    ge_vtype(b(), kThroughColour);
    ge_vaddr(b(), vertices);
    for (int k = 0; k < 3; ++k) {
      // The vertex address is set once, before the loop. Each PRIM goes on where the last one
      // stopped, 36 bytes further, so the separate run depends on the address advance.
      ge_prim(b(), GE_PRIM_TRIANGLES, 3);
      if (separate) ge_nop(b());
    }
    ge_finish(b(), 0);
    tervalo::GeList made = list();
    // EXPECT is used because ASSERT returns without a value, which does not compile in a lambda
    // that returns a frame.
    EXPECT_TRUE(run(made)) << runtime().stop_reason();
    const uint8_t* p = runtime().memory.host_pointer_read(kFrame, 512 * 272 * 4);
    return std::vector<uint8_t>(p, p + 512 * 272 * 4);
  };
  const std::vector<uint8_t> merged = drawn_frame(false);
  EXPECT_EQ(std::vector<uint32_t>{3}, prim_words);
  // Cleared between the runs, or the 3 of the merged run would stay in front of the three ones.
  prim_words.clear();
  EXPECT_EQ(merged, drawn_frame(true));
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 1}), prim_words);
  EXPECT_NE(std::vector<uint8_t>(merged.size()), merged);
}

// The command pose the test link hands out, and the static-model lookups
// it has seen.
struct PoseLink {
  // Empty means that the command has no pose, which is not the same as a pose whose batch pointer
  // is null.
  std::optional<kestrin::overrides::CommandPose> pose;
  uint32_t prim_address = 0;
  int model_lookups = 0;
};
// The link callbacks capture nothing and reach the test's data through this one static object. It
// outlives a single test, so the fixture resets it.
PoseLink& pose_link() {
  static PoseLink link;
  return link;
}

class DrawPoseTest : public DrawTest {
 protected:
  DrawPoseTest() {
    pose_link() = {};
    auto& links = kestrin::overrides::override_links();
    // Drops all links first, so the two set below are the ones these tests run with.
    links = {};
    links.consume_command_pose = [](Runtime&, uint32_t prim, uint32_t, uint32_t, uint32_t) {
      pose_link().prim_address = prim;
      // Returns a copy and leaves the stored pose in place, so later draws get the same pose until
      // the test changes it.
      return pose_link().pose;
    };
    links.find_model_override = [](Runtime&, uint32_t, uint32_t, uint32_t) {
      ++pose_link().model_lookups;
      // A null model means no replacement was found, so the draw goes on with the guest geometry
      // and only the lookup is counted.
      return std::shared_ptr<const kestrin::overrides::Model>();
    };
  }
  // The links are global to the process; clearing them keeps these callbacks out of later tests.
  ~DrawPoseTest() override { kestrin::overrides::override_links() = {}; }

  // A pose whose batch is in `state`.
  std::shared_ptr<std::atomic<int32_t>> give_pose(int32_t state) {
    // The tests use three states: 0 is free, 1 is claimed by a draw and 2 means the replacement
    // was drawn. The state is shared with the pose, so the caller can watch a draw change it.
    auto batch = std::make_shared<std::atomic<int32_t>>(state);
    pose_link().pose = kestrin::overrides::CommandPose{nullptr, batch};
    return batch;
  }
  // Like draw(), but passes the address of the PRIM, which the pose link receives. It does not
  // clear error_.
  bool draw_at(uint32_t prim_address, uint32_t type, uint32_t count) {
    stats_ = GeDrawStats{};
    return draw_primitive(*rt_, registers_, matrices_, kVertices, kIndices, (type << 16) | count, stats_,
                          error_, 1, 0, 0, 0, true, prim_address);
  }
};

TEST_F(DrawPoseTest, ADrawClaimsAFreePoseAndLeavesAClaimedOne) {
  put_vertices({{0xFF0000FF, 10, 10, 0}, {0xFF0000FF, 60, 10, 0}, {0xFF0000FF, 10, 60, 0}});
  const auto free_batch = give_pose(0);
  ASSERT_TRUE(draw_at(0x08812340, 3, 3)) << error_;
  EXPECT_EQ(0x08812340u, pose_link().prim_address);
  // The draw moves the batch from 0 to 1, which is how it claims the pose.
  EXPECT_EQ(1, free_batch->load());
  // Claimed by another draw: the guest triangle is drawn all the same.
  const std::vector<uint8_t> first = frame();
  std::memset(rt_->memory.host_pointer(kFrame, 512 * 272 * 4), 0, 512 * 272 * 4);
  const auto taken = give_pose(1);
  ASSERT_TRUE(draw_at(0x08812340, 3, 3)) << error_;
  EXPECT_EQ(1, taken->load());
  EXPECT_EQ(first, frame());
  // The point (20, 20) lies inside the triangle, so the equal frames above are not both blank.
  EXPECT_NE(0u, pixel(20, 20));
}

// State 2 turns the draw into a skip: it succeeds, advances the address by 36 bytes, leaves the
// state alone and writes no pixel.
TEST_F(DrawPoseTest, ABatchWhoseReplacementWasDrawnSkipsTheDraw) {
  put_vertices({{0xFF0000FF, 10, 10, 0}, {0xFF0000FF, 60, 10, 0}, {0xFF0000FF, 10, 60, 0}});
  const auto batch = give_pose(2);
  ASSERT_TRUE(draw_at(0, 3, 3));
  EXPECT_EQ(kVertices + 3 * 12, stats_.next_vertex_address);
  EXPECT_EQ(2, batch->load());
  EXPECT_EQ(std::vector<uint8_t>(512 * 272 * 4), frame());
}

TEST_F(DrawPoseTest, OnlyADrawWithoutAPoseLooksForAStaticModel) {
  // Float positions, not through mode: the draws the model road takes.
  registers_[0x12] = 3u << 7;
  uint32_t at = kVertices;
  // Two of the three vertices coincide, so the triangle has no area. The test looks at the number
  // of lookups, not at pixels.
  for (float x : {0.0f, 0.5f, 0.0f}) {
    rt_->memory.write32(at, std::bit_cast<uint32_t>(x));
    rt_->memory.write32(at + 4, std::bit_cast<uint32_t>(x));
    rt_->memory.write32(at + 8, 0);
    at += 12;
  }
  ASSERT_TRUE(draw_at(0, 3, 3)) << error_;
  EXPECT_EQ(1, pose_link().model_lookups);
  give_pose(0);
  ASSERT_TRUE(draw_at(0, 3, 3)) << error_;
  // Even a pose without a batch counts as a pose, so this draw makes no lookup either.
  pose_link().pose = kestrin::overrides::CommandPose{};  // a pose without a batch state
  ASSERT_TRUE(draw_at(0, 3, 3)) << error_;
  EXPECT_EQ(1, pose_link().model_lookups);
  // A draw that started with a native GPU path (it has a snapshot) keeps its
  // guest geometry too.
  pose_link().pose.reset();
  GeVertexFormat format;
  ASSERT_TRUE(decode_vertex_type(registers_[0x12], &format, &error_));
  GeDrawState snapshot;
  ASSERT_TRUE(draw_on_cpu(*rt_, registers_, matrices_, format, kVertices, kIndices, 3, 3, stats_, error_,
                          false, &snapshot, false));
  EXPECT_EQ(1, pose_link().model_lookups);
  // The counterpart without pose or snapshot: the count goes up again, which shows the lookup was
  // held back and not switched off for good.
  ASSERT_TRUE(draw_at(0, 3, 3)) << error_;
  EXPECT_EQ(2, pose_link().model_lookups);
}

}  // namespace
}  // namespace tervalo
