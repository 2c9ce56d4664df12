#pragma once

// The virtual clock: guest time in microseconds that advances with the guest
// code executed, not with the host clock. Every N counted dispatch events the
// tick adds N/4 microseconds (at least 1), wakes the threads whose delays or
// timed waits are due and preempts a running thread that a ready thread
// strictly outranks. When nothing is ready the switch jumps the clock to the
// earliest deadline, so idle time costs nothing.
//
// Thread rule: main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo {
class Runtime;
struct AllegrexContext;
}  // namespace tervalo

namespace marl {

inline constexpr uint64_t kDefaultTickDispatches = 256;
inline constexpr uint64_t kDefaultFrozenGuard = 5000000;

struct SchedulerClock {
  uint64_t virtual_time_us = 0;    // since the profile was installed; only grows
  uint64_t dispatch_interval = 0;  // N: counted events per tick; 0 = no tick
  uint64_t tick_us = 0;            // max(N / 4, 1)
  uint64_t frozen_guard = 0;       // dispatch threshold of the frozen-clock guard
  uint64_t guard_vblank = 0;       // vblank count at which the guard last restarted
  uint64_t dispatches = 0;         // counted by the guard since guard_vblank
};

// The one instance; a test resets it with `scheduler_clock() = {};`.
inline SchedulerClock& scheduler_clock() {
  static SchedulerClock clock;
  return clock;
}

// The clock settings decided from the two variables' values (nullopt: unset).
// TERVALO_TIME_TICK_DISPATCHES and TERVALO_FROZEN_CLOCK_GUARD_DISPATCHES are
// base-0 unsigned 64-bit numbers; unset, empty or not wholly parsed gives 256
// and 5000000.
struct ClockSettings {
  uint64_t dispatch_interval = kDefaultTickDispatches;
  uint64_t tick_us = kDefaultTickDispatches / 4;
  uint64_t frozen_guard = kDefaultFrozenGuard;
};
ClockSettings decide_clock_settings(std::optional<std::string_view> tick_dispatches,
                                    std::optional<std::string_view> frozen_guard);

// The "[scheduler-clock] ..." lines configure_scheduler_clock prints: the
// settings line, and with N = 0 the warning line.
std::string clock_settings_report(const ClockSettings& settings);

// Called once by the launcher after the profile is installed: reads the two
// variables, restarts the guard at the current vblank, installs or removes
// the tick hook, brings the per-dispatch hook up to date and prints the report
// on standard error.
void configure_scheduler_clock();

// The TickHook: adds tick_us, wakes due threads, and preempts the running
// thread with reason "timer-preempt" when the best ready thread has a
// strictly lower priority value; the preempted thread keeps its precedence
// among its equals (make_preempted_thread_ready). The result is ignored.
int scheduler_tick(tervalo::Runtime& runtime, tervalo::AllegrexContext& live);

// Releases the I/O hand-offs whose deadline has come, expires timed end
// waits, then readies every Delayed thread whose deadline
// has come and ends every timed semaphore or event-flag wait whose deadline
// has come (SchedulerLinks::expire_object_wait), together in deadline order,
// then the order the waits began, then uid.
void wake_due_threads();

// Resumes end waiters whose deadline has passed (v0 = 0x800201A8, timeout word
// 0) and CB end waiters that have a callback to run (at the waiting call).
void expire_timed_waits();

// Delays the current thread by `usec` of virtual time; it resumes at its ra
// with v0 = result. True when another (or the same) thread now owns the live
// context. False when there is no current thread record (live v0 =
// 0x80020198) or nothing can run (stop "PSP scheduler deadlock while delaying
// thread").
bool delay_current_thread(tervalo::Runtime& runtime, tervalo::AllegrexContext& live,
                          uint32_t usec, int32_t result);

// Called by a handler that readied other threads after it set its own v0:
// when the best ready thread has a strictly lower priority value than the
// running caller, the caller is readied at its ra, ahead of its equals, and
// the switch made. True when the caller was preempted.
bool preempt_if_outranked(tervalo::AllegrexContext& live, std::string_view reason);

}  // namespace marl
