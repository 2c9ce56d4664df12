/*
 * Drives the draw entry points on the recording double and checks what they leave in the frame's
 * lists: batches, vertices, packed bytes, indices and light blocks. A draw is either refused
 * without a trace in those lists or appended, and then it may join the batch before it. The status
 * counters separate malformed draws, which are not counted, from dropped ones, which are. Tests
 * that start the renderer more than once shut it down in between, so that lists and counters begin
 * empty again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <limits>
#include <numeric>

#include "gpu/dx12/dx12_entry_points.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

// With the 64 x 32 texture used below, u = 8 and v = 4 both normalise to 0.125, which is easy to
// tell from the raw texel values.
std::vector<GeStagedVertex> staged(size_t n) {
  std::vector<GeStagedVertex> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].x = static_cast<float>(i);
    out[i].u = 8.0f;
    out[i].v = 4.0f;
  }
  return out;
}

// Ten bytes per vertex, filled with a running count, so the bytes show where a vertex came from:
// vertex 3 starts with the value 30.
std::vector<uint8_t> packed(uint32_t n) {
  std::vector<uint8_t> out(size_t{n} * 10);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

GeDrawState draw_state() {
  GeDrawState state;
  state.fb_address = 0x04000000;
  return state;
}

// A draw textured from `address` (64 x 32).
GeDrawState textured_state(uint32_t address) {
  GeDrawState state = draw_state();
  state.textured = 1;
  state.tex_address = address;
  state.tex_width = 64;
  state.tex_height = 32;
  return state;
}

GeNativeDraw list_draw() { return GeNativeDraw{}; }

GeNativeDraw strip_draw() {
  GeNativeDraw draw;
  draw.primitive = 4;
  return draw;
}

class Dx12DrawTest : public Dx12CoreTest {
 protected:
  // The variables must be set before the start to take effect. They outlive dx12_shutdown, so a
  // test that starts again with other values has to unset them itself; the fixture clears them
  // only around a whole test. A null argument leaves its variable alone.
  void start_with(const char* indexed, const char* merge) {
    if (indexed != nullptr) setenv("TERVALO_DX12_NATIVE_INDEXED_DRAW", indexed, 1);
    if (merge != nullptr) setenv("TERVALO_DX12_BATCH_MERGE", merge, 1);
    start_native();
  }
  static const GeBackendStatus& status() { return dx12_state().status; }
};

// The renderer is never started here, so the entry points must cope with an uninitialised state.
// For a light block, index 0 means that nothing was stored.
TEST_F(Dx12DrawTest, NothingIsRecordedWhileTheNativePathIsOff) {
  dx12_submit_triangles(draw_state(), staged(3));
  EXPECT_FALSE(dx12_draw_native(draw_state(), list_draw(), staged(3), {}));
  EXPECT_FALSE(dx12_draw_packed_0115(draw_state(), list_draw(), packed(3), 3, {}));
  EXPECT_EQ(0u, dx12_upload_light_block(std::array<float, 128>{}));
  EXPECT_TRUE(state().batches.empty());
}

TEST_F(Dx12DrawTest, MalformedDrawsAreRefusedWithoutCountingADrop) {
  start_native();
  // A list needs a multiple of three vertices, so four are refused. The packed draws below fail
  // for other reasons: 30 bytes cannot hold the 4 vertices claimed, and a strip of two has no
  // triangle.
  dx12_submit_triangles(draw_state(), staged(4));
  dx12_submit_triangles(draw_state(), {});
  EXPECT_FALSE(dx12_draw_packed_0115(draw_state(), list_draw(), packed(3), 4, {}));
  EXPECT_FALSE(dx12_draw_packed_0115(draw_state(), list_draw(), {}, 0, {}));
  EXPECT_FALSE(dx12_draw_packed_0115(draw_state(), strip_draw(), packed(2), 2, {}));
  EXPECT_FALSE(dx12_draw_native(draw_state(), list_draw(), staged(4), {}));
  EXPECT_FALSE(dx12_draw_native(draw_state(), list_draw(), {}, {}));
  EXPECT_TRUE(state().batches.empty());
  EXPECT_EQ(0u, status().dropped_draws);

  // The control: a strip of three is one triangle and stores 3 x 10 = 30 bytes.
  ASSERT_TRUE(dx12_draw_packed_0115(draw_state(), strip_draw(), packed(3), 3, {}));
  EXPECT_EQ(1u, status().game_tris);
  EXPECT_EQ(30u, state().packed_bytes.size());
  EXPECT_EQ(3u, status().native_uploaded_vertices);
}

TEST_F(Dx12DrawTest, AnIndexOutOfRangeLeavesTheListsAsTheyWere) {
  // Run with indexed drawing on and off, because the indices are either stored or used to expand
  // the vertices, and both ways must check them first.
  for (const char* indexed : {"1", "0"}) {
    SCOPED_TRACE(indexed);
    start_with(indexed, nullptr);
    ASSERT_TRUE(dx12_draw_packed_0115(draw_state(), list_draw(), packed(3), 3, {}));
    const std::vector<uint8_t> before = state().packed_bytes;
    const uint32_t bad[] = {0, 1, 4};  // 4 = the vertex count
    EXPECT_FALSE(dx12_draw_packed_0115(draw_state(), list_draw(), packed(4), 4, bad));
    // The largest value would wrap to 0 if one were added before the comparison, and so pass a
    // careless range check.
    const uint32_t huge[] = {0, 1, 0xFFFFFFFF};
    EXPECT_FALSE(dx12_draw_native(draw_state(), list_draw(), staged(4), huge));
    EXPECT_EQ(before, state().packed_bytes);
    EXPECT_TRUE(state().indices.empty());
    EXPECT_TRUE(state().vertices.empty());
    EXPECT_EQ(1u, state().batches.size());
    // Unlike malformed draws, these two are counted as dropped. The second round expects 2 again,
    // so the counter has to start over with the renderer.
    EXPECT_EQ(2u, status().dropped_draws);
    dx12_shutdown();
    unsetenv("TERVALO_DX12_NATIVE_INDEXED_DRAW");
  }
}

TEST_F(Dx12DrawTest, WithoutIndexedDrawingIndicesExpandTheVertices) {
  start_native();
  const uint32_t indices[] = {0, 1, 2, 2, 1, 3};
  const std::vector<uint8_t> bytes = packed(4);
  ASSERT_TRUE(dx12_draw_packed_0115(draw_state(), list_draw(), bytes, 4, indices));
  // Six indices give 6 x 10 = 60 bytes. The last index is 3, so the copy at byte 50 must match the
  // source at byte 30.
  ASSERT_EQ(60u, state().packed_bytes.size());
  EXPECT_TRUE(state().indices.empty());
  EXPECT_EQ(0, std::memcmp(state().packed_bytes.data() + 50, bytes.data() + 30, 10));
  const Dx12Batch& batch = state().batches.back();
  EXPECT_FALSE(batch.indexed);
  EXPECT_EQ(6u, batch.vertex_count);
  EXPECT_TRUE(batch.packed && batch.hardware);
  // The two counters differ on purpose: six vertices are drawn after the expansion, but the caller
  // supplied only four.
  EXPECT_EQ(6u, status().vertices);
  EXPECT_EQ(4u, status().native_uploaded_vertices);
  EXPECT_EQ(2u, status().game_tris);
}

TEST_F(Dx12DrawTest, IndexedDrawsKeepTheirIndicesAndMergeRebased) {
  start_with("yes", nullptr);
  const uint32_t first[] = {0, 1, 2, 2, 1, 3};
  const uint32_t second[] = {3, 2, 0};
  ASSERT_TRUE(dx12_draw_native(draw_state(), list_draw(), staged(4), first));
  ASSERT_TRUE(dx12_draw_native(draw_state(), list_draw(), staged(4), second));
  ASSERT_EQ(1u, state().batches.size());
  const Dx12Batch& batch = state().batches[0];
  EXPECT_TRUE(batch.indexed);
  EXPECT_EQ(8u, batch.vertex_count);
  EXPECT_EQ(9u, batch.index_count);
  EXPECT_EQ(2u, batch.draw_count);
  // The second draw's vertices follow the four of the first, so its indices 3, 2, 0 are stored as
  // 7, 6, 4. Without that shift they would point into the first draw's vertices.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 7, 6, 4}), state().indices);
  EXPECT_EQ(2u, status().native_draws);
}

TEST_F(Dx12DrawTest, MergeRules) {
  struct Case {
    const char* name;
    std::function<void()> second_draw;  // after a first draw of the same kind
    size_t batches;
  };
  const auto pre = [](GeDrawState s) { dx12_submit_triangles(s, staged(3)); };
  const auto hardware = [](GeNativeDraw d) {
    dx12_draw_native(draw_state(), d, staged(3), {});
  };
  // The variants below each differ from the first draw in one respect. Lighting slot, target,
  // scissor and pipeline affect the result and must split the batch; tallies and draw counts are
  // only bookkeeping and must not.
  GeNativeDraw lit = list_draw();
  lit.lighting_slot = 2;
  GeNativeDraw counted = list_draw();
  counted.draw_count = 5;
  counted.tally_a = 9;
  GeDrawState other_target = draw_state();
  other_target.fb_address = 0x04088000;
  GeDrawState scissored = draw_state();
  scissored.scissor_x2 = 100;
  GeDrawState depth = draw_state();
  depth.depth_test = 1;
  const Case cases[] = {
      {"equal pre-transformed", [&] { pre(draw_state()); }, 1},
      {"other target", [&] { pre(other_target); }, 2},
      {"other scissor", [&] { pre(scissored); }, 2},
      {"other pipeline", [&] { pre(depth); }, 2},
      {"hardware after pre-transformed", [&] { hardware(list_draw()); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start for each case, so that the batch count covers just its two draws.
    start_native();
    pre(draw_state());
    c.second_draw();
    EXPECT_EQ(c.batches, state().batches.size());
    if (c.batches == 1) {
      EXPECT_EQ(2u, state().batches[0].draw_count);
    }
    dx12_shutdown();
  }
  const Case hardware_cases[] = {
      {"equal lists", [&] { hardware(list_draw()); }, 1},
      {"tallies and draw counts differ", [&] { hardware(counted); }, 1},
      {"other lighting slot", [&] { hardware(lit); }, 2},
  };
  for (const Case& c : hardware_cases) {
    SCOPED_TRACE(c.name);
    start_native();
    hardware(list_draw());
    c.second_draw();
    EXPECT_EQ(c.batches, state().batches.size());
    dx12_shutdown();
  }
  start_native();
  // Strips stay apart even when equal: joined end to end, they would form extra triangles across
  // the seam.
  ASSERT_TRUE(dx12_draw_native(draw_state(), strip_draw(), staged(3), {}));
  ASSERT_TRUE(dx12_draw_native(draw_state(), strip_draw(), staged(3), {}));
  EXPECT_EQ(2u, state().batches.size()) << "strips";
  dx12_shutdown();
  // Merging off.
  start_with(nullptr, "off");
  pre(draw_state());
  pre(draw_state());
  EXPECT_EQ(2u, state().batches.size()) << "merge off";
}

TEST_F(Dx12DrawTest, ADrawSamplingARenderTargetNeverMerges) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04088000, &error)) << error;
  const GeDrawState sampling = textured_state(0x04088000);
  dx12_submit_triangles(sampling, staged(3));
  dx12_submit_triangles(sampling, staged(3));
  // These two draws are identical and would otherwise share a batch, as the merge rules above
  // show.
  ASSERT_EQ(2u, state().batches.size());
  EXPECT_TRUE(state().batches[0].samples_target);
  // The batch keeps the address without its 0x04000000 bit, unlike the state it was drawn with.
  EXPECT_EQ(0x88000u, state().batches[0].sampled_target_address);
  // Its texture is "cached" (the target's colour): texel coordinates normalised.
  EXPECT_FLOAT_EQ(8.0f / 64, state().vertices[0].u);
  EXPECT_FLOAT_EQ(4.0f / 32, state().vertices[0].v);
  EXPECT_EQ(2u, status().cached_texture_draws);
}

TEST_F(Dx12DrawTest, TexelCoordinatesStayForMissingTextures) {
  start_native();
  const GeDrawState textured = textured_state(0x08800000);
  dx12_submit_triangles(textured, staged(3));
  // With no texture at that address the draw is still recorded, but its coordinates stay in texels
  // and it is counted as missing.
  EXPECT_EQ(8.0f, state().vertices[0].u);
  EXPECT_EQ(1u, status().missing_textures);
  std::vector<uint8_t> pixels(64 * 32 * 4);
  ASSERT_TRUE(dx12_upload_texture_levels(textured, 64, 32, 1, std::move(pixels)));
  dx12_submit_triangles(textured, staged(3));
  // Vertex 3 is the first of the second draw, recorded after the upload: 8 / 64 = 0.125.
  EXPECT_FLOAT_EQ(0.125f, state().vertices[3].u);
  EXPECT_EQ(1u, status().cached_texture_draws);
}

TEST_F(Dx12DrawTest, AClearWithAlphaWritesTheStencilFromTheFirstVertex) {
  start_native();
  GeDrawState clear = draw_state();
  clear.clear = 1;
  clear.clear_alpha = 1;
  std::vector<GeStagedVertex> vertices = staged(3);
  // The top byte of the first colour, 0x7B, must become the stencil reference. The second vertex
  // has a different alpha to show that it is not consulted.
  vertices[0].color = 0x7B112233;
  vertices[1].color = 0xFF000000;
  dx12_submit_triangles(clear, vertices);
  const GeDrawState& recorded = state().batches.back().state;
  // All three outcomes get the same operation and the mask is full, so the stencil is written
  // whatever the depth test decides.
  EXPECT_EQ(1, recorded.stencil_test);
  EXPECT_EQ(1, recorded.stencil_func);
  EXPECT_EQ(0x7B, recorded.stencil_ref);
  EXPECT_EQ(0xFF, recorded.stencil_mask);
  EXPECT_EQ(2, recorded.stencil_fail);
  EXPECT_EQ(2, recorded.stencil_zfail);
  EXPECT_EQ(2, recorded.stencil_zpass);
  // Without clear_alpha the state is kept.
  clear.clear_alpha = 0;
  dx12_submit_triangles(clear, vertices);
  EXPECT_EQ(0, state().batches.back().state.stencil_test);
}

TEST_F(Dx12DrawTest, TheFrameGeometryIsAcceptedAtTheLimitAndRefusedPast) {
  // Nine indices bring the total exactly to the limit of 67108864 bytes, which is accepted.
  // Twelve, the next count a list allows, add 12 bytes and are refused.
  for (const uint32_t indices_in_last_draw : {9u, 12u}) {
    SCOPED_TRACE(indices_in_last_draw);
    start_with("1", nullptr);
    // 48 x 1398099 + 10 x 6 + 4 x 9 + 16 = 0x4000000.
    dx12_submit_triangles(draw_state(), staged(1398099));
    ASSERT_EQ(1u, state().batches.size());
    // Index 0 is valid for every entry, so only the number of indices can cause a refusal.
    std::vector<uint32_t> indices(indices_in_last_draw, 0);
    const bool accepted = dx12_draw_packed_0115(draw_state(), list_draw(), packed(6), 6, indices);
    EXPECT_EQ(indices_in_last_draw == 9, accepted);
    EXPECT_EQ(indices_in_last_draw == 9 ? 0u : 1u, status().dropped_draws);
    // A refused draw adds none of its 60 bytes, so the size must be checked before anything is
    // appended.
    EXPECT_EQ(indices_in_last_draw == 9 ? 60u : 0u, state().packed_bytes.size());
    dx12_shutdown();
    unsetenv("TERVALO_DX12_NATIVE_INDEXED_DRAW");
  }
}

TEST_F(Dx12DrawTest, UnsupportedBlendsAreCountedAndDrawnUnblended) {
  start_native();
  GeDrawState blended = draw_state();
  blended.blend = 1;
  blended.blend_src = 2;
  blended.blend_dst = 3;
  blended.blend_equation = 1;  // subtract
  dx12_submit_triangles(blended, staged(3));
  EXPECT_EQ(0u, state().batches.back().blend_class());
  EXPECT_EQ(1u, status().unsupported_blend_draws);
  // With equation 0 the same factors are supported, so the counter stays at 1.
  blended.blend_equation = 0;
  dx12_submit_triangles(blended, staged(3));
  EXPECT_EQ(1u, status().unsupported_blend_draws);
}

TEST_F(Dx12DrawTest, LightBlocksRepeatOnlyTheLastAndStopAt4095) {
  start_native();
  std::array<float, 128> block{};
  // Indices start at 1, since 0 reports failure, and 4095 is the last one available.
  for (uint32_t n = 1; n <= 4095; ++n) {
    block[0] = static_cast<float>(n);
    ASSERT_EQ(n, dx12_upload_light_block(block));
  }
  // Repeating the last block needs no room, so it succeeds even when the store is full; the
  // changed block after it does not.
  EXPECT_EQ(4095u, dx12_upload_light_block(block));  // the last one again
  block[0] = 0;
  EXPECT_EQ(0u, dx12_upload_light_block(block));
  state().clear_recording();
  std::array<float, 128> other{};
  other[5] = 1;
  // After clearing, numbering starts at 1 again. Only the latest block is compared: once another
  // has been stored in between, the first gets a new index, 3, instead of its old 1.
  EXPECT_EQ(1u, dx12_upload_light_block(block));
  EXPECT_EQ(1u, dx12_upload_light_block(block));
  EXPECT_EQ(2u, dx12_upload_light_block(other));
  EXPECT_EQ(3u, dx12_upload_light_block(block));
  // Without a mapped lighting buffer nothing is recorded.
  uint8_t* lighting = state().frame_slots[state().current_slot].lighting_cpu;
  state().frame_slots[state().current_slot].lighting_cpu = nullptr;
  EXPECT_EQ(0u, dx12_upload_light_block(other));
  // Put back so that the slot is as the renderer left it before the fixture shuts it down.
  state().frame_slots[state().current_slot].lighting_cpu = lighting;
}

TEST_F(Dx12DrawTest, PalettesTakeWholeBlocksAndRepeatTheirIndex) {
  start_native();
  std::vector<PaletteEntry> palette(33);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = {float(i), 0.5f, 0.25f, 1.0f};
  // 33 entries of 16 bytes are 528 bytes, which takes two blocks of 512. The palette is known by
  // its first index, 1, and the next free one is 3.
  EXPECT_EQ(1u, dx12_upload_palette(palette));
  EXPECT_EQ(2u * 512, state().light_blocks.size());
  EXPECT_EQ(0, std::memcmp(state().light_blocks.data(), palette.data(), 33 * 16));
  EXPECT_EQ(0, state().light_blocks[33 * 16]);  // the rest is zero
  EXPECT_EQ(1u, dx12_upload_palette(palette));
  // Entry 32 lies in the second block, so the repeat check must compare the whole palette and not
  // just its first block.
  palette[32][1] = 0.75f;
  EXPECT_EQ(3u, dx12_upload_palette(palette));
  EXPECT_EQ(0u, dx12_upload_palette({}));
  // One entry more than the 256 allowed, so it is refused like the empty palette.
  EXPECT_EQ(0u, dx12_upload_palette(std::vector<PaletteEntry>(257)));
  // Full: 4095 blocks.
  std::array<float, 128> block{};
  // Palettes and light blocks share one run of indices. The two palettes hold 1 to 4, so the
  // blocks continue from 5.
  for (uint32_t n = 5; n <= 4095; ++n) {
    block[0] = static_cast<float>(n);
    ASSERT_EQ(n, dx12_upload_light_block(block));
  }
  // Changed so that it cannot be answered as a repeat; it needs two new blocks and none is left.
  palette[0][0] = 99;
  EXPECT_EQ(0u, dx12_upload_palette(palette));
}

TEST_F(Dx12DrawTest, BindingCountsAndSizesTargets) {
  start_native();
  dx12_set_display_framebuffer(0x04000000);
  GeDrawState ds = draw_state();
  ds.vertex_count = 6;
  dx12_bind_framebuffer_target(ds);
  EXPECT_EQ(1u, status().bind_requests);
  EXPECT_EQ(6u, status().bind_vertices);
  // The display framebuffer gets its width of 480 although the draw state gives none, whereas the
  // other target below is not created until fb_width is set.
  EXPECT_EQ(480u, state().find_target(0x04000000)->logical_width);

  GeDrawState other = draw_state();
  other.fb_address = 0x04088000;
  other.scissor_x2 = 127;
  other.scissor_y2 = 63;
  dx12_bind_framebuffer_target(other);  // no width: not a target
  EXPECT_EQ(nullptr, state().find_target(0x04088000));
  other.fb_width = 256;
  dx12_bind_framebuffer_target(other);
  FramebufferTarget* target = state().find_target(0x04088000);
  ASSERT_NE(nullptr, target);
  // The width comes from fb_width, not from the scissor, while the height is the inclusive scissor
  // edge plus one: 63 + 1 = 64.
  EXPECT_EQ(256u, target->logical_width);
  EXPECT_EQ(64u, target->logical_height);
  other.fb_width = 128;
  other.scissor_y2 = 15;
  dx12_bind_framebuffer_target(other);  // never shrinks
  EXPECT_EQ(256u, target->logical_width);
  EXPECT_EQ(64u, target->logical_height);
  // The display target and this one; binding a known address again does not count as another.
  EXPECT_EQ(2u, status().targets_ever);

  // Sampling the target gives it the texture's size.
  ds.textured = 1;
  // ds still draws into the display framebuffer; the target it samples is the one resized, to the
  // buffer width of 512 and the texture height of 128.
  ds.tex_address = 0x04088000;
  ds.tex_buffer_width = 512;
  ds.tex_height = 128;
  dx12_bind_framebuffer_target(ds);
  EXPECT_EQ(512u, target->logical_width);
  EXPECT_EQ(128u, target->logical_height);
  EXPECT_EQ(1u, status().bind_textured);
}

TEST_F(Dx12DrawTest, PipelinesAreBuiltOnceAndFailuresAreNotCached) {
  start_native();
  Dx12Batch batch;
  batch.state.blend = 1;
  batch.state.blend_src = 2;
  batch.state.blend_dst = 3;
  Dx12Object* first = state().get_pipeline(batch, true, true, false, &error);
  ASSERT_NE(nullptr, first) << error;
  const Dx12PipelineDesc& desc = api.pipelines.back();
  EXPECT_EQ(state().shaders[static_cast<size_t>(Dx12Shader::VSMainPacked0115)].get(),
            desc.vertex_shader);
  EXPECT_EQ(state().shaders[static_cast<size_t>(Dx12Shader::PSMain)].get(), desc.pixel_shader);
  EXPECT_EQ(state().ge_root_signature.get(), desc.root_signature);
  EXPECT_EQ(Dx12PipelineDesc::Input::Packed0115, desc.input);
  EXPECT_EQ(3u, desc.cull);
  EXPECT_TRUE(desc.blend);
  EXPECT_EQ(state().depth_format, desc.depth_format);
  // Taken before the repeated request, which must return the same object without another create
  // call.
  const int built = api.count("create_pipeline");
  EXPECT_EQ(first, state().get_pipeline(batch, true, true, false, &error));
  EXPECT_EQ(built, api.count("create_pipeline"));
  EXPECT_EQ(1u, status().pipeline_count);
  EXPECT_EQ(1u, status().feature_flags[13]);

  // Makes just the next create call fail. Passing false as the first flag asks for a different
  // pipeline, so the cached one cannot answer.
  api.fail("create_pipeline", built + 1, kDx12InvalidArg);
  EXPECT_EQ(nullptr, state().get_pipeline(batch, false, true, false, &error));
  EXPECT_EQ("CreateGraphicsPipelineState(DX12 GE) failed (HRESULT=0x80070057)", error);
  EXPECT_EQ(1u, status().pipeline_count);
  // The same request now succeeds, so the failure was not remembered. It uses the unpacked vertex
  // input, where the first pipeline used the packed one.
  ASSERT_NE(nullptr, state().get_pipeline(batch, false, true, false, &error));
  EXPECT_EQ(Dx12PipelineDesc::Input::GpuVertex, api.pipelines.back().input);
  EXPECT_EQ(2u, status().pipeline_count);
}

TEST_F(Dx12DrawTest, SmallQueries) {
  EXPECT_FALSE(dx12_native_active());
  start_native();
  EXPECT_TRUE(dx12_native_active());
  GeDrawState ds;
  ds.textured = 1;
  ds.tex_address = 0x08800000;
  dx12_refresh_texture_key(ds);
  // The expected key is worked out from a copy whose texture_key is cleared, so it does not rest
  // on the stored result.
  GeDrawState fresh = ds;
  fresh.texture_key = 0;
  EXPECT_EQ(dx12_texture_key(fresh), ds.texture_key);
  EXPECT_EQ(ds.texture_key, ds.texture_key_2);
  ds.textured = 0;
  dx12_refresh_texture_key(ds);
  EXPECT_EQ(0u, ds.texture_key);
  EXPECT_FALSE(dx12_direct_present_active());
  EXPECT_EQ(0u, dx12_presented_framebuffer());
  int x = 0, y = 0, w = 0, h = 0;
  EXPECT_FALSE(dx12_present_rect(640, 480, x, y, w, h));
  EXPECT_TRUE(dx12_readback_frame().empty());
  std::vector<uint8_t> out(16);
  EXPECT_FALSE(dx12_copy_readback(out));
  // Eight bytes are available: a span of four is too small and is refused, while one of sixteen
  // receives the eight and keeps its zeros from index 8 on.
  state().readback_pixels.assign(8, 7);
  EXPECT_FALSE(dx12_copy_readback(std::span<uint8_t>(out.data(), 4)));
  EXPECT_TRUE(dx12_copy_readback(out));
  EXPECT_EQ(7, out[7]);
  EXPECT_EQ(0, out[8]);
}

}  // namespace
}  // namespace tervalo
