// The frame with its built-in passes on the recording double: each pass runs
// at its trigger with the frame's inputs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_clouds.h"
#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_shadows.h"
#include "settings/host_settings.h"
#include "tests/gpu/dx12_fixture.h"
#include "tests/gpu/dx12_sun_and_rays.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

constexpr uint32_t kDisplay = 0x04044000;
constexpr uint32_t kWorld = 0x04088000;
constexpr uint32_t kSunBlockOffset = kDx12MaxLightBlocks * kDx12LightBlockBytes;

std::vector<GeStagedVertex> triangle() {
  std::vector<GeStagedVertex> out(3);
  for (size_t i = 0; i < 3; ++i) out[i].x = static_cast<float>(i);
  return out;
}

GeDrawState on(uint32_t address, bool depth_test, bool depth_write, bool through) {
  GeDrawState state;
  state.fb_address = address;
  state.fb_width = 512;
  state.depth_test = depth_test;
  state.depth_write = depth_write;
  state.depth_func = 4;
  state.through = through;
  return state;
}

class Dx12FramePassesTest : public Dx12CoreTest {
 protected:
  void TearDown() override {
    dx12_set_shadows_enabled(false);
    dx12_set_bloom_enabled(false);
    host_settings().VolumetricClouds.Enabled = false;
    Dx12CoreTest::TearDown();
  }
  void start_frames() {
    start_native();
    dx12_set_display_framebuffer(kDisplay);
  }
  static void draw(const GeDrawState& state) {
    dx12_bind_framebuffer_target(state);
    if (state.through) {
      dx12_submit_triangles(state, triangle());
    } else {
      ASSERT_TRUE(dx12_draw_native(state, GeNativeDraw{}, triangle(), {}));
    }
  }
  // The frame's own draws as "draw", the passes' full-screen draws as
  // "pass", and the shadow map's moves into and out of DEPTH_WRITE.
  std::vector<std::string> outline() const {
    std::vector<std::string> out;
    for (const std::string& call : api.calls) {
      if (call == "draw 3") {
        out.push_back("pass");
      } else if (call.rfind("draw", 0) == 0) {
        out.push_back("draw");
      } else if (call == "barrier 128->16") {
        out.push_back("map");
      } else if (call == "barrier 16->128") {
        out.push_back("map done");
      }
    }
    return out;
  }
};

TEST_F(Dx12FramePassesTest, ShadowsOnRenderTheCastersIntoTheMapBeforeTheReplay) {
  start_frames();
  dx12_set_shadows_enabled(true);
  ASSERT_TRUE(state().shadow.ready);
  draw(on(kDisplay, true, true, false));  // the caster
  draw(on(kDisplay, false, false, true));  // the HUD
  // Its lighting block: one directional light straight down the y axis.
  Dx12GeState& s = state();
  s.light_blocks.assign(kDx12LightBlockBytes, 0);
  const float light[4] = {0, 1, 0, 0}, diffuse[4] = {1, 1, 1, 1};
  std::memcpy(s.light_blocks.data() + 7 * 16, light, 16);
  std::memcpy(s.light_blocks.data() + 11 * 16, diffuse, 16);
  s.batches[0].native.lighting_slot = 1;
  const uint32_t slot = s.current_slot;
  api.calls.clear();
  testing::internal::CaptureStderr();
  dx12_end_frame(60);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outline(), (std::vector<std::string>{"map", "draw", "map done", "draw", "draw"}));
  EXPECT_NE(std::string::npos,
            err.find("[shadows] vblank=60 ready=1 active=1 casters=1 lit_batches=1 blocks=1 "
                     "display=0x44000 sun=(0"))
      << err;
  float row3[4];
  std::memcpy(row3, s.frame_slots[slot].lighting_cpu + kSunBlockOffset + 3 * 16, 16);
  EXPECT_EQ(1.0f, row3[0]);  // the pass runs
  EXPECT_EQ(static_cast<float>(shadow_settings().map_size), row3[1]);

  // Shadows off: the block reports no pass and the map is not drawn.
  dx12_set_shadows_enabled(false);
  draw(on(kDisplay, true, true, false));
  s.light_blocks.assign(kDx12LightBlockBytes, 0);
  std::memcpy(s.light_blocks.data() + 7 * 16, light, 16);
  std::memcpy(s.light_blocks.data() + 11 * 16, diffuse, 16);
  s.batches[0].native.lighting_slot = 1;
  const uint32_t next = s.current_slot;
  api.calls.clear();
  dx12_end_frame(61);
  EXPECT_EQ(outline(), (std::vector<std::string>{"draw"}));
  std::memcpy(row3, s.frame_slots[next].lighting_cpu + kSunBlockOffset + 3 * 16, 16);
  EXPECT_EQ(0.0f, row3[0]);
}

TEST_F(Dx12FramePassesTest, BloomRunsOnceBeforeTheHud) {
  start_frames();
  dx12_set_bloom_enabled(true);
  ASSERT_TRUE(state().bloom.ready);
  draw(on(kDisplay, true, true, false));
  GeDrawState hud = on(kDisplay, false, false, true);
  draw(hud);
  hud.alpha_test = 1;  // not merged with the one before
  draw(hud);
  api.calls.clear();
  dx12_end_frame(1);
  EXPECT_EQ(outline(), (std::vector<std::string>{"draw", "pass", "pass", "pass", "pass", "pass",
                                                 "pass", "draw", "draw"}));
  EXPECT_TRUE(state().bloom_history_valid);
}

TEST_F(Dx12FramePassesTest, CloudsAreDrawnOnceFromTheSelectedCamera) {
  host_settings().VolumetricClouds.Enabled = true;
  start_frames();
  const auto& c = sun_and_rays::kCameraCases[0];
  const float camera[3] = {0, 0, 0};
  const GeDrawState opaque = on(kWorld, true, true, false);
  const GeDrawState fading = on(kWorld, true, false, false);
  GeDrawState later = fading;
  later.alpha_test = 1;  // not merged with the one before
  for (int frame = 1; frame <= 2; ++frame) {
    draw(opaque);
    dx12_record_camera(std::span<const float, 12>(c.view, 12),
                       std::span<const float, 16>(c.projection, 16),
                       std::span<const float, 6>(c.viewport, 6),
                       std::span<const float, 3>(camera, 3), opaque, 3);
    ASSERT_EQ(1u, state().cloud_cameras.size());
    draw(fading);
    draw(later);
    api.calls.clear();
    const uint32_t passes_before = state().cloud_history.pass_counter;
    testing::internal::CaptureStderr();
    dx12_end_frame(frame);
    testing::internal::GetCapturedStderr();
    // The first pass of the run marches at full size: march and composite;
    // then the sparse march, the resolve and the composite.
    const std::vector<std::string> clouds(frame == 1 ? 2 : 3, "pass");
    std::vector<std::string> expected{"draw"};
    expected.insert(expected.end(), clouds.begin(), clouds.end());
    expected.insert(expected.end(), {"draw", "draw"});
    EXPECT_EQ(outline(), expected) << frame;
    EXPECT_EQ(passes_before + 1, state().cloud_history.pass_counter);
    EXPECT_TRUE(state().cloud_cameras.empty());  // emptied at the frame's end
  }
}

TEST_F(Dx12FramePassesTest, NoCloudsWithoutACameraOrWithADegenerateOne) {
  host_settings().VolumetricClouds.Enabled = true;
  start_frames();
  draw(on(kWorld, true, true, false));
  draw(on(kWorld, true, false, false));
  api.calls.clear();
  dx12_end_frame(1);
  EXPECT_EQ(outline(), (std::vector<std::string>{"draw", "draw"}));

  // A zero view: the camera is selected, the state all zero, nothing drawn,
  // and the trigger batch, arriving while another target is bound, binds
  // its own target again.
  const float zero[16] = {};
  const float camera[3] = {0, 0, 0};
  const GeDrawState opaque = on(kWorld, true, true, false);
  draw(opaque);
  dx12_record_camera(std::span<const float, 12>(zero, 12), std::span<const float, 16>(zero, 16),
                     std::span<const float, 6>(zero, 6), std::span<const float, 3>(camera, 3),
                     opaque, 3);
  draw(on(kDisplay, false, false, true));
  draw(on(kWorld, true, false, false));
  api.calls.clear();
  testing::internal::CaptureStderr();
  dx12_end_frame(2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(outline(), (std::vector<std::string>{"draw", "draw", "draw"}));
  EXPECT_EQ(3, api.count("set_target"));
}

}  // namespace
}  // namespace tervalo
