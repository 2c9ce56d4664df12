#pragma once

// The host-time accumulators of the per-vblank frame-time report. The file
// reads add io_ns, the GE list runs add ge_ns and ge_calls, the vblank hub
// adds present_ns and the frame limiter pace_ns; the hub prints them and
// zeroes them at every vblank while the report is on
// (TERVALO_FRAME_TIME_DIAG). They sit this low so that every layer that adds
// to them can reach them.
//
// Main thread only.

#include <cstdint>

namespace tervalo {

struct FrameTimeCounters {
  int64_t ge_ns = 0;       // executing GE lists
  int64_t ge_calls = 0;    // list executions
  int64_t present_ns = 0;  // movie frame, overlay and presentation block
  int64_t io_ns = 0;       // file reads
  int64_t pace_ns = 0;     // slept by the frame limiter
};

// The one instance; a test resets it with `frame_time_counters() = {};`.
inline FrameTimeCounters& frame_time_counters() {
  static FrameTimeCounters counters;
  return counters;
}

}  // namespace tervalo
