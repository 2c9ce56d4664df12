/*
 * Drives the cloud pass through several frames on a recording API and tells full from sparse
 * marching by the number of draws. Each frame records a world draw, which offers its camera as a
 * candidate, then runs the pass, which selects one, and finally clears the candidates. Cloud
 * history carries over between frames and decides which kind of march comes next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_clouds.h"
#include "tests/gpu/dx12_fixture.h"
#include "tests/gpu/dx12_sun_and_rays.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

class Dx12CloudPassTest : public Dx12CoreTest {
 protected:
  void SetUp() override {
    Dx12CoreTest::SetUp();
    // Must be set before the native start, which creates the cloud targets only when clouds are
    // enabled.
    host_settings().VolumetricClouds.Enabled = true;
  }
  // One world draw with the first reference camera at `x`.
  void draw_world(float x, uint32_t address = 0x88000) {
    const auto& c = sun_and_rays::kCameraCases[0];
    GeDrawState st;
    // Draws carry the address with its high bits, while targets are looked up by the low part,
    // 0x88000.
    st.fb_address = 0x04000000 | address;
    st.depth_test = 1;
    st.depth_func = 4;
    const float camera[3] = {x, 0.0f, 0.0f};
    dx12_record_camera(std::span<const float, 12>(c.view, 12),
                       std::span<const float, 16>(c.projection, 16),
                       std::span<const float, 6>(c.viewport, 6),
                       std::span<const float, 3>(camera, 3), st, 30);
  }
  // Builds the frame's cloud state and runs the pass; the draws it made.
  int pass(bool* ran) {
    Dx12GeState& s = state();
    const Dx12CameraCandidate* camera = s.select_cloud_camera();
    const Dx12CloudState cloud =
        build_cloud_state(host_settings().VolumetricClouds, camera, 480, 272, s.frame_counter);
    // The target is dereferenced unchecked, so a test must create it first.
    FramebufferTarget& world = *s.find_target(0x88000);
    s.list_open = true;
    const size_t first = api.calls.size();
    *ran = s.run_cloud_pass(world, cloud);
    s.list_open = false;
    // Ends the frame, so the next pass sees only cameras recorded after this one.
    s.clear_recording();
    return static_cast<int>(std::count(api.calls.begin() + static_cast<std::ptrdiff_t>(first),
                                       api.calls.end(), "draw 3"));
  }
};

TEST_F(Dx12CloudPassTest, FullThenSparseThenFullAfterAJump) {
  start_native();
  Dx12GeState& s = state();
  s.display_framebuffer_address = 0x88000;
  ASSERT_TRUE(s.create_target(0x88000, &error)) << error;
  bool ran = false;
  draw_world(0);
  // There is no history yet, so the whole image is marched and nothing needs resolving.
  EXPECT_EQ(pass(&ran), 2);  // full march, composite
  EXPECT_TRUE(ran);
  EXPECT_EQ(s.cloud_history.last_index, 1u);
  // A move of exactly 50 keeps the history; the next one, from 50 to 100.5, is 50.5 and discards
  // it.
  draw_world(50);
  EXPECT_EQ(pass(&ran), 3);  // sparse march, resolve, composite
  EXPECT_EQ(s.cloud_history.last_index, 0u);
  draw_world(100.5f);
  EXPECT_EQ(pass(&ran), 2);
  EXPECT_EQ(s.cloud_history.pass_counter, 3u);
}

TEST_F(Dx12CloudPassTest, NoCameraOrNoTargetsDrawNothing) {
  start_native();
  Dx12GeState& s = state();
  s.display_framebuffer_address = 0x88000;
  ASSERT_TRUE(s.create_target(0x88000, &error)) << error;
  // Starts as true, so that the false below must have been written by the pass.
  bool ran = true;
  draw_world(0, 0x44000);  // not the world target
  EXPECT_EQ(pass(&ran), 0);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(s.cloud_history.valid);

  draw_world(0);
  EXPECT_EQ(s.cloud_cameras.size(), 1u);
  s.clear_recording();
  EXPECT_TRUE(s.cloud_cameras.empty());  // candidates live for one frame

  // Emptying one cloud target is enough to refuse the pass. The camera drawn next is valid, so it
  // cannot be the cause.
  s.cloud_targets[2] = {};
  draw_world(0);
  EXPECT_EQ(pass(&ran), 0);
  EXPECT_FALSE(ran);
}

TEST_F(Dx12CloudPassTest, CamerasAreIgnoredWithCloudsOff) {
  // Undoes the fixture's setting before the start. The draw is the same as in the other tests, so
  // the setting alone explains the empty list.
  host_settings().VolumetricClouds.Enabled = false;
  start_native();
  draw_world(0);
  EXPECT_TRUE(state().cloud_cameras.empty());
}

}  // namespace
}  // namespace tervalo
