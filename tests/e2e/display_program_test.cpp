// The translated guest program guest/programs/display/vblank.c, run end to
// end: a framebuffer, a vblank sub-interrupt handler and a frame loop on
// sceDisplayWaitVblankStart until TERVALO_STOP_VBLANK ends the run.

#include <gtest/gtest.h>

#include <string>

#include "e2e_display_vblank/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

// No clock tick is installed, so only the waits move virtual time. The first
// wait, at time 0, ends at the boundary 16683; every later wait is issued on
// a boundary and lasts a whole period, so wait n ends at n x 16683 us, where
// the handler has run n times (argument 77) and the blank has just begun.
// The vblank count of virtual time is n x 16683 x 60 / 1,000,000, truncated:
// 1, 30, 60 and 90 for frames 1, 30, 60 and 90. The 120th wait stops the run
// before it returns.
constexpr char kTranscript[] =
    "[psp] mode: 0, mode 1: 80000107\n"
    "[psp] framebuffer: 0, narrow stride: 80000107\n"
    "[psp] displayed: 04000000 stride 512 format 3\n"
    "[psp] handler: 0 0\n"
    "[psp] frame 1: wait 0 vcount 1 time 16683 in blank 1 handler 1 (77)\n"
    "[psp] frame 30: wait 0 vcount 30 time 500490 in blank 1 handler 30 (77)\n"
    "[psp] frame 60: wait 0 vcount 60 time 1000980 in blank 1 handler 60 (77)\n"
    "[psp] frame 90: wait 0 vcount 90 time 1501470 in blank 1 handler 90 (77)\n";

TEST(DisplayProgram, FrameLoopStopsAtTheConfiguredVblank) {
  test_support::ScopedEnv stop("TERVALO_STOP_VBLANK", "120");
  test_support::ScopedEnv limit("TERVALO_FRAME_LIMIT", "0");
  hle_test::reset_process_state();
  tervalo::vblank_switches() = tervalo::read_vblank_switches();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(DISPLAY_VBLANK_MODULE);
  const tervalo::RelocationSummary relocations =
      executable.load(runtime, e2e_display_vblank::kLoadBase);
  EXPECT_EQ(0u, relocations.invalid);
  EXPECT_EQ(0u, relocations.unsupported);
  e2e_display_vblank::register_program(runtime);
  tervalo::provide_display_component();
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_display_vblank::kLoadBase), 10000000);
  EXPECT_EQ(kTranscript, testing::internal::GetCapturedStderr());
  EXPECT_EQ("VBlank diagnostic stop at 120", runtime.stop_reason());
  EXPECT_EQ(120u, tervalo::vblank_hub_state().vblank_count);
  hle_test::reset_process_state();
  tervalo::vblank_switches() = {};
}

}  // namespace
