/*
 * Checks the rules that turn GE draw state and vertices into Vulkan values by calling them
 * directly with hand-built input, so no renderer is started here. A GeDrawState yields the
 * pipeline key, blend choice, scissor and push block, while a GeNativeDraw with staged vertices
 * yields transformed vertices and a triangle index list. The tests share no state and can run in
 * any order. Expected numbers are worked out by hand, mostly for a 480 x 272 screen and depths of
 * 0 to 65535.
 */
#include "gpu/vulkan/vulkan_draw_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/gpu/vulkan_picture_fixture.h"

namespace tervalo {
namespace {

// Twenty fields of four bytes give 80, and field n starts at byte 4n. Three positions are pinned:
// clear at field 0, blend_fix_a at 11 and stencil_zpass at 19, so reordering any of these breaks
// the test.
TEST(VulkanDrawRulesTest, PipelineKeyIsTwentyLittleEndianFields) {
  GeDrawState state;
  state.clear = 1;
  state.blend_fix_a = 0x00A0B0C0;
  state.stencil_zpass = 5;
  const std::string key = vulkan_pipeline_key(state);
  ASSERT_EQ(80u, key.size());
  EXPECT_EQ(1, key[0]);
  // The explicit length keeps the final zero byte, where a string built from the literal alone
  // would stop.
  EXPECT_EQ(std::string("\xC0\xB0\xA0\x00", 4), key.substr(11 * 4, 4));
  EXPECT_EQ(5, key[19 * 4]);
  GeDrawState other = state;
  other.stencil_ref = 9;  // dynamic state, not part of the key
  // The texture function travels in the push block instead (control[1] in the PushBlock test), so
  // changing it must not ask for another pipeline.
  other.tex_function = 2;
  EXPECT_EQ(key, vulkan_pipeline_key(other));
}

// Codes 0 and 1 refer to the colour of the opposite side, so the same code gives a DST factor for
// the source and a SRC factor for the destination. Code 10 takes the fixed colour: white becomes
// ONE, black ZERO, and other values use the blend constant. nullopt marks a code with no matching
// factor.
TEST(VulkanDrawRulesTest, BlendFactors) {
  struct Case {
    uint32_t code;
    bool source;
    uint32_t fixed;
    std::optional<VkBlendFactor> want;
  };
  const Case cases[] = {
      {0, true, 0, VK_BLEND_FACTOR_DST_COLOR},
      {0, false, 0, VK_BLEND_FACTOR_SRC_COLOR},
      {1, true, 0, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
      {1, false, 0, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
      {2, true, 0, VK_BLEND_FACTOR_SRC_ALPHA},
      {3, false, 0, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {4, true, 0, VK_BLEND_FACTOR_DST_ALPHA},
      {5, false, 0, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
      {10, true, 0xFFFFFF, VK_BLEND_FACTOR_ONE},
      {10, true, 0xFF000000, VK_BLEND_FACTOR_ZERO},  // only the low 24 bits count
      {10, false, 0x808080, VK_BLEND_FACTOR_CONSTANT_COLOR},
      {6, true, 0, std::nullopt},
      {9, false, 0, std::nullopt},
      {11, true, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.want, vk_blend_factor(c.code, c.source, c.fixed));
  }
}

TEST(VulkanDrawRulesTest, UnsupportedBlendModes) {
  GeDrawState state;
  state.blend = 1;
  state.blend_src = 2;
  state.blend_dst = 3;
  EXPECT_TRUE(vulkan_blend_supported(state));
  state.blend_equation = 5;
  EXPECT_FALSE(vulkan_blend_supported(state));
  EXPECT_EQ("[vulkan] blend equation 5 with factors 2/3 is not supported; drawing unblended",
            vulkan_unsupported_blend_line(state));
  state.clear = 1;  // clears never blend
  EXPECT_TRUE(vulkan_blend_supported(state));
  // Clear and equation go back to valid values so that destination factor 7 is the one remaining
  // reason for refusal. Switching blending off then makes even that factor irrelevant.
  state.clear = 0;
  state.blend_equation = 0;
  state.blend_dst = 7;
  EXPECT_FALSE(vulkan_blend_supported(state));
  state.blend = 0;
  EXPECT_TRUE(vulkan_blend_supported(state));
}

// The register corners are inclusive, so the far edge is (x2 + 1) scaled. At 1920 wide the scale
// is 4: corners 10 and 10 give a start of 40 and an end of 44, a size of 4. Corners past the
// target are clamped to its edge, leaving an empty rectangle.
TEST(VulkanDrawRulesTest, ScissorAtRenderSize) {
  struct Case {
    uint32_t x1, y1, x2, y2, width, height;
    VulkanRect want;
  };
  const Case cases[] = {
      {0, 0, 479, 271, 1920, 1088, {0, 0, 1920, 1088}},
      {10, 10, 10, 10, 1920, 1088, {40, 40, 4, 4}},
      {0, 0, 479, 271, 480, 272, {0, 0, 480, 272}},
      {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1920, 1088, {1920, 1088, 0, 0}},
      {300, 200, 100, 100, 480, 272, {300, 200, 0, 0}},  // inverted: empty
  };
  for (const Case& c : cases) {
    GeDrawState state;
    state.scissor_x1 = c.x1;
    state.scissor_y1 = c.y1;
    state.scissor_x2 = c.x2;
    state.scissor_y2 = c.y2;
    EXPECT_EQ(c.want, vulkan_scissor(state, c.width, c.height)) << c.x1 << "," << c.y1;
  }
}

TEST(VulkanDrawRulesTest, PushBlock) {
  GeDrawState state;
  state.tex_width = 256;
  state.tex_height = 0;
  state.alpha_test = 1;
  state.alpha_func = 6;
  state.alpha_ref = 0x40;
  state.alpha_mask = 0xF0;
  state.tex_function = 1;
  state.tex_alpha = 1;
  state.color_doubling = 1;
  state.fog_color = 0x123456;
  state.fb_format = 2;
  state.env_color = 0x0000FF;
  state.textured = 1;
  state.fog = 1;
  VulkanPush p = vulkan_push_block(state, {false, false, true});
  // The rows map screen pixels to Vulkan's -1..1 range: y = 272 gives 272 / 136 - 1 = 1. Depth is
  // divided by 65535 to land in 0..1.
  EXPECT_FLOAT_EQ(1 / 240.0f, p.rows[0][0]);
  EXPECT_FLOAT_EQ(-1, p.rows[1][3]);
  EXPECT_FLOAT_EQ(1 / 65535.0f, p.rows[2][2]);
  EXPECT_FLOAT_EQ(1 / 256.0f, p.uv[0]);
  EXPECT_FLOAT_EQ(1, p.uv[1]);  // a height of 0 counts as 1
  // The alpha test is packed from the low byte up as enable 01, function 06, reference 40 and mask
  // F0.
  EXPECT_EQ((std::vector<uint32_t>{0xF0400601, 0x10101, 0x123456, 2}),
            std::vector<uint32_t>(p.control, p.control + 4));
  EXPECT_FLOAT_EQ(1, p.fog[0]);
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 1}), std::vector<uint32_t>(p.flags, p.flags + 4));
  // With the second option on, coordinates are divided by the 480 x 272 screen and the texture
  // size in the state is ignored.
  p = vulkan_push_block(state, {false, true, false});
  EXPECT_FLOAT_EQ(1 / 480.0f, p.uv[0]);
  EXPECT_FLOAT_EQ(1 / 272.0f, p.uv[1]);
  state.clear = 1;
  p = vulkan_push_block(state, {true, true, false});
  EXPECT_FLOAT_EQ(1, p.rows[0][0]);
  EXPECT_FLOAT_EQ(0, p.rows[0][3]);
  EXPECT_FLOAT_EQ(1, p.uv[0]);
  EXPECT_EQ(0u, p.control[0]);  // no alpha test in clear mode
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), std::vector<uint32_t>(p.flags, p.flags + 4));
}

// The constant is taken from blend_fix_a when the source factor is 10, otherwise from blend_fix_b.
// Red is the lowest byte, so 0x804020FF unpacks to 255, 32, 64 and 128 before the division by 255.
TEST(VulkanDrawRulesTest, BlendConstantsComeFromTheFixedColourInUse) {
  GeDrawState state;
  state.blend_fix_a = 0x804020FF;
  state.blend_fix_b = 0x00000080;
  state.blend_src = 10;
  EXPECT_EQ((std::array<float, 4>{1, 32 / 255.0f, 64 / 255.0f, 128 / 255.0f}),
            vulkan_blend_constants(state));
  state.blend_src = 2;
  EXPECT_EQ((std::array<float, 4>{128 / 255.0f, 0, 0, 0}), vulkan_blend_constants(state));
}

TEST(VulkanDrawRulesTest, NativeVertexTransform) {
  GeNativeDraw d = vulkan_test::pixel_native_draw();
  d.viewport_center[0] = 2048;
  d.viewport_center[1] = 2048;
  d.viewport_center[2] = 100;
  // The offset is subtracted after the centre is added, so x = 0 ends up at 2048 - 1808 = 240,
  // half of the 480 pixel width.
  d.screen_offset[0] = 2048 - 240;
  d.screen_offset[1] = 2048 - 136;
  // Makes the view depth equal to the vertex's z, which the fog formula then uses: (depth +
  // fog_end) * fog_scale.
  d.view_depth[2] = 1;
  d.fog_end = 2;
  d.fog_scale = 0.5f;
  d.uv_scale[0] = 2;
  d.uv_offset[1] = 0.25f;
  d.color_adjust = 1;
  d.color_mul[0] = 0;
  d.color_add[0] = 0.5f;
  d.color_add[1] = 1;
  GeStagedVertex v;
  v.x = 0;
  v.y = 136;
  v.z = 1000;
  v.u = 3;
  v.v = 1;
  v.color = 0xFF000010;
  const GeStagedVertex out = vulkan_native_vertex(d, v);
  EXPECT_FLOAT_EQ(0, out.x);          // the screen centre
  EXPECT_FLOAT_EQ(1, out.y);          // (136 + 136) * 2 / 272 - 1
  EXPECT_FLOAT_EQ(1100 / 65535.0f, out.z);
  EXPECT_FLOAT_EQ(1, out.w);
  EXPECT_FLOAT_EQ((1000 + 2) * 0.5f, out.fog_factor);
  EXPECT_FLOAT_EQ(6, out.u);
  EXPECT_FLOAT_EQ(1.25f, out.v);
  EXPECT_EQ(0xFF00FF7Fu, out.color);  // red 127.5 truncated, green saturated
}

TEST(VulkanDrawRulesTest, DepthIsClampedIntoTheVisibleRangeWhenClipIsOff) {
  GeNativeDraw d = vulkan_test::pixel_native_draw();
  GeStagedVertex v;
  // 131070 / 65535 is 2 and -65535 / 65535 is -1, both outside 0..1. With clip off they are pulled
  // to the nearer end, with clip on they stay outside for the clipper.
  for (const auto& [z, clip, want] : {std::tuple{131070.0f, 0, 1.0f}, std::tuple{131070.0f, 1, 2.0f},
                                      std::tuple{-65535.0f, 0, 0.0f}, std::tuple{-65535.0f, 1, -1.0f}}) {
    d.depth_clip = clip;
    v.z = z;
    EXPECT_FLOAT_EQ(want, vulkan_native_vertex(d, v).z) << z << " clip " << clip;
  }
  v.w = -1;  // behind the eye: no clamp
  d.depth_clip = 0;
  v.z = 131070;
  EXPECT_FLOAT_EQ(2, vulkan_native_vertex(d, v).z);
}

// Runs the assembly on `count` default vertices and returns the index list. Leaving `indices`
// empty means the vertices are taken in order.
std::vector<uint32_t> assemble(uint32_t primitive, size_t count, std::vector<uint32_t> indices = {}) {
  GeNativeDraw d = vulkan_test::pixel_native_draw();
  d.primitive = primitive;
  std::vector<GeStagedVertex> vertices(count);
  std::vector<uint32_t> out;
  std::string error;
  EXPECT_TRUE(vulkan_assemble_triangles(d, vertices, indices, &out, &error)) << error;
  return out;
}

// Primitive 3 is a list, 4 a strip and 5 a fan. Every second strip triangle swaps its first two
// indices, as in 2, 1, 3, so that all triangles of the strip keep the same winding for culling.
TEST(VulkanDrawRulesTest, TriangleAssembly) {
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}), assemble(4, 5));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}), assemble(5, 5));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), assemble(3, 7));  // a partial last one dropped
  EXPECT_EQ((std::vector<uint32_t>{3, 1, 0}), assemble(3, 4, {3, 1, 0}));
  EXPECT_EQ((std::vector<uint32_t>{}), assemble(4, 2));
}

TEST(VulkanDrawRulesTest, IndexOutOfRange) {
  GeNativeDraw d = vulkan_test::pixel_native_draw();
  // With three vertices the highest valid index is 2, so index 3 is the first one that must be
  // refused.
  std::vector<GeStagedVertex> vertices(3);
  std::vector<uint32_t> out;
  std::string error;
  EXPECT_FALSE(vulkan_assemble_triangles(d, vertices, std::vector<uint32_t>{0, 1, 3}, &out, &error));
  EXPECT_EQ("Vulkan index out of range", error);
}

TEST(VulkanDrawRulesTest, CullingKeepsTheChosenWinding) {
  GeNativeDraw d = vulkan_test::pixel_native_draw();
  d.cull = 1;
  std::vector<GeStagedVertex> v(3);
  v[1].x = 1;  // a = (y2 - y0)(x1 - x0) - (x2 - x0)(y1 - y0) = 1 * 1 > 0
  v[2].y = 1;
  // Shared by all three passes: the second expects 0 entries after the first left 3, so the call
  // must replace the old contents, not append.
  std::vector<uint32_t> out;
  std::string error;
  for (const auto& [winding, w, kept] : {std::tuple{0, 1.0f, true}, std::tuple{1, 1.0f, false},
                                         std::tuple{1, -1.0f, true}}) {  // W <= 0: never culled
    d.cull_winding = winding;
    for (GeStagedVertex& p : v) p.w = w;
    ASSERT_TRUE(vulkan_assemble_triangles(d, v, {}, &out, &error));
    EXPECT_EQ(kept ? 3u : 0u, out.size()) << "winding " << winding << " w " << w;
  }
}

}  // namespace
}  // namespace tervalo
