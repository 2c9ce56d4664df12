#pragma once

// The host frame limiter: maps virtual microseconds to host steady-clock time
// so that a vblank of the guest takes as long on the host as on a PSP, and the
// precise sleep it waits with. A late frame leaves a debt of at most four
// vblanks that the following frames repay by not sleeping, so that virtual
// time, and with it the sound queued at the audio device, keeps up with real
// time after a host hiccup; a longer delay is forgiven beyond that.
//
// Main thread only (the limiter sleeps the thread that runs guest code).

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/frame_time_counters.h"

namespace tervalo {

// The limiter's anchor: a host time and the virtual time it stands for.
struct PaceAnchor {
  bool engaged = false;
  int64_t host_ns = 0;     // steady clock
  uint64_t guest_us = 0;   // virtual time

  bool operator==(const PaceAnchor&) const = default;
};

// The process-wide anchor; cleared when the profile is installed.
PaceAnchor& pace_anchor();

// The limiter's clock. Abstract so that tests can drive the limiter with a
// fake one; RealPaceClock is the steady clock and sleep_until_precise.
class PaceClock {
 public:
  virtual ~PaceClock() = default;
  virtual int64_t now_ns() = 0;
  // Returns no earlier than `deadline_ns` on this clock.
  virtual void sleep_until_ns(int64_t deadline_ns) = 0;
};

class RealPaceClock : public PaceClock {
 public:
  int64_t now_ns() override;
  void sleep_until_ns(int64_t deadline_ns) override;
};

// The longest stretch of virtual time an anchor covers: one hour.
inline constexpr uint64_t kMaxAnchorSpanUs = 3'600'000'000;
// The most host time the limiter catches up after late frames: four vblanks,
// a little more than the audio device's default cushion (media/host_audio.h).
inline constexpr int64_t kMaxPaceDebtNs = 4 * 16'683'000;

// One limiter step at virtual time `virtual_us`. With an engaged anchor that
// lies at most an hour of virtual time behind, the frame is due at anchor
// host time + elapsed virtual time: a frame that is early sleeps until then
// (adding the time slept to counters.pace_ns, the anchor stays); a late frame
// does not sleep and keeps the anchor while it is late by at most
// kMaxPaceDebtNs, else re-anchors so that it is late by exactly that much.
// Without an anchor, with
// virtual time behind the anchor or more than an hour past it, re-anchors and
// returns at once.
void limit_frame_rate(PaceAnchor& anchor, PaceClock& clock, uint64_t virtual_us,
                      FrameTimeCounters& counters);

// Whether the limiter runs, from TERVALO_FRAME_LIMIT (nullopt: unset): on
// when unset or set to a non-empty value other than "0"; off for "" and "0".
bool frame_limit_enabled(const std::optional<std::string>& value);

// The vblank hub's limiter: when TERVALO_FRAME_LIMIT (read once) leaves it
// on, one step on the process-wide anchor, the real clock, the scheduler's
// virtual time and the process-wide frame-time counters.
void limit_frame_rate();

// Blocks the calling thread until the steady clock reaches `deadline_ns`
// (nanoseconds since the steady clock's epoch); never returns earlier. Sleeps
// all but the last 0.5 ms with platform::sleep_until and spins the rest on
// the steady clock, yielding between readings. Any thread.
void sleep_until_precise(int64_t deadline_ns);

// The steady clock now, in nanoseconds since its epoch.
int64_t steady_now_ns();

}  // namespace tervalo
