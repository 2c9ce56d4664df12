#pragma once

// The per-dispatch slow hook and when it is installed. The hook costs time on
// every dispatch, so it sits in the post-dispatch slot only while it has work:
// a pending I/O hand-off, an enabled collision probe, or the frozen-clock
// guard (tick off, guard threshold set). This file holds the guard; the I/O
// release and the probe lines join it with the I/O hand-off.
//
// Thread rule: main thread only.

#include <cstdint>

namespace tervalo {
class Runtime;
struct AllegrexContext;
}  // namespace tervalo

namespace marl {

// The stop reason of the frozen-clock guard.
inline constexpr const char* kFrozenClockStop =
    "Execution-driven PSP clock is disabled while delayed threads are pending. Remove "
    "TERVALO_TIME_TICK_DISPATCHES=0 (default is 256), or set "
    "TERVALO_FROZEN_CLOCK_GUARD_DISPATCHES=0 only for an isolated ordering test.";

// Installs slow_dispatch_hook when at least one of its conditions holds and
// removes it otherwise. Called after every change of those conditions.
void update_dispatch_hook();

// The post-dispatch hook. Frozen-clock guard: while the tick is off and the
// guard is set, counts the dispatches made without a new vblank while a
// thread is Delayed; at the threshold prints "[frozen-clock-guard] ..." and
// stops the run with kFrozenClockStop.
void slow_dispatch_hook(tervalo::Runtime& runtime, tervalo::AllegrexContext& live, uint32_t pc,
                        uint32_t uid);

}  // namespace marl
