/*
 * Runs guest callbacks by redirecting the current thread into them. A start saves the context to
 * resume in a frame in the scheduler's async_frames, then rewrites the live argument registers, ra
 * and pc. Notifications of a kernel callback merge into a count on its record, while GE callbacks
 * wait in a queue per thread and start one at a time in order. No new frame is pushed for a thread
 * that still has one. The kernel objects step of reset_callbacks fills the scheduler links, so it
 * must run before they are used.
 */
#include "hle/callbacks.h"

#include <cstdio>

#include "hle/kernel_names.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/error.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::format_hex32;
using tervalo::Runtime;

namespace {

// Goes into ra on every start, so a callback that returns jumps to address 4 and not into the
// interrupted code.
constexpr uint32_t kInterruptReturnAddress = 4;

uint32_t current_uid() { return static_cast<uint32_t>(scheduler().state.current_uid); }

// A callback with function 0 can still be notified, but its count just grows and it is never
// chosen.
bool deliverable(const KernelCallback& callback) {
  return callback.notify_count != 0 && callback.function != 0;
}

// An entry whose frame list is empty counts as having no frame.
bool has_frame(uint32_t uid) {
  const auto& frames = scheduler().async_frames;
  auto found = frames.find(uid);
  return found != frames.end() && !found->second.empty();
}

size_t pending_ge_callbacks(uint32_t uid) {
  const auto& queues = callback_state().ge_queues;
  auto found = queues.find(uid);
  return found == queues.end() ? 0 : found->second.size();
}

void drop_ge_callbacks(uint32_t uid) { callback_state().ge_queues.erase(uid); }

}  // namespace

CallbackState& callback_state() {
  static CallbackState state;
  return state;
}

void queue_ge_callback(uint32_t thread_uid, const GeCallbackEntry& entry) {
  callback_state().ge_queues[thread_uid].push_back(entry);
}

// True does not guarantee a start: deliver_pending_callback still refuses while the thread has a
// frame.
bool has_deliverable_callback(uint32_t uid) {
  for (const auto& [id, callback] : callback_state().callbacks) {
    if (callback.owner == uid && deliverable(callback)) return true;
  }
  return false;
}

void erase_thread_callbacks(uint32_t uid) {
  std::erase_if(callback_state().callbacks,
                [uid](const auto& entry) { return entry.second.owner == uid; });
}

// Starts at most one callback per call, the one with the lowest id. If 512 and 514 are both
// pending, 514 waits for a later call.
bool deliver_pending_callback(AllegrexContext& live, const AllegrexContext& resume) {
  const uint32_t uid = current_uid();
  KernelCallback* chosen = nullptr;
  uint32_t chosen_id = 0;
  for (auto& [id, callback] : callback_state().callbacks) {  // ascending ids
    if (callback.owner == uid && deliverable(callback)) {
      chosen = &callback;
      chosen_id = id;
      break;
    }
  }
  // This test comes before the count is cleared, so a refused delivery loses no notifications.
  if (chosen == nullptr || has_frame(uid)) return false;
  // Three notifications with arguments 7, 8 and 9 give one call with a0 = 3 and a1 = 9.
  const uint32_t count = chosen->notify_count;
  chosen->notify_count = 0;
  AsyncFrame frame;
  frame.kind = AsyncFrameKind::kKernelCallback;
  frame.context = resume;
  // Stores the id and not the pointer, which would dangle if the callback were deleted while it
  // runs.
  frame.words[4] = chosen_id;
  scheduler().async_frames[uid].push_back(frame);
  live.gpr[tervalo::kA0] = count;
  live.gpr[tervalo::kA1] = chosen->notify_argument;
  live.gpr[tervalo::kA2] = chosen->argument;
  live.gpr[tervalo::kRa] = kInterruptReturnAddress;
  live.pc = chosen->function;  // on the thread's current stack
  return true;
}

// With push_frame the live context is saved in a new frame. Without it the thread's top frame must
// already be a GE callback frame, which is kept, so a chain of entries resumes at the context
// saved first.
bool start_queued_callback(AllegrexContext& live, bool push_frame) {
  const uint32_t uid = current_uid();
  auto queue = callback_state().ge_queues.find(uid);
  if (queue == callback_state().ge_queues.end() || queue->second.empty()) return false;
  auto& frames = scheduler().async_frames;
  if (push_frame) {
    if (has_frame(uid)) return false;
    AsyncFrame frame;
    frame.kind = AsyncFrameKind::kGeCallback;
    frame.context = live;
    frames[uid].push_back(frame);
  } else if (!has_frame(uid) || frames[uid].back().kind != AsyncFrameKind::kGeCallback) {
    return false;
  }
  // Copied because pop_front destroys the element, and the erase below may remove the whole queue.
  const GeCallbackEntry entry = queue->second.front();
  queue->second.pop_front();
  const size_t remaining = queue->second.size();
  if (remaining == 0) callback_state().ge_queues.erase(queue);
  live.gpr[tervalo::kA0] = entry.argument;
  live.gpr[tervalo::kA1] = entry.callback_argument;
  live.gpr[tervalo::kA2] = entry.list_pc;
  live.gpr[tervalo::kRa] = kInterruptReturnAddress;
  live.pc = entry.function;
  if (scheduler().diagnostics.ge) {
    const std::string line = "[callback] start uid=" + std::to_string(scheduler().state.current_uid) +
                             " function=" + format_hex32(entry.function) +
                             " a0=" + format_hex32(entry.argument) +
                             " a1=" + format_hex32(entry.callback_argument) +
                             " a2=" + format_hex32(entry.list_pc) +
                             " remaining=" + std::to_string(remaining) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return true;
}

// ---- handlers ---------------------------------------------------------------

void sceKernelCreateCallback(Runtime& runtime, AllegrexContext& context) {
  const uint32_t name_address = context.gpr[tervalo::kA0];
  KernelCallback callback;
  callback.name = read_kernel_object_name(runtime, name_address, "callback");
  callback.function = context.gpr[tervalo::kA1];
  callback.argument = context.gpr[tervalo::kA2];
  // The creating thread is the owner, and delivery happens only while it is the current thread.
  callback.owner = current_uid();
  const uint32_t uid = callback_state().next_uid++;
  callback_state().callbacks[uid] = std::move(callback);
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelDeleteCallback(Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] =
      callback_state().callbacks.erase(context.gpr[tervalo::kA0]) != 0 ? 0 : kErrorUnknownCallback;
}

void sceKernelNotifyCallback(Runtime&, AllegrexContext& context) {
  auto found = callback_state().callbacks.find(context.gpr[tervalo::kA0]);
  if (found == callback_state().callbacks.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownCallback;
    return;
  }
  // Counts add up until delivery, but the argument is overwritten, so only the latest survives.
  ++found->second.notify_count;
  found->second.notify_argument = context.gpr[tervalo::kA1];
  context.gpr[tervalo::kV0] = 0;
  expire_timed_waits();  // a CB end wait of the owner may now run the callback
  preempt_if_outranked(context, "callback-notify");
}

void sceKernelCheckCallback(Runtime&, AllegrexContext& context) {
  // Each check costs virtual time, so a guest loop that polls here still moves the clock forward.
  scheduler_clock().virtual_time_us += kCheckCallbackMicroseconds;
  wake_due_threads();
  // The thread resumes at the caller's return address with v0 = 1, as if this function had
  // returned after the callback.
  AllegrexContext resume = context;
  resume.pc = context.gpr[tervalo::kRa];
  resume.gpr[tervalo::kV0] = 1;
  if (deliver_pending_callback(context, resume)) return;
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "check-callback");
}

// ---- component --------------------------------------------------------------

tervalo::HleHandler callback_handler(Runtime&, std::string_view function, Variant) {
  if (function == "sceKernelCreateCallback") return sceKernelCreateCallback;
  if (function == "sceKernelDeleteCallback") return sceKernelDeleteCallback;
  if (function == "sceKernelNotifyCallback") return sceKernelNotifyCallback;
  if (function == "sceKernelCheckCallback") return sceKernelCheckCallback;
  // An unknown name yields an empty handler.
  return {};
}

void reset_callbacks(Runtime&, ProfileStep step, uint32_t) {
  if (step == ProfileStep::kKernelObjects) {
    // Ids restart at 512 and count up without reuse until the next reset.
    callback_state().next_uid = 512;
    callback_state().callbacks.clear();
    SchedulerLinks& links = scheduler_links();
    links.start_queued_callback = start_queued_callback;
    links.pending_ge_callbacks = pending_ge_callbacks;
    links.drop_ge_callbacks = drop_ge_callbacks;
    links.has_deliverable_callback = has_deliverable_callback;
    links.erase_thread_callbacks = erase_thread_callbacks;
  } else if (step == ProfileStep::kCallbackQueues) {
    callback_state().ge_queues.clear();
  }
}

}  // namespace marl
