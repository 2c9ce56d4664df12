/*
 * Exercises kernel callbacks and GE callbacks through the registered handlers, with no guest code
 * running. A test creates and notifies a callback, then a check, a CB wait or the post-HLE hook
 * points the live context at the callback's function; return_from_callback plays that function's
 * return and brings the interrupted context back. Results are read from the live registers, the
 * async frames of thread 0 (module_start) and the current thread. Starting or blocking a thread
 * can switch threads, so the order of calls decides which thread makes the next one.
 */
#include "hle/callbacks.h"

#include <gtest/gtest.h>

#include "hle/scheduler_clock.h"
#include "tests/hle/installed_kernel_fixture.h"

namespace {

constexpr uint32_t kFunction = 0x08806000;
constexpr uint32_t kOtherFunction = 0x08806100;
constexpr uint32_t kCommon = 0xC0FFEE;

class CallbacksTest : public hle_test::InstalledKernelTest {
 public:
  uint32_t create(uint32_t function, uint32_t common = kCommon) {
    return call("sceKernelCreateCallback", {text("cb"), function, common});
  }
  uint32_t notify(uint32_t uid, uint32_t argument) {
    return call("sceKernelNotifyCallback", {uid, argument});
  }
  // When a callback starts, the live context is already the callback's, so the value returned here
  // is not the check's result. Tests that expect a start read v0 after return_from_callback
  // instead.
  uint32_t check(uint32_t ra = kCallerRa) { return call("sceKernelCheckCallback", {}, ra); }
  bool in_callback(uint32_t function) {
    // The ra of 4 tells a callback entry from an ordinary call, because callbacks return to guest
    // address 4.
    return live().pc == function && live().gpr[tervalo::kRa] == 4;
  }
  uint64_t now() { return marl::scheduler_clock().virtual_time_us; }
};

TEST_F(CallbacksTest, NotificationsCollapseIntoOneDelivery) {
  const uint32_t cb = create(kFunction);
  ASSERT_EQ(512u, cb);
  for (uint32_t argument : {1u, 2u, 3u}) EXPECT_EQ(0u, notify(cb, argument));
  // An ra other than the default kCallerRa, so the pc seen after the callback returns can only
  // come from this call.
  check(0x08805000);
  ASSERT_TRUE(in_callback(kFunction));
  EXPECT_EQ(3u, live().gpr[tervalo::kA0]);  // notifications
  EXPECT_EQ(3u, live().gpr[tervalo::kA1]);  // the latest argument
  EXPECT_EQ(kCommon, live().gpr[tervalo::kA2]);
  EXPECT_EQ(1u, frames(0));
  const auto& frame = marl::scheduler().async_frames.at(0).back();
  EXPECT_EQ(marl::AsyncFrameKind::kKernelCallback, frame.kind);
  // Word 4 of the frame names the running callback by id, here 512.
  EXPECT_EQ(cb, frame.words[4]);

  return_from_callback();
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(1u, v0());  // a callback ran
  EXPECT_EQ(0u, frames(0));
  // One delivery used up all three notifications, so nothing is left to run.
  EXPECT_EQ(0u, check());
}

TEST_F(CallbacksTest, CallbacksRunOneAtATimeByLowestId) {
  const uint32_t first = create(kFunction);
  const uint32_t second = create(kOtherFunction);
  // Notified in the reverse of creation order, so that running kFunction first proves the choice
  // goes by id and not by time of notification.
  notify(second, 0);
  notify(first, 0);
  check();
  EXPECT_TRUE(in_callback(kFunction));
  EXPECT_EQ(0u, check(0x08806010));  // inside a callback: nothing more starts
  return_from_callback();
  check();
  EXPECT_TRUE(in_callback(kOtherFunction));
  return_from_callback();
  EXPECT_EQ(0u, check());
}

// The cost is the same whether or not a callback starts, and neither notify nor the callback's
// return adds to it: the clock reads 25, 50 and 75 after three checks.
TEST_F(CallbacksTest, EveryCheckTakes25Microseconds) {
  const uint32_t cb = create(kFunction);
  EXPECT_EQ(0u, now());
  check();
  EXPECT_EQ(25u, now());
  notify(cb, 0);
  check();
  EXPECT_EQ(50u, now());
  return_from_callback();
  check();
  EXPECT_EQ(75u, now());
}

TEST_F(CallbacksTest, CheckWakesThreadsWhoseDelayEnded) {
  // Priority 16 is more urgent than module_start's, so spawn switches to the sleeper and the delay
  // below is the sleeper's own.
  const uint32_t t = spawn("sleeper", 16);
  call("sceKernelDelayThread", {40}, 0x08805100);  // back to module_start
  ASSERT_EQ(0u, current());
  check();
  EXPECT_EQ(0u, current());  // 25 us: not yet
  check();
  EXPECT_EQ(t, current());   // 50 us: due, and more urgent
  EXPECT_EQ(0x08805100u, live().pc);
}

TEST_F(CallbacksTest, CallbacksWithoutFunctionOrIdAreNeverRun) {
  // A function address of 0 is accepted and can be notified, but a check finds nothing to start.
  const uint32_t empty = create(0);
  EXPECT_EQ(0u, notify(empty, 1));
  EXPECT_EQ(0u, check());
  struct Case {
    const char* function;
    uint32_t uid;
  };
  // The callback above is the only one and has id 512, the first handed out, so 511 and 513 are
  // the unknown ids on either side of it.
  for (const Case c : {Case{"sceKernelNotifyCallback", 511}, Case{"sceKernelDeleteCallback", 511},
                       Case{"sceKernelNotifyCallback", 513}}) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(marl::kErrorUnknownCallback, call(c.function, {c.uid, 0}));
  }
  const uint32_t cb = create(kFunction);
  notify(cb, 1);
  EXPECT_EQ(0u, call("sceKernelDeleteCallback", {cb}));  // its notification goes too
  EXPECT_EQ(0u, check());
  EXPECT_EQ(marl::kErrorUnknownCallback, call("sceKernelDeleteCallback", {cb}));
}

TEST_F(CallbacksTest, OnlyTheOwnerRunsItsCallback) {
  const uint32_t mine = create(kFunction);  // owned by module_start
  // The more urgent thread runs at once, so the notify and the first check below are made by the
  // notifier on a callback it does not own.
  const uint32_t t = spawn("notifier", 16);
  EXPECT_EQ(0u, notify(mine, 7));
  EXPECT_EQ(0u, check(0x08805100));  // not the notifier's callback
  EXPECT_EQ(t, current());
  // The exit makes module_start current again; the notification with argument 7 is still pending
  // for it.
  call("sceKernelExitThread", {0});
  ASSERT_EQ(0u, current());
  check(0x08805000);
  EXPECT_TRUE(in_callback(kFunction));
  EXPECT_EQ(7u, live().gpr[tervalo::kA1]);
  return_from_callback();
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(1u, v0());
}

TEST_F(CallbacksTest, DeletingTheOwnerErasesItsCallbacks) {
  const uint32_t t = spawn("owner", 16);
  // Made while the new thread is current, which makes that thread the owner. Its sleep then lets
  // module_start terminate it.
  const uint32_t cb = create(kFunction);
  call("sceKernelSleepThread", {}, 0x08805100);
  ASSERT_EQ(0u, current());
  EXPECT_EQ(0u, call("sceKernelTerminateDeleteThread", {t}));
  EXPECT_EQ(marl::kErrorUnknownCallback, notify(cb, 0));
}

// A CB end wait runs the waiter's callbacks as they are notified and goes
// back to waiting after each.
TEST_F(CallbacksTest, EndWaitWithCallbacksRunsThemWhileWaiting) {
  const uint32_t cb = create(kFunction);
  const uint32_t worker = spawn("worker", 40);  // less urgent: module_start keeps running
  const uint32_t wait_pc = stub("sceKernelWaitThreadEndCB");
  call("sceKernelWaitThreadEndCB", {worker, 0}, 0x08805000);
  ASSERT_EQ(worker, current());

  // The worker notifies: module_start is readied at the waiting call itself,
  // outranks the worker, and the call made again starts the callback.
  notify(cb, 9);
  ASSERT_EQ(0u, current());
  EXPECT_EQ(wait_pc, live().pc);
  // Uses invoke, not call: the arguments and ra of the first wait came back with the thread, and
  // call would overwrite them.
  invoke("sceKernelWaitThreadEndCB");
  ASSERT_TRUE(in_callback(kFunction));
  EXPECT_EQ(9u, live().gpr[tervalo::kA1]);
  return_from_callback();
  EXPECT_EQ(wait_pc, live().pc);
  invoke("sceKernelWaitThreadEndCB");  // waits again
  EXPECT_EQ(worker, current());
  // Making the call again must not add a second wait record for the same wait.
  EXPECT_EQ(1u, state().threads.at(0).end_waits.size());

  // The worker's end completes the wait: module_start resumes at the ra of its first call, with v0
  // 0 and its wait record gone.
  call("sceKernelExitThread", {0});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
  EXPECT_TRUE(state().threads.at(0).end_waits.empty());
}

TEST_F(CallbacksTest, QueuedGeCallbacksRunBackToBackOnOneFrame) {
  marl::queue_ge_callback(0, {kFunction, 1, 2, 3});
  marl::queue_ge_callback(0, {kOtherFunction, 4, 5, 6});
  call("sceKernelGetThreadId", {}, 0x08805000);  // the post-HLE hook starts the first
  ASSERT_TRUE(in_callback(kFunction));
  EXPECT_EQ(1u, live().gpr[tervalo::kA0]);
  EXPECT_EQ(2u, live().gpr[tervalo::kA1]);
  EXPECT_EQ(3u, live().gpr[tervalo::kA2]);
  EXPECT_EQ(1u, frames(0));
  return_from_callback();
  ASSERT_TRUE(in_callback(kOtherFunction));
  EXPECT_EQ(4u, live().gpr[tervalo::kA0]);
  // Still one frame: the second callback takes over the first one's frame, which keeps the context
  // of the interrupted code until the queue is empty.
  EXPECT_EQ(1u, frames(0));
  return_from_callback();
  EXPECT_EQ(0u, frames(0));
  // The interrupted code resumes past the call, where the import thunk would
  // have gone, with its own registers; the call does not run again.
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0x08805000u, live().gpr[tervalo::kRa]);
  EXPECT_TRUE(marl::callback_state().ge_queues.empty());
}

TEST_F(CallbacksTest, GeCallbacksWaitForAKernelCallbackToReturn) {
  const uint32_t cb = create(kFunction);
  notify(cb, 0);
  check(0x08805000);
  ASSERT_TRUE(in_callback(kFunction));
  marl::queue_ge_callback(0, {kOtherFunction, 1, 2, 3});
  call("sceKernelGetThreadId", {}, 0x08806010);  // made inside the kernel callback
  // The pc has not left the import stub, so the hook started nothing while the kernel callback was
  // running.
  EXPECT_EQ(stub("sceKernelGetThreadId"), live().pc);
  EXPECT_EQ(1u, frames(0));
  return_from_callback();  // the GE callback starts as the kernel callback ends
  ASSERT_TRUE(in_callback(kOtherFunction));
  EXPECT_EQ(marl::AsyncFrameKind::kGeCallback, marl::scheduler().async_frames.at(0).back().kind);
  return_from_callback();
  EXPECT_EQ(0x08805000u, live().pc);
  // The check's result of 1 survives the GE callback that ran before module_start resumed.
  EXPECT_EQ(1u, v0());
}

}  // namespace
