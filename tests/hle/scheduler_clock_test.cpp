/*
 * Checks how virtual time advances and what that does to threads. Settings are decided from two
 * environment texts; they install either a periodic tick, which adds tick_us to the clock and may
 * preempt, or a guard hook when ticking is off. Other tests set the clock by hand and check which
 * delayed or timed waiters become ready, or delay the running thread and let the scheduler jump
 * the clock. Thread records come first, then ready entries or waits, and run_as makes one thread
 * current before the call under test.
 */
#include "hle/scheduler_clock.h"

#include <gtest/gtest.h>

#include "hle/dispatch_hooks.h"
#include "hle/scheduler.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using marl::ThreadState;
using test_support::ScopedEnv;
using tervalo::kRa;
using tervalo::kV0;

class SchedulerClockTest : public hle_test::KernelTest {};

TEST(ClockSettings, TickVariableParsesWithAutomaticBase) {
  const std::string ticking = "[scheduler-clock] dispatch_interval=";
  const std::string warning =
      "[scheduler-clock] warning: execution-driven PSP time is disabled; use this only for "
      "isolated ordering diagnostics, not a full frontend/world run.\n";
  // Interval and tick_us are what the settings hold, while report is the text printed for them.
  // They differ at interval 0, where the setting holds a tick_us of 1 but the report shows 0.
  struct Case {
    std::optional<std::string_view> tick;
    std::optional<std::string_view> guard;
    uint64_t interval;
    uint64_t tick_us;
    std::string report;
  };
  // The interval follows C prefixes: 0x400 is 1024 and 010 is octal 8. tick_us is a quarter of it,
  // rounded down but at least 1 in the settings: 1024 gives 256, 8 gives 2, 5 gives 1. Text with
  // trailing characters is rejected whole, so 12abc falls back to 256 instead of becoming 12. The
  // guard is nonzero only in the rows with interval 0, where unusable text gives 5000000.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 256, 64, ticking + "256 tick_us=64 frozen_guard=0\n"},
      {"0x400", std::nullopt, 1024, 256, ticking + "1024 tick_us=256 frozen_guard=0\n"},
      {"5", std::nullopt, 5, 1, ticking + "5 tick_us=1 frozen_guard=0\n"},
      {"12abc", std::nullopt, 256, 64, ticking + "256 tick_us=64 frozen_guard=0\n"},
      {"", "", 256, 64, ticking + "256 tick_us=64 frozen_guard=0\n"},
      {"010", std::nullopt, 8, 2, ticking + "8 tick_us=2 frozen_guard=0\n"},
      {"0", std::nullopt, 0, 1, ticking + "0 tick_us=0 frozen_guard=5000000\n" + warning},
      {"0", "0x10", 0, 1, ticking + "0 tick_us=0 frozen_guard=16\n" + warning},
      {"0", "many", 0, 1, ticking + "0 tick_us=0 frozen_guard=5000000\n" + warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tick.value_or("unset")) + " / " +
                 std::string(c.guard.value_or("unset")));
    const marl::ClockSettings settings = marl::decide_clock_settings(c.tick, c.guard);
    EXPECT_EQ(c.interval, settings.dispatch_interval);
    EXPECT_EQ(c.tick_us, settings.tick_us);
    EXPECT_EQ(c.report, marl::clock_settings_report(settings));
  }
}

TEST_F(SchedulerClockTest, ConfigureInstallsTheTickOrTheGuard) {
  {
    ScopedEnv tick("TERVALO_TIME_TICK_DISPATCHES", std::nullopt);
    testing::internal::CaptureStderr();
    marl::configure_scheduler_clock();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(&marl::scheduler_tick, tervalo::hook_slots().tick);
    EXPECT_EQ(256u, tervalo::hook_slots().tick_interval);
    EXPECT_EQ(nullptr, tervalo::hook_slots().post_dispatch);
  }
  {
    ScopedEnv tick("TERVALO_TIME_TICK_DISPATCHES", "0");
    ScopedEnv guard("TERVALO_FROZEN_CLOCK_GUARD_DISPATCHES", std::nullopt);
    testing::internal::CaptureStderr();
    marl::configure_scheduler_clock();
    const std::string printed = testing::internal::GetCapturedStderr();
    // The block above left scheduler_tick installed, so this also shows that configuring with 0
    // removes an earlier tick. Time then no longer follows dispatches, and the post-dispatch hook
    // takes its place.
    EXPECT_EQ(nullptr, tervalo::hook_slots().tick);
    EXPECT_EQ(0u, tervalo::hook_slots().tick_interval);
    EXPECT_EQ(&marl::slow_dispatch_hook, tervalo::hook_slots().post_dispatch);
    EXPECT_EQ(5000000u, marl::scheduler_clock().frozen_guard);
    EXPECT_NE(std::string::npos, printed.find("frozen_guard=5000000\n"));
    EXPECT_NE(std::string::npos, printed.find("warning: execution-driven PSP time is disabled"));
  }
}

// The tick preempts only for a strictly lower priority value.
TEST_F(SchedulerClockTest, TickPreemptsOnlyWhenStrictlyOutranked) {
  struct Case {
    int32_t ready_priority;
    bool preempted;
  };
  // The running thread has priority 20 and a smaller number is more urgent: 21 is weaker, 20 is a
  // tie and keeps the current thread, 19 preempts.
  const Case cases[] = {{21, false}, {20, false}, {19, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ready_priority);
    // Each case needs an empty scheduler and a clock back at 0, or the threads and the 64
    // microseconds of the previous case would add up.
    hle_test::reset_process_state();
    marl::scheduler_clock().tick_us = 64;
    add_thread(0, 20);
    add_thread(1, c.ready_priority);
    marl::make_thread_ready(1, at(0x08805000));
    run_as(0, 0x08804040);

    marl::scheduler_tick(runtime(), live());
    EXPECT_EQ(64u, marl::scheduler_clock().virtual_time_us);
    EXPECT_EQ(c.preempted ? 1 : 0, state().current_uid);
    if (c.preempted) {
      EXPECT_EQ(0x08805000u, live().pc);
      EXPECT_EQ(ThreadState::kReady, state().threads.at(0).state);
      EXPECT_EQ(0x08804040u, state().ready_queue.at(0).context.pc);  // resumes where it was
    }
  }
}

// While the host runs a guest function on its own context, the tick moves
// the clock but never preempts, and no callback starts.
TEST_F(SchedulerClockTest, TheTickDoesNotPreemptAHostStartedCall) {
  marl::scheduler_clock().tick_us = 64;
  add_thread(0, 20);
  add_thread(1, 10);
  // Priority 10 outranks the running 20, so this thread would be switched to at the first tick if
  // no host call were running; the last line of the test confirms it.
  marl::make_thread_ready(1, at(0x08805000));
  run_as(0, 0x08804040);
  // This stub claims success whenever it is asked, so a false result below can come only from the
  // check for a running host call.
  marl::scheduler_links().start_queued_callback = [](tervalo::AllegrexContext&, bool) {
    return true;
  };
  {
    // The guard marks the host call for as long as it is in scope; leaving the block ends it.
    const marl::HostGuestCallGuard guard(0x08897664);
    EXPECT_TRUE(marl::host_guest_call_running());
    // The return value tells whether the tick switched threads: 0 here, 1 once the guard is gone.
    EXPECT_EQ(0, marl::scheduler_tick(runtime(), live()));
    EXPECT_FALSE(marl::start_queued_callback_if_idle(live()));
  }
  EXPECT_FALSE(marl::host_guest_call_running());
  EXPECT_EQ(64u, marl::scheduler_clock().virtual_time_us);
  EXPECT_EQ(0, state().current_uid);
  EXPECT_EQ(0x08804040u, live().pc);
  EXPECT_EQ(1, marl::scheduler_tick(runtime(), live()));  // and preempts again after it
}

// A thread preempted by a more urgent one, at the tick or after a handler,
// runs again before the ready threads of its own priority.
TEST_F(SchedulerClockTest, PreemptedThreadKeepsItsPlaceAheadOfItsEquals) {
  for (const bool at_tick : {true, false}) {
    SCOPED_TRACE(at_tick ? "tick" : "handler");
    hle_test::reset_process_state();
    marl::scheduler_clock().tick_us = 64;
    add_thread(0, 20);
    add_thread(1, 20);
    add_thread(2, 10);
    // Thread 1 enters the queue before thread 0 is preempted. Plain arrival order would therefore
    // run thread 1 first, which is what the test rules out.
    marl::make_thread_ready(1, at(0x08805100));
    run_as(0, 0x08804040);
    // The handler path resumes a thread at its return address and the tick path at its pc. Giving
    // both the same value lets one expectation serve both cases.
    live().gpr[kRa] = 0x08804040;
    marl::make_thread_ready(2, at(0x08805200));
    if (at_tick) {
      marl::scheduler_tick(runtime(), live());
    } else {
      EXPECT_TRUE(marl::preempt_if_outranked(live(), "semaphore-signal"));
    }
    ASSERT_EQ(2, state().current_uid);
    // Ending thread 2 forces the next choice, between threads 0 and 1 of equal priority.
    marl::finish_current_thread(runtime(), live());
    EXPECT_EQ(0, state().current_uid);
    EXPECT_EQ(0x08804040u, live().pc);
    ASSERT_EQ(1u, state().ready_queue.size());
    EXPECT_EQ(1u, state().ready_queue[0].uid);
  }
}

TEST_F(SchedulerClockTest, ThreadsDueTogetherWakeInTheOrderTheyStartedWaiting) {
  marl::scheduler_clock().virtual_time_us = 1000;
  add_thread(4, 20, ThreadState::kDelayed).delay_until = 900;
  // The sequence numbers deliberately disagree with uid order. With the same deadline of 1000,
  // threads 7, 8 and 9 have sequences 3, 1 and 2 and so wake as 8, 9, 7. A deadline equal to the
  // clock counts as due.
  add_thread(7, 20, ThreadState::kDelayed).delay_sequence = 3;
  add_thread(8, 20, ThreadState::kDelayed).delay_sequence = 1;
  add_thread(9, 20, ThreadState::kDelayed).delay_sequence = 2;
  add_thread(5, 20, ThreadState::kDelayed).delay_until = 1001;  // not due
  for (uint32_t uid : {7u, 8u, 9u}) state().threads.at(uid).delay_until = 1000;

  marl::wake_due_threads();
  std::vector<uint32_t> queued;
  for (const marl::ReadyEntry& entry : state().ready_queue) queued.push_back(entry.uid);
  EXPECT_EQ((std::vector<uint32_t>{4, 8, 9, 7}), queued);
  EXPECT_EQ(ThreadState::kDelayed, state().threads.at(5).state);
}

TEST_F(SchedulerClockTest, TimedEndWaitExpiresWithTimeoutCode) {
  marl::scheduler_clock().virtual_time_us = 5000;
  runtime().memory.write32(0x08900000, 1000);
  // An end wait has two halves: this record in the waiting thread, with the deadline and the guest
  // address of the timeout, and the entry in end_waiters under the awaited thread, with the
  // context to resume. Expiry needs both and must remove both.
  add_thread(1, 20, ThreadState::kWaitingEnd)
      .end_waits.push_back(end_wait(2, 5000, 0x08900000, &runtime()));
  // The awaited thread stays unfinished, so the deadline of 5000, equal to the clock, is the only
  // thing that can end the wait.
  add_thread(2, 20, ThreadState::kDelayed).delay_until = 99999;
  state().end_waiters[2].push_back({1, at(0x08804100, 0), 1});

  marl::wake_due_threads();
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(0x08804100u, state().ready_queue[0].context.pc);
  // The waiter entry was queued with 0 in v0; expiry overwrites it with the timeout code and
  // stores 0 as the time left.
  EXPECT_EQ(marl::kErrorWaitTimeout, state().ready_queue[0].context.gpr[kV0]);
  EXPECT_EQ(0u, runtime().memory.read32(0x08900000));
  EXPECT_TRUE(state().threads.at(1).end_waits.empty());
  EXPECT_TRUE(state().end_waiters.empty());
}

bool has_callback(uint32_t uid) { return uid == 1; }

TEST_F(SchedulerClockTest, CallbackEndWaitResumesAtTheWaitingCall) {
  marl::scheduler_links().has_deliverable_callback = &has_callback;
  marl::ThreadEndWait wait = end_wait(2);
  // The wait keeps the pc of the waiting call, while the waiter entry holds the address after it.
  // Resuming at the first makes the thread issue the wait again once its callback has run.
  wait.context = at(0x08AD2708);
  wait.callbacks = true;
  add_thread(1, 20, ThreadState::kWaitingEnd).end_waits.push_back(wait);
  add_thread(2, 20, ThreadState::kDelayed).delay_until = 99999;
  state().end_waiters[2].push_back({1, at(0x08804100), 1});

  // The wait has no deadline, so what readies the thread here is the deliverable callback reported
  // for uid 1.
  marl::expire_timed_waits();
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(0x08AD2708u, state().ready_queue[0].context.pc);  // the import stub, again
  EXPECT_EQ(1u, state().threads.at(1).end_waits.size());      // still the active wait
}

TEST_F(SchedulerClockTest, LoneDelayedThreadResumesAfterTheClockJumps) {
  add_thread(0, 32);
  run_as(0);
  marl::scheduler_clock().virtual_time_us = 10;
  live().gpr[kRa] = 0x08804008;
  live().gpr[kV0] = 0xDEAD;

  // With no other thread to run, the switch jumps the clock from 10 to 10 + 500 and picks the same
  // thread again, all within this call. It resumes at ra with v0 cleared, hence the junk value put
  // there before.
  EXPECT_TRUE(marl::delay_current_thread(runtime(), live(), 500, 0));
  EXPECT_EQ(510u, marl::scheduler_clock().virtual_time_us);
  EXPECT_EQ(0, state().current_uid);
  EXPECT_EQ(0x08804008u, live().pc);
  EXPECT_EQ(0u, live().gpr[kV0]);
  EXPECT_EQ(ThreadState::kRunning, state().threads.at(0).state);
}

TEST_F(SchedulerClockTest, ZeroDelayQueuesBehindEqualPriority) {
  add_thread(0, 32);
  add_thread(1, 32);
  marl::make_thread_ready(1, at(0x08805000));
  run_as(0);
  // A zero delay acts as a yield: the caller goes to the back of its priority, so thread 1 runs
  // although it does not outrank thread 0.
  EXPECT_TRUE(marl::delay_current_thread(runtime(), live(), 0, 0));
  EXPECT_EQ(1, state().current_uid);
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(0u, state().ready_queue[0].uid);
}

TEST_F(SchedulerClockTest, DelayWithoutThreadRecordFails) {
  // A current uid with no matching record is reported to the guest in v0; it does not stop the
  // run.
  state().current_uid = 3;
  EXPECT_FALSE(marl::delay_current_thread(runtime(), live(), 100, 0));
  EXPECT_EQ(marl::kErrorUnknownThread, live().gpr[kV0]);
  EXPECT_FALSE(runtime().stopped());
}

TEST_F(SchedulerClockTest, PreemptedCallerResumesAtItsReturnAddressWithItsResult) {
  add_thread(0, 30);
  add_thread(1, 30);
  add_thread(2, 20);
  run_as(0);
  // Preemption after a handler resumes the caller at ra, because the call itself is already
  // complete and must not be issued again.
  live().gpr[kRa] = 0x08804010;
  live().gpr[kV0] = 0;

  marl::make_thread_ready(1, at(0x100));
  EXPECT_FALSE(marl::preempt_if_outranked(live(), "semaphore-signal"));  // equal priority
  marl::make_thread_ready(2, at(0x200));
  EXPECT_TRUE(marl::preempt_if_outranked(live(), "semaphore-signal"));
  EXPECT_EQ(2, state().current_uid);
  ASSERT_EQ(2u, state().ready_queue.size());
  // The index is only where the entry is stored; which of two equals runs first is checked in
  // PreemptedThreadKeepsItsPlaceAheadOfItsEquals.
  EXPECT_EQ(0u, state().ready_queue[1].uid);
  EXPECT_EQ(0x08804010u, state().ready_queue[1].context.pc);
}

}  // namespace
