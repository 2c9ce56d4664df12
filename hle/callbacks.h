#pragma once

// Kernel callbacks and the start of callbacks on a guest thread. Kernel
// callbacks (sceKernelCreateCallback) run when notified and their owning
// thread checks for them; GE callbacks (signal and finish callbacks of display
// lists) are queued per thread by the GE list queue and start when that thread
// is Running with no frame. Either kind starts the same way: the interrupted
// context is pushed as an AsyncFrame on the thread's frame stack, the live
// context is pointed at the guest function with its arguments and ra = 4, and
// the function runs as ordinary guest code on that thread. Its return lands at
// guest address 4, where psp_interrupt_return (scheduler.h) pops the frame and
// resumes the thread, or chains the next queued GE callback.
//
// A thread with a frame takes no second kernel callback and no second GE
// frame until the first returns.
//
// Thread rule: main thread only.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

inline constexpr uint32_t kErrorUnknownCallback = 0x800201A1;
// Virtual time every sceKernelCheckCallback takes.
inline constexpr uint64_t kCheckCallbackMicroseconds = 25;

struct KernelCallback {
  std::string name;  // "callback" when the guest gave no name
  uint32_t function = 0;
  uint32_t argument = 0;  // the common argument, a2 of every call
  uint32_t owner = 0;     // the thread that created it; only it runs the callback
  uint32_t notify_count = 0;     // notifications since the last delivery
  uint32_t notify_argument = 0;  // argument of the latest notification
};

// One queued GE callback.
struct GeCallbackEntry {
  uint32_t function = 0;
  uint32_t argument = 0;           // a0
  uint32_t callback_argument = 0;  // a1
  uint32_t list_pc = 0;            // a2
};

struct CallbackState {
  uint32_t next_uid = 512;
  std::map<uint32_t, KernelCallback> callbacks;  // by id: delivery takes the lowest
  // Per thread, the GE callbacks waiting to start, first in first out; a
  // thread's queue is removed when its last entry is taken.
  std::unordered_map<uint32_t, std::deque<GeCallbackEntry>> ge_queues;
};

// The one instance; a test resets it with `callback_state() = {};`.
CallbackState& callback_state();

// Appends a GE callback for the thread (used by the GE list queue).
void queue_ge_callback(uint32_t thread_uid, const GeCallbackEntry& entry);

// Starts the current thread's next notified kernel callback (lowest id among
// those it owns with a notification and a function), on a kind-3 frame that
// resumes `resume`. False when there is none or the thread already has a
// frame; nothing changes then.
bool deliver_pending_callback(tervalo::AllegrexContext& live,
                              const tervalo::AllegrexContext& resume);

// Starts the current thread's next queued GE callback. With push_frame the
// thread must have no frame and gets a new kind-0 frame holding `live`;
// without it the thread's top frame must already be kind 0 (chaining from
// psp_interrupt_return). False when nothing started.
bool start_queued_callback(tervalo::AllegrexContext& live, bool push_frame);

// True when a callback owned by the thread is notified and has a function.
bool has_deliverable_callback(uint32_t uid);
// Erases every callback the thread owns (the thread is being deleted).
void erase_thread_callbacks(uint32_t uid);

// ---- handlers: arguments a0..a2; result in v0 ----

void sceKernelCreateCallback(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDeleteCallback(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelNotifyCallback(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Advances virtual time by 25 microseconds, then runs the caller's next
// notified callback: the caller resumes after it with v0 = 1, or at once
// with v0 = 0 when there was none.
void sceKernelCheckCallback(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup and reset (the callback table at the kernel-object
// step, where it also enters its scheduler links; the GE callback queues at
// the callback-queue step).
tervalo::HleHandler callback_handler(tervalo::Runtime& runtime, std::string_view function,
                                     Variant variant);
void reset_callbacks(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
