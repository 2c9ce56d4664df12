#include "diagnostics/frame_capture.h"

#include <gtest/gtest.h>

#include <memory>

#include "ge/hd_surfaces.h"
#include "hle/profile.h"
#include "host/display_state.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

// The capture step counts vblanks from the profile's installation and hands
// the count to the render report, which switches the HD capture on from
// KESTRIN_HD_START_VBLANK.
TEST(FrameCapture, CountsVblanksFromTheInstallAndSwitchesTheHdCapture) {
  test_support::ScopedEnv capture("KESTRIN_HD_CAPTURE", "1");
  test_support::ScopedEnv start("KESTRIN_HD_START_VBLANK", "3");
  auto runtime = std::make_unique<Runtime>(0x2000000);
  provide_diagnostics_component();
  frame_capture_vblank(*runtime, DisplayFramebuffer{});
  testing::internal::CaptureStderr();
  marl::install_profile(*runtime, 0x08C40000);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, frame_capture_count());

  const bool expected[] = {false, false, true, true};
  for (bool active : expected) {
    frame_capture_vblank(*runtime, DisplayFramebuffer{});
    EXPECT_EQ(active, hd_capture_active()) << "vblank " << frame_capture_count();
  }
  EXPECT_EQ(4u, frame_capture_count());
}

}  // namespace
}  // namespace tervalo
