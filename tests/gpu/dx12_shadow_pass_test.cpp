/*
 * Switches shadows on and off against a recording graphics API and checks what the renderer asked
 * of it. Each test starts the core through the fixture, drives dx12_set_shadows_enabled, then
 * reads back the shadow state, the descriptor slot counters, the views written for the lighting
 * pairs or the log of API calls. One test also calls run_shadow_pass directly, with batches and a
 * lighting block built by hand and the casters picked by dx12_shadow_casters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_shadows.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

class Dx12ShadowPassTest : public Dx12CoreTest {
 protected:
  void TearDown() override {
    // The settings outlive the fixture: without this reset the 8192 map size set by one test would
    // carry over into a test that expects the default.
    shadow_settings().enabled = false;
    shadow_settings().map_size = ShadowSettings{}.map_size;
    Dx12CoreTest::TearDown();
  }
  // The resource id each lighting pair's shadow view shows, by the last
  // write to its handle.
  std::vector<uint32_t> shadow_view_ids() {
    std::vector<uint32_t> ids;
    for (const Dx12FrameSlot& slot : state().frame_slots) {
      const uint64_t handle = state().srv_handle(slot.lighting_srv_pair + 1);
      // Marks a handle that was never written, so that it can't pass for a null view, which is
      // recorded as id 0.
      uint32_t id = 0xFFFFFFFF;
      // A handle that is written again adds another entry, so the scan runs to the end and the
      // latest match wins.
      for (size_t i = 0; i < api.srv_views.size(); ++i) {
        if (api.srv_views[i] == handle) id = api.srv_resources[i];
      }
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(Dx12ShadowPassTest, SwitchedOnAtRunTimeTheLightingPairsViewTheNewMap) {
  start_native();
  EXPECT_FALSE(state().shadow.ready);
  EXPECT_EQ(shadow_view_ids(), (std::vector<uint32_t>{0, 0}));  // null views at bring-up

  dx12_set_shadows_enabled(true);
  ASSERT_TRUE(state().shadow.ready);
  const Dx12Object* map = state().shadow.map.get();
  // A typeless texture can be written through a D32Float depth view and still be sampled through a
  // float view.
  EXPECT_EQ(map->desc.format, Dx12Format::R32Typeless);
  EXPECT_EQ(map->desc.width, 2048u);
  EXPECT_EQ(map->desc.height, 2048u);
  EXPECT_TRUE(map->desc.depth_stencil);
  EXPECT_EQ(map->desc.initial_state, uint32_t{kStatePixelShaderResource});
  EXPECT_EQ(map->desc.clear_depth, 1.0f);
  EXPECT_EQ(shadow_view_ids(), (std::vector<uint32_t>{map->id, map->id}));
  // Switching on creates the plain pipeline and then the cutout one, so they are the last two
  // recorded.
  const Dx12PipelineDesc& plain = api.pipelines[api.pipelines.size() - 2];
  const Dx12PipelineDesc& cutout = api.pipelines.back();
  EXPECT_EQ(plain.input, Dx12PipelineDesc::Input::Position);
  EXPECT_EQ(plain.pixel_shader, nullptr);
  EXPECT_EQ(cutout.input, Dx12PipelineDesc::Input::PositionUv);
  EXPECT_NE(cutout.pixel_shader, nullptr);
  for (const Dx12PipelineDesc* d : {&plain, &cutout}) {
    EXPECT_EQ(d->target_format, Dx12Format::Unknown);
    EXPECT_EQ(d->depth_format, Dx12Format::D32Float);
    EXPECT_EQ(d->slope_scaled_depth_bias, 2.0f);
    EXPECT_EQ(d->depth_func, 2u);
    EXPECT_TRUE(d->depth && d->depth_write);
    EXPECT_EQ(d->cull, 1u);
  }

  // Off and on again: a new map, after a wait, in the same DSV slot; the
  // old one waits in both frame slots' releases.
  const uint32_t dsv_slot = state().shadow.dsv_slot;
  // Copied out before the toggle, because the checks below compare ids after shadow.map has been
  // replaced.
  const uint32_t old_id = map->id;
  dx12_set_shadows_enabled(false);
  EXPECT_FALSE(state().shadow.ready);
  // A higher count afterwards shows that switching on again signalled a fence, which the wait
  // depends on.
  const size_t signals = api.signalled.size();
  dx12_set_shadows_enabled(true);
  ASSERT_TRUE(state().shadow.ready);
  EXPECT_GT(api.signalled.size(), signals);
  EXPECT_EQ(state().shadow.dsv_slot, dsv_slot);
  EXPECT_NE(state().shadow.map.get()->id, old_id);
  EXPECT_EQ(state().frame_slots[0].deferred_releases.back().get()->id, old_id);
  EXPECT_EQ(state().frame_slots[1].deferred_releases.back().get()->id, old_id);
  const uint32_t new_id = state().shadow.map.get()->id;
  EXPECT_EQ(shadow_view_ids(), (std::vector<uint32_t>{new_id, new_id}));
}

TEST_F(Dx12ShadowPassTest, TheLargestMapIs256MiB) {
  start_native();
  shadow_settings().map_size = 8192;
  dx12_set_shadows_enabled(true);
  ASSERT_TRUE(state().shadow.ready);
  const Dx12ResourceDesc& desc = state().shadow.map.get()->desc;
  // At four bytes a texel, 8192 * 8192 * 4 = 268435456 bytes, which is 256 << 20.
  EXPECT_EQ(uint64_t{desc.width} * desc.height * 4, uint64_t{256} << 20);
  EXPECT_EQ(state().shadow.size, 8192u);
}

TEST_F(Dx12ShadowPassTest, ThreeHundredTogglesExhaustNothing) {
  start_native();
  dx12_set_shadows_enabled(true);
  // Read after the first switch-on, which claims the map's DSV slot; later rounds must reuse that
  // slot and leave both counters where they are.
  const uint32_t dsv = state().next_dsv_slot;
  const uint32_t srv = state().next_srv_slot;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) {
    dx12_set_shadows_enabled(false);
    dx12_set_shadows_enabled(true);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(state().shadow.ready);
  EXPECT_EQ(state().next_dsv_slot, dsv);
  EXPECT_EQ(state().next_srv_slot, srv);
  EXPECT_TRUE(state().create_target(0x44000, &error)) << error;
}

TEST_F(Dx12ShadowPassTest, FailuresLeaveShadowsOffWithTheirReason) {
  start_native();
  // Kept so the counter can be put back; otherwise the injected failures below would also run into
  // the lack of a slot.
  const uint32_t dsv_slots = state().next_dsv_slot;
  // Every DSV slot taken: the map cannot get one.
  state().next_dsv_slot = kDx12DsvCapacity;
  testing::internal::CaptureStderr();
  dx12_set_shadows_enabled(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[shadows] unavailable: no DSV slot for shadow map\n");
  EXPECT_FALSE(state().shadow.map);
  dx12_set_shadows_enabled(false);
  state().next_dsv_slot = dsv_slots;
  struct Case {
    const char* call;
    int occurrence;
    const char* text;
  };
  const Case cases[] = {
      {"create_resource", 1, "CreateCommittedResource(shadow map)"},
      {"create_pipeline", 1, "CreateGraphicsPipelineState(shadow)"},
      {"create_pipeline", 2, "CreateGraphicsPipelineState(shadow cutout)"},
  };
  for (const Case& c : cases) {
    // The failing call is given by its absolute number, so the calls made so far are added: after
    // 5 pipeline creations, occurrence 2 fails the 7th.
    api.fail(c.call, api.count(c.call) + c.occurrence, kDx12Fail);
    testing::internal::CaptureStderr();
    dx12_set_shadows_enabled(true);
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind with position 0 only matches at the start, so this is a prefix test and whatever
    // follows the call's name is left open.
    EXPECT_EQ(printed.rfind(std::string("[shadows] unavailable: ") + c.text, 0), 0u) << printed;
    EXPECT_FALSE(state().shadow.ready) << c.call;
    EXPECT_FALSE(state().shadow.map) << c.call;
    // The setting records what was asked for and shadow.ready what was achieved, so a failure
    // leaves them different.
    EXPECT_TRUE(shadow_settings().enabled);
    EXPECT_EQ(shadow_view_ids(), (std::vector<uint32_t>{0, 0})) << c.call;
    dx12_set_shadows_enabled(false);
  }
}

TEST_F(Dx12ShadowPassTest, PassDrawsTheCastersThroughTheLightMatrix) {
  start_native();
  dx12_set_shadows_enabled(true);
  Dx12GeState& s = state();
  s.display_framebuffer_address = 0x88000;
  s.light_blocks.assign(kDx12LightBlockBytes, 0);
  const float on[4] = {1, 1, 1, 1};
  // Row 11 is the first light's colour, with its on flag in the fourth float. The block is
  // otherwise zero, and without this flag neither batch would cast.
  std::memcpy(s.light_blocks.data() + 11 * 16, on, 16);
  Dx12Batch caster;
  caster.hardware = true;
  caster.native.lighting_slot = 1;
  caster.state.depth_write = 1;
  // The high bits don't count in the comparison with the display framebuffer: 0x04088000 matches
  // 0x88000.
  caster.state.fb_address = 0x04088000;
  Dx12Batch strip = caster;
  strip.native.primitive = 4;
  Dx12Batch hud = caster;
  hud.state.through = 1;
  s.batches = {caster, hud, strip};
  s.list_open = true;
  std::array<float, 24> sun{};
  sun[0] = 0.5f;
  const size_t first = api.calls.size();
  std::vector<std::string> drawn;
  const auto casters = dx12_shadow_casters(s.batches, s.light_blocks, s.display_framebuffer_address);
  ASSERT_TRUE(s.run_shadow_pass(sun, casters, [&](const Dx12Batch& b, bool as_strip) {
    drawn.push_back(std::string(b.state.through ? "hud" : "caster") + (as_strip ? " strip" : ""));
  }));
  s.list_open = false;
  EXPECT_EQ(drawn, (std::vector<std::string>{"caster", "caster strip"}));
  const std::vector<std::string> calls(api.calls.begin() + first, api.calls.end());
  // Two batches are drawn but the pipeline and the constants are set once, since the strip differs
  // from the first caster only in topology. The second barrier reverses the first, so the map can
  // be sampled again, and the last viewport and scissor undo the map-sized ones.
  const std::vector<std::string> expected{
      "barrier 128->16",   "clear_depth",   "set_target",   "set_viewport", "set_scissor",
      "set_pipeline",      "set_root_constants 2 40",        "barrier 16->128",
      "set_viewport",      "set_scissor"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(api.viewport, (std::array<float, 4>{0, 0, 480, 272}));

  dx12_set_shadows_enabled(false);
  // Opened again so that the refusal comes from shadows being off and not from a closed list.
  s.list_open = true;
  EXPECT_FALSE(s.run_shadow_pass(sun, casters, [](const Dx12Batch&, bool) {}));
  s.list_open = false;
}

}  // namespace
}  // namespace tervalo
