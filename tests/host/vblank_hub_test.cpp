/*
 * Drives the vblank hub through the guest's display wait calls, with its services replaced by
 * recording doubles, and checks which services run, in which order, what v0 holds and how far the
 * virtual clock moves. A test sets its answers in the global g, calls wait(), then looks at
 * g.calls, the hub's counters and the saved context. The fixture reinstalls the doubles for each
 * test, since both g and the service table are process-wide. The plain TEST cases need no fixture:
 * they check the boundary arithmetic, the environment switches and the two diagnostic text lines.
 */
#include "host/vblank_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hle/scheduler.h"
#include "settings/host_settings.h"
#include "tests/host/display_fixture.h"
#include "tests/support/test_support.h"

namespace {

using display_test::DisplayTest;
using tervalo::AllegrexContext;
using tervalo::DisplayFramebuffer;
using tervalo::Runtime;
using tervalo::vblank_services;

constexpr uint32_t kCaller = 0x08804100;  // where a wait returns to

// What the test doubles saw and answer.
struct Doubles {
  // False makes the GE wait report failure, which ends the hub's work before the vblank is
  // counted.
  bool ge_idle = true;
  std::vector<bool> rendered;  // gpu_end_frame's answers, one per vblank; false after
  bool native = false;
  bool direct_present = false;
  std::vector<uint8_t> readback;
  bool window_closed = false;
  const char* step_stop = nullptr;  // the controller-step harness stops the run
  std::vector<std::string> calls;   // in order
};
// The doubles are lambdas without captures, so this global is the one place where they and the
// tests can share state.
Doubles g;

void install_doubles() {
  g = Doubles{};
  tervalo::VblankServices& s = vblank_services();
  s.ge_wait_idle = [](Runtime&) {
    g.calls.push_back("ge_wait_idle");
    return g.ge_idle;
  };
  s.pump_host_audio = [](uint64_t) { g.calls.push_back("pump_host_audio"); };
  // The native, direct-present and read-back queries leave no entry in calls, so the exact-order
  // checks list only the services that do something.
  s.gpu_native_active = [] { return g.native; };
  s.gpu_end_frame = [](uint64_t vblank) {
    g.calls.push_back("gpu_end_frame");
    // Vblanks count from 1, so vblank 1 reads rendered[0]. With rendered = {true}, vblank 2 fails
    // the size check and answers false without indexing.
    return vblank <= g.rendered.size() && g.rendered[vblank - 1];
  };
  s.gpu_direct_present_active = [] { return g.direct_present; };
  // The span points into g.readback, so a test must not resize that vector while the hub still
  // uses the frame. An empty vector stands for no read-back.
  s.gpu_readback_frame = [] { return std::span<const uint8_t>(g.readback); };
  s.present_color_preview = [](std::span<const uint8_t>, uint32_t, uint32_t, uint32_t) {
    g.calls.push_back("present_color_preview");
  };
  s.gpu_mark_frame_presented = [] { g.calls.push_back("gpu_mark_frame_presented"); };
  s.present_guest_frame = [](Runtime&, const DisplayFramebuffer&) {
    g.calls.push_back("present_guest_frame");
  };
  s.controller_step_vblank = [](Runtime& runtime, const DisplayFramebuffer&, uint64_t) {
    g.calls.push_back("controller_step_vblank");
    // Stops the run from inside a service, which lets a test see what the hub still does
    // afterwards.
    if (g.step_stop != nullptr) runtime.stop(g.step_stop);
  };
  s.limit_frame_rate = [] { g.calls.push_back("limit_frame_rate"); };
  s.pump_host_events = [] {
    g.calls.push_back("pump_host_events");
    return g.window_closed;
  };
}

class VblankHubTest : public DisplayTest {
 public:
  // Runs after the DisplayTest constructor, so these doubles replace any services the base class
  // may have bound.
  VblankHubTest() { install_doubles(); }

  // One sceDisplayWaitVblankStart from kCaller; returns v0 as the thread
  // resumes (or as the hub left it).
  uint32_t wait() {
    // Cleared on each wait, so called() and g.calls describe the latest vblank only. The rest of
    // g, such as rendered or native, keeps its value between waits.
    g.calls.clear();
    context_ = AllegrexContext{};
    // A marker the hub would not return: if it is still there afterwards, the hub left without
    // setting a result.
    context_.gpr[tervalo::kV0] = 0xDEADBEEF;
    context_.gpr[tervalo::kRa] = kCaller;
    // Differs from kCaller, so finding kCaller in pc later proves that the thread was resumed at
    // its return address.
    context_.pc = 0x08804400;
    runtime().call_hle(PSP(sceDisplayWaitVblankStart), context_);
    return context_.gpr[tervalo::kV0];
  }
  uint64_t vblanks() const { return tervalo::vblank_hub_state().vblank_count; }
  bool called(const std::string& name) const {
    return std::find(g.calls.begin(), g.calls.end(), name) != g.calls.end();
  }
};

TEST(VblankWait, DelaysToTheNextBoundary) {
  struct Case {
    uint64_t time;
    uint64_t wait;
  };
  // The period is 16683 us, and a time exactly on a boundary waits a whole period instead of zero.
  // One microsecond past the second boundary, 33367, the next one is 50049, which leaves 16682.
  const Case cases[] = {{0, 16683}, {16683, 16683}, {16682, 1}, {100, 16583}, {33366 + 1, 16682}};
  for (const Case& c : cases) EXPECT_EQ(c.wait, tervalo::vblank_wait_us(c.time)) << c.time;
}

TEST_F(VblankHubTest, EveryWaitResumesTheThreadAtTheBoundaryWithZero) {
  const uint32_t nids[] = {PSP_NID(sceDisplayWaitVblank), PSP_NID(sceDisplayWaitVblankCB),
                           PSP_NID(sceDisplayWaitVblankStart), PSP_NID(sceDisplayWaitVblankStartCB)};
  // One start for each call variant: 1 us before a boundary, on one (33366), between two (40000
  // waits 10049 to reach 50049), and on one again (66732). The two on a boundary must move a full
  // period ahead.
  const uint64_t starts[] = {16683 - 1, 16683 * 2, 40000, 16683 * 5 - 16683};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    now_us() = starts[i];
    context_ = AllegrexContext{};
    context_.gpr[tervalo::kV0] = 0xDEADBEEF;
    context_.gpr[tervalo::kRa] = kCaller;
    runtime().call_hle("sceDisplay", nids[i], context_);
    EXPECT_EQ(starts[i] + tervalo::vblank_wait_us(starts[i]), now_us());
    EXPECT_EQ(0u, now_us() % 16683);
    EXPECT_EQ(kCaller, context_.pc);
    EXPECT_EQ(0u, context_.gpr[tervalo::kV0]);
    EXPECT_EQ(uint64_t(i + 1), vblanks());
    EXPECT_EQ(uint64_t(i + 1), marl::vblank_count());  // what the scheduler sees
  }
  EXPECT_FALSE(runtime().stopped());
}

// The GE wait is the hub's first step, and its failure must leave no trace: v0 keeps the marker,
// the vblank is not counted, the clock stays at 500 and no later service is called.
TEST_F(VblankHubTest, FailedGeWaitChangesNothing) {
  g.ge_idle = false;
  now_us() = 500;
  g.calls.clear();
  context_ = AllegrexContext{};
  context_.gpr[tervalo::kV0] = 0xDEADBEEF;
  context_.gpr[tervalo::kRa] = kCaller;
  runtime().call_hle(PSP(sceDisplayWaitVblankStart), context_);
  EXPECT_EQ(0xDEADBEEFu, context_.gpr[tervalo::kV0]);
  EXPECT_EQ(0u, vblanks());
  EXPECT_EQ(500u, now_us());
  EXPECT_EQ(std::vector<std::string>{"ge_wait_idle"}, g.calls);
  EXPECT_EQ(0u, tervalo::host_display_state().census.software);
}

// The controller step comes after the frame is shown and before the frame limiter. A stop there
// makes the hub return at once, so the frame is presented but v0 is never written.
TEST_F(VblankHubTest, StoppedRunReturnsBeforePacing) {
  g.step_stop = "Controller diagnostic stop at 1";
  EXPECT_EQ(0xDEADBEEFu, wait());
  EXPECT_EQ("Controller diagnostic stop at 1", runtime().stop_reason());
  EXPECT_TRUE(called("present_guest_frame"));
  EXPECT_FALSE(called("limit_frame_rate"));
  EXPECT_FALSE(called("pump_host_events"));
  EXPECT_EQ(0u, now_us());  // not delayed
}

// The event pump is the last service, so the limiter has already run when the closed window is
// noticed. Unlike a stop in the controller step, this path does set v0 to 0, but it still skips
// the delay.
TEST_F(VblankHubTest, ClosedWindowStopsWithZero) {
  g.window_closed = true;
  EXPECT_EQ(0u, wait());
  EXPECT_EQ("Display window closed by the user", runtime().stop_reason());
  EXPECT_TRUE(called("limit_frame_rate"));
  EXPECT_EQ(0u, now_us());
}

TEST_F(VblankHubTest, DiagnosticStopAtTheConfiguredVblank) {
  tervalo::vblank_switches().stop_vblank = 3;
  EXPECT_EQ(0u, wait());
  EXPECT_EQ(0u, wait());
  EXPECT_FALSE(runtime().stopped());
  // Taken after two full waits. The third wait reaches the configured count and must return 0
  // without adding another period.
  const uint64_t before = now_us();
  EXPECT_EQ(0u, wait());
  EXPECT_EQ("VBlank diagnostic stop at 3", runtime().stop_reason());
  EXPECT_EQ(before, now_us());
}

TEST(VblankSwitches, ReadOnceFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    uint64_t stop;
    bool on;
  };
  // The stop count and the two flags read the same text differently. "0x10" is accepted as
  // hexadecimal 16, while "12x" is no valid number and leaves the count at 0, yet still turns both
  // flags on.
  const Case cases[] = {{std::nullopt, 0, false}, {"", 0, false},   {"0", 0, false},
                        {"120", 120, true},       {"0x10", 16, true}, {"12x", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    test_support::ScopedEnv stop("TERVALO_STOP_VBLANK", c.value);
    test_support::ScopedEnv timing("TERVALO_GPU_TIMING_DIAG", c.value);
    test_support::ScopedEnv preview("TERVALO_GE_GPU_COLOR_PREVIEW", c.value);
    const tervalo::VblankSwitches s = tervalo::read_vblank_switches();
    EXPECT_EQ(c.stop, s.stop_vblank);
    EXPECT_EQ(c.on, s.gpu_timing);
    EXPECT_EQ(c.on, s.color_preview);
  }
}

TEST_F(VblankHubTest, NoCurrentThreadAnswersUnknownThread) {
  // No thread has this uid, so there is nothing to delay. The vblank is still counted before the
  // error goes into v0, and the clock does not move.
  marl::scheduler().state.current_uid = 77;
  EXPECT_EQ(0x80020198u, wait());
  EXPECT_EQ(1u, vblanks());
  EXPECT_EQ(0u, now_us());
}

TEST_F(VblankHubTest, OneRenderedFrameThenFourPreviewsThenSoftware) {
  g.native = true;
  // Any non-empty read-back will do, because the preview double ignores the pixels.
  g.readback.assign(16, 0x80);
  std::vector<std::string> paths;
  // Vblank 1 is rendered and previewed. Vblanks 2 to 5 have no new frame but repeat the preview
  // during the grace period, and 6 and 7 fall back to software, which gives the census count of 2
  // below.
  for (int vblank = 1; vblank <= 7; ++vblank) {
    g.rendered = {true};  // only the first vblank is rendered
    wait();
    paths.push_back(called("present_color_preview") ? "preview"
                    : called("present_guest_frame") ? "software"
                                                    : "none");
  }
  EXPECT_EQ((std::vector<std::string>{"preview", "preview", "preview", "preview", "preview",
                                      "software", "software"}),
            paths);
  EXPECT_FALSE(tervalo::vblank_hub_state().preview_grace);
  EXPECT_EQ(2u, tervalo::host_display_state().census.software);
}

// A rendered frame alone is not enough for the preview: without read-back pixels the hub must
// still show something, so it takes the software path.
TEST_F(VblankHubTest, EmptyReadBackFallsBackToSoftware) {
  g.native = true;
  g.rendered = {true};
  wait();
  EXPECT_FALSE(called("present_color_preview"));
  EXPECT_TRUE(called("present_guest_frame"));
}

TEST_F(VblankHubTest, CensusCountsSwapChainAndLaterSoftwareFrames) {
  g.direct_present = true;
  wait();
  wait();
  EXPECT_FALSE(called("present_guest_frame"));
  EXPECT_FALSE(called("present_color_preview"));
  // Switching to software after two swap-chain frames raises both software counters, since
  // software_after_gpu marks a software frame that follows a GPU one.
  g.direct_present = false;
  wait();
  const tervalo::PresentCensus& census = tervalo::host_display_state().census;
  EXPECT_EQ(2u, census.swapchain);
  EXPECT_EQ(1u, census.software);
  EXPECT_EQ(1u, census.software_after_gpu);
}

TEST_F(VblankHubTest, VulkanWithoutItsNativePathIsFatal) {
  // The doubles report the native path as inactive, so an active Vulkan backend is a contradiction
  // that the hub turns into an error carrying the status message.
  vblank_services().gpu_backend_status = [] {
    tervalo::GeBackendStatus status;
    status.active_backend = 2;  // Vulkan started, then failed
    status.message = "device lost";
    return status;
  };
  EXPECT_EQ("Native Vulkan rendering failed: device lost", test_support::error_text([&] { wait(); }));
}

TEST_F(VblankHubTest, VulkanSettingWithTheSoftwareRendererStartedRunsOn) {
  // Vulkan could not start and the software renderer took over.
  tervalo::host_settings().Rendering.Backend = tervalo::RenderBackend::Vulkan;
  EXPECT_EQ("", test_support::error_text([&] { wait(); }));
  // The settings are process-wide, so the defaults are put back for the tests that follow.
  tervalo::host_settings() = tervalo::HostSettings{};
}

TEST_F(VblankHubTest, MovieFrameThatCannotBeQueuedIsFatal) {
  g.native = true;
  // The uncached alias of 0x04000000, with bit 0x40000000 set. The movie set below holds the plain
  // address, so the hub has to ignore that bit to find the match.
  tervalo::display_state().address = 0x44000000;
  vblank_services().movie_frame_destinations = []() -> const std::set<uint32_t>& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const std::set<uint32_t> frames = {0x04000000};
    return frames;
  };
  vblank_services().gpu_draw_movie_frame = [](uint32_t, uint32_t, uint32_t, std::span<const uint8_t>) {
    return false;
  };
  EXPECT_EQ("Could not queue decoded movie for GPU presentation",
            test_support::error_text([&] { wait(); }));
}

TEST_F(VblankHubTest, SubInterruptHandlerRunsAtTheBoundaryAndReturnsThroughFour) {
  // The key is the interrupt and sub-interrupt number. The handler must receive 15 in a0 and the
  // registered argument 0x1234 in a1.
  marl::sub_interrupt_table()[{30, 15}] = marl::SubIntrHandler{0x08804200, 0x1234, true, false};
  now_us() = 100;
  test_support::ScopedEnv diag("TERVALO_GE_DIAG", "1");
  testing::internal::CaptureStderr();
  wait();
  EXPECT_EQ("[intr] schedule vblank uid=0 handler=0x08804200 resume=0x08804100\n",
            testing::internal::GetCapturedStderr());
  // Nothing else can run: the clock jumps to the boundary and the thread
  // enters the handler there.
  EXPECT_EQ(16683u, now_us());
  EXPECT_EQ(0x08804200u, context_.pc);
  EXPECT_EQ(15u, context_.gpr[tervalo::kA0]);
  EXPECT_EQ(0x1234u, context_.gpr[tervalo::kA1]);
  // Address 4 is where the handler returns to. The function registered there takes the saved frame
  // off the thread and restores its wait.
  EXPECT_EQ(4u, context_.gpr[tervalo::kRa]);
  EXPECT_TRUE((marl::sub_interrupt_table()[{30, 15}].delivered));
  ASSERT_EQ(1u, marl::scheduler().async_frames[0].size());
  EXPECT_EQ(marl::AsyncFrameKind::kSubInterrupt, marl::scheduler().async_frames[0][0].kind);

  // The handler returns to address 4; the thread resumes after its wait.
  context_.gpr[tervalo::kV0] = 0x55;
  ASSERT_TRUE(runtime().call_if_registered(4, context_));
  EXPECT_EQ(kCaller, context_.pc);
  EXPECT_EQ(0u, context_.gpr[tervalo::kV0]);
  EXPECT_TRUE(marl::scheduler().async_frames[0].empty());
}

TEST_F(VblankHubTest, DisabledSubInterruptIsAPlainDelay) {
  // The same entry with its enabled flag off: the thread goes straight back to its caller and
  // delivered stays false.
  marl::sub_interrupt_table()[{30, 15}] = marl::SubIntrHandler{0x08804200, 0, false, false};
  EXPECT_EQ(0u, wait());
  EXPECT_EQ(kCaller, context_.pc);
  EXPECT_FALSE((marl::sub_interrupt_table()[{30, 15}].delivered));
}

TEST_F(VblankHubTest, ServicesRunInTheHubsOrder) {
  wait();
  // gpu_end_frame is called even though the native path is off here, and the controller step
  // follows presentation.
  EXPECT_EQ((std::vector<std::string>{"ge_wait_idle", "pump_host_audio", "gpu_end_frame",
                                      "present_guest_frame", "controller_step_vblank",
                                      "limit_frame_rate", "pump_host_events"}),
            g.calls);
}

TEST(FrameTimeLine, ValuesFollowTheGeMode) {
  tervalo::FrameTimeCounters counters;
  counters.ge_ns = 5'000'000;
  counters.present_ns = 2'000'000;
  counters.io_ns = 1'000'000;
  counters.pace_ns = 3'000'000;
  counters.ge_calls = 4;
  // With synchronous GE work the async wait prints as 0 although 4 ms is passed in. guest_cpu_us
  // works out as 20000 - 5000 - 2000 - 1000 - 3000 = 9000, and fps as 1000000 / 20000 = 50.
  EXPECT_EQ(
      "[frame-time] vblank=7 frame_us=20000 ge_us=5000 ge_async_wait_us=0 present_us=2000 io_us=1000 "
      "pace_us=3000 cpu_us=15000 guest_cpu_us=9000 guest_us=16683 ge_calls=4 fps=50",
      tervalo::frame_time_line(7, 20'000'000, counters, false, 4'000'000, 16683));
  // In async mode the 4000 us wait takes the place of the 5000 us of GE time, so guest_cpu_us
  // rises to 10000.
  EXPECT_EQ(
      "[frame-time] vblank=7 frame_us=20000 ge_us=5000 ge_async_wait_us=4000 present_us=2000 "
      "io_us=1000 pace_us=3000 cpu_us=17000 guest_cpu_us=10000 guest_us=16683 ge_calls=4 fps=50",
      tervalo::frame_time_line(7, 20'000'000, counters, true, 4'000'000, 16683));
  // 999 ns rounds down to a 0 us frame. The CPU times stop at 0 instead of going negative, and fps
  // prints 0 where a division by the frame time would fail.
  EXPECT_EQ(
      "[frame-time] vblank=1 frame_us=0 ge_us=5000 ge_async_wait_us=0 present_us=2000 io_us=1000 "
      "pace_us=3000 cpu_us=0 guest_cpu_us=0 guest_us=0 ge_calls=4 fps=0",
      tervalo::frame_time_line(1, 999, counters, false, 0, 0));
}

TEST(GpuTimeLine, DeltasNeverGoNegative) {
  tervalo::GeBackendStatus before;
  tervalo::GeBackendStatus now;
  before.draws = 10;
  now.draws = 25;
  before.submit_us = 5000;
  // The difference of 4999 is printed as 4, divided by 1000 and rounded down.
  now.submit_us = 9999;
  before.uploads = 9;
  now.uploads = 3;  // smaller: 0
  now.swapchain = 1;
  EXPECT_EQ(
      "[gpu-time] vblank=4 finish_calls=0 finish_us=0 fence_calls=0 fence_us=0 flush_wait_calls=0 "
      "flush_wait_us=0 acquire_calls=0 acquire_us=0 submit_calls=0 submit_us=4 present_calls=0 "
      "queue_present_us=0 tex_requests=0 tex_hits=0 tex_uploads=0 tex_evictions=0 transfer_submits=0 "
      "game_draws=15 game_tris=0 swapchain=1 direct_present=0",
      tervalo::gpu_time_line(4, before, now));
}

}  // namespace
