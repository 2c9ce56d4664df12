#include "host/frame_limiter.h"

#include <chrono>
#include <thread>

#include "hle/scheduler_clock.h"
#include "platform/platform.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// The part of a wait that is spun rather than slept: the system's sleep may
// overshoot by about this much.
constexpr int64_t kSpinNs = 500'000;

}  // namespace

PaceAnchor& pace_anchor() {
  static PaceAnchor anchor;
  return anchor;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t RealPaceClock::now_ns() { return steady_now_ns(); }

void RealPaceClock::sleep_until_ns(int64_t deadline_ns) { sleep_until_precise(deadline_ns); }

void limit_frame_rate(PaceAnchor& anchor, PaceClock& clock, uint64_t virtual_us,
                      FrameTimeCounters& counters) {
  const int64_t now = clock.now_ns();
  if (anchor.engaged && virtual_us >= anchor.guest_us &&
      virtual_us - anchor.guest_us <= kMaxAnchorSpanUs) {
    const int64_t due = anchor.host_ns + static_cast<int64_t>(virtual_us - anchor.guest_us) * 1000;
    if (now < due) {
      clock.sleep_until_ns(due);
      counters.pace_ns += clock.now_ns() - now;
      return;
    }
    // Late: the next frames repay the debt by not sleeping, so virtual time
    // (and the sound it produces) comes back to real time; beyond the bound
    // the rest is forgiven.
    if (now - due > kMaxPaceDebtNs) {
      anchor = PaceAnchor{true, now - kMaxPaceDebtNs, virtual_us};
    }
    return;
  }
  anchor = PaceAnchor{true, now, virtual_us};
}

bool frame_limit_enabled(const std::optional<std::string>& value) {
  return !value || (!value->empty() && *value != "0");
}

void limit_frame_rate() {
  static const bool enabled = frame_limit_enabled(env_value("TERVALO_FRAME_LIMIT"));
  if (!enabled) return;
  RealPaceClock clock;
  limit_frame_rate(pace_anchor(), clock, marl::scheduler_clock().virtual_time_us,
                   frame_time_counters());
}

void sleep_until_precise(int64_t deadline_ns) {
  int64_t now = steady_now_ns();
  if (now >= deadline_ns) return;
  if (deadline_ns - now > kSpinNs) {
    kestrin::platform::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(deadline_ns - kSpinNs)));
  }
  while (steady_now_ns() < deadline_ns) std::this_thread::yield();
}

}  // namespace tervalo
