/*
 * Checks how guest threads are queued, chosen, blocked, woken and ended. A thread has a record in
 * state().threads, and one that can be picked also has a ready-queue entry with the context it
 * will resume from. A switch takes the best entry, copies its context into the live one and marks
 * the thread running. With no entry left it moves the clock to the next deadline, and if that
 * wakes nobody the switch fails and the blocking or ending caller stops the run. Interrupts and
 * callbacks save the interrupted context in async_frames, and psp_interrupt_return takes it back
 * from there.
 */
#include "hle/scheduler.h"

#include <gtest/gtest.h>

#include <functional>

#include "hle/scheduler_clock.h"
#include "tests/hle/kernel_fixture.h"

namespace {

using marl::ThreadState;
using tervalo::kV0;

class SchedulerTest : public hle_test::KernelTest {};

// Smaller numbers run first and ties keep arrival order. From the arrivals 5, 1, 2, 9, 3, 4 come 2
// and 3 at priority 10, then 1 and 4 at 20, then 5.
TEST_F(SchedulerTest, ReadyOrderIsPriorityThenQueueOrder) {
  add_thread(1, 20);
  add_thread(2, 10);
  add_thread(3, 10);
  add_thread(4, 20);
  add_thread(5, -1);  // all ones unsigned: ranks with a thread that no longer exists
  for (uint32_t uid : {5u, 1u, 2u, 9u, 3u, 4u}) marl::make_thread_ready(uid, at(0x08800000 + uid));
  // 9 has no record: the first switch drops its entry.
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1, 4, 5}), drain());
}

TEST_F(SchedulerTest, SwitchCopiesTheEntryAndPublishesTheThread) {
  // The record gets a different pc from the queue entry, so the live pc shows which of the two the
  // switch used.
  add_thread(1, 20).context = at(0x1111);
  marl::make_thread_ready(1, at(0x08804010, 7));
  // The counter is process-wide and other tests advance it, so only its difference can be checked.
  const uint64_t switches = tervalo::thread_identity().switch_count;

  ASSERT_TRUE(marl::switch_to_next_thread(live(), "test"));
  EXPECT_EQ(0x08804010u, live().pc);
  EXPECT_EQ(7u, live().gpr[kV0]);
  EXPECT_EQ(1u, tervalo::current_thread_uid());
  EXPECT_STREQ("t1", tervalo::current_thread_name());
  EXPECT_EQ(switches + 1, tervalo::thread_identity().switch_count);
  EXPECT_EQ(ThreadState::kRunning, state().threads.at(1).state);
  EXPECT_TRUE(state().ready_queue.empty());
}

TEST_F(SchedulerTest, DiagnosticLinesNameTheSwitch) {
  marl::scheduler().diagnostics = {.sched = true, .trace = true, .ge = false};
  add_thread(0, 32);
  add_thread(1, 20);
  tervalo::AllegrexContext next = at(0x08805000);
  // Each register holds 0x100 plus its own number, which makes a mixed-up column visible: sp is
  // register 29 and must print 0x11D, ra is 31 and must print 0x11F.
  for (unsigned r = 1; r < 32; ++r) next.gpr[r] = 0x100 + r;
  marl::make_thread_ready(1, next);
  run_as(0);

  testing::internal::CaptureStderr();
  // One call prints both lines: the block of thread 0 and then the switch to thread 1. The ready
  // count is 0 because the chosen entry has already left the queue.
  marl::block_current_thread(runtime(), live(), at(0x08804444), "semaphore 768");
  EXPECT_EQ(
      "[sched] block uid=0 name=t0 reason=semaphore 768 resume=0x08804444\n"
      "[sched] reason=semaphore 768 from_uid=0 to_uid=1 name=t1 priority=20 pc=0x08805000 "
      "sp=0x0000011D ra=0x0000011F gp=0x0000011C a0=0x00000104 a1=0x00000105 a2=0x00000106 "
      "a3=0x00000107 t0=0x00000108 t1=0x00000109 t2=0x0000010A t3=0x0000010B s0=0x00000110 "
      "s1=0x00000111 s2=0x00000112 s3=0x00000113 s4=0x00000114 s5=0x00000115 s6=0x00000116 "
      "s7=0x00000117 ready=0 pending_callbacks=0 async_frames=0\n",
      testing::internal::GetCapturedStderr());
}

TEST_F(SchedulerTest, ReReadiedThreadKeepsItsPlaceWithTheNewContext) {
  add_thread(1, 20);
  add_thread(2, 20);
  marl::make_thread_ready(1, at(0x100));
  marl::make_thread_ready(2, at(0x200));
  // A thread has at most one entry. Readying it again replaces the saved context but not the
  // position, so thread 1 still runs before thread 2 and starts at 0x300.
  marl::make_thread_ready(1, at(0x300));
  ASSERT_EQ(2u, state().ready_queue.size());

  ASSERT_TRUE(marl::switch_to_next_thread(live(), "test"));
  EXPECT_EQ(1, state().current_uid);
  EXPECT_EQ(0x300u, live().pc);
}

TEST_F(SchedulerTest, SuspendedThreadsAreSkipped) {
  add_thread(1, 10);
  // The external flag marks a thread as suspended, separately from its state, so a thread can be
  // ready and suspended at once.
  add_thread(2, 10).external = true;
  add_thread(3, 30);
  marl::make_thread_ready(1, at(0x100));
  marl::make_thread_ready(2, at(0x200));  // suspended: kept in its record only
  marl::make_thread_ready(3, at(0x300));
  EXPECT_EQ(ThreadState::kReady, state().threads.at(2).state);
  EXPECT_EQ(0x200u, state().threads.at(2).context.pc);
  state().threads.at(1).external = true;  // suspended after it was queued

  // Both suspended threads outrank thread 3 and still do not run: one has no entry, and the entry
  // of the other is passed over when the switch chooses.
  EXPECT_EQ(std::vector<uint32_t>{3}, drain());
}

TEST_F(SchedulerTest, ResumedThreadQueuesBehindThoseAlreadyReady) {
  add_thread(1, 10).external = true;
  add_thread(2, 10);
  // Readied first, but while suspended, so it gets no queue entry and earns no place ahead of
  // thread 2.
  marl::make_thread_ready(1, at(0x100));
  marl::make_thread_ready(2, at(0x200));
  state().threads.at(1).external = false;  // what resuming does
  marl::make_thread_ready(1, state().threads.at(1).context);
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), drain());
}

TEST_F(SchedulerTest, EmptyQueueJumpsTheClockToTheEarliestDeadline) {
  marl::scheduler_clock().virtual_time_us = 100;
  add_thread(1, 10, ThreadState::kDelayed, 0x100).delay_until = 500;
  // Thread 2 is the less urgent sleeper but is due first. The jump goes to the nearest deadline,
  // 300, without regard to priority, and thread 1 with 500 stays delayed.
  add_thread(2, 50, ThreadState::kDelayed, 0x200).delay_until = 300;
  marl::GuestThread& waiter = add_thread(3, 5, ThreadState::kWaitingEnd, 0x300);
  waiter.end_waits.push_back({});  // no deadline: does not count

  ASSERT_TRUE(marl::switch_to_next_thread(live(), "test"));
  EXPECT_EQ(300u, marl::scheduler_clock().virtual_time_us);
  EXPECT_EQ(2, state().current_uid);
  EXPECT_EQ(0x200u, live().pc);
  EXPECT_EQ(ThreadState::kDelayed, state().threads.at(1).state);
}

TEST_F(SchedulerTest, SuspendedSleeperAtTheEarliestDeadlineIsNoDeadlock) {
  add_thread(1, 10, ThreadState::kDelayed, 0x100).delay_until = 300;
  state().threads.at(1).external = true;  // suspended while delayed
  add_thread(2, 50, ThreadState::kDelayed, 0x200).delay_until = 500;

  // One jump is not enough here. At 300 thread 1 wakes but cannot run, so the search must go on to
  // 500 instead of reporting that nothing is left.
  ASSERT_TRUE(marl::switch_to_next_thread(live(), "test"));
  EXPECT_EQ(500u, marl::scheduler_clock().virtual_time_us);
  EXPECT_EQ(2, state().current_uid);
  EXPECT_EQ(ThreadState::kReady, state().threads.at(1).state);  // woken, still suspended
}

TEST_F(SchedulerTest, ClockNeverMovesBack) {
  marl::scheduler_clock().virtual_time_us = 900;
  // The deadline of 400 is already behind the clock at 900; taking it over unchecked would turn
  // time back by 500.
  add_thread(1, 10, ThreadState::kWaitingEnd).end_waits.push_back(end_wait(0, 400));
  EXPECT_FALSE(marl::switch_to_next_thread(live(), "test"));  // no waiter entry to expire
  EXPECT_EQ(900u, marl::scheduler_clock().virtual_time_us);
}

// Every way the scheduler runs out of threads, with the stop it leaves.
TEST_F(SchedulerTest, NothingToRunStopsWithTheCallersMessage) {
  struct Case {
    const char* name;
    // The fixture is passed in because the lambdas capture nothing, and each case sets up its own
    // threads through it.
    std::function<void(SchedulerTest&)> act;
    const char* stop;
  };
  const Case cases[] = {
      {"block", [](SchedulerTest& t) {
         t.add_thread(0, 32);
         t.run_as(0);
         // The reason given to the block call becomes the end of the stop message.
         marl::block_current_thread(t.runtime(), t.live(), t.live(), "semaphore 768");
       },
       "PSP scheduler deadlock while waiting for semaphore 768"},
      {"end wait without deadline", [](SchedulerTest& t) {
         t.add_thread(0, 32);
         // Thread 1 waits for thread 0, which is itself about to block, and has no deadline;
         // neither can wake the other.
         t.add_thread(1, 32, ThreadState::kWaitingEnd).end_waits.push_back(t.end_wait(0));
         t.run_as(0);
         marl::block_current_thread(t.runtime(), t.live(), t.live(), "event flag 1536");
       },
       "PSP scheduler deadlock while waiting for event flag 1536"},
      {"last thread ends", [](SchedulerTest& t) {
         t.add_thread(0, 32);
         t.run_as(0);
         // A marker, to show that ending the last thread leaves 0 in v0.
         t.live().gpr[kV0] = 99;
         marl::psp_thread_return(&t.runtime(), &t.live());
         EXPECT_EQ(0u, t.live().gpr[kV0]);
       },
       "All PSP threads completed"},
      {"return to 4 without a frame", [](SchedulerTest& t) {
         t.add_thread(0, 32);
         t.run_as(0);
         marl::psp_interrupt_return(&t.runtime(), &t.live());
       },
       "PSP interrupt/callback return without a saved thread context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hle_test::reset_process_state();
    // The stop belongs to the runtime and is cleared by hand. Left set, it would let a later case
    // pass without having stopped anything.
    runtime().stop_flag = false;
    runtime().stop_text.clear();
    c.act(*this);
    EXPECT_TRUE(runtime().stopped());
    EXPECT_EQ(c.stop, runtime().stop_reason());
  }
}

TEST_F(SchedulerTest, FinishedThreadWakesItsEndWaitersWithZero) {
  add_thread(0, 32);
  marl::GuestThread& waiter = add_thread(1, 40, ThreadState::kWaitingEnd);
  marl::scheduler_clock().virtual_time_us = 1000;
  // The deadline is 1300 and the clock stands at 1000, so when the awaited thread ends, 300
  // microseconds remain and are written back to the guest's timeout word.
  waiter.end_waits.push_back(end_wait(0, 1300, 0x08900000, &runtime()));
  state().end_waiters[0].push_back({1, at(0x08804100, 0x1234), 1});
  run_as(0);

  // Returning from thread 0 completes it, readies its end waiters and switches, all in one call.
  // The waiter runs despite its weaker priority of 40, as nothing else is ready.
  marl::psp_thread_return(&runtime(), &live());

  EXPECT_FALSE(runtime().stopped());
  EXPECT_EQ(ThreadState::kCompleted, state().threads.at(0).state);
  EXPECT_EQ(1, state().current_uid);
  EXPECT_EQ(0x08804100u, live().pc);
  EXPECT_EQ(0u, live().gpr[kV0]);
  // The reference is still used after the switch, so the record must stay in place while its
  // thread is woken.
  EXPECT_TRUE(waiter.end_waits.empty());
  EXPECT_EQ(300u, runtime().memory.read32(0x08900000));  // time left on its timeout
  EXPECT_TRUE(state().end_waiters.empty());
}

TEST_F(SchedulerTest, WakeupCountsUnlessThreadIsAPlainSleeper) {
  struct Case {
    const char* name;
    ThreadState state;
    const char* wait_reason;
    uint32_t result;
    bool readied;
    int32_t wakeups;
  };
  // The two sleeping rows differ only in wait_reason: a thread blocked on an object must wait for
  // that object, so the wakeup is stored as a count. A delayed thread stores it too. Threads not
  // started or already ended give an error and store nothing.
  const Case cases[] = {
      {"asleep", ThreadState::kSleeping, "", 0, true, 0},
      {"on a semaphore", ThreadState::kSleeping, "semaphore 768", 0, false, 1},
      {"delayed", ThreadState::kDelayed, "", 0, false, 1},
      {"created", ThreadState::kCreated, "", marl::kErrorThreadDormant, false, 0},
      {"completed", ThreadState::kCompleted, "", marl::kErrorThreadDormant, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hle_test::reset_process_state();
    add_thread(1, 20, c.state, 0x100).wait_reason = c.wait_reason;
    EXPECT_EQ(c.result, marl::wakeup_thread(1));
    EXPECT_EQ(c.readied, !state().ready_queue.empty());
    EXPECT_EQ(c.wakeups, state().threads.at(1).wakeups);
  }
  EXPECT_EQ(marl::kErrorUnknownThread, marl::wakeup_thread(77));
}

TEST_F(SchedulerTest, ObjectWaiterWokenOnceResumesOnce) {
  add_thread(0, 32);
  add_thread(1, 20);
  marl::make_thread_ready(1, at(0x200));
  run_as(0);
  ASSERT_TRUE(marl::block_current_thread(runtime(), live(), at(0x08804444), "semaphore 768"));

  // Thread 1 wakes the blocked thread; then the semaphore readies it, once.
  EXPECT_EQ(0u, marl::wakeup_thread(0));
  // Queuing the thread here would let it run before the semaphore was granted, and the semaphore
  // would then ready it a second time.
  EXPECT_TRUE(state().ready_queue.empty());
  marl::make_thread_ready(0, at(0x08804444));  // the object's waiter entry
  EXPECT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(1, state().threads.at(0).wakeups);
  // Readying must clear the reason, because that text decides how a later wakeup treats the thread
  // when it sleeps again.
  EXPECT_TRUE(state().threads.at(0).wait_reason.empty());
}

TEST_F(SchedulerTest, BlockedThreadSavesItsContextAndSwitches) {
  add_thread(0, 32);
  add_thread(1, 50);
  marl::make_thread_ready(1, at(0x200));
  run_as(0);
  // The context passed in is what gets saved, not the live one, so the caller chooses where the
  // thread resumes. Thread 1 then runs although its priority is weaker.
  EXPECT_TRUE(marl::block_current_thread(runtime(), live(), at(0x08804444, 0), "event flag 1536"));
  EXPECT_EQ(ThreadState::kSleeping, state().threads.at(0).state);
  EXPECT_EQ(0x08804444u, state().threads.at(0).context.pc);
  EXPECT_EQ("event flag 1536", state().threads.at(0).wait_reason);
  EXPECT_EQ(1, state().current_uid);
}

TEST_F(SchedulerTest, InterruptReturnResumesFromTheTopFrame) {
  add_thread(0, 32);
  run_as(0);
  marl::AsyncFrame inner{marl::AsyncFrameKind::kKernelCallback, at(0x08804300, 1), {0, 0, 0, 0, 512}};
  marl::AsyncFrame outer{marl::AsyncFrameKind::kSubInterrupt, at(0x08804200), {}};
  // The vector is a stack with its top at the back: inner was saved last and must be resumed
  // first.
  marl::scheduler().async_frames[0] = {outer, inner};

  marl::psp_interrupt_return(&runtime(), &live());
  EXPECT_EQ(0x08804300u, live().pc);
  EXPECT_EQ(1u, live().gpr[kV0]);
  marl::psp_interrupt_return(&runtime(), &live());
  EXPECT_EQ(0x08804200u, live().pc);
  // The thread's key goes away with its last frame, so the presence of the key alone tells whether
  // the thread is inside an interrupt or callback.
  EXPECT_FALSE(marl::scheduler().async_frames.contains(0));
  EXPECT_FALSE(runtime().stopped());
}

// GE callbacks queued for a thread, as the callback component would keep
// them: each start points the live context at the next one.
std::vector<uint32_t> g_queued;
// push_frame is true when ordinary code is interrupted and its context must be saved. When one
// callback follows another, the saved frame is reused, because the live context then belongs to
// the finished callback.
bool start_queued_for_test(tervalo::AllegrexContext& live, bool push_frame) {
  if (g_queued.empty()) return false;
  // Looked up only after the empty check: operator[] creates a missing key, and the test counts
  // keys to see whether a frame is left.
  auto& frames = marl::scheduler().async_frames[0];
  if (push_frame) frames.push_back({marl::AsyncFrameKind::kGeCallback, live, {}});
  live.pc = g_queued.front();
  // Return address 4 is the one the profile binds to psp_interrupt_return, so a finished callback
  // comes back there.
  live.gpr[tervalo::kRa] = 4;
  g_queued.erase(g_queued.begin());
  return true;
}

TEST_F(SchedulerTest, QueuedGeCallbacksRunOnOneFrameBeforeTheInterruptedCode) {
  marl::scheduler_links().start_queued_callback = &start_queued_for_test;
  add_thread(0, 32);
  run_as(0, 0x08804000);
  g_queued = {0x08805000, 0x08806000, 0x08807000};
  ASSERT_TRUE(marl::start_queued_callback_if_idle(live()));
  EXPECT_EQ(0x08805000u, live().pc);

  std::vector<uint32_t> resumed;
  // The first two returns each start the next queued callback and keep the frame. The third finds
  // the queue empty, drops the frame and resumes the interrupted code at 0x08804000.
  for (int i = 0; i < 3; ++i) {
    marl::psp_interrupt_return(&runtime(), &live());
    resumed.push_back(live().pc);
    EXPECT_EQ(i < 2 ? 1u : 0u, marl::scheduler().async_frames.count(0));
  }
  EXPECT_EQ((std::vector<uint32_t>{0x08806000, 0x08807000, 0x08804000}), resumed);
}

TEST_F(SchedulerTest, ErasedThreadLeavesNoEndWaiter) {
  add_thread(1, 20, ThreadState::kWaitingEnd).end_waits.push_back(end_wait(2));
  add_thread(2, 20);
  add_thread(3, 20, ThreadState::kWaitingEnd);
  state().end_waiters[2] = {{1, at(0x100), 1}, {3, at(0x300), 2}};
  state().end_waiters[5] = {{1, at(0x100), 3}};
  // Erasing must search the waiter lists of other threads as well. List 2 keeps thread 3, while
  // list 5 held only thread 1 and disappears with its key; a stale entry could later ready a
  // thread that no longer waits.
  marl::erase_thread_state(1);
  EXPECT_TRUE(state().threads.at(1).end_waits.empty());
  ASSERT_EQ(1u, state().end_waiters.size());
  ASSERT_EQ(1u, state().end_waiters.at(2).size());
  EXPECT_EQ(3u, state().end_waiters.at(2)[0].uid);
}

TEST(ThreadPriority, UserRangeIsEightToOneHundredNineteen) {
  struct Case {
    int32_t priority;
    uint32_t result;
  };
  // Both limits are tested from each side: 8 and 119 are accepted, 7 and 120 are not. The priority
  // is signed, so -1 is an ordinary value below the range.
  const Case cases[] = {{7, marl::kErrorIllegalPriority}, {8, 0}, {32, 0}, {119, 0},
                        {120, marl::kErrorIllegalPriority}, {0, marl::kErrorIllegalPriority},
                        {-1, marl::kErrorIllegalPriority}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(c.result, marl::check_thread_priority(c.priority));
  }
}

TEST(ThreadStateName, NamesEveryStateAndUnknown) {
  EXPECT_STREQ("IoDeferred", marl::thread_state_name(ThreadState::kIoDeferred));
  EXPECT_STREQ("WaitingEnd", marl::thread_state_name(ThreadState::kWaitingEnd));
  // The value 8 matches no named state, and the lookup must still return printable text for it.
  EXPECT_STREQ("Unknown", marl::thread_state_name(static_cast<ThreadState>(8)));
}

}  // namespace
