/*
 * Checks when the slow dispatch hook occupies the runtime's post_dispatch slot, and when its
 * frozen-clock guard stops a run. The tests set the process-wide clock, scheduler and link state
 * directly, then either have the slot recomputed or call the hook by hand in place of guest
 * dispatches. The guard's view of vblanks comes from a counter that the test itself moves.
 */
#include "hle/dispatch_hooks.h"

#include <gtest/gtest.h>

#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "tests/hle/kernel_fixture.h"

namespace {

using marl::ThreadState;

uint64_t g_vblank = 0;
uint64_t test_vblank() { return g_vblank; }
bool probe_on() { return true; }

class DispatchHooksTest : public hle_test::KernelTest {
 public:
  DispatchHooksTest() {
    g_vblank = 0;
    marl::scheduler_links().vblank_count = &test_vblank;
  }
  void dispatch(int times) {
    for (int i = 0; i < times && !runtime().stopped(); ++i) {
      marl::slow_dispatch_hook(runtime(), live(), 0x08804000, 0);
    }
  }
};

TEST_F(DispatchHooksTest, HookIsInstalledOnlyWhileItHasWork) {
  struct Case {
    const char* name;
    uint64_t interval;
    uint64_t guard;
    bool handoff;
    bool probe;
    bool installed;
  };
  const Case cases[] = {
      {"default tick", 256, 5000000, false, false, false},
      {"tick off, guard on", 0, 5000000, false, false, true},
      {"tick off, guard off", 0, 0, false, false, false},
      {"pending hand-off", 256, 5000000, true, false, true},
      {"collision probe", 256, 5000000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is process-wide, so without this reset a hand-off or probe from one case would
    // keep the hook installed in the next.
    hle_test::reset_process_state();
    marl::scheduler_clock().dispatch_interval = c.interval;
    marl::scheduler_clock().frozen_guard = c.guard;
    if (c.handoff) marl::scheduler().io_handoffs[3].worker = 3;
    if (c.probe) marl::scheduler_links().collision_chain_trace_enabled = &probe_on;
    marl::update_dispatch_hook();
    EXPECT_EQ(c.installed ? &marl::slow_dispatch_hook : nullptr,
              tervalo::hook_slots().post_dispatch);
  }
}

TEST_F(DispatchHooksTest, FrozenClockGuardStopsWhileThreadsAreDelayed) {
  marl::scheduler_clock().frozen_guard = 3;
  marl::scheduler_clock().virtual_time_us = 77;
  add_thread(0, 32);
  add_thread(2, 40, ThreadState::kDelayed).delay_until = 500;
  // Added after thread 2 and due later, yet reported first: the message lists delayed threads by
  // uid.
  add_thread(1, 40, ThreadState::kDelayed).delay_until = 900;
  run_as(0);

  dispatch(2);
  g_vblank = 1;  // a new vblank restarts the count
  // The dispatch that sees the new vblank is not counted, so three leave the count at 2 and the
  // fourth reaches the guard of 3.
  dispatch(3);
  EXPECT_FALSE(runtime().stopped());
  testing::internal::CaptureStderr();
  dispatch(1);
  EXPECT_EQ(
      "[frozen-clock-guard] vblank=1 dispatches=3 pc=0x08804000 current_uid=0 "
      "delayed=1:t1@900,2:t2@500 virtual_time_us=77\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(marl::kFrozenClockStop, runtime().stop_reason());
}

TEST_F(DispatchHooksTest, FrozenClockGuardIgnoresRunsWithoutDelayedThreads) {
  marl::scheduler_clock().frozen_guard = 2;
  add_thread(0, 32);
  run_as(0);
  dispatch(10);
  EXPECT_FALSE(runtime().stopped());
}

}  // namespace
