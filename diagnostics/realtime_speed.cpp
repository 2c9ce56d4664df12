/*
 * Measures guest time against host time over consecutive windows of vblanks and prints a line with
 * a verdict at the end of each. The first step only sets the anchors; a later step that completes
 * a window computes the figures, prints them and moves the anchors to the present. The window and
 * the clock live in function statics of the hub's step, so they carry over between calls.
 */
#include "diagnostics/realtime_speed.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "hle/scheduler_clock.h"
#include "host/vblank_hub.h"
#include "runtime/environment.h"
#include "runtime/stderr_line.h"

namespace tervalo {
namespace {

const char* diagnosis(const RealtimeSpeedFigures& figures) {
  // The guest clock is judged first because the speed percentage is derived from guest time and
  // says little when that is off. The limits themselves pass: 15000 and 18500 are accepted here,
  // as are 90 and 110 below.
  if (figures.guest_us_per_vblank < 15000 || figures.guest_us_per_vblank > 18500) {
    return "guest-clock-mismatch";
  }
  if (figures.emulation_speed_percent < 90) return "host-cannot-keep-up-slow-motion";
  if (figures.emulation_speed_percent > 110) return "running-faster-than-realtime";
  return "normal";
}

uint64_t interval_from_env() {
  static const uint64_t interval = [] {
    const uint64_t value = diag_env_u64("TERVALO_REALTIME_SPEED_INTERVAL", 120);
    return value == 0 ? uint64_t{1} : value;
  }();
  return interval;
}

}  // namespace

RealtimeSpeedFigures realtime_speed_window(uint64_t host_us, uint64_t guest_us,
                                           uint64_t window_vblanks) {
  if (host_us == 0 || window_vblanks == 0) return {};
  const double host = static_cast<double>(host_us);
  const double guest = static_cast<double>(guest_us);
  const double vblanks = static_cast<double>(window_vblanks);
  // For 120 vblanks, 2,500,000 host and 2,000,000 guest microseconds this gives 20833.333 and
  // 16666.667 per vblank, 48 Hz and 80 percent, which is diagnosed as slow motion.
  return {host / vblanks, guest / vblanks, vblanks * 1000000.0 / host, guest * 100.0 / host};
}

void realtime_speed_step(RealtimeSpeedWindow& window, PaceClock& clock, uint64_t vblank,
                         uint64_t virtual_us, uint64_t (*interval)()) {
  const int64_t now = clock.now_ns();
  if (!window.anchored) {
    window = {now, virtual_us, vblank, true};
    return;
  }
  const uint64_t window_vblanks = vblank - window.vblank_anchor;
  // The maximum keeps an interval of 0 from producing a window without vblanks. Anchored at vblank
  // 1 with an interval of 120, the line comes at 121.
  if (window_vblanks < std::max<uint64_t>(interval(), 1)) return;
  const int64_t elapsed_ns = now - window.host_anchor_ns;
  // Whole microseconds, rounded down. A clock that stood still or went back counts as 1, because 0
  // would turn all the figures to 0.
  const uint64_t host_us = std::max<uint64_t>(elapsed_ns > 0 ? elapsed_ns / 1000 : 0, 1);
  const uint64_t guest_us = virtual_us - window.guest_anchor_us;
  const RealtimeSpeedFigures figures = realtime_speed_window(host_us, guest_us, window_vblanks);

  std::ostringstream line;
  line << std::fixed << std::setprecision(3) << "[realtime-speed] vblank=" << vblank
       << " window_vblanks=" << window_vblanks << " host_us=" << host_us << " guest_us=" << guest_us
       << " host_us_per_vblank=" << figures.host_us_per_vblank
       << " guest_us_per_vblank=" << figures.guest_us_per_vblank
       << " simulated_vblank_hz=" << figures.simulated_vblank_hz
       << " emulation_speed_percent=" << figures.emulation_speed_percent
       << " diagnosis=" << diagnosis(figures) << '\n';
  flush_to_stderr(line);
  // Uses the time read on entry, so the cost of printing falls into the next window and no host
  // time is lost between windows.
  window = {now, virtual_us, vblank, true};
}

void realtime_speed_vblank() {
  static const bool enabled = env_exists("TERVALO_REALTIME_SPEED_DIAG");
  if (!enabled) return;
  static RealtimeSpeedWindow window;
  static RealPaceClock clock;
  // The interval goes in as a function, so its variable is not read until a window has been
  // anchored.
  realtime_speed_step(window, clock, vblank_hub_state().vblank_count,
                      marl::scheduler_clock().virtual_time_us, &interval_from_env);
}

}  // namespace tervalo
