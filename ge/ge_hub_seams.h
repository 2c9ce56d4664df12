#pragma once

// What the vblank hub asks of the GE each frame: the idle wait, the switches
// of the frame-time and GE-phase reports, the phase timers and the command
// counter. Until the GE front end and its asynchronous worker exist these
// give the synchronous answers: the GE is always idle, no wait is timed, every
// timer reads zero. They are weak definitions, so the GE's own ones replace
// them when that code is linked in.
//
// Main thread only.

#include <cstdint>

namespace tervalo {

class Runtime;

// True at once while the GE runs synchronously. With an asynchronous GE it
// waits until no list is pending and returns false only when the GE worker
// failed, after stopping the run.
bool ge_wait_idle(Runtime& runtime);

// True while lists run on the asynchronous GE worker (TERVALO_GE_ASYNC).
bool ge_async_enabled();
// The duration of the last ge_wait_idle wait in nanoseconds.
int64_t ge_last_wait_ns();

// TERVALO_FRAME_TIME_DIAG is set (any value), read once.
bool ge_frame_time_diag_enabled();
// TERVALO_GE_PHASE_DIAG is set (any value), read once.
bool ge_phase_diag_enabled();

// GE commands interpreted since the last GE-phase report, and its reset.
uint64_t ge_command_count();
void reset_ge_command_count();

// Where the GE spent its time since the last reset; times in nanoseconds.
struct GePhaseTimers {
  uint64_t pixel_ns = 0;
  uint64_t triangles = 0;
  uint64_t setup_ns = 0;
  uint64_t texture_upload_ns = 0;
  uint64_t vertex_decode_ns = 0;
  uint64_t stage_ns = 0;
  uint64_t triangle_prep_ns = 0;
  uint64_t accumulation_ns = 0;
  uint64_t draws = 0;
  uint64_t vertices = 0;
};
GePhaseTimers ge_phase_timers();
void reset_ge_phase_timers();

}  // namespace tervalo
