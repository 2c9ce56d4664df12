/*
 * Checks how GE draw state is translated for Direct3D 12, without creating a device. A Dx12Batch
 * is reduced to a 64-bit pipeline key, and dx12_pipeline_desc unpacks a key into Direct3D 12 enum
 * values; testing both keeps packing and unpacking in step. Other tests cover the constants built
 * for a draw, the bounds check on geometry size and the rule for merging neighbouring batches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/dx12/dx12_batch.h"

namespace tervalo {
namespace {

// Factors 2 and 3 are source alpha and its complement; 10 takes a fixed colour, a for the source
// and b for the destination.
Dx12Batch blended(uint32_t src, uint32_t dst, uint32_t a, uint32_t b, uint32_t equation = 0) {
  Dx12Batch batch;
  batch.state.blend = 1;
  batch.state.blend_src = src;
  batch.state.blend_dst = dst;
  batch.state.blend_fix_a = a;
  batch.state.blend_fix_b = b;
  batch.state.blend_equation = equation;
  return batch;
}

TEST(Dx12Batch, BlendClasses) {
  struct Case {
    const char* name;
    Dx12Batch batch;
    uint32_t blend_class;
  };
  // Both start from a blend of class 1, so only the changed flag can bring the class to 0.
  Dx12Batch off = blended(2, 3, 0, 0);
  off.state.blend = 0;
  Dx12Batch clear = blended(2, 3, 0, 0);
  clear.state.clear = 1;
  // Class 4 needs fixed colours that add up to 0xFFFFFF, as one blend constant and its inverse
  // serve both sides; two times 0x808080 misses that and gets class 0. Only the low four bits of a
  // factor count, so 0x12 reads as 2.
  const Case cases[] = {
      {"source alpha over", blended(2, 3, 0, 0), 1},
      {"fixed replace", blended(10, 10, 0xFFFFFF, 0), 2},
      {"fixed additive", blended(10, 10, 0xFFFFFF, 0xFFFFFF), 3},
      {"complementary fixed", blended(10, 10, 0x808080, 0x7F7F7F), 4},
      {"equal fixed", blended(10, 10, 0x808080, 0x808080), 0},
      {"source alpha additive", blended(2, 10, 0, 0xFFFFFF), 5},
      {"source alpha, other fixed", blended(2, 10, 0, 0xFFFFFE), 0},
      {"high bits ignored", blended(0x12, 0x13, 0, 0), 1},
      {"subtract", blended(2, 3, 0, 0, 1), 0},
      {"absolute difference", blended(2, 3, 0, 0, 5), 0},
      {"doubled alpha", blended(6, 7, 0, 0), 0},
      {"blending off", off, 0},
      {"clear", clear, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.blend_class, c.batch.blend_class());
    EXPECT_EQ(uint64_t{c.blend_class} << 5, c.batch.pipeline_key() & 0xE0);
  }
}

TEST(Dx12Batch, PixelMaskGivesColourAndStencilWriteMasks) {
  // A set mask bit protects that framebuffer bit; key bits 8 to 11 enable red, green, blue and
  // alpha writes. In the last case green is fully masked and drops out, giving 0xD00. Alpha is
  // only half masked, so it stays on, and the stencil write mask is the inverse of 0x0F.
  struct Case {
    uint32_t pixel_mask;
    uint64_t color_bits;
    uint64_t stencil_write;
  };
  const Case cases[] = {
      {0x00FFFFFF, 0x800, 0xFF},
      {0xFF000000, 0x700, 0},
      {0, 0xF00, 0xFF},
      {0xFFFFFFFF, 0, 0},
      {0x0F00FF00, 0xD00, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pixel_mask);
    Dx12Batch batch;
    batch.state.pixel_mask = c.pixel_mask;
    EXPECT_EQ(c.color_bits, batch.pipeline_key());  // stencil off: nothing above bit 11
    // The stencil write mask enters key bits 33 to 40 only while the stencil test is on.
    batch.state.stencil_test = 1;
    const uint64_t key = batch.pipeline_key();
    EXPECT_EQ(c.color_bits, key & 0xF00);
    EXPECT_EQ(c.stencil_write, (key >> 33) & 0xFF);
    EXPECT_EQ(c.stencil_write, dx12_pipeline_desc(key).stencil_write_mask);
    EXPECT_EQ(c.color_bits >> 8, dx12_pipeline_desc(key).write_mask);
  }
}

TEST(Dx12Batch, PipelineKeyFields) {
  Dx12Batch batch;
  // With all bits masked the colour and stencil write fields are 0, so the expected key holds just
  // the fields set below.
  batch.state.pixel_mask = 0xFFFFFFFF;
  batch.state.depth_test = 1;
  batch.state.depth_write = 1;
  batch.state.depth_func = 5;
  batch.state.stencil_test = 1;
  batch.state.stencil_func = 2;
  batch.state.stencil_fail = 1;
  batch.state.stencil_zfail = 4;
  batch.state.stencil_zpass = 2;
  batch.state.stencil_mask = 0xA5;
  const uint64_t key = batch.pipeline_key();
  EXPECT_EQ(1u | 2u | 5u << 2 | 1u << 12 | 2u << 13 | 1u << 16 | 4u << 19 | 2u << 22 |
                uint64_t{0xA5} << 25,
            key);
  // The top bits, which choose vertex input, culling and winding, are clear in this batch's own
  // key and are added by hand.
  const Dx12PipelineDesc desc = dx12_pipeline_desc(key | uint64_t{1} << 63 | uint64_t{1} << 62);
  EXPECT_EQ(Dx12PipelineDesc::Input::Packed0115, desc.input);
  EXPECT_EQ(3u, desc.cull);
  EXPECT_TRUE(desc.front_counter_clockwise);
  EXPECT_TRUE(desc.depth && desc.depth_write);
  EXPECT_EQ(4u, desc.depth_func);  // LEQUAL -> LESS_EQUAL
  EXPECT_TRUE(desc.stencil);
  EXPECT_EQ(0xA5, desc.stencil_read_mask);
  EXPECT_EQ(3u, desc.stencil_func);        // EQUAL
  EXPECT_EQ(2u, desc.stencil_fail);        // ZERO
  EXPECT_EQ(4u, desc.stencil_depth_fail);  // INCR_SAT
  EXPECT_EQ(3u, desc.stencil_pass);        // REPLACE
  // Without the depth test the function is ALWAYS.
  batch.state.depth_test = 0;
  EXPECT_EQ(8u, dx12_pipeline_desc(batch.pipeline_key()).depth_func);
  EXPECT_FALSE(dx12_pipeline_desc(uint64_t{1} << 61).front_counter_clockwise);
}

TEST(Dx12Batch, ComparisonAndStencilMaps) {
  // Indexed by GE value, giving Direct3D 12 enum values, which start at 1. Operations 6 and 7 fall
  // back to KEEP.
  const uint32_t comparisons[8] = {1, 8, 3, 6, 2, 4, 5, 7};
  const uint32_t operations[8] = {1, 2, 3, 6, 4, 5, 1, 1};
  for (uint32_t ge = 0; ge < 8; ++ge) {
    EXPECT_EQ(comparisons[ge], dx12_comparison(ge)) << ge;
    EXPECT_EQ(comparisons[ge], dx12_comparison(ge + 8)) << ge;
    EXPECT_EQ(operations[ge], dx12_stencil_op(ge)) << ge;
  }
}

TEST(Dx12Batch, BlendFactorsOfEachClass) {
  struct Case {
    uint32_t blend_class;
    bool enabled;
    uint32_t src, dst, src_alpha, dst_alpha;
  };
  // D3D12_BLEND values: 1 ZERO, 2 ONE, 5 SRC_ALPHA, 6 INV_SRC_ALPHA, 14 BLEND_FACTOR, 15
  // INV_BLEND_FACTOR. Class 2 leaves blending off because source × 1 + destination × 0 is just the
  // source.
  const Case cases[] = {
      {0, false, 2, 1, 2, 1}, {1, true, 5, 6, 2, 6},   {2, false, 2, 1, 2, 1},
      {3, true, 2, 2, 2, 2},  {4, true, 14, 15, 2, 1}, {5, true, 5, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend_class);
    const Dx12PipelineDesc d = dx12_pipeline_desc(uint64_t{c.blend_class} << 5);
    EXPECT_EQ(c.enabled, d.blend);
    EXPECT_EQ(c.src, d.src_blend);
    EXPECT_EQ(c.dst, d.dst_blend);
    EXPECT_EQ(c.src_alpha, d.src_alpha);
    EXPECT_EQ(c.dst_alpha, d.dst_alpha);
    EXPECT_EQ(Dx12PipelineDesc::Input::GpuVertex, d.input);
    EXPECT_EQ(1u, d.cull);
  }
}

TEST(Dx12Batch, PipelineKeyHashIsFnv1aOverTheBytes) {
  // Bytes go in from the low end. All eight differ, so a reversed order would not go unnoticed.
  uint64_t h = 0xcbf29ce484222325ull;
  const uint64_t key = 0x0102030405060708ull;
  for (int i = 0; i < 8; ++i) {
    h ^= (key >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  EXPECT_EQ(static_cast<size_t>(h), Dx12PipelineKeyHash{}(key));
}

TEST(Dx12Batch, GeometryCapacityNeverWraps) {
  struct Case {
    const char* name;
    uint64_t vertices, indices, packed, new_vertices, new_indices, new_packed;
    bool fits;
  };
  // 64 MiB, of which 16 bytes stay in reserve. The wrapping cases would look tiny in plain 64-bit
  // arithmetic: 4 × 2^62 gives 0 and 48 × 0x0555555555555556 gives 32, so a huge list would seem
  // to fit.
  const uint64_t limit = 0x4000000;
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, 0, 0, true},
      {"exactly the limit", 0, 0, 0, 0, 0, limit - 16, true},
      {"one byte past", 0, 0, 0, 0, 0, limit - 15, false},
      {"vertices at the limit", (limit - 16) / 48, 0, 0, 0, 0, 0, true},
      {"indices near 2^32", 0, 0, 0, 0, 0x100000000ull, 0, false},
      {"indices wrapping 4x", 0, 0, 0, 0, 0x4000000000000000ull, 0, false},
      {"vertices wrapping 48x", 0, 0, 0, 0x0555555555555556ull, 0, 0, false},
      {"too many vertices listed", 0x100000000ull, 0, 0, 0, 0, 0, false},
      {"packed list not whole", 0, 0, 15, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fits, dx12_geometry_fits(c.vertices, c.indices, c.packed, c.new_vertices,
                                         c.new_indices, c.new_packed));
  }
}

GeNativeDraw native_draw(const float (&matrix)[16], std::array<float, 3> scale,
                         std::array<float, 3> center, std::array<float, 2> offset) {
  GeNativeDraw draw;
  std::memcpy(draw.clip_matrix, matrix, sizeof(draw.clip_matrix));
  for (int i = 0; i < 3; ++i) {
    draw.viewport_scale[i] = scale[i];
    draw.viewport_center[i] = center[i];
  }
  draw.screen_offset[0] = offset[0];
  draw.screen_offset[1] = offset[1];
  return draw;
}

TEST(Dx12Batch, DrawTransformRowsMatchTheReferenceTable) {
  // Expected rows from tests/gpu/data/dx12_draw_transform_table.py.
  struct Case {
    uint32_t width, height;
    float matrix[16];
    std::array<float, 3> scale, center;
    std::array<float, 2> offset;
    float rows[4][4];
  };
  // Rows join matrix, viewport and target size. In the 1 by 0 case, row 0 is 2 × 3 = 6 times x
  // plus 2 × (11 - 1) - 1 = 19 times w. Height 0 counts as 1, and y is flipped: -2 × 5 = -10 and 1
  // - 2 × (13 - 2) = -21. Depth is divided by 65535.
  const Case cases[] = {
      {480, 272, {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5, 8},
       {240, -136, 32767.5f}, {2048, 2048, 32767.5f}, {1808, 1912},
       {{0.5, 2.5, 4.5, 6.5}, {1, 3, 5, 7}, {1.75, 3.75, 5.75, 7.75}, {2, 4, 6, 8}}},
      {1, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -2, 0}, {3, 5, 7}, {11, 13, 17}, {1, 2},
       {{6, 0, 19, 0}, {0, -10, -21, 0}, {0, 0, 0.000366216526f, -0.000213626307f}, {0, 0, 1, 0}}},
      {960, 544, {-1.5, 1.25, -1, 0.75, -0.5, 0.25, 0, -0.25, 0.5, -0.75, 1, -1.25, 1.5, -1.75, 2, -2.25},
       {480, -272, 100}, {2048, 2048, 65535}, {1568, 1776},
       {{-1.5, -0.5, 0.5, 1.5}, {1.25, 0.25, -0.75, -1.75},
        {0.748474098f, -0.25f, -1.2484741f, -2.2469482f}, {0.75, -0.25, -1.25, -2.25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Dx12Batch batch;
    batch.hardware = true;
    batch.native = native_draw(c.matrix, c.scale, c.center, c.offset);
    batch.native.view_depth[2] = 3.0f;
    batch.native.depth_clip = 1;
    batch.native.color_adjust = 1;
    batch.native.fog_end = 9.0f;
    const Dx12DrawTransform t = build_draw_transform(batch, c.width, c.height);
    for (int r = 0; r < 4; ++r) {
      for (int i = 0; i < 4; ++i) {
        // Relative above 1, a flat 1e-5 below it.
        EXPECT_NEAR(c.rows[r][i], t.rows[r][i], 1e-5 * std::max(1.0f, std::fabs(c.rows[r][i])))
            << "row " << r << " column " << i;
      }
    }
    EXPECT_EQ(3.0f, t.model_to_view_z[2]);
    EXPECT_EQ(9.0f, t.fog[0]);
    EXPECT_EQ((std::array<uint32_t, 4>{1, 1, 1, 0}),
              (std::array<uint32_t, 4>{t.control[0], t.control[1], t.control[2], t.control[3]}));
    EXPECT_EQ(1.0f, t.uv_scale_offset[0]);
    EXPECT_EQ(1.0f, t.color_mul[3]);
  }
}

TEST(Dx12Batch, PreTransformedDrawTransform) {
  const Dx12DrawTransform t = build_draw_transform(Dx12Batch{}, 960, 544);
  // Without the hardware flag these fields scale pixels to the two-unit clip range instead of
  // scaling texture coordinates.
  EXPECT_FLOAT_EQ(2.0f / 960, t.uv_scale_offset[0]);
  EXPECT_FLOAT_EQ(2.0f / 544, t.uv_scale_offset[1]);
  uint32_t bits = 0;
  std::memcpy(&bits, &t.uv_scale_offset[2], 4);
  // The float nearest to 1 / 65535, the depth scale; 1 / 65536 would be 0x37800000.
  EXPECT_EQ(0x37800080u, bits);
  EXPECT_EQ(2u, t.control[0]);
  EXPECT_EQ(0.0f, t.rows[0][0]);
  EXPECT_EQ(1.0f, t.color_mul[0]);
}

TEST(Dx12Batch, PixelStateHead) {
  Dx12Batch batch;
  GeDrawState& s = batch.state;
  s.alpha_test = 1;
  s.alpha_func = 0xE;  // AND 7
  s.alpha_ref = 0x40;
  s.alpha_mask = 0xFF;
  s.tex_function = 3;
  s.tex_alpha = 1;
  s.color_doubling = 1;
  s.env_color = 0xAB123456;
  s.fog = 1;
  s.fog_color = 0x11223344;
  s.fb_format = 7;
  s.palette_control = 0x30005;
  Dx12PixelState p = build_pixel_state(batch, true);
  // One byte for each field from the low end: enable, function 0xE & 7 = 6, reference, mask.
  EXPECT_EQ(0xFF400601u, p.alpha_control);
  EXPECT_EQ(0x01010103u, p.texture_control);
  EXPECT_EQ(0x123456u, p.texture_env);
  // While fog is on, 0xFF replaces the top byte of the fog colour.
  EXPECT_EQ(0xFF223344u, p.fog_control);
  EXPECT_EQ(3u, p.framebuffer_format);
  EXPECT_EQ(0u, p.palette_control);
  s.gpu_palette = 1;
  EXPECT_EQ(0x30005u, build_pixel_state(batch, false).palette_control);
  EXPECT_EQ(0x00010103u, build_pixel_state(batch, false).texture_control);
}

TEST(Dx12Batch, NanFieldsNeverMerge) {
  Dx12Batch a;
  a.hardware = true;
  a.vertex_count = 3;
  Dx12Batch b = a;
  // Starts where the three vertices of a end, so the two are neighbours and otherwise equal.
  b.vertex_start = 3;
  EXPECT_TRUE(a.can_merge(b));
  b.native.clip_matrix[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a.can_merge(b));
  // A byte comparison would call these two NaNs equal, yet the batches must stay apart.
  a.native.clip_matrix[5] = b.native.clip_matrix[5];
  EXPECT_FALSE(a.can_merge(b));  // NaN on both sides
  // Back to 0 on both sides, so that only fog_scale can cause the last refusal.
  b.native.clip_matrix[5] = 0;
  a.native.clip_matrix[5] = 0;
  b.native.fog_scale = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a.can_merge(b));
}

}  // namespace
}  // namespace tervalo
