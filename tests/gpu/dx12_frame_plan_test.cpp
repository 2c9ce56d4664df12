/*
 * Checks the functions that plan a frame without touching the graphics API: the upload arena's
 * layout, scissor scaling, the cloud and bloom triggers, the trace text and the status totals.
 * Each test builds its batches, flags or states by hand and compares plain return values, so no
 * fixture or recording double is needed. The trigger tests depend on call order, because one
 * Dx12ReplayFlags object carries what earlier batches did into the later calls.
 */
#include "gpu/dx12/dx12_frame_plan.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

Dx12Batch batch_with(bool clear, bool depth_test, bool depth_write, bool through = false) {
  Dx12Batch batch;
  batch.state.clear = clear;
  batch.state.depth_test = depth_test;
  batch.state.depth_write = depth_write;
  batch.state.through = through;
  return batch;
}

TEST(Dx12FramePlan, ArenaPutsIndicesAtTheNextMultipleOfFourAndDropsAt0x4000004) {
  // Two vertices of 48 bytes give 96, the 30 packed bytes end at 126, and five 4-byte indices
  // after offset 128 end at 148.
  const Dx12ArenaLayout layout = dx12_arena_layout(2, 30, 5);
  EXPECT_EQ(96u, layout.vertex_bytes);
  EXPECT_EQ(96u, layout.packed_offset);
  EXPECT_EQ(128u, layout.index_offset);  // 126 rounded up
  EXPECT_EQ(148u, layout.end());
  struct Case {
    uint64_t vertices, packed, indices;
    bool fits;
  };
  // A layout ending at exactly 0x4000000 fits, so the first end refused is 0x4000004. With
  // 0x3FFFFFD packed bytes the indices start at 0x4000000 and a single one crosses the limit, and
  // 0x4000001 is refused without indices because rounding alone moves the end. 0x155555 vertices
  // end at 0x3FFFFF0. 1 << 40 vertices must be computed in 64 bits, since a 32-bit size would wrap
  // to 0 and seem to fit.
  for (const Case& c : {Case{0, 0x4000000, 0, true}, Case{0, 0x4000000, 1, false},
                        Case{0, 0x4000001, 0, false}, Case{0, 0x3FFFFFC, 1, true},
                        Case{0, 0x3FFFFFD, 1, false},
                        Case{0x155555, 0, 0, true}, Case{1ull << 40, 0, 0, false}}) {
    EXPECT_EQ(c.fits, dx12_arena_fits(dx12_arena_layout(c.vertices, c.packed, c.indices)))
        << c.vertices << " " << c.packed << " " << c.indices;
  }
}

TEST(Dx12FramePlan, ScissorIsScaledByTheTargetsLogicalSize) {
  GeDrawState state;
  struct Case {
    uint32_t x1, y1, x2, y2, w, h;
    Dx12Scissor expected;
  };
  // The second corner is inclusive, so 1 is added before scaling, and fractions are dropped. In
  // the second row x runs from 64 * 1920 / 256 = 480 to 128 * 1920 / 256 = 960. In the last row
  // right is 6 * 7.5 = 45, left of 75, which sets the final flag for an empty scissor.
  const Case cases[] = {
      // A 256 x 256 target at 1920 x 1080: the whole target, then a quarter.
      {0, 0, 255, 255, 256, 256, {0, 0, 1920, 1080, false}},
      {64, 128, 127, 191, 256, 256, {480, 540, 960, 810, false}},
      {0, 0, 479, 271, 480, 272, {0, 0, 1920, 1080, false}},
      // Clamped to the render size; logical size 0 taken as 1.
      {0, 0, 1023, 1023, 256, 256, {0, 0, 1920, 1080, false}},
      {0, 0, 0, 0, 0, 0, {0, 0, 1920, 1080, false}},
      // Nothing left: outside, or inverted.
      {300, 0, 400, 100, 256, 256, {1920, 0, 1920, 426, true}},
      {10, 10, 5, 20, 256, 256, {75, 42, 45, 88, true}},
  };
  for (const Case& c : cases) {
    state.scissor_x1 = c.x1;
    state.scissor_y1 = c.y1;
    state.scissor_x2 = c.x2;
    state.scissor_y2 = c.y2;
    const Dx12Scissor got = dx12_scissor(state, 1920, 1080, c.w, c.h);
    EXPECT_EQ(c.expected, got) << c.x1 << "," << c.y1 << " " << got.left << "," << got.top
                               << "," << got.right << "," << got.bottom;
  }
}

// The trigger call also records opaque batches in the flags, so these lines can't be reordered. A
// clear neither counts as the opaque batch nor triggers, even with the right depth state.
TEST(Dx12FramePlan, CloudsTriggerOnTheFirstTransparentDepthTestedBatchAfterAnOpaqueOne) {
  Dx12ReplayFlags flags;
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(false, true, false)));  // before opaque
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(true, true, true)));    // a clear
  EXPECT_FALSE(flags.opaque_on_cloud_target);
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(false, false, true)));  // no depth test
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(false, true, true)));   // opaque
  EXPECT_TRUE(flags.opaque_on_cloud_target);
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(true, true, false)));
  EXPECT_FALSE(dx12_cloud_trigger(flags, batch_with(false, false, false)));
  EXPECT_TRUE(dx12_cloud_trigger(flags, batch_with(false, true, false)));
}

TEST(Dx12FramePlan, BloomNeedsAHardwareBatchOnTheDisplayFirst) {
  const Dx12Batch hud = batch_with(false, false, false, true);
  Dx12ReplayFlags flags;
  EXPECT_FALSE(dx12_bloom_trigger(flags, hud, true, true, true));
  // Set by hand here, as the trigger only reads it for this decision. Each refusal that follows
  // changes one condition of the accepted call, apart from the other-target case, which changes
  // two.
  flags.hardware_on_display = true;
  EXPECT_TRUE(dx12_bloom_trigger(flags, hud, true, true, true));
  EXPECT_FALSE(dx12_bloom_trigger(flags, hud, true, true, false));   // bloom off
  EXPECT_FALSE(dx12_bloom_trigger(flags, hud, false, false, true));  // another target
  EXPECT_FALSE(dx12_bloom_trigger(flags, hud, true, false, true));   // display not bound
  EXPECT_FALSE(dx12_bloom_trigger(flags, batch_with(true, false, false, true), true, true, true));
  EXPECT_FALSE(dx12_bloom_trigger(flags, batch_with(false, true, true), true, true, true));
  flags.bloom_done = true;
  EXPECT_FALSE(dx12_bloom_trigger(flags, hud, true, true, true));
}

// The whole string has to be digits: "12abc" gives 0 and not 12, and a sign or leading space,
// which strtoull would accept, also gives 0. The largest 64-bit value still parses.
TEST(Dx12FramePlan, TraceSwitchIsADecimalNumber) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"", 0}, Case{"0", 0}, Case{"120", 120},
                        Case{"abc", 0}, Case{"12abc", 0}, Case{"-3", 0}, Case{" 7", 0},
                        Case{"18446744073709551615", 18446744073709551615ull}}) {
    EXPECT_EQ(c.value, dx12_parse_trace_batches(c.text)) << (c.text ? c.text : "null");
  }
}

// Addresses are printed without their high bits, so 0x04088000 appears as 0x88000. verts is 36,
// the index count, because the batch is indexed; its 8 vertices are not shown. The batch line
// prints blend_class(), while the cloud line prints the raw blend switch.
TEST(Dx12FramePlan, TraceLinesWordForWord) {
  Dx12Batch batch = batch_with(false, true, true);
  batch.state.fb_address = 0x04088000;
  batch.state.textured = 1;
  batch.state.blend = 1;
  batch.state.blend_src = 4;  // source alpha over
  batch.state.blend_dst = 5;
  batch.hardware = true;
  batch.indexed = true;
  batch.index_count = 36;
  batch.vertex_count = 8;
  batch.native.lighting_slot = 3;
  EXPECT_EQ("[batch-trace] vblank=120 display=0x0 batches=4\n",
            dx12_batch_trace_header(120, 0, 4));
  EXPECT_EQ(
      "[batch-trace] i=2 target=0x88000 hw=1 through=0 clear=0 ztest=1 zwrite=1 blend=" +
          std::to_string(batch.blend_class()) + " tex=1 lit=3 verts=36 fb_tex=0\n",
      dx12_batch_trace_line(2, batch));
  EXPECT_EQ("CLOUD_BATCH i=2 target=0x88000 clear=0 depth_test=1 depth_write=1 blend=1 "
            "alpha_test=0 feedback=0",
            dx12_cloud_batch_line(2, batch));
  EXPECT_EQ("CLOUD_TRACE build=temporal-fading-v4 frame=7 selected=0x88000 display=0x0 "
            "batches=4\n",
            dx12_cloud_trace_line(7, 0x88000, 0, 4));
  Dx12ShadowsLine line;
  line.vblank = 600;
  line.ready = true;
  line.casters = 5;
  line.lit_batches = 2;
  line.blocks = 3;
  line.display = 0x44000;
  line.sun[0] = 0.5f;
  line.sun[1] = -1.0f;
  EXPECT_EQ("[shadows] vblank=600 ready=1 active=0 casters=5 lit_batches=2 blocks=3 "
            "display=0x44000 sun=(0.5,-1,0)\n",
            dx12_shadows_line(line));
}

TEST(Dx12FramePlan, TotalsCountDrawsAndTexturedElements) {
  Dx12Batch batch = batch_with(false, true, true);
  batch.draw_count = 3;
  batch.state.fog = 1;
  batch.state.tex_function = 6;
  batch.state.mipmapped = 1;
  batch.state.mip_linear = 1;
  batch.native.primitive = 4;
  batch.hardware = true;
  batch.vertex_count = 10;
  GeBackendStatus status;
  // With the last argument false only the untextured totals grow, by the batch's draw_count of 3.
  // The status accumulates over calls, so the later expectations include what earlier calls added.
  dx12_add_batch_totals(status, batch, false);
  EXPECT_EQ(3u, status.depth_tested_draws);
  EXPECT_EQ(3u, status.fogged_draws);
  EXPECT_EQ(0u, status.textured_vertices);
  dx12_add_batch_totals(status, batch, true);
  EXPECT_EQ(8u, status.textured_triangles);  // a strip of 10
  EXPECT_EQ(10u, status.textured_vertices);
  EXPECT_EQ(3u, status.unsupported_texture_function_draws);
  EXPECT_EQ(3u, status.mip_linear_draws);
  // Without the hardware flag the primitive is ignored and the vertices count as a list: 10 / 3 =
  // 3 triangles, added to the strip's 10 - 2 = 8.
  batch.hardware = false;  // a list of 10: 3 triangles
  dx12_add_batch_totals(status, batch, true);
  EXPECT_EQ(11u, status.textured_triangles);
}

}  // namespace
}  // namespace tervalo
