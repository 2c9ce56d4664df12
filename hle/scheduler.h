#pragma once

// The scheduler core: every guest thread runs on the one host thread that runs
// the dispatch loop, and a thread that is not running exists only as a saved
// copy of the live context inside these records. Switching is cooperative: a
// handler blocks, delays or ends the current thread, readies a thread that
// outranks it, or the tick preempts (scheduler_clock.h). Translated code
// notices the switch through the thread identity and unwinds to the loop,
// which continues at the new live pc.
//
// Thread rule: main thread only; nothing here is locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/allegrex_context.h"

namespace tervalo {
class Runtime;
}

namespace marl {

// SCE codes the scheduler hands to the guest.
inline constexpr uint32_t kErrorUnknownThread = 0x80020198;
inline constexpr uint32_t kErrorThreadDormant = 0x800201A2;  // Created or Completed
inline constexpr uint32_t kErrorIllegalPriority = 0x80020193;
inline constexpr uint32_t kErrorWaitTimeout = 0x800201A8;

// The priorities a guest thread may have, as the PSP allows them to user
// threads; a lower value is more urgent. The ready rule compares priorities as
// unsigned numbers, so a negative value would rank with a thread that no longer
// exists: the thread handlers refuse anything outside this range with
// kErrorIllegalPriority (check_thread_priority).
inline constexpr int32_t kHighestUserPriority = 8;
inline constexpr int32_t kLowestUserPriority = 119;

// 0 when the priority is one the scheduler can order, else
// kErrorIllegalPriority. Used by thread creation and priority changes.
uint32_t check_thread_priority(int32_t priority);

// A thread's state. Values are fixed: diagnostics print them by number too.
enum class ThreadState : int32_t {
  kCreated = 0,     // created, not started
  kReady = 1,       // has a ReadyEntry, or is suspended while runnable
  kRunning = 2,     // owns the live context
  kSleeping = 3,    // asleep, or blocked on a semaphore or event flag
  kDelayed = 4,     // waiting until delay_until in virtual time
  kIoDeferred = 5,  // parked by an I/O hand-off
  kWaitingEnd = 6,  // waiting for another thread to end
  kCompleted = 7,   // returned from its entry or exited; record kept
};

// "Created", "Ready", ... as diagnostics print them; "Unknown" otherwise.
const char* thread_state_name(ThreadState state);

inline constexpr uint64_t kNoDeadline = ~uint64_t{0};

// One wait of a thread for the end of another (sceKernelWaitThreadEnd and its
// CB variant); the last of a thread's end_waits is the active one.
struct ThreadEndWait {
  uint32_t target = 0;           // uid waited for
  uint32_t timeout_address = 0;  // caller's timeout word; 0 for none
  uint64_t deadline = kNoDeadline;
  tervalo::Runtime* runtime = nullptr;  // writes the timeout word back
  tervalo::AllegrexContext context;     // the waiting call, to re-issue it
  bool callbacks = false;               // CB variant: callbacks may end the wait
};

// The record of one guest thread.
struct GuestThread {
  std::string name;
  uint32_t entry = 0;
  int32_t priority = 0;  // lower is more urgent
  uint32_t stack = 0;    // bytes, a multiple of 256
  uint32_t attributes = 0;
  uint32_t stack_top = 0;  // exclusive
  uint32_t stack_bottom = 0;
  uint32_t initial_frame = 0;  // stack_top - 256
  ThreadState state = ThreadState::kCreated;
  int32_t exit_status = 0;
  bool external = false;  // suspended by sceKernelSuspendThread
  // Where and how the thread resumes when it is next made ready; stale while
  // it runs.
  tervalo::AllegrexContext context;
  int32_t wakeups = 0;  // wake-up requests received while not asleep
  uint64_t delay_until = 0;
  uint64_t delay_sequence = 0;
  std::vector<ThreadEndWait> end_waits;
  // Why a Sleeping thread sleeps when it waits on a kernel object
  // ("semaphore 768", "event flag 1536"): such a thread is resumed only by the
  // object's waiter entry, so a wake-up request is counted instead. Empty for
  // a plain sleep and whenever the thread is not blocked.
  std::string wait_reason;
  // The virtual time at which a timed wait on a semaphore or event flag ends
  // with kErrorWaitTimeout; kNoDeadline for an untimed wait and whenever the
  // thread is not blocked on an object. Its order among equal deadlines is
  // delay_sequence.
  uint64_t wait_deadline = kNoDeadline;
};

// A released or carved thread stack; top exclusive.
struct StackRange {
  uint32_t bottom = 0;
  uint32_t top = 0;
};

// One element of the ready queue. A thread has at most one.
struct ReadyEntry {
  uint32_t uid = 0;
  tervalo::AllegrexContext context;  // what the thread resumes with
  uint64_t sequence = 0;             // order among equal priorities
};

// One waiter of a semaphore or an event flag, in arrival order.
struct WaitEntry {
  uint32_t thread_uid = 0;
  tervalo::AllegrexContext context;  // pc = its ra, v0 = 0
  uint32_t requested = 0;            // semaphore count or event-flag bits
  uint32_t mode = 0;                 // event-flag wait mode; 0 for semaphores
  uint32_t result_address = 0;       // receives the event-flag pattern; 0 none
  // The caller's timeout word (0: none); it receives the microseconds left
  // when the wait ends. `runtime` writes it.
  uint32_t timeout_address = 0;
  tervalo::Runtime* runtime = nullptr;
};

// One thread waiting for the end of a target thread.
struct EndWaiter {
  uint32_t uid = 0;
  tervalo::AllegrexContext context;  // resumed with this when the target ends
  uint64_t sequence = 0;             // from wait_sequence
};

enum class AsyncFrameKind : uint8_t {
  kGeCallback = 0,        // "ge"
  kSubInterrupt = 1,      // "subintr": the vblank sub-interrupt handler
  kMpegRingCallback = 2,  // words: ring, wanted, asked, delivered, 0
  kKernelCallback = 3,    // words: 0, 0, 0, 0, callback uid
};

// The interrupted code of a callback or interrupt handler running on a thread.
struct AsyncFrame {
  AsyncFrameKind kind = AsyncFrameKind::kGeCallback;
  tervalo::AllegrexContext context;  // restored on return to address 4
  uint32_t words[5] = {};
};

// One pending I/O hand-off, keyed by the parked reader's uid. The hand-off
// itself belongs to the I/O layer; the scheduler keeps the table because the
// per-dispatch hook and thread completion read and clear it.
struct IoHandoff {
  uint32_t worker = 0;
  uint32_t handoff_uid = 0;
  uint32_t handoff_pc = 0;
  uint32_t release_pc = 0;
  uint64_t observed = 0;
  // Virtual time at which the tick releases the worker even when the
  // dispatch at release_pc never ends (a thread spinning in a loop that
  // leaves no dispatch); one tick and one microsecond after the hand-off,
  // so that the new thread has run for a tick.
  uint64_t deadline_us = 0;
};

struct SchedulerState {
  uint32_t next_thread_uid = 1;  // the start thread takes 0
  int32_t current_uid = 0;       // owns the live context
  uint32_t stack_top = 0x0A000000;  // thread stacks are carved downward from here
  uint64_t ready_sequence = 1;
  uint64_t wait_sequence = 1;  // delays and end-waiters
  std::unordered_map<uint32_t, GuestThread> threads;  // completed ones stay until deleted
  std::vector<ReadyEntry> ready_queue;                // in the order queued
  std::unordered_map<uint32_t, std::vector<EndWaiter>> end_waiters;  // by target, arrival order
  std::vector<StackRange> free_stacks;
};

// Which diagnostic lines the scheduler prints; read from the environment when
// the profile is installed.
struct SchedulerDiagnostics {
  bool sched = false;  // TERVALO_SCHED_DIAG or TERVALO_TRACE: switches, preemptions
  bool trace = false;  // TERVALO_TRACE: blocks and delays
  bool ge = false;     // TERVALO_GE_DIAG or TERVALO_SCHED_DIAG: async returns
  bool handoff = false;  // TERVALO_SCHED_DIAG or TERVALO_UMD_STREAM_DIAG: I/O hand-offs
};

SchedulerDiagnostics read_scheduler_diagnostics();

// Everything the profile installer replaces by a fresh value.
struct Scheduler {
  SchedulerState state;
  // Per thread, the frames of the callbacks and handlers running on it, used
  // as a stack (last = innermost). No entry or an empty vector: no frame.
  std::unordered_map<uint32_t, std::vector<AsyncFrame>> async_frames;
  std::unordered_map<uint32_t, IoHandoff> io_handoffs;
  SchedulerDiagnostics diagnostics;
};

// The one instance; a test resets it with `scheduler() = {};`.
inline Scheduler& scheduler() {
  static Scheduler instance;
  return instance;
}

// Services of other components that the scheduler calls. Each component that
// owns the state fills its entries in (those inside this library from their
// reset at profile installation, those above it at start-up). Null means the
// component is not built or holds nothing: the scheduler then behaves as if no
// callback were queued, no thread waited on an object and no frame needed more
// than its saved context. Main thread only.
struct SchedulerLinks {
  // Callbacks: start the current thread's next queued GE callback, pushing a
  // kind-0 frame (push_frame) or reusing the top kind-0 frame; true when one
  // was started.
  bool (*start_queued_callback)(tervalo::AllegrexContext& live, bool push_frame) = nullptr;
  // The length of a thread's GE callback queue, and dropping it.
  size_t (*pending_ge_callbacks)(uint32_t uid) = nullptr;
  void (*drop_ge_callbacks)(uint32_t uid) = nullptr;
  // True when a callback owned by the thread is notified and has a function.
  bool (*has_deliverable_callback)(uint32_t uid) = nullptr;
  // Deleting a thread: its kernel callbacks, and its semaphore and event-flag
  // waiter entries.
  void (*erase_thread_callbacks)(uint32_t uid) = nullptr;
  void (*erase_object_waiters)(uint32_t uid) = nullptr;
  // A timed wait on a semaphore or event flag reached its deadline: remove
  // the thread's waiter entry and ready it with kErrorWaitTimeout. Null: the
  // thread is readied with that code by the scheduler alone.
  void (*expire_object_wait)(uint32_t uid) = nullptr;
  // The GE worker after every handler: take finished lists' callbacks and
  // check for a failure; false when it failed (and stopped the run).
  bool (*poll_ge_worker)(tervalo::Runtime& runtime) = nullptr;
  // An MPEG ring-buffer callback returned to address 4: true when it entered
  // the callback again (the frame stays); false when it restored the frame's
  // context into live.
  bool (*return_from_mpeg_ring_callback)(tervalo::Runtime& runtime,
                                         tervalo::AllegrexContext& live,
                                         AsyncFrame& frame) = nullptr;
  // Vertical blanks since the profile was installed (display).
  uint64_t (*vblank_count)() = nullptr;
  // Collision probe switches (diagnostics); the per-dispatch hook stays while
  // either is on.
  bool (*collision_root_probe_enabled)() = nullptr;
  bool (*collision_chain_trace_enabled)() = nullptr;
};

// The one instance; a test resets it with `scheduler_links() = {};`.
inline SchedulerLinks& scheduler_links() {
  static SchedulerLinks links;
  return links;
}

inline uint64_t vblank_count() {
  const auto count = scheduler_links().vblank_count;
  return count != nullptr ? count() : 0;
}

// The current thread's record, or null.
GuestThread* current_thread();
GuestThread* find_thread(uint32_t uid);

// Makes the best ready thread current: copies its entry's context over the
// live context and publishes its identity. The caller has already saved the
// outgoing thread and set its state (or readied it); an outgoing thread that
// no longer runs (blocked, ended) first releases the readers it took over
// from (release_handoffs_of). Wakes due threads first,
// and when nothing is ready moves the clock to the earliest deadline. False
// when still nothing can run; the live context is then unchanged and the
// caller reports the deadlock.
bool switch_to_next_thread(tervalo::AllegrexContext& live, std::string_view reason);

// A guest function that the host runs on a private context (a title
// service's call from the vblank handler) runs inside the current HLE call:
// while a guard lives, the scheduler neither switches threads nor starts
// callbacks, and the timer tick does not preempt. A handler that would switch
// instead puts the current thread's record and the ready queue back as they
// were when the guard began and throws tervalo::Error "Guest call <address>
// started by the host would switch guest threads". Guards nest.
class HostGuestCallGuard {
 public:
  explicit HostGuestCallGuard(uint32_t function);
  ~HostGuestCallGuard();
  HostGuestCallGuard(const HostGuestCallGuard&) = delete;
  HostGuestCallGuard& operator=(const HostGuestCallGuard&) = delete;

  // Restores what the guard saved and throws the error above.
  [[noreturn]] void refuse_switch();

 private:
  HostGuestCallGuard* outer_;
  uint32_t function_;
  uint32_t uid_;
  std::optional<GuestThread> thread_;  // the current thread's record
  std::vector<ReadyEntry> ready_queue_;
};
// True while a host-started guest call runs.
bool host_guest_call_running();

// The entry the ready rule selects (lowest priority value compared unsigned,
// then lowest sequence), or null. Points into the ready queue.
ReadyEntry* best_ready_entry();

// The thread becomes Ready with `context`. A queued entry keeps its place; a
// suspended thread keeps its context in its record and gets no entry.
void make_thread_ready(uint32_t uid, const tervalo::AllegrexContext& context);

// As make_thread_ready, for a thread that a more urgent one preempted: it
// keeps its precedence, ahead of the ready threads of its own priority, so
// an equal thread never takes over a busy one because a third ran between.
void make_preempted_thread_ready(uint32_t uid, const tervalo::AllegrexContext& context);

// Parks the current thread as Sleeping on an object with `saved` and
// switches; a `deadline` other than kNoDeadline ends the wait there through
// expire_object_wait. On failure stops the run with
// "PSP scheduler deadlock while waiting for " + reason and returns false.
bool block_current_thread(tervalo::Runtime& runtime, tervalo::AllegrexContext& live,
                          const tervalo::AllegrexContext& saved, const std::string& reason,
                          uint64_t deadline = kNoDeadline);

// Ends the current thread: Completed, its frames, GE callbacks and hand-off
// dropped, its end-waiters woken with v0 = 0, then switches. With nothing
// left to run: live v0 = 0 and the stop "All PSP threads completed".
void finish_current_thread(tervalo::Runtime& runtime, tervalo::AllegrexContext& live);

// Readies every waiter for the target's end with v0 = value, in arrival order.
void wake_end_waiters(uint32_t target, int32_t value);

// Removes the thread's active end wait and writes the remaining microseconds
// to its timeout word (0 once the deadline has passed; at most 0xFFFFFFFF).
void pop_end_wait(GuestThread& thread);

// The core of sceKernelWakeupThread: 0, kErrorUnknownThread or
// kErrorThreadDormant. A plain sleeper becomes ready; any other thread,
// one blocked on an object included, counts one wake-up.
uint32_t wakeup_thread(uint32_t uid);

// The thread's priority, or -1 when there is no such thread.
int32_t thread_priority(uint32_t uid);

// Removes a thread that is being deleted from every waiting structure and
// releases the readers it took over from.
void erase_thread_state(uint32_t uid);

// When the current thread is Running with no frame, starts its next queued GE
// callback on a new frame; true when one was started.
bool start_queued_callback_if_idle(tervalo::AllegrexContext& live);

// The post-HLE hook the profile installs: polls the GE worker, then starts a
// queued GE callback of an idle current thread. The result is ignored.
int post_hle_hook(tervalo::Runtime& runtime, tervalo::AllegrexContext& live);

// Bound at guest address 0: a thread returned from its entry function.
uint64_t psp_thread_return(tervalo::Runtime* runtime, tervalo::AllegrexContext* live);
// Bound at guest address 4: a callback or handler returned; resumes the code
// it interrupted from the top frame. Without a frame stops the run with
// "PSP interrupt/callback return without a saved thread context".
uint64_t psp_interrupt_return(tervalo::Runtime* runtime, tervalo::AllegrexContext* live);

}  // namespace marl
