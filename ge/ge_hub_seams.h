#pragma once

// What the vblank hub asks of the GE each frame besides the idle wait and the
// report switches of ge/list_queue.h and the command counter of
// ge/ge_state.h: the asynchronous worker's state and the phase timers. Until
// the asynchronous worker and the timers exist these give the synchronous
// answers: no wait is timed, every timer reads zero.
//
// Main thread only.

#include <cstdint>

#include "ge/ge_state.h"
#include "ge/list_queue.h"

namespace tervalo {

// True while lists run on the asynchronous GE worker (TERVALO_GE_ASYNC).
bool ge_async_enabled();
// The duration of the last ge_wait_idle wait in nanoseconds.
int64_t ge_last_wait_ns();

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
