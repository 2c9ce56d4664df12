/*
 * Keeps guest time as a count of virtual microseconds and moves guest threads by it.
 * configure_scheduler_clock turns two environment values into settings and hooks scheduler_tick to
 * the runtime. A tick adds time, lets wake_due_threads ready whatever is due, then switches if a
 * ready thread now outranks the current one. delay_current_thread parks a thread under a deadline
 * that a later wake finds, and preempt_if_outranked applies the same ranking test on behalf of a
 * handler. A switch hands the live context to another thread, so the outgoing thread's registers
 * must be stored first.
 */
#include "hle/scheduler_clock.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "hle/dispatch_hooks.h"
#include "hle/scheduler.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace marl {
namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;

// An explicit "0" parses and is kept, which is how the tick gets turned off; only unset, empty or
// unparsable text takes the fallback.
uint64_t parse_or(std::optional<std::string_view> text, uint64_t fallback) {
  if (!text || text->empty()) return fallback;
  return tervalo::parse_base0_u64(*text).value_or(fallback);
}

// The returned view points into `holder`, so the holder must outlive it and stay unmodified while
// the view is used.
std::optional<std::string_view> env_view(const char* name, std::optional<std::string>& holder) {
  holder = tervalo::env_value(name);
  if (!holder) return std::nullopt;
  return std::string_view(*holder);
}

bool has_frame(uint32_t uid) {
  const auto& frames = scheduler().async_frames;
  const auto it = frames.find(uid);
  return it != frames.end() && !it->second.empty();
}

// True when the running current thread is strictly outranked by the best
// ready entry (priorities compared unsigned).
bool current_outranked() {
  const GuestThread* thread = current_thread();
  if (thread == nullptr || thread->state != ThreadState::kRunning) return false;
  const ReadyEntry* best = best_ready_entry();
  // Equal priorities do not preempt. The unsigned comparison makes a negative priority rank as a
  // huge value, so it loses to ordinary ones.
  return best != nullptr && static_cast<uint32_t>(thread_priority(best->uid)) <
                                static_cast<uint32_t>(thread->priority);
}

}  // namespace

ClockSettings decide_clock_settings(std::optional<std::string_view> tick_dispatches,
                                    std::optional<std::string_view> frozen_guard) {
  ClockSettings settings;
  settings.dispatch_interval = parse_or(tick_dispatches, kDefaultTickDispatches);
  // 256 dispatches give 64 us. An interval of 3 divides to 0 and is raised to 1, since a zero step
  // would leave time standing still.
  settings.tick_us = std::max<uint64_t>(settings.dispatch_interval / 4, 1);
  settings.frozen_guard = parse_or(frozen_guard, kDefaultFrozenGuard);
  return settings;
}

std::string clock_settings_report(const ClockSettings& settings) {
  // With N = 0 the stored tick_us is still 1, and while ticking a guard value is still stored; the
  // report prints 0 for whichever one is not in effect.
  const bool ticking = settings.dispatch_interval != 0;
  std::string text = "[scheduler-clock] dispatch_interval=" +
                     std::to_string(settings.dispatch_interval) +
                     " tick_us=" + std::to_string(ticking ? settings.tick_us : 0) +
                     " frozen_guard=" + std::to_string(ticking ? 0 : settings.frozen_guard) + "\n";
  if (!ticking) {
    text +=
        "[scheduler-clock] warning: execution-driven PSP time is disabled; use this only for "
        "isolated ordering diagnostics, not a full frontend/world run.\n";
  }
  return text;
}

void configure_scheduler_clock() {
  std::optional<std::string> tick_text;
  std::optional<std::string> guard_text;
  const ClockSettings settings =
      decide_clock_settings(env_view("TERVALO_TIME_TICK_DISPATCHES", tick_text),
                            env_view("TERVALO_FROZEN_CLOCK_GUARD_DISPATCHES", guard_text));
  SchedulerClock& clock = scheduler_clock();
  clock.dispatch_interval = settings.dispatch_interval;
  clock.tick_us = settings.tick_us;
  clock.frozen_guard = settings.frozen_guard;
  // The guard counts dispatches since a vblank, so its two fields restart together. The virtual
  // time is left as it is.
  clock.guard_vblank = vblank_count();
  clock.dispatches = 0;
  tervalo::set_tick_hook(settings.dispatch_interval != 0 ? &scheduler_tick : nullptr,
                         settings.dispatch_interval);
  update_dispatch_hook();  // the frozen-clock guard depends on these settings
  std::fputs(clock_settings_report(settings).c_str(), stderr);
}

int scheduler_tick(Runtime&, AllegrexContext& live) {
  scheduler_clock().virtual_time_us += scheduler_clock().tick_us;
  // Waking comes before the ranking test because a thread readied here may be the one that
  // outranks the current thread.
  wake_due_threads();
  // While a host-made guest call runs, time still advances and threads still become ready, but no
  // switch is made.
  if (host_guest_call_running() || !current_outranked()) return 0;
  // The live context is handed over with its own pc, because the thread is interrupted mid-run;
  // preempt_if_outranked resumes at ra instead.
  make_preempted_thread_ready(static_cast<uint32_t>(scheduler().state.current_uid), live);
  switch_to_next_thread(live, "timer-preempt");
  return 1;
}

void wake_due_threads() {
  expire_io_handoffs();
  expire_timed_waits();
  const uint64_t now = scheduler_clock().virtual_time_us;
  const auto& threads = scheduler().state.threads;
  // Delays and timed object waits that are due, in one deadline order.
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> due;  // deadline, sequence, uid
  for (const auto& [uid, thread] : threads) {
    if (thread.state == ThreadState::kDelayed && thread.delay_until <= now) {
      due.emplace_back(thread.delay_until, thread.delay_sequence, uid);
    } else if (thread.state == ThreadState::kSleeping && thread.wait_deadline <= now) {
      due.emplace_back(thread.wait_deadline, thread.delay_sequence, uid);
    }
  }
  if (due.empty()) return;
  // Tuples compare left to right: (500, 7, 3) wakes before (500, 9, 1), and both before (600, 2,
  // 5).
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, sequence, uid] : due) {
    const GuestThread& thread = threads.at(uid);
    if (thread.state == ThreadState::kDelayed) {
      // The stored context goes back unchanged; delay_current_thread has already put the result
      // and the return address in it.
      make_thread_ready(uid, thread.context);
    } else if (const auto expire = scheduler_links().expire_object_wait) {
      expire(uid);
    } else {
      // Without a linked expiry function the wait ends here, on a copy of the saved context that
      // carries the timeout error in v0.
      AllegrexContext resume = thread.context;
      resume.gpr[tervalo::kV0] = kErrorWaitTimeout;
      make_thread_ready(uid, resume);
    }
  }
}

void expire_timed_waits() {
  SchedulerState& state = scheduler().state;
  if (state.end_waiters.empty()) return;
  const uint64_t now = scheduler_clock().virtual_time_us;
  const auto deliverable = scheduler_links().has_deliverable_callback;

  struct Note {
    uint64_t sequence;
    uint32_t uid;
    uint32_t target;
    AllegrexContext context;
    bool timed_out;
  };
  // The first pass only records who must wake; the second edits the waiter lists, which would be
  // unsafe during the walk over them.
  std::vector<Note> notes;
  for (const auto& [target, waiters] : state.end_waiters) {
    for (const EndWaiter& waiter : waiters) {
      const GuestThread* thread = find_thread(waiter.uid);
      if (thread == nullptr || thread->end_waits.empty()) continue;
      // End waits form a stack and only the innermost one, at the back, can expire or be
      // interrupted by a callback.
      const ThreadEndWait& active = thread->end_waits.back();
      const bool timed_out = active.deadline != kNoDeadline && now >= active.deadline;
      // A thread that already has an async frame is passed over, so one callback is not started on
      // top of another.
      const bool callback_ready = active.callbacks && deliverable != nullptr &&
                                  deliverable(waiter.uid) && !has_frame(waiter.uid);
      if (!timed_out && !callback_ready) continue;
      // A timeout wins when both reasons hold. It resumes from the waiter's context, a callback
      // wake from the context kept in the active wait.
      notes.push_back({waiter.sequence, waiter.uid, target,
                       timed_out ? waiter.context : active.context, timed_out});
    }
  }
  // The map groups waiters by target, so sorting restores the order in which they began to wait
  // across targets.
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return std::tie(a.sequence, a.uid) < std::tie(b.sequence, b.uid);
  });
  for (Note& note : notes) {
    GuestThread* thread = find_thread(note.uid);
    if (thread == nullptr) continue;
    const auto it = state.end_waiters.find(note.target);
    if (it != state.end_waiters.end()) {
      std::erase_if(it->second, [&note](const EndWaiter& w) { return w.uid == note.uid; });
    }
    // Only a timeout finishes the wait. A callback wake leaves the record on the thread's stack,
    // deadline included.
    if (note.timed_out) {
      note.context.gpr[tervalo::kV0] = kErrorWaitTimeout;
      pop_end_wait(*thread);
    }
    make_thread_ready(note.uid, note.context);
  }
  // Emptied lists are dropped so that the early return above can take an empty map to mean nobody
  // waits.
  std::erase_if(state.end_waiters, [](const auto& entry) { return entry.second.empty(); });
}

bool delay_current_thread(Runtime& runtime, AllegrexContext& live, uint32_t usec, int32_t result) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    live.gpr[tervalo::kV0] = kErrorUnknownThread;
    return false;
  }
  SchedulerState& state = scheduler().state;
  // The result goes into a copy, so the live v0 is untouched and the value appears only when the
  // thread resumes, as if the call had just returned.
  AllegrexContext saved = live;
  saved.gpr[tervalo::kV0] = static_cast<uint32_t>(result);
  saved.pc = live.gpr[tervalo::kRa];
  thread->state = ThreadState::kDelayed;
  thread->context = saved;
  // From time 1000, a 250 us delay is due at 1250. With 64 us ticks alone the fourth tick, at
  // 1256, wakes it.
  thread->delay_until = scheduler_clock().virtual_time_us + usec;
  // The shared sequence number lets threads with equal deadlines wake in the order they began
  // waiting.
  thread->delay_sequence = state.wait_sequence++;
  if (scheduler().diagnostics.trace) {
    std::fputs(("[sched] delay uid=" + std::to_string(state.current_uid) +
                " usec=" + std::to_string(usec) + " resume=" + tervalo::format_hex32(saved.pc) +
                "\n")
                   .c_str(),
               stderr);
  }
  if (switch_to_next_thread(live, "delay")) return true;
  runtime.stop("PSP scheduler deadlock while delaying thread");
  return false;
}

bool preempt_if_outranked(AllegrexContext& live, std::string_view reason) {
  if (!current_outranked()) return false;
  // Neither pointer needs a null check, because current_outranked returns true only when both
  // exist.
  const GuestThread* thread = current_thread();
  const ReadyEntry* best = best_ready_entry();
  const int32_t caller = scheduler().state.current_uid;
  const uint32_t target = best->uid;
  if (scheduler().diagnostics.sched) {
    std::fputs(("[sched] preempt reason=" + std::string(reason) +
                " caller=" + std::to_string(caller) +
                " caller_priority=" + std::to_string(static_cast<uint32_t>(thread->priority)) +
                " target=" + std::to_string(static_cast<int32_t>(target)) +
                " target_priority=" +
                std::to_string(static_cast<uint32_t>(thread_priority(target))) + "\n")
                   .c_str(),
               stderr);
  }
  // The copy takes v0 as it stands, so the handler must have stored its result before calling
  // this.
  AllegrexContext saved = live;
  saved.pc = live.gpr[tervalo::kRa];
  make_preempted_thread_ready(static_cast<uint32_t>(caller), saved);
  return switch_to_next_thread(live, reason);
}

}  // namespace marl
