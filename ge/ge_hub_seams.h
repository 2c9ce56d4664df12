#pragma once

// What the vblank hub asks of the GE each frame besides the idle wait and the
// report switches of ge/list_queue.h and the command counter of
// ge/ge_state.h: the asynchronous worker's state and the phase timers. Until
// the asynchronous worker exists these give the synchronous answers: no
// wait is timed.
//
// Main thread only.

#include <cstdint>

#include "ge/ge_state.h"
#include "ge/list_queue.h"
#include "ge/phase_timers.h"

namespace tervalo {

// True while lists run on the asynchronous GE worker (TERVALO_GE_ASYNC).
bool ge_async_enabled();
// The duration of the last ge_wait_idle wait in nanoseconds.
int64_t ge_last_wait_ns();

// The phase timers (GePhaseTimers, ge_phase_timers, reset_ge_phase_timers)
// live in ge/phase_timers.h.

}  // namespace tervalo
