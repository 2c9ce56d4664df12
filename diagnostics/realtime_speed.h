#pragma once

// The realtime-speed diagnosis (TERVALO_REALTIME_SPEED_DIAG): over windows of
// TERVALO_REALTIME_SPEED_INTERVAL vblanks (default 120; 0 and 1 both mean
// 1) it compares the guest's virtual time with host time and prints
//
//   [realtime-speed] vblank=<n> window_vblanks=<n> host_us=<n> guest_us=<n>
//   host_us_per_vblank=<x> guest_us_per_vblank=<x> simulated_vblank_hz=<x>
//   emulation_speed_percent=<x> diagnosis=<word>
//
// (one line; the four figures with three decimals). The word is
// "guest-clock-mismatch" (guest microseconds per vblank outside 15000 to
// 18500), "host-cannot-keep-up-slow-motion" (speed below 90 %),
// "running-faster-than-realtime" (above 110 %) or "normal", the first that
// applies. Each window starts where the previous one ended.
//
// Main thread only (the emulation thread, inside the vblank hub).

#include <cstdint>

#include "host/frame_limiter.h"

namespace tervalo {

// The open window; process-wide, never reset.
struct RealtimeSpeedWindow {
  int64_t host_anchor_ns = 0;    // the clock at the window's start
  uint64_t guest_anchor_us = 0;  // virtual time at the window's start
  uint64_t vblank_anchor = 0;    // vblank counter at the window's start
  bool anchored = false;         // false until the first diagnosed vblank
};

struct RealtimeSpeedFigures {
  double host_us_per_vblank = 0;
  double guest_us_per_vblank = 0;
  double simulated_vblank_hz = 0;
  double emulation_speed_percent = 0;
};

// The figures of a window: host_us / window_vblanks, guest_us /
// window_vblanks, window_vblanks x 1,000,000 / host_us and guest_us x 100 /
// host_us, in double precision; all 0 when host_us or window_vblanks is 0.
RealtimeSpeedFigures realtime_speed_window(uint64_t host_us, uint64_t guest_us,
                                           uint64_t window_vblanks);

// One diagnosed vblank on `window`: the first anchors it to the clock, the
// virtual time and the vblank; later ones print the line once `interval`
// vblanks (at least 1) have passed since the anchor and start the next
// window. `interval` is called at most once per vblank, never at the first.
void realtime_speed_step(RealtimeSpeedWindow& window, PaceClock& clock, uint64_t vblank,
                         uint64_t virtual_us, uint64_t (*interval)());

// The hub's step: nothing unless TERVALO_REALTIME_SPEED_DIAG is set (read
// once); else one step on the process's window with the steady clock, the
// hub's vblank counter and the scheduler's virtual time. The interval is
// read once, at the second diagnosed vblank.
void realtime_speed_vblank();

}  // namespace tervalo
