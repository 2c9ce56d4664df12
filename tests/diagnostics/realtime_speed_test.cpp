/*
 * Checks the speed meter that compares host time with guest time over windows of vblanks and
 * prints one line per full window. The first step on a fresh RealtimeSpeedWindow only sets the
 * anchor; later steps measure from it, and a step that closes a window also anchors the next. Host
 * time comes from FakeClock and guest time is passed in microseconds, so each figure can be worked
 * out by hand and the printed text compared exactly.
 */
#include "diagnostics/realtime_speed.h"

#include <gtest/gtest.h>

#include <string>

namespace tervalo {
namespace {

// A clock that stands still until the test moves it.
class FakeClock : public PaceClock {
 public:
  int64_t now_ns() override { return now; }
  void sleep_until_ns(int64_t deadline_ns) override { now = std::max(now, deadline_ns); }
  // Starts at five seconds, not zero, so a figure taken from the absolute time and not from a
  // difference would show.
  int64_t now = 5'000'000'000;
};

uint64_t interval_120() { return 120; }
uint64_t interval_1() { return 1; }
uint64_t interval_0() { return 0; }

// Anchors at vblank 1, then runs to vblank 1 + `window` with the given host
// and guest times over the window; returns everything printed.
std::string one_window(uint64_t window, int64_t host_ns, uint64_t guest_us,
                       uint64_t (*interval)() = &interval_120) {
  RealtimeSpeedWindow state;
  FakeClock clock;
  testing::internal::CaptureStderr();
  realtime_speed_step(state, clock, 1, 1'000, interval);
  // Both clocks stand still here and the loop stops one vblank short, so all the elapsed time
  // falls on the closing step.
  for (uint64_t v = 2; v <= window; ++v) realtime_speed_step(state, clock, v, 1'000, interval);
  clock.now += host_ns;
  realtime_speed_step(state, clock, 1 + window, 1'000 + guest_us, interval);
  return testing::internal::GetCapturedStderr();
}

TEST(RealtimeSpeed, LinesCarryTheFiguresAndTheFirstApplyingDiagnosis) {
  struct Case {
    int64_t host_ns;
    uint64_t guest_us;
    const char* tail;
  };
  // In the first case 2,100,000 us over 120 vblanks is 17500 us each, 120 vblanks in 2.1 s is
  // 57.143 Hz, and 2,002,000 / 2,100,000 is 95.333 percent. Zero guest time also means a speed of
  // 0 percent, yet the clock mismatch is named and not slow motion.
  const Case cases[] = {
      {2'100'000'000, 2'002'000,
       "host_us=2100000 guest_us=2002000 host_us_per_vblank=17500.000 "
       "guest_us_per_vblank=16683.333 simulated_vblank_hz=57.143 emulation_speed_percent=95.333 "
       "diagnosis=normal"},
      {2'300'000'000, 2'002'000,
       "host_us=2300000 guest_us=2002000 host_us_per_vblank=19166.667 "
       "guest_us_per_vblank=16683.333 simulated_vblank_hz=52.174 emulation_speed_percent=87.043 "
       "diagnosis=host-cannot-keep-up-slow-motion"},
      {1'500'000'000, 2'002'000,
       "host_us=1500000 guest_us=2002000 host_us_per_vblank=12500.000 "
       "guest_us_per_vblank=16683.333 simulated_vblank_hz=80.000 emulation_speed_percent=133.467 "
       "diagnosis=running-faster-than-realtime"},
      {2'100'000'000, 0,
       "host_us=2100000 guest_us=0 host_us_per_vblank=17500.000 guest_us_per_vblank=0.000 "
       "simulated_vblank_hz=57.143 emulation_speed_percent=0.000 diagnosis=guest-clock-mismatch"},
      {999, 2'002'000,  // rounds to 0 us: printed and used as 1
       "host_us=1 guest_us=2002000 host_us_per_vblank=0.008 guest_us_per_vblank=16683.333 "
       "simulated_vblank_hz=120000000.000 emulation_speed_percent=200200000.000 "
       "diagnosis=running-faster-than-realtime"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string("[realtime-speed] vblank=121 window_vblanks=120 ") + c.tail + "\n",
              one_window(120, c.host_ns, c.guest_us));
  }
}

TEST(RealtimeSpeed, WindowsFollowEachOtherFromTheFirstDiagnosedVblank) {
  RealtimeSpeedWindow state;
  FakeClock clock;
  std::string printed;
  for (uint64_t (*interval)() : {&interval_1, &interval_0}) {
    // A fresh state makes vblank 5 the anchor again. Interval 0 must then print the same two lines
    // as interval 1, for vblanks 6 and 7.
    state = {};
    testing::internal::CaptureStderr();
    for (uint64_t v = 5; v <= 7; ++v) {
      // 16,683,000 ns is the same step as the 16,683 us of guest time, which gives exactly 100
      // percent.
      clock.now += 16'683'000;
      realtime_speed_step(state, clock, v, v * 16'683, interval);
    }
    printed = testing::internal::GetCapturedStderr();
    const std::string figures =
        " window_vblanks=1 host_us=16683 guest_us=16683 host_us_per_vblank=16683.000 "
        "guest_us_per_vblank=16683.000 simulated_vblank_hz=59.941 "
        "emulation_speed_percent=100.000 diagnosis=normal\n";
    EXPECT_EQ("[realtime-speed] vblank=6" + figures + "[realtime-speed] vblank=7" + figures, printed);
  }
  // Interval 120: nothing until 120 vblanks have passed since the anchor.
  state = {};
  testing::internal::CaptureStderr();
  // Vblank 120 is only 119 after the anchor at 1, so the window is still open.
  for (uint64_t v = 1; v <= 120; ++v) realtime_speed_step(state, clock, v, 0, &interval_120);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(RealtimeSpeed, WindowFiguresAreZeroWithoutTimeOrVblanks) {
  const RealtimeSpeedFigures zero = realtime_speed_window(0, 5, 5);
  // The figures are not negative here, so a zero sum means that all four are zero.
  EXPECT_EQ(0.0, zero.host_us_per_vblank + zero.guest_us_per_vblank + zero.simulated_vblank_hz +
                     zero.emulation_speed_percent);
  // Equal times would make 100 percent, but without vblanks the result is still zero.
  const RealtimeSpeedFigures none = realtime_speed_window(5, 5, 0);
  EXPECT_EQ(0.0, none.emulation_speed_percent);
}

}  // namespace
}  // namespace tervalo
