/*
 * Runs the guest's thread calls against the scheduler's shared records. A handler takes its
 * arguments from the live register context, checks them, changes the thread's record or the ready
 * queue, and leaves its result in v0. A created thread gets a stack and a record, starting it
 * builds a fresh context and queues it, and ending or deleting it gives the stack back. When a
 * call lets another thread run, the live context is handed to that thread, so a handler has to
 * store its own result before it switches. thread_handler maps the PSP names to these functions.
 */
#include "hle/thread_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hle/kernel_names.h"
#include "hle/callbacks.h"
#include "hle/dispatch_hooks.h"
#include "hle/memory_allocation.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::format_hex32;
using tervalo::Runtime;

namespace {

// The frame is cut from the top of the stack, so a stack top of 0x09F01000 puts it at 0x09F00F00.
// Arguments and the starting sp lie below it.
constexpr uint32_t kInitialFrameSize = 256;
constexpr uint32_t kFrameLinkSize = 64;  // sp and fp sit this far below the base

// The scheduler holds the current id as a signed number while records and queue entries are keyed
// by uint32_t, hence the casts where the two meet.
int32_t current_uid() { return scheduler().state.current_uid; }

bool thread_diag() { return tervalo::env_exists("TERVALO_THREAD_DIAG"); }
bool trace() { return tervalo::env_exists("TERVALO_TRACE"); }
void print_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Dormant covers a thread that was never started and one that has ended. Neither has execution to
// suspend or reprioritise, and these are the states in which a thread may be deleted or its exit
// status read.
bool dormant(const GuestThread& thread) {
  return thread.state == ThreadState::kCreated || thread.state == ThreadState::kCompleted;
}

// Id 0 and the caller's own id, which several handlers refuse.
bool is_zero_or_caller(uint32_t uid) {
  return uid == 0 || uid == static_cast<uint32_t>(current_uid());
}

// The caller's context for resuming at its return address with v0 = 0.
AllegrexContext resume_at_return(const AllegrexContext& live) {
  // The copy must not keep the live pc, or the thread would make the same call again when resumed.
  // A v0 written to the live context after this copy does not reach the saved one.
  AllegrexContext saved = live;
  saved.gpr[tervalo::kV0] = 0;
  saved.pc = live.gpr[tervalo::kRa];
  return saved;
}

// The caller gives way: it is readied at its return address with v0 = 0
// and the best ready thread runs.
void yield_caller(AllegrexContext& live, std::string_view reason) {
  // The caller is queued before the switch, so its registers are saved by the time another
  // thread's replace them in `live`. Callers of this function must not touch the context
  // afterwards, since it may belong to another thread.
  make_thread_ready(static_cast<uint32_t>(current_uid()), resume_at_return(live));
  switch_to_next_thread(live, reason);
}

// Drops everything the scheduler keeps for a thread outside the thread's own
// record: its GE callbacks, callback frames and I/O hand-off.
void drop_thread_attachments(uint32_t uid) {
  // The GE callback link is optional, and when it is unset only the scheduler's own frames and
  // hand-offs are dropped.
  if (const auto drop = scheduler_links().drop_ge_callbacks) drop(uid);
  scheduler().async_frames.erase(uid);
  scheduler().io_handoffs.erase(uid);
  update_dispatch_hook();
}

// Removes a thread that is not current from every structure, returns its
// stack and erases its record.
void remove_thread(uint32_t uid) {
  // The record goes last because the stack range to release is read from it. Pointers from
  // find_thread for this id are dangling after this returns.
  erase_thread_state(uid);
  drop_thread_attachments(uid);
  if (const GuestThread* thread = find_thread(uid)) release_thread_stack(*thread);
  scheduler().state.threads.erase(uid);
}

size_t ready_entries_of(uint32_t uid) {
  const auto& queue = scheduler().state.ready_queue;
  return static_cast<size_t>(
      std::count_if(queue.begin(), queue.end(), [uid](const ReadyEntry& e) { return e.uid == uid; }));
}

// Called before the handlers check the id, so it has to cope with an unknown thread, which prints
// as name "unknown" and state -1.
void print_suspend_line(const char* verb, uint32_t uid) {
  const GuestThread* thread = find_thread(uid);
  print_line(std::string("[thread] ") + verb + " requested=" +
             std::to_string(static_cast<int32_t>(uid)) +
             " current=" + std::to_string(current_uid()) +
             " name=" + (thread != nullptr ? thread->name : std::string("unknown")) +
             " state=" + std::to_string(thread != nullptr ? static_cast<int32_t>(thread->state) : -1) +
             " continuations=" + std::to_string(ready_entries_of(uid)) + "\n");
}

// Writes the guest-visible words of a new thread's stack.
void prepare_stack(Runtime& runtime, uint32_t uid, const StackRange& stack) {
  tervalo::GuestMemory& memory = runtime.memory;
  // Zeroing comes first because it covers the whole stack and would wipe the words below. For a
  // stack of 0x09F00000 to 0x09F01000 the frame is 0x09F00F00, the id goes to 0x09F00FC0, the
  // stack bottom to 0x09F00FC8, and the two 0xFFFFFFFF words fill the last 8 bytes.
  memory.zero(stack.bottom, stack.top - stack.bottom);
  const uint32_t frame = stack.top - kInitialFrameSize;
  memory.write32_slow(stack.bottom, uid);
  memory.write32_slow(frame + 192, uid);
  memory.write32_slow(frame + 200, stack.bottom);
  memory.write32_slow(frame + 248, 0xFFFFFFFF);
  memory.write32_slow(frame + 252, 0xFFFFFFFF);
}

}  // namespace

// The arguments are checked before the stack is allocated, and the id is taken after that, so a
// refused call leaves nothing to undo and uses up no id.
void sceKernelCreateThread(Runtime& runtime, AllegrexContext& context) {
  const uint32_t name_address = context.gpr[tervalo::kA0];
  const std::string name = read_kernel_object_name(runtime, name_address, "unnamed");
  const uint32_t entry = context.gpr[tervalo::kA1];
  const auto priority = static_cast<int32_t>(context.gpr[tervalo::kA2]);
  const uint32_t requested = context.gpr[tervalo::kA3];
  if (requested < kMinimumStackSize) {
    context.gpr[tervalo::kV0] = kErrorIllegalStackSize;
    return;
  }
  if (const uint32_t refused = check_thread_priority(priority); refused != 0) {
    context.gpr[tervalo::kV0] = refused;
    return;
  }
  // Rounding is done in 64 bits so that a huge request cannot wrap to a small one: 1000 becomes
  // 1024, while 0xFFFFFF01 becomes 0x100000000, which fails the 32-bit test and is reported as
  // lack of memory.
  const uint64_t size = round_up_256(requested);
  const std::optional<StackRange> stack =
      size > 0xFFFFFFFFu ? std::nullopt
                         : allocate_thread_stack(runtime, static_cast<uint32_t>(size));
  if (!stack) {
    context.gpr[tervalo::kV0] = kErrorNoMemory;
    return;
  }
  SchedulerState& state = scheduler().state;
  const uint32_t uid = state.next_thread_uid++;
  GuestThread thread;
  thread.name = name;
  thread.entry = entry;
  thread.priority = priority;
  // The record keeps the rounded size, not the one the guest asked for.
  thread.stack = static_cast<uint32_t>(size);
  // The fifth argument of a PSP call travels in t0, after a0 to a3.
  thread.attributes = context.gpr[tervalo::kT0];
  thread.stack_top = stack->top;
  thread.stack_bottom = stack->bottom;
  thread.initial_frame = stack->top - kInitialFrameSize;
  prepare_stack(runtime, uid, *stack);
  if (trace() || thread_diag()) {
    print_line("[sched] create uid=" + std::to_string(uid) + " name=" + name +
               " entry=" + format_hex32(entry) + " priority=" + std::to_string(priority) +
               " stack=" + std::to_string(thread.stack) + " range=" + format_hex32(stack->bottom) +
               "-" + format_hex32(stack->top) + "\n");
  }
  state.threads[uid] = std::move(thread);
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelStartThread(Runtime& runtime, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  const uint32_t length = context.gpr[tervalo::kA1];
  const uint32_t source = context.gpr[tervalo::kA2];
  GuestThread* thread = find_thread(uid);
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  // Only a thread that has not run yet is accepted, so one in kCompleted is refused like one that
  // is running.
  if (thread->state != ThreadState::kCreated) {
    context.gpr[tervalo::kV0] = kErrorWrongThreadState;
    return;
  }
  const uint32_t frame = thread->initial_frame;
  AllegrexContext start;
  // The bits are copied instead of assigned as a float because 0x7F800001 is a signalling NaN,
  // which a float conversion may turn into a different, quiet one.
  for (float& fpr : start.fpr) std::memcpy(&fpr, &kThreadStartFpr, sizeof fpr);
  start.fcr31 = kThreadStartFcr31;
  uint32_t base = frame;
  if (source != 0 && length != 0) {
    // The block is rounded up to 16 bytes to keep the stack aligned, so 20 bytes take 32. The sum
    // is 64-bit, so a length near 0xFFFFFFFF cannot wrap to a tiny block.
    const uint64_t block = (uint64_t{length} + 15) & ~uint64_t{15};
    // The block and the 64 bytes below it must fit between the stack bottom and the frame. On a
    // 512-byte stack the frame is 256 above the bottom, so a length of 192 just fits, while 193
    // rounds to 208 and is refused. Nothing has been written yet at this point, so the thread
    // stays startable.
    if (frame < uint64_t{thread->stack_bottom} + kFrameLinkSize + block ||
        !runtime.memory.is_mapped(source, length)) {
      context.gpr[tervalo::kV0] = kErrorIllegalThreadAddress;
      return;
    }
    base = frame - static_cast<uint32_t>(block);
    // The host buffer lets the source overlap the destination, as when a block is passed that
    // already lies in the target stack.
    std::vector<uint8_t> arguments(length);
    runtime.memory.copy_out(source, arguments);
    runtime.memory.copy_in(base, arguments);
    // The entry receives the exact length, not the rounded one, and the address of the copy, so
    // the caller may reuse its own block.
    start.gpr[tervalo::kA0] = length;
    start.gpr[tervalo::kA1] = base;
  }
  start.gpr[26] = frame;  // k0
  // The new thread shares the caller's gp, through which compiled MIPS code reaches its small
  // global data.
  start.gpr[tervalo::kGp] = context.gpr[tervalo::kGp];
  // With the frame at 0x09F00F00 and 20 argument bytes, base is 0x09F00EE0 and sp and fp start at
  // 0x09F00EA0. Without arguments base is the frame itself.
  start.gpr[tervalo::kSp] = start.gpr[tervalo::kFp] = base - kFrameLinkSize;
  start.gpr[tervalo::kRa] = 0;  // returning from the entry reaches psp_thread_return
  start.pc = thread->entry;
  make_thread_ready(uid, start);
  const int32_t caller_priority = thread_priority(static_cast<uint32_t>(current_uid()));
  if (trace() || thread_diag()) {
    print_line("[sched] start uid=" + std::to_string(uid) + " name=" + thread->name +
               " entry=" + format_hex32(thread->entry) +
               " priority=" + std::to_string(thread->priority) +
               " caller=" + std::to_string(current_uid()) +
               " caller_priority=" + std::to_string(caller_priority) + "\n");
  }
  context.gpr[tervalo::kV0] = 0;
  // A lower number is the more urgent priority, and equals do not displace the caller: a thread of
  // 32 started from one of 40 runs at once, another of 40 waits its turn. Compared as unsigned, a
  // negative value ranks behind the valid range.
  if (static_cast<uint32_t>(thread->priority) < static_cast<uint32_t>(caller_priority)) {
    yield_caller(context, "thread-control");
  }
}

void sceKernelExitThread(Runtime& runtime, AllegrexContext& context) {
  // The status has to be taken from a0 before the thread is finished, because the live registers
  // may then be those of the next thread.
  if (GuestThread* thread = current_thread()) {
    thread->exit_status = static_cast<int32_t>(context.gpr[tervalo::kA0]);
    if (thread_diag()) {
      print_line("[thread] exit uid=" + std::to_string(current_uid()) + " name=" + thread->name +
                 " status=" + format_hex32(context.gpr[tervalo::kA0]) + "\n");
    }
  }
  finish_current_thread(runtime, context);
}

void sceKernelExitDeleteThread(Runtime& runtime, AllegrexContext& context) {
  // The id is noted first, since finishing the thread changes which one is current.
  const auto uid = static_cast<uint32_t>(current_uid());
  finish_current_thread(runtime, context);
  // Once another thread owns the live context nothing runs on the ended
  // thread's stack any more. When nothing could run, the run stops and the
  // record stays as it was.
  if (static_cast<uint32_t>(current_uid()) != uid && find_thread(uid) != nullptr) {
    if (thread_diag()) {
      print_line("[thread] exit-delete uid=" + std::to_string(static_cast<int32_t>(uid)) +
                 " name=" + find_thread(uid)->name + "\n");
    }
    remove_thread(uid);
  }
}

void sceKernelTerminateDeleteThread(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  if (is_zero_or_caller(uid)) {
    context.gpr[tervalo::kV0] = kErrorIllegalThread;
    return;
  }
  const GuestThread* thread = find_thread(uid);
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  // Noted before the thread is taken apart, because it decides what the waiters see:
  // kErrorThreadTerminated when a live thread was cut short, 0 when it was already dormant.
  const bool active = !dormant(*thread);
  if (thread_diag()) {
    print_line("[thread] terminate-delete uid=" + std::to_string(static_cast<int32_t>(uid)) +
               " name=" + thread->name + " active=" + (active ? "1" : "0") + "\n");
  }
  std::erase_if(scheduler().state.ready_queue, [uid](const ReadyEntry& e) { return e.uid == uid; });
  drop_thread_attachments(uid);
  wake_end_waiters(uid, static_cast<int32_t>(active ? kErrorThreadTerminated : 0));
  remove_thread(uid);
  context.gpr[tervalo::kV0] = 0;  // the caller keeps running
}

void sceKernelDeleteThread(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  const GuestThread* thread = find_thread(uid);
  // Id 0 and the caller give the wrong-state code here, not kErrorIllegalThread as in
  // sceKernelTerminateDeleteThread. An unknown id passes this test and gets its own code below.
  if (is_zero_or_caller(uid) || (thread != nullptr && !dormant(*thread))) {
    context.gpr[tervalo::kV0] = kErrorWrongThreadState;
    return;
  }
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  if (thread_diag()) {
    print_line("[thread] delete uid=" + std::to_string(static_cast<int32_t>(uid)) +
               " name=" + thread->name + "\n");
  }
  remove_thread(uid);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelSuspendThread(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  if (thread_diag()) print_suspend_line("suspend", uid);
  GuestThread* thread = find_thread(uid);
  if (is_zero_or_caller(uid)) {
    context.gpr[tervalo::kV0] = kErrorIllegalThread;
  } else if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
  } else if (dormant(*thread)) {
    context.gpr[tervalo::kV0] = kErrorThreadDormant;
  } else if (thread->external) {
    context.gpr[tervalo::kV0] = kErrorAlreadySuspended;
  } else {
    // The flag is separate from the state, so a thread suspended while it sleeps or waits keeps
    // that state and is simply marked.
    thread->external = true;
    auto& queue = scheduler().state.ready_queue;
    auto entry = std::find_if(queue.begin(), queue.end(),
                              [uid](const ReadyEntry& e) { return e.uid == uid; });
    // A ready thread's registers live in its queue entry, so they must move to the record before
    // the entry is erased. The state kReady then tells sceKernelResumeThread that there is a
    // context to queue again.
    if (entry != queue.end()) {
      thread->context = entry->context;  // it waits in its record until resumed
      thread->state = ThreadState::kReady;
      queue.erase(entry);
    }
    context.gpr[tervalo::kV0] = 0;
  }
}

void sceKernelResumeThread(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  if (thread_diag()) print_suspend_line("resume", uid);
  GuestThread* thread = find_thread(uid);
  if (is_zero_or_caller(uid)) {
    context.gpr[tervalo::kV0] = kErrorIllegalThread;
    return;
  }
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  if (!thread->external) {
    context.gpr[tervalo::kV0] = kErrorNotSuspended;
    return;
  }
  thread->external = false;
  // A thread still sleeping or waiting is not queued here: only its suspension ends, and it goes
  // on waiting for its own event.
  if (thread->state == ThreadState::kReady) make_thread_ready(uid, thread->context);
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "thread-resume");
}

// Works in two parts: it finds or records the caller's wait, then either returns at once (target
// dormant, time up), runs a callback, or blocks. The wait is kept in the caller's record because a
// callback leaves this function and the guest then makes the call anew.
void wait_thread_end(Runtime& runtime, AllegrexContext& context, bool callbacks) {
  const uint32_t target_uid = context.gpr[tervalo::kA0];
  const uint32_t timeout_address = context.gpr[tervalo::kA1];
  if (is_zero_or_caller(target_uid)) {
    context.gpr[tervalo::kV0] = kErrorIllegalThread;
    return;
  }
  GuestThread* target = find_thread(target_uid);
  GuestThread* caller = current_thread();
  if (target == nullptr || caller == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  if (timeout_address != 0 && !runtime.memory.is_mapped(timeout_address, 4)) {
    context.gpr[tervalo::kV0] = kErrorIllegalThreadAddress;
    return;
  }
  // One reading serves both for setting the deadline and for testing it, so a fresh wait with a
  // timeout of 0 on a live target times out immediately.
  const uint64_t now = scheduler_clock().virtual_time_us;
  // The same call made again after a callback ran keeps its wait.
  const bool reissued = !caller->end_waits.empty() &&
                        caller->end_waits.back().target == target_uid &&
                        caller->end_waits.back().context.pc == context.pc;
  // Only a new call sets a deadline. With a timeout of 500 made at time 1000 it is 1500, and if a
  // callback runs until 1400 the repeated call still ends at 1500 and not at 1900.
  if (!reissued) {
    ThreadEndWait wait;
    wait.target = target_uid;
    wait.timeout_address = timeout_address;
    wait.deadline = timeout_address != 0 ? now + runtime.memory.read32(timeout_address) : kNoDeadline;
    wait.runtime = &runtime;
    // The untouched context of the call is kept, pc included, since that pc identifies the
    // repeated call and is where the callback returns to.
    wait.context = context;
    wait.callbacks = callbacks;
    caller->end_waits.push_back(wait);
  }
  // Tested before the deadline, so a target that has ended counts as success even when the time is
  // also up. A thread never started is dormant too and gives 0 at once. The wait recorded above
  // has to be popped on these early returns.
  if (dormant(*target)) {
    pop_end_wait(*caller);
    context.gpr[tervalo::kV0] = 0;
    return;
  }
  const ThreadEndWait& wait = caller->end_waits.back();
  if (wait.deadline != kNoDeadline && now >= wait.deadline) {
    pop_end_wait(*caller);
    context.gpr[tervalo::kV0] = kErrorWaitTimeout;
    return;
  }
  if (callbacks) {
    const AllegrexContext resume = wait.context;
    // The callback runs now; its return makes the call again.
    if (deliver_pending_callback(context, resume)) return;
  }
  SchedulerState& state = scheduler().state;
  // Unlike the callback path, a blocked caller continues after the call, so it is saved at its
  // return address.
  const AllegrexContext saved = resume_at_return(context);
  // The waiter is filed under the target's id, with a sequence number that records the order in
  // which waits began.
  state.end_waiters[target_uid].push_back(
      {static_cast<uint32_t>(current_uid()), saved, state.wait_sequence++});
  caller->state = ThreadState::kWaitingEnd;
  caller->context = saved;
  if (thread_diag()) {
    print_line("[thread] wait-end owner=" + std::to_string(current_uid()) +
               " target=" + std::to_string(static_cast<int32_t>(target_uid)) +
               " callbacks=" + (callbacks ? "1" : "0") + "\n");
  }
  if (!switch_to_next_thread(context, "thread-end-wait")) {
    runtime.stop(kEndWaitDeadlockStop + std::to_string(static_cast<int32_t>(target_uid)));
  }
}

void sceKernelGetThreadExitStatus(Runtime&, AllegrexContext& context) {
  const GuestThread* thread = find_thread(context.gpr[tervalo::kA0]);
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
  } else if (!dormant(*thread)) {
    context.gpr[tervalo::kV0] = kErrorWrongThreadState;
  } else {
    context.gpr[tervalo::kV0] = static_cast<uint32_t>(thread->exit_status);
  }
}

void sceKernelChangeThreadPriority(Runtime&, AllegrexContext& context) {
  uint32_t uid = context.gpr[tervalo::kA0];
  if (uid == 0) uid = static_cast<uint32_t>(current_uid());
  auto priority = static_cast<int32_t>(context.gpr[tervalo::kA1]);
  // Priority 0 stands for the caller's priority even when another thread is being changed: a
  // caller at 32 that passes 0 sets the target to 32.
  if (priority == 0) priority = thread_priority(static_cast<uint32_t>(current_uid()));
  GuestThread* thread = find_thread(uid);
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  if (dormant(*thread)) {
    context.gpr[tervalo::kV0] = kErrorThreadDormant;
    return;
  }
  if (const uint32_t refused = check_thread_priority(priority); refused != 0) {
    context.gpr[tervalo::kV0] = refused;
    return;
  }
  thread->priority = priority;
  if (thread_diag()) {
    print_line("[thread] priority uid=" + std::to_string(static_cast<int32_t>(uid)) +
               " current=" + std::to_string(current_uid()) +
               " value=" + std::to_string(priority) + "\n");
  }
  context.gpr[tervalo::kV0] = 0;
  // Either side may have moved, since the caller can lower itself or raise a ready thread. A
  // caller going from 32 to 50 with a thread of 40 ready gives way; a ready thread of 50 would not
  // displace it.
  const ReadyEntry* best = best_ready_entry();
  if (best != nullptr && static_cast<uint32_t>(thread_priority(best->uid)) <
                             static_cast<uint32_t>(thread_priority(current_uid()))) {
    yield_caller(context, "thread-control");
  }
}

void sceKernelRotateThreadReadyQueue(Runtime&, AllegrexContext& context) {
  const int32_t caller_priority = thread_priority(static_cast<uint32_t>(current_uid()));
  auto priority = static_cast<int32_t>(context.gpr[tervalo::kA0]);
  if (priority == 0) priority = caller_priority;
  if (const uint32_t refused = check_thread_priority(priority); refused != 0) {
    context.gpr[tervalo::kV0] = refused;
    return;
  }
  context.gpr[tervalo::kV0] = 0;
  SchedulerState& state = scheduler().state;
  // Another priority level is rotated in the queue itself, because the running caller is not part
  // of that level.
  if (priority != caller_priority) {
    // The first of that priority moves behind its equals.
    ReadyEntry* first = nullptr;
    for (ReadyEntry& entry : state.ready_queue) {
      if (thread_priority(entry.uid) == priority &&
          (first == nullptr || entry.sequence < first->sequence)) {
        first = &entry;
      }
    }
    // The lowest sequence number comes first among equals. With entries 5 and 7 and a next number
    // of 9, entry 5 becomes 9 and the thread holding 7 is now ahead. An empty level changes
    // nothing.
    if (first != nullptr) first->sequence = state.ready_sequence++;
    preempt_if_outranked(context, "rotate-ready");
    return;
  }
  // At its own level the caller is the one to move behind its equals, which queuing it again does.
  // Without a ready equal there is nobody to rotate with and it keeps running.
  const bool has_equal =
      std::any_of(state.ready_queue.begin(), state.ready_queue.end(),
                  [priority](const ReadyEntry& e) { return thread_priority(e.uid) == priority; });
  if (has_equal) yield_caller(context, "yield");
}

void sceKernelGetThreadId(Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = static_cast<uint32_t>(current_uid());
}

void sceKernelGetThreadCurrentPriority(Runtime&, AllegrexContext& context) {
  const GuestThread* thread = current_thread();
  context.gpr[tervalo::kV0] =
      thread == nullptr ? kErrorUnknownThread : static_cast<uint32_t>(thread->priority);
}

void sceKernelChangeCurrentThreadAttr(Runtime&, AllegrexContext& context) {
  const uint32_t remove = context.gpr[tervalo::kA0];
  const uint32_t add = context.gpr[tervalo::kA1];
  // Attributes can only be added: a request to clear bits is refused whole, so the bits in a1 are
  // not set either.
  if (remove != 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalAttribute;
    return;
  }
  if (GuestThread* thread = current_thread()) thread->attributes |= add;
  if (trace()) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "%X", add);
    print_line("[hle] sceKernelChangeCurrentThreadAttr uid=" + std::to_string(current_uid()) +
               " add=0x" + mask + "\n");
  }
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelSleepThread(Runtime& runtime, AllegrexContext& context) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  // A stored wake-up is used up in place of sleeping, so with a count of 2 the next two sleeps
  // return at once and the third blocks.
  if (thread->wakeups > 0) {
    --thread->wakeups;
    context.gpr[tervalo::kV0] = 0;
    return;
  }
  thread->state = ThreadState::kSleeping;
  thread->context = resume_at_return(context);
  thread->wait_reason.clear();  // a plain sleep: a wake-up resumes it
  if (!switch_to_next_thread(context, "sleep")) runtime.stop(kSleepDeadlockStop);
}

void sceKernelWakeupThread(Runtime&, AllegrexContext& context) {
  const uint32_t result = wakeup_thread(context.gpr[tervalo::kA0]);
  // The result is stored before the possible switch, as the woken thread may take over the live
  // context.
  context.gpr[tervalo::kV0] = result;
  if (result == 0) preempt_if_outranked(context, "thread-wakeup");
}

void sceKernelCancelWakeupThread(Runtime&, AllegrexContext& context) {
  GuestThread* thread = find_thread(context.gpr[tervalo::kA0]);
  if (thread == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownThread;
    return;
  }
  // The guest gets the number of stored wake-ups that are being discarded.
  context.gpr[tervalo::kV0] = static_cast<uint32_t>(thread->wakeups);
  thread->wakeups = 0;
}

void sceKernelDelayThread(Runtime& runtime, AllegrexContext& context) {
  delay_current_thread(runtime, context, context.gpr[tervalo::kA0], 0);
}

tervalo::HleHandler thread_handler(Runtime&, std::string_view function, Variant variant) {
  // The end wait needs a flag besides the two usual arguments, so it is wrapped in a lambda and
  // kept out of the table. The flag follows the variant and not the CB suffix of the name.
  if (function == "sceKernelWaitThreadEnd" || function == "sceKernelWaitThreadEndCB") {
    const bool callbacks = variant == Variant::kOn;
    return [callbacks](Runtime& runtime, AllegrexContext& context) {
      wait_thread_end(runtime, context, callbacks);
    };
  }
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  static constexpr Entry kHandlers[] = {
      {"sceKernelRotateThreadReadyQueue", sceKernelRotateThreadReadyQueue},
      {"sceKernelCreateThread", sceKernelCreateThread},
      {"sceKernelStartThread", sceKernelStartThread},
      {"sceKernelExitDeleteThread", sceKernelExitDeleteThread},
      {"sceKernelTerminateDeleteThread", sceKernelTerminateDeleteThread},
      {"sceKernelDeleteThread", sceKernelDeleteThread},
      {"sceKernelSuspendThread", sceKernelSuspendThread},
      {"sceKernelResumeThread", sceKernelResumeThread},
      {"sceKernelGetThreadId", sceKernelGetThreadId},
      {"sceKernelChangeThreadPriority", sceKernelChangeThreadPriority},
      {"sceKernelChangeCurrentThreadAttr", sceKernelChangeCurrentThreadAttr},
      {"sceKernelSleepThread", sceKernelSleepThread},
      {"sceKernelSleepThreadCB", sceKernelSleepThread},
      {"sceKernelWakeupThread", sceKernelWakeupThread},
      {"sceKernelCancelWakeupThread", sceKernelCancelWakeupThread},
      {"sceKernelExitThread", sceKernelExitThread},
      {"sceKernelGetThreadExitStatus", sceKernelGetThreadExitStatus},
      {"sceKernelDelayThread", sceKernelDelayThread},
      {"sceKernelDelayThreadCB", sceKernelDelayThread},
      {"sceKernelGetThreadCurrentPriority", sceKernelGetThreadCurrentPriority},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  // An empty handler means the name is not among this component's.
  return {};
}

}  // namespace marl
