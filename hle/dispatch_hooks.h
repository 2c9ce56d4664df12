#pragma once

// The per-dispatch slow hook and when it is installed. The hook costs time on
// every dispatch, so it sits in the post-dispatch slot only while it has work:
// a pending I/O hand-off, an enabled collision probe, or the frozen-clock
// guard (tick off, guard threshold set). This file also holds the I/O
// hand-off: a read on a virtual-disc range parks the reader (IoDeferred, its
// result in place) and lets another ready thread run until that thread has
// executed one dispatch at its release pc.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>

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

// The collision probes of the diagnostics layer, consulted by the hook. Null
// (the default until that layer sets them): the probes are off.
struct DispatchProbeLinks {
  bool (*collision_root_probe_active)() = nullptr;
  bool (*collision_root_probe_pc_in_range)(uint32_t pc) = nullptr;
  bool (*collision_chain_trace_active)() = nullptr;
  bool (*collision_chain_root_in_range)(uint32_t pc) = nullptr;
  std::string (*format_guest_record_words)(tervalo::Runtime& runtime, uint32_t address) = nullptr;
  std::string (*format_guest_pointer_record)(tervalo::Runtime& runtime, uint32_t address) = nullptr;
  std::string (*format_guest_words4)(tervalo::Runtime& runtime, uint32_t address) = nullptr;
};
// The one instance; a test resets it with `dispatch_probe_links() = {};`.
DispatchProbeLinks& dispatch_probe_links();

// Hands the processor over after a read that completed on the host. False,
// with live v0 = result, when the current thread has no record, nothing is
// ready, or every ready entry was stale. True when another thread now owns
// the live context: the reader is IoDeferred and resumes at its ra with
// v0 = result once the new thread has run one dispatch at `release_pc` (0:
// the pc it resumed at), or earlier when that thread blocks, ends or is
// deleted before such a dispatch began, and at the latest at the second tick
// of the virtual clock (expire_io_handoffs): whatever the new thread does,
// it has run for a tick by then. TERVALO_SCHED_DIAG or
// TERVALO_UMD_STREAM_DIAG prints "[io-handoff] arm ..." and
// "[io-handoff] release ...".
bool io_handoff_yield(tervalo::Runtime& runtime, tervalo::AllegrexContext& live, int32_t result,
                      uint32_t release_pc);

// Releases the workers handed over to `uid`, which can no longer reach its
// release pc (it blocked, ended or is being deleted): each IoDeferred worker
// is readied with its result and its record dropped. The scheduler calls it
// when a thread stops running and when a thread is erased.
void release_handoffs_of(uint32_t uid);

// Readies, in worker order, every IoDeferred worker whose hand-off deadline
// has come and drops its record, so that a reader runs again within one tick
// whatever the thread that took over does. Called with the other deadlines
// by wake_due_threads.
void expire_io_handoffs();

// Installs slow_dispatch_hook when at least one of its conditions holds and
// removes it otherwise. Called after every change of those conditions.
void update_dispatch_hook();

// The post-dispatch hook, in order: the collision root probe and chain trace
// lines (when the diagnostics layer has them active); the frozen-clock guard:
// while the tick is off and the guard is set, counts the dispatches made
// without a new vblank while a thread is Delayed, and at the threshold prints
// "[frozen-clock-guard] ..." and stops the run with kFrozenClockStop; the I/O
// release: a dispatch at a record's release pc by its hand-off thread readies
// the worker, which takes over at once ("io-handoff-complete") when it
// outranks the current thread.
void slow_dispatch_hook(tervalo::Runtime& runtime, tervalo::AllegrexContext& live, uint32_t pc,
                        uint32_t uid);

}  // namespace marl
