/*
 * Decides which guest thread owns the live context and moves contexts between it, the thread
 * records, the ready queue and the callback frames. A handler first records why the current thread
 * stops, then switch_to_next_thread wakes due threads, advances virtual time if nobody is ready,
 * and copies the chosen entry over the live context. Callbacks borrow the current thread: their
 * frames keep the interrupted context until psp_interrupt_return restores it. All of this works on
 * the shared scheduler() instance, so a thread's state must be set before switching, and anything
 * needed from the live context must be read before then.
 */
#include "hle/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "hle/dispatch_hooks.h"
#include "hle/scheduler_clock.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace marl {
namespace {

using tervalo::AllegrexContext;
using tervalo::format_hex32;
using tervalo::Runtime;

// Adds no line end, so callers supply their own.
void print_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// The innermost living guard, or null. Enclosing guards are reached through outer_, which makes
// this the top of a stack.
HostGuestCallGuard* active_guard = nullptr;

std::string sign(uint32_t uid) { return std::to_string(static_cast<int32_t>(uid)); }

// The state keeps the uid signed, while the thread tables are keyed by its unsigned form.
uint32_t current_uid() { return static_cast<uint32_t>(scheduler().state.current_uid); }

// The earliest deadline of a Delayed thread or of the active end wait of a
// WaitingEnd thread, or none.
std::optional<uint64_t> earliest_deadline(const SchedulerState& state) {
  std::optional<uint64_t> earliest;
  // kNoDeadline is the largest 64-bit value. Skipping it leaves the result empty when only untimed
  // waits remain, so the caller sees a deadlock instead of moving the clock to the end of its
  // range.
  auto take = [&earliest](uint64_t deadline) {
    if (deadline == kNoDeadline) return;
    if (!earliest || deadline < *earliest) earliest = deadline;
  };
  for (const auto& [uid, thread] : state.threads) {
    if (thread.state == ThreadState::kDelayed) take(thread.delay_until);
    // Timed waits on semaphores and event flags count too; an untimed sleeper holds kNoDeadline
    // and is skipped.
    if (thread.state == ThreadState::kSleeping) take(thread.wait_deadline);
    if (thread.state == ThreadState::kWaitingEnd && !thread.end_waits.empty()) {
      take(thread.end_waits.back().deadline);
    }
  }
  return earliest;
}

void print_switch(const std::string_view reason, uint32_t from, uint32_t to, const std::string& name,
                  const AllegrexContext& live) {
  const Scheduler& s = scheduler();
  static constexpr struct {
    const char* key;
    unsigned reg;
  } kRegisters[] = {{" sp=", 29}, {" ra=", 31}, {" gp=", 28}, {" a0=", 4}, {" a1=", 5},
                    {" a2=", 6},  {" a3=", 7},  {" t0=", 8},  {" t1=", 9}, {" t2=", 10},
                    {" t3=", 11}, {" s0=", 16}, {" s1=", 17}, {" s2=", 18}, {" s3=", 19},
                    {" s4=", 20}, {" s5=", 21}, {" s6=", 22}, {" s7=", 23}};
  // Called after the switch, so pc and the registers belong to the incoming thread. A uid without
  // a record prints priority 4294967295, which is -1 as unsigned.
  std::string line = "[sched] reason=" + std::string(reason) + " from_uid=" + sign(from) +
                     " to_uid=" + sign(to) + " name=" + name +
                     " priority=" + std::to_string(static_cast<uint32_t>(thread_priority(to))) +
                     " pc=" + format_hex32(live.pc);
  for (const auto& r : kRegisters) line += r.key + format_hex32(live.gpr[r.reg]);
  const auto frames = s.async_frames.find(to);
  const auto pending = scheduler_links().pending_ge_callbacks;
  line += " ready=" + std::to_string(s.state.ready_queue.size()) +
          " pending_callbacks=" + std::to_string(pending != nullptr ? pending(to) : 0) +
          " async_frames=" +
          std::to_string(frames != s.async_frames.end() ? frames->second.size() : 0) + "\n";
  print_line(line);
}

// Pops the top frame of the thread, erasing its entry when the stack empties.
void pop_frame(uint32_t uid) {
  auto& frames = scheduler().async_frames;
  const auto it = frames.find(uid);
  if (it == frames.end()) return;
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) frames.erase(it);
}

bool has_frame(uint32_t uid) {
  const auto& frames = scheduler().async_frames;
  const auto it = frames.find(uid);
  return it != frames.end() && !it->second.empty();
}

}  // namespace

// Both ends are included: 8 and 119 pass, 7 and 120 are refused.
uint32_t check_thread_priority(int32_t priority) {
  return priority >= kHighestUserPriority && priority <= kLowestUserPriority
             ? 0
             : kErrorIllegalPriority;
}

const char* thread_state_name(ThreadState state) {
  switch (state) {
    case ThreadState::kCreated: return "Created";
    case ThreadState::kReady: return "Ready";
    case ThreadState::kRunning: return "Running";
    case ThreadState::kSleeping: return "Sleeping";
    case ThreadState::kDelayed: return "Delayed";
    case ThreadState::kIoDeferred: return "IoDeferred";
    case ThreadState::kWaitingEnd: return "WaitingEnd";
    case ThreadState::kCompleted: return "Completed";
  }
  return "Unknown";
}

SchedulerDiagnostics read_scheduler_diagnostics() {
  // TERVALO_TRACE turns on the sched lines as well, but not the ge or handoff lines;
  // TERVALO_SCHED_DIAG turns on everything except trace.
  const bool trace = tervalo::env_exists("TERVALO_TRACE");
  const bool sched = tervalo::env_exists("TERVALO_SCHED_DIAG");
  return {sched || trace, trace, sched || tervalo::env_exists("TERVALO_GE_DIAG"),
          sched || tervalo::env_exists("TERVALO_UMD_STREAM_DIAG")};
}

// The pointer refers to a map element, which stays in place while other threads are added, but
// dies when its own record is erased.
GuestThread* find_thread(uint32_t uid) {
  auto& threads = scheduler().state.threads;
  const auto it = threads.find(uid);
  return it != threads.end() ? &it->second : nullptr;
}

GuestThread* current_thread() { return find_thread(current_uid()); }

int32_t thread_priority(uint32_t uid) {
  const GuestThread* thread = find_thread(uid);
  return thread != nullptr ? thread->priority : -1;
}

ReadyEntry* best_ready_entry() {
  ReadyEntry* best = nullptr;
  uint32_t best_priority = 0;
  for (ReadyEntry& entry : scheduler().state.ready_queue) {
    // The cast turns the -1 of a missing thread into the largest value, behind every legal
    // priority. With entries (priority 32, sequence 7), (32, 5) and (40, 1), the second wins:
    // sequence decides only between equal priorities.
    const auto priority = static_cast<uint32_t>(thread_priority(entry.uid));
    if (best == nullptr || priority < best_priority ||
        (priority == best_priority && entry.sequence < best->sequence)) {
      best = &entry;
      best_priority = priority;
    }
  }
  return best;
}

HostGuestCallGuard::HostGuestCallGuard(uint32_t function)
    : outer_(active_guard),
      function_(function),
      uid_(current_uid()),
      ready_queue_(scheduler().state.ready_queue) {
  // The record and queue are copied by value, so later changes do not reach the saved state.
  // thread_ stays empty when the current uid has no record. The guard is published last, after the
  // copies have succeeded.
  if (const GuestThread* thread = current_thread()) thread_ = *thread;
  active_guard = this;
}

// Guards must end in reverse order of creation, as scoped objects do, also when the error from
// refuse_switch unwinds through them.
HostGuestCallGuard::~HostGuestCallGuard() { active_guard = outer_; }

void HostGuestCallGuard::refuse_switch() {
  SchedulerState& state = scheduler().state;
  if (thread_) {
    // Looked up again by uid, because the record may have been deleted since the guard began.
    if (GuestThread* thread = find_thread(uid_)) *thread = *thread_;
  }
  state.ready_queue = ready_queue_;
  throw tervalo::Error("Guest call " + tervalo::format_hex32(function_) +
                       " started by the host would switch guest threads");
}

bool host_guest_call_running() { return active_guard != nullptr; }

bool switch_to_next_thread(AllegrexContext& live, std::string_view reason) {
  // Comes before any change, so current_uid and the live context are still those of the calling
  // thread when the error is thrown.
  if (active_guard != nullptr) active_guard->refuse_switch();
  Scheduler& s = scheduler();
  SchedulerState& state = s.state;
  const uint32_t from = current_uid();
  // A thread that blocks or ends before the dispatch at its release pc would
  // keep the reader it took over from parked, for ever if it waits for it.
  if (const GuestThread* outgoing = find_thread(from);
      outgoing == nullptr || (outgoing->state != ThreadState::kRunning &&
                              outgoing->state != ThreadState::kReady)) {
    // A thread that is still Running or Ready keeps its hand-offs, because it can yet reach its
    // release pc. Releasing comes before the selection, so a released reader can compete in this
    // same switch.
    release_handoffs_of(from);
  }
  wake_due_threads();

  // An entry can outlive its thread's deletion or suspension. Dropping a suspended thread's entry
  // loses no context, since make_thread_ready also stored it in the record.
  std::erase_if(state.ready_queue, [](const ReadyEntry& entry) {
    const GuestThread* thread = find_thread(entry.uid);
    return thread == nullptr || thread->external;
  });
  // Nothing ready: jump the clock to the earliest deadline. A thread woken
  // there may still not be runnable (it is suspended), so go on to the next
  // deadline until something is ready or no deadline is left; stopping at
  // the first would report a deadlock while a later wake-up is due.
  std::optional<uint64_t> previous;
  while (state.ready_queue.empty()) {
    const auto deadline = earliest_deadline(state);
    // The same deadline twice means that waking at that time changed nothing; without this test
    // the loop would not end.
    if (!deadline || deadline == previous) return false;
    previous = deadline;
    SchedulerClock& clock = scheduler_clock();
    // The maximum keeps virtual time from running backwards when the deadline has already passed.
    clock.virtual_time_us = std::max(clock.virtual_time_us, *deadline);
    wake_due_threads();
  }

  ReadyEntry* best = best_ready_entry();
  // Copied before the erase, which shifts the vector's elements and leaves best pointing at
  // something else. The queue is not empty here, so best is not null.
  const ReadyEntry next = *best;
  state.ready_queue.erase(state.ready_queue.begin() + (best - state.ready_queue.data()));

  state.current_uid = static_cast<int32_t>(next.uid);
  std::string name = "unknown";
  if (GuestThread* thread = find_thread(next.uid)) {
    thread->state = ThreadState::kRunning;
    name = thread->name;
  }
  live = next.context;
  tervalo::set_current_thread(next.uid, name);
  if (s.diagnostics.sched) print_switch(reason, from, next.uid, name, live);
  // Must come last: the check reads current_uid and the Running state, and the callback's frame
  // has to save the incoming thread's context, not the outgoing one's.
  start_queued_callback_if_idle(live);
  return true;
}

void make_thread_ready(uint32_t uid, const AllegrexContext& context) {
  auto& queue = scheduler().state.ready_queue;
  if (GuestThread* thread = find_thread(uid)) {
    thread->state = ThreadState::kReady;
    thread->context = context;
    // Clearing the reason lets wakeup_thread treat a later plain sleep as one, and clearing the
    // deadline stops an ended wait from attracting the clock.
    thread->wait_reason.clear();
    thread->wait_deadline = kNoDeadline;
    if (thread->external) {
      // A suspended thread must not be selected, so an entry queued earlier goes as well; the
      // record alone now holds its context.
      std::erase_if(queue, [uid](const ReadyEntry& entry) { return entry.uid == uid; });
      return;
    }
  }
  for (ReadyEntry& entry : queue) {
    if (entry.uid == uid) {
      entry.context = context;
      return;
    }
  }
  // Reached only without an existing entry, which keeps the queue at one entry per thread. The
  // fresh sequence places it behind its queued equals.
  queue.push_back({uid, context, scheduler().state.ready_sequence++});
}

void make_preempted_thread_ready(uint32_t uid, const AllegrexContext& context) {
  make_thread_ready(uid, context);
  auto& queue = scheduler().state.ready_queue;
  const int32_t priority = thread_priority(uid);
  ReadyEntry* own = nullptr;
  uint64_t first = ~uint64_t{0};
  for (ReadyEntry& entry : queue) {
    if (entry.uid == uid) {
      own = &entry;
    } else if (thread_priority(entry.uid) == priority) {
      first = std::min(first, entry.sequence);
    }
  }
  // Sequences start at 1, so there is room below the first of its equals.
  if (own != nullptr && first != ~uint64_t{0} && first > 0 && own->sequence > first) {
    // If equals wait with sequences 5 and 9 and this thread was queued with 12, it becomes 4 and
    // runs before both. The number may match one at another priority, which does no harm because
    // sequences are compared only within a priority. The test for first > 0 keeps the subtraction
    // from wrapping.
    own->sequence = first - 1;
  }
}

bool block_current_thread(Runtime& runtime, AllegrexContext& live, const AllegrexContext& saved,
                          const std::string& reason, uint64_t deadline) {
  GuestThread* thread = current_thread();
  if (thread != nullptr) {
    // Set before the switch, which takes a thread that is neither Running nor Ready as blocked and
    // releases its hand-offs. The record gets saved rather than live, so the thread resumes where
    // the handler chose.
    thread->state = ThreadState::kSleeping;
    thread->context = saved;
    thread->wait_reason = reason;
    thread->wait_deadline = deadline;
    if (deadline != kNoDeadline) thread->delay_sequence = scheduler().state.wait_sequence++;
  }
  if (scheduler().diagnostics.trace) {
    print_line("[sched] block uid=" + sign(current_uid()) +
               " name=" + (thread != nullptr ? thread->name : std::string("unknown")) +
               " reason=" + reason + " resume=" + format_hex32(saved.pc) + "\n");
  }
  // Success does not imply a different thread: if this wait's own deadline is the earliest, the
  // clock jumps there and the same thread may continue.
  if (switch_to_next_thread(live, reason)) return true;
  runtime.stop("PSP scheduler deadlock while waiting for " + reason);
  return false;
}

void finish_current_thread(Runtime& runtime, AllegrexContext& live) {
  Scheduler& s = scheduler();
  const uint32_t uid = current_uid();
  if (GuestThread* thread = find_thread(uid)) thread->state = ThreadState::kCompleted;
  // A leftover entry would let the ended thread run again.
  std::erase_if(s.state.ready_queue, [uid](const ReadyEntry& entry) { return entry.uid == uid; });

  s.async_frames.erase(uid);
  if (const auto drop = scheduler_links().drop_ge_callbacks) drop(uid);
  // The table is keyed by the parked reader, so this drops the hand-off in which the thread itself
  // was parked. Those in which it was the worker are released by the switch below, which sees it
  // as Completed.
  s.io_handoffs.erase(uid);
  update_dispatch_hook();

  // Waiters are readied before the switch so that they can be chosen by it; otherwise the last
  // running thread would end the run while others wait for it.
  wake_end_waiters(uid, 0);
  if (switch_to_next_thread(live, "thread-complete")) return;
  live.gpr[tervalo::kV0] = 0;
  runtime.stop("All PSP threads completed");
}

void wake_end_waiters(uint32_t target, int32_t value) {
  auto& end_waiters = scheduler().state.end_waiters;
  const auto it = end_waiters.find(target);
  if (it == end_waiters.end()) return;
  // The list is moved out and its entry erased first, so the loop holds no reference into the
  // shared map while it changes thread records and the queue.
  std::vector<EndWaiter> waiters = std::move(it->second);
  end_waiters.erase(it);
  for (EndWaiter& waiter : waiters) {
    waiter.context.gpr[tervalo::kV0] = static_cast<uint32_t>(value);
    // The wait is closed before the thread is readied, so its timeout word is written by the time
    // it resumes.
    if (GuestThread* thread = find_thread(waiter.uid)) pop_end_wait(*thread);
    make_thread_ready(waiter.uid, waiter.context);
  }
}

void pop_end_wait(GuestThread& thread) {
  if (thread.end_waits.empty()) return;
  const ThreadEndWait wait = std::move(thread.end_waits.back());
  thread.end_waits.pop_back();
  if (wait.timeout_address == 0 || wait.runtime == nullptr) return;
  const uint64_t now = scheduler_clock().virtual_time_us;
  // Compared before subtracting, since unsigned values would wrap. Deadline 5000 at time 4200
  // leaves 800, at time 6000 it leaves 0.
  const uint64_t remaining = wait.deadline > now ? wait.deadline - now : 0;
  wait.runtime->memory.write32_slow(wait.timeout_address,
                                    static_cast<uint32_t>(std::min<uint64_t>(remaining, 0xFFFFFFFF)));
}

uint32_t wakeup_thread(uint32_t uid) {
  GuestThread* thread = find_thread(uid);
  if (thread == nullptr) return kErrorUnknownThread;
  if (thread->state == ThreadState::kCreated || thread->state == ThreadState::kCompleted) {
    return kErrorThreadDormant;
  }
  // A thread blocked on a semaphore or event flag is resumed by the object's
  // waiter entry alone; readying it here too would let it resume twice from
  // one wait, so the request is counted like any other.
  if (thread->state == ThreadState::kSleeping && thread->wait_reason.empty()) {
    make_thread_ready(uid, thread->context);
    return 0;
  }
  // A Delayed thread also ends here: the request is counted and does not shorten the delay.
  ++thread->wakeups;
  return 0;
}

void erase_thread_state(uint32_t uid) {
  SchedulerState& state = scheduler().state;
  // Cleared directly instead of through pop_end_wait, so no timeout word is written for a thread
  // being deleted.
  if (GuestThread* thread = find_thread(uid)) thread->end_waits.clear();
  if (const auto erase = scheduler_links().erase_object_waiters) erase(uid);
  for (auto& [target, waiters] : state.end_waiters) {
    std::erase_if(waiters, [uid](const EndWaiter& waiter) { return waiter.uid == uid; });
  }
  // Empty lists go in a second pass, because erasing map entries inside the loop above would
  // invalidate its iterator.
  std::erase_if(state.end_waiters, [](const auto& entry) { return entry.second.empty(); });
  if (const auto erase = scheduler_links().erase_thread_callbacks) erase(uid);
  release_handoffs_of(uid);
}

bool start_queued_callback_if_idle(AllegrexContext& live) {
  const auto start = scheduler_links().start_queued_callback;
  if (start == nullptr || host_guest_call_running()) return false;
  const GuestThread* thread = current_thread();
  // The frame check keeps queued GE callbacks from nesting: the next one waits until the current
  // frame is popped.
  if (thread == nullptr || thread->state != ThreadState::kRunning || has_frame(current_uid())) {
    return false;
  }
  return start(live, true);
}

int post_hle_hook(Runtime& runtime, AllegrexContext& live) {
  const auto poll = scheduler_links().poll_ge_worker;
  // A failed poll has already stopped the run, so no callback is started.
  if (poll != nullptr && !poll(runtime)) return 0;
  // A callback started here returns to the frame's context. The handler may
  // have left pc at the import stub (the thunk moves it to ra only after the
  // hook); the callback must return past the call, never into it again.
  const uint32_t call_pc = live.pc;
  live.pc = runtime.hle_call_site.resume_pc(live);
  if (start_queued_callback_if_idle(live)) return 1;
  // With no callback started, the caller must find pc as the handler left it.
  live.pc = call_pc;
  return 0;
}

uint64_t psp_thread_return(Runtime* runtime, AllegrexContext* live) {
  // Returning from the entry function exits with the returned value, as
  // sceKernelExitThread does with its argument.
  if (GuestThread* thread = current_thread()) {
    // Read before finishing, because the switch there replaces live, and v0 would then belong to
    // another thread.
    thread->exit_status = static_cast<int32_t>(live->gpr[tervalo::kV0]);
  }
  finish_current_thread(*runtime, *live);
  return 0;
}

uint64_t psp_interrupt_return(Runtime* runtime, AllegrexContext* live) {
  Scheduler& s = scheduler();
  const uint32_t uid = current_uid();
  const auto it = s.async_frames.find(uid);
  if (it == s.async_frames.end() || it->second.empty()) {
    runtime->stop("PSP interrupt/callback return without a saved thread context");
    return 0;
  }
  // A reference into the frame vector, valid until pop_frame; whatever is needed from the frame
  // must be taken before that.
  AsyncFrame& frame = it->second.back();
  const SchedulerLinks& links = scheduler_links();
  switch (frame.kind) {
    case AsyncFrameKind::kMpegRingCallback:
      if (links.return_from_mpeg_ring_callback != nullptr) {
        // True means the callback was entered again, so its frame must stay. On false the link has
        // already put the interrupted context back into live, and only the pop remains.
        if (links.return_from_mpeg_ring_callback(*runtime, *live, frame)) return 0;
      } else {
        *live = frame.context;  // nobody can enter it again: resume the interrupted code
      }
      pop_frame(uid);
      start_queued_callback_if_idle(*live);
      return 0;
    case AsyncFrameKind::kKernelCallback:
      *live = frame.context;
      pop_frame(uid);
      start_queued_callback_if_idle(*live);
      return 0;
    case AsyncFrameKind::kGeCallback:
      *live = frame.context;
      // Passing false reuses the top frame, whose context is still that of the interrupted code. A
      // chain of GE callbacks thus returns there once, after the last.
      if (links.start_queued_callback != nullptr && links.start_queued_callback(*live, false)) {
        return 0;  // the next GE callback runs on the same frame
      }
      break;
    case AsyncFrameKind::kSubInterrupt:
      break;
  }
  // Taken now because the log line below runs after the pop, when frame no longer exists.
  const bool ge = frame.kind == AsyncFrameKind::kGeCallback;
  *live = frame.context;
  pop_frame(uid);
  if (s.diagnostics.ge) {
    print_line("[async-return] uid=" + sign(uid) + " kind=" + (ge ? "ge" : "subintr") +
               " resume=" + format_hex32(live->pc) + "\n");
  }
  // With the frame gone the thread may count as idle, so a callback queued in the meantime can
  // start before the interrupted code continues.
  start_queued_callback_if_idle(*live);
  return 0;
}

}  // namespace marl
