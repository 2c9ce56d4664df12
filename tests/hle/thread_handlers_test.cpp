/*
 * Drives the thread calls of the emulated kernel as guest code would and checks the scheduler
 * state they leave behind. Thread 0, at priority 32, is running when a test begins; a lower number
 * is more urgent, so a thread spawned at 16 takes over at once while one at 40 waits in the ready
 * queue. After a switch, later calls are made by whichever thread is now current, so the order of
 * calls in a test decides who is acting. Where a call is given a last address, it is the pc at
 * which its caller resumes. Time is virtual and moves when the threads are all waiting or when a
 * test sets it.
 */
#include "hle/thread_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hle/scheduler_clock.h"
#include "tests/hle/installed_kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using marl::ThreadState;

class ThreadHandlersTest : public hle_test::InstalledKernelTest {
 public:
  // Gives back v0 of the call, which is the new thread's id or an error code. The priority is
  // signed so that a case can pass -1, which reaches the kernel as 0xFFFFFFFF. The thread is only
  // created; it does not run until it is started.
  uint32_t create(const char* name, int32_t priority, uint32_t stack = 0x1000) {
    return call("sceKernelCreateThread",
                {text(name), kEntry, static_cast<uint32_t>(priority), stack, 0x80000000});
  }
  // at() refuses an unknown id instead of adding a record, so after a deletion use exists().
  marl::GuestThread& thread(uint32_t uid) { return state().threads.at(uid); }
  bool exists(uint32_t uid) { return state().threads.contains(uid); }
  // A reference, so a test can move the clock as well as read it.
  uint64_t& now() { return marl::scheduler_clock().virtual_time_us; }
};

TEST_F(ThreadHandlersTest, CreationChecksStackAndPriority) {
  struct Case {
    const char* name;
    int32_t priority;
    uint32_t stack;
    uint32_t expected;       // the id or an error
    uint32_t stack_used;     // bytes, for a created thread
  };
  // The cases share one kernel, so the expected ids depend on their order: failed creations use up
  // no id. Sizes round up to a multiple of 256, so 513 gives 768. 0xFFFFFFF1 would round past 2^32
  // to 0, and has to be refused rather than taken as a tiny stack.
  const Case cases[] = {
      {"stack 511", 40, 511, marl::kErrorIllegalStackSize, 0},
      {"stack 512", 40, 512, 1, 512},
      {"stack 513", 40, 513, 2, 768},
      {"priority 7", 7, 0x1000, marl::kErrorIllegalPriority, 0},
      {"priority 120", 120, 0x1000, marl::kErrorIllegalPriority, 0},
      {"negative priority", -1, 0x1000, marl::kErrorIllegalPriority, 0},
      {"priority 8", 8, 0x1000, 3, 0x1000},
      {"priority 119", 119, 0x1000, 4, 0x1000},
      {"stack whose rounding wraps", 40, 0xFFFFFFF1, marl::kErrorNoMemory, 0},
      {"stack larger than the room", 40, 0x02000000, marl::kErrorNoMemory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stacks are carved downwards from stack_top, so the value before the call is the new stack's
    // upper end.
    const uint32_t top_before = state().stack_top;
    EXPECT_EQ(c.expected, create(c.name, c.priority, c.stack));
    if (c.stack_used == 0) {
      EXPECT_EQ(top_before, state().stack_top);
      continue;
    }
    const marl::GuestThread& t = thread(c.expected);
    EXPECT_EQ(c.name, t.name);
    EXPECT_EQ(c.stack_used, t.stack);
    EXPECT_EQ(top_before, t.stack_top);
    EXPECT_EQ(top_before - c.stack_used, t.stack_bottom);
    EXPECT_EQ(ThreadState::kCreated, t.state);
  }
  // Four threads were created, with ids 1 to 4, out of ten attempts.
  EXPECT_EQ(5u, state().next_thread_uid);
}

TEST_F(ThreadHandlersTest, CreatedThreadRecordAndStackWords) {
  // Puts a stray value inside the coming stack, 0x09FEF000 to 0x09FF0000, so that the zero read
  // later proves the fill.
  runtime().memory.write32(0x09FEF800, 0x55555555);
  // A name address of 0 is accepted and gives the name "unnamed".
  const uint32_t uid = call("sceKernelCreateThread", {0, kEntry, 50, 0x1000, 0x80004000});
  ASSERT_EQ(1u, uid);
  const marl::GuestThread& t = thread(uid);
  EXPECT_EQ("unnamed", t.name);
  EXPECT_EQ(kEntry, t.entry);
  EXPECT_EQ(50, t.priority);
  EXPECT_EQ(0x80004000u, t.attributes);
  EXPECT_EQ(0x09FF0000u, t.stack_top);
  EXPECT_EQ(0x09FEF000u, t.stack_bottom);
  // The frame is the top 256 bytes of the stack: 0x09FF0000 - 0x100.
  EXPECT_EQ(0x09FEFF00u, t.initial_frame);
  EXPECT_EQ(0, t.exit_status);
  EXPECT_EQ(0u, read(0x09FEF800));  // zero-filled
  EXPECT_EQ(1u, read(0x09FEF000));  // the id at the bottom
  // The frame repeats the id at offset 192 and the stack's bottom at 200; its last two words, at
  // 248 and 252, are all ones.
  EXPECT_EQ(1u, read(0x09FEFF00 + 192));
  EXPECT_EQ(0x09FEF000u, read(0x09FEFF00 + 200));
  EXPECT_EQ(0xFFFFFFFFu, read(0x09FEFF00 + 248));
  EXPECT_EQ(0xFFFFFFFFu, read(0x09FEFF00 + 252));

  EXPECT_EQ(2u, create("second", 50));
  EXPECT_EQ(0x09FEE000u, thread(2).stack_bottom);
  EXPECT_EQ(0x09FEF000u, thread(2).stack_top);
  // Thread 2 lies below this stack, so the space cannot rejoin the carve area and becomes a hole.
  // The third thread takes its 0x800 bytes from the hole's upper end, which leaves 0x09FEF000 to
  // 0x09FEF800 free.
  EXPECT_EQ(0u, call("sceKernelDeleteThread", {1}));
  EXPECT_EQ(3u, create("third", 50, 0x800));
  EXPECT_EQ(0x09FEF800u, thread(3).stack_bottom);
  EXPECT_EQ(0x09FF0000u, thread(3).stack_top);
  ASSERT_EQ(1u, state().free_stacks.size());
  EXPECT_EQ(0x09FEF000u, state().free_stacks[0].bottom);
  EXPECT_EQ(0x09FEF800u, state().free_stacks[0].top);
}

TEST_F(ThreadHandlersTest, StartCopiesTheArgumentsBelowTheFrame) {
  const uint32_t uid = create("worker", 16);
  const uint32_t frame = thread(uid).initial_frame;
  const uint32_t arguments = text("0123456789abcdefghi");  // 20 bytes with the zero
  // A new thread inherits gp from the thread that starts it, so the caller needs a recognisable
  // value here.
  live().gpr[tervalo::kGp] = 0x08A12340;
  EXPECT_EQ(0u, call("sceKernelStartThread", {uid, 20, arguments}, 0x08805000));
  // The new thread is more urgent: it runs at once.
  ASSERT_EQ(uid, current());
  EXPECT_EQ(kEntry, live().pc);
  EXPECT_EQ(20u, live().gpr[tervalo::kA0]);
  // The 20 bytes take 32, rounded up to a multiple of 16, directly below the frame. The stack
  // pointer then sits 64 bytes lower, at frame - 96.
  EXPECT_EQ(frame - 32, live().gpr[tervalo::kA1]);
  EXPECT_EQ(frame - 96, live().gpr[tervalo::kSp]);
  EXPECT_EQ(frame - 96, live().gpr[tervalo::kFp]);
  EXPECT_EQ(frame, live().gpr[26]);
  EXPECT_EQ(0x08A12340u, live().gpr[tervalo::kGp]);
  // A zero return address is how a return from the entry function is recognised as the end of the
  // thread.
  EXPECT_EQ(0u, live().gpr[tervalo::kRa]);
  EXPECT_EQ(0u, live().gpr[tervalo::kV0]);
  EXPECT_EQ("0123456789abcdefghi", runtime().memory.read_c_string(frame - 32, 32));
  // The FPU as the console leaves it for a new thread: NaN registers.
  for (const float& fpr : live().fpr) {
    // The bits are compared, not the floats, because a NaN is unequal to everything, itself
    // included.
    uint32_t bits;
    std::memcpy(&bits, &fpr, 4);
    ASSERT_EQ(0x7F800001u, bits);
  }
  EXPECT_EQ(0x00000E00u, live().fcr31);

  // The caller resumes later with v0 = 0.
  call("sceKernelExitThread", {0});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
}

TEST_F(ThreadHandlersTest, StartWithoutArgumentsAndItsErrors) {
  const uint32_t lazy = create("lazy", 40);
  const uint32_t small = create("small", 40, 512);
  const uint32_t frame = thread(lazy).initial_frame;
  EXPECT_EQ(0u, call("sceKernelStartThread", {lazy, 0, 0}));
  EXPECT_EQ(0u, current());  // less urgent: the caller continues
  // A ready thread's registers are kept in its queue entry, so the start values are read there and
  // not from the live context.
  const marl::ReadyEntry& entry = state().ready_queue.back();
  EXPECT_EQ(lazy, entry.uid);
  EXPECT_EQ(0u, entry.context.gpr[tervalo::kA0]);
  EXPECT_EQ(0u, entry.context.gpr[tervalo::kA1]);
  // With no argument block, only the 64 bytes below the frame are set aside.
  EXPECT_EQ(frame - 64, entry.context.gpr[tervalo::kSp]);
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t length;
    uint32_t address;
    uint32_t expected;
  };
  // "started twice" relies on lazy having been started above. A block of 193 bytes rounds up to
  // 208, more than the 192 that the small stack can hold.
  const Case cases[] = {
      {"unknown", 9, 0, 0, marl::kErrorUnknownThread},
      {"started twice", lazy, 0, 0, marl::kErrorWrongThreadState},
      {"block larger than the stack", small, 193, text("x"), marl::kErrorIllegalThreadAddress},
      {"unmapped block", small, 16, 0x00000100, marl::kErrorIllegalThreadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call("sceKernelStartThread", {c.uid, c.length, c.address}));
  }
  // The refused starts must leave the thread as it was, or the valid start below would fail.
  EXPECT_EQ(ThreadState::kCreated, thread(small).state);
  // 256 bytes of frame minus 64 leave room for 192.
  EXPECT_EQ(0u, call("sceKernelStartThread", {small, 192, text("y")}));
}

TEST_F(ThreadHandlersTest, ExitStatusOfEndedThreads) {
  const uint32_t created = create("created", 40);
  const uint32_t worker = spawn("worker", 16);
  // The worker is asking about itself while it runs, and a thread that has not ended has no exit
  // status.
  EXPECT_EQ(marl::kErrorWrongThreadState, call("sceKernelGetThreadExitStatus", {worker}));
  call("sceKernelExitThread", {0x1234});
  ASSERT_EQ(0u, current());
  EXPECT_EQ(ThreadState::kCompleted, thread(worker).state);
  struct Case {
    uint32_t uid;
    uint32_t expected;
  };
  // A thread that was created but never started counts as ended, with status 0. Id 0 means thread
  // 0, which is running, and so is refused.
  for (const Case c : {Case{worker, 0x1234}, Case{created, 0}, Case{0, marl::kErrorWrongThreadState},
                       Case{77, marl::kErrorUnknownThread}}) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(c.expected, call("sceKernelGetThreadExitStatus", {c.uid}));
  }
}

// No exit call is made here: the value left in v0 becomes the exit status.
TEST_F(ThreadHandlersTest, ReturningFromTheEntryEndsTheThread) {
  const uint32_t worker = spawn("worker", 16);
  live().gpr[tervalo::kV0] = 303;                // the entry function's result
  marl::psp_thread_return(&runtime(), &live());  // reached through ra = 0
  EXPECT_EQ(0u, current());
  EXPECT_EQ(ThreadState::kCompleted, thread(worker).state);
  EXPECT_EQ(303u, call("sceKernelGetThreadExitStatus", {worker}));
}

TEST_F(ThreadHandlersTest, SuspendAndResume) {
  const uint32_t worker = spawn("worker", 16);
  // The delay is called by the worker, which took over when it was spawned. It becomes due at 100
  // us, and thread 0 goes on meanwhile.
  call("sceKernelDelayThread", {100}, 0x08805100);  // back to module_start
  ASSERT_EQ(0u, current());
  const uint32_t created = create("created", 40);
  EXPECT_EQ(0u, call("sceKernelSuspendThread", {worker}));
  struct Case {
    const char* name;
    const char* function;
    uint32_t uid;
    uint32_t expected;
  };
  // The order matters: "suspend twice" needs the suspension made above. Resuming the created
  // thread reports that it is not suspended, not that it is dormant.
  const Case cases[] = {
      {"suspend id 0", "sceKernelSuspendThread", 0, marl::kErrorIllegalThread},
      {"suspend unknown", "sceKernelSuspendThread", 9, marl::kErrorUnknownThread},
      {"suspend created", "sceKernelSuspendThread", created, marl::kErrorThreadDormant},
      {"suspend twice", "sceKernelSuspendThread", worker, marl::kErrorAlreadySuspended},
      {"resume id 0", "sceKernelResumeThread", 0, marl::kErrorIllegalThread},
      {"resume unknown", "sceKernelResumeThread", 9, marl::kErrorUnknownThread},
      {"resume not suspended", "sceKernelResumeThread", created, marl::kErrorNotSuspended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call(c.function, {c.uid}));
  }
  // Its delay ends while suspended: it is Ready but does not run.
  now() = 200;
  // Setting the clock wakes nobody by itself; this call goes through the delays that have come
  // due.
  marl::wake_due_threads();
  EXPECT_EQ(ThreadState::kReady, thread(worker).state);
  // A suspended thread can be Ready without being queued. Queueing it here would let the scheduler
  // run it in spite of the suspension.
  EXPECT_TRUE(state().ready_queue.empty());
  EXPECT_EQ(0u, call("sceKernelRotateThreadReadyQueue", {0}));
  EXPECT_EQ(0u, current());

  // Resuming puts the worker in the queue, and at 16 it outranks the caller. It goes on at the
  // address given to its delay, while thread 0 waits with 0x08805000 as its own pc.
  call("sceKernelResumeThread", {worker}, 0x08805000);
  EXPECT_EQ(worker, current());  // requeued, and more urgent
  EXPECT_EQ(0x08805100u, live().pc);
  call("sceKernelExitThread", {0});
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
}

TEST_F(ThreadHandlersTest, SuspendTakesAReadyThreadOutOfTheQueue) {
  const uint32_t worker = spawn("worker", 40);
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(0u, call("sceKernelSuspendThread", {worker}));
  EXPECT_TRUE(state().ready_queue.empty());
  // Leaving the queue would lose the registers held in the entry, so suspending moves them to the
  // thread record and resuming puts them back into a new entry.
  EXPECT_EQ(kEntry, thread(worker).context.pc);
  EXPECT_EQ(ThreadState::kReady, thread(worker).state);
  EXPECT_EQ(0u, call("sceKernelResumeThread", {worker}));
  EXPECT_EQ(0u, current());  // less urgent
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(kEntry, state().ready_queue[0].context.pc);
}

TEST_F(ThreadHandlersTest, SleepConsumesWakeupsBeforeBlocking) {
  const uint32_t other = spawn("other", 40);
  EXPECT_EQ(0u, call("sceKernelWakeupThread", {0}));  // the running caller itself
  EXPECT_EQ(0u, call("sceKernelWakeupThread", {0}));
  // Wakeups sent to a thread that is not asleep are counted. The two sleeps below, one plain and
  // one of the CB form, each use one up and return at once; the third finds none and blocks.
  EXPECT_EQ(2, thread(0).wakeups);
  EXPECT_EQ(0u, call("sceKernelSleepThread"));
  EXPECT_EQ(0u, call("sceKernelSleepThreadCB"));
  EXPECT_EQ(0u, current());
  // With no wakeup left, thread 0 blocks here and the less urgent thread gets its turn.
  call("sceKernelSleepThread", {}, 0x08805000);
  ASSERT_EQ(other, current());
  EXPECT_EQ(ThreadState::kSleeping, thread(0).state);

  // The caller is now the other thread, so 0 is the literal id of the sleeping thread 0 and not a
  // short form for the caller.
  EXPECT_EQ(0u, call("sceKernelWakeupThread", {0}));
  EXPECT_EQ(0u, current());  // more urgent: takes over
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
  struct Case {
    uint32_t uid;
    uint32_t expected;
  };
  const uint32_t created = create("created", 40);
  for (const Case c : {Case{99, marl::kErrorUnknownThread}, Case{created, marl::kErrorThreadDormant}}) {
    EXPECT_EQ(c.expected, call("sceKernelWakeupThread", {c.uid}));
  }
  // The other thread is ready, not sleeping, so both wakeups are stored.
  call("sceKernelWakeupThread", {other});
  call("sceKernelWakeupThread", {other});
  // Cancelling returns the number of stored wakeups and clears it, so a second cancel gives 0.
  EXPECT_EQ(2u, call("sceKernelCancelWakeupThread", {other}));
  EXPECT_EQ(0u, call("sceKernelCancelWakeupThread", {other}));
  EXPECT_EQ(marl::kErrorUnknownThread, call("sceKernelCancelWakeupThread", {99}));
}

TEST_F(ThreadHandlersTest, SleepWithNothingElseToRunStopsTheRun) {
  // Thread 0 is alone and no delay is pending that could wake it, so the run ends with a reason
  // instead of waiting forever.
  call("sceKernelSleepThread");
  EXPECT_EQ(marl::kSleepDeadlockStop, runtime().stop_reason());
}

TEST_F(ThreadHandlersTest, WaitForTheEndOfAThread) {
  const uint32_t worker = spawn("worker", 40);
  const uint32_t created = create("created", 40);
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t timeout;
    uint32_t expected;
  };
  // The second argument is the address of a timeout word, with 0 for no limit. A thread that was
  // never started counts as ended, so waiting for it returns 0 at once.
  const Case cases[] = {
      {"id 0", 0, 0, marl::kErrorIllegalThread},
      {"unknown", 99, 0, marl::kErrorUnknownThread},
      {"unmapped timeout word", worker, 0x00000100, marl::kErrorIllegalThreadAddress},
      {"never started", created, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call("sceKernelWaitThreadEnd", {c.uid, c.timeout}));
    EXPECT_EQ(0u, current());
    // A call that fails or returns at once must not leave a wait registered, or a later thread end
    // would find a stale waiter.
    EXPECT_TRUE(thread(0).end_waits.empty());
  }
  // The worker is less urgent and gets to run only because thread 0 blocks here.
  call("sceKernelWaitThreadEnd", {worker, 0}, 0x08805000);
  ASSERT_EQ(worker, current());
  EXPECT_EQ(ThreadState::kWaitingEnd, thread(0).state);
  call("sceKernelExitThread", {5});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
  EXPECT_EQ(0u, call("sceKernelWaitThreadEnd", {worker, 0}));  // already ended
}

TEST_F(ThreadHandlersTest, WaitForTheEndWithATimeout) {
  struct Case {
    const char* name;
    uint32_t worker_delay;  // the worker ends after this many microseconds
    uint32_t expected;
    uint32_t word_after;
    uint64_t time_after;
  };
  // The limit is 1000 us. A worker delayed for 5000 is still waiting when it expires, so the clock
  // stops at 1000 and the word holds 0. One that ends at 700 leaves 1000 - 700 = 300 in the word.
  const Case cases[] = {
      {"times out", 5000, marl::kErrorWaitTimeout, 0, 1000},
      {"ends 300 early", 700, 0, 300, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation per case brings the clock back to 0, which the expected times rely on.
    install(kHeapStart);
    const uint32_t worker = spawn("worker", 40);
    const uint32_t timeout = word(1000);
    call("sceKernelWaitThreadEnd", {worker, timeout}, 0x08805000);
    ASSERT_EQ(worker, current());
    // Both threads are now waiting, so the clock jumps to whichever is due first: the limit of
    // thread 0 or the worker's delay.
    call("sceKernelDelayThread", {c.worker_delay}, 0x08805100);
    if (current() == worker) call("sceKernelExitThread", {0});  // its delay ended first
    EXPECT_EQ(0u, current());
    EXPECT_EQ(0x08805000u, live().pc);
    EXPECT_EQ(c.expected, v0());
    EXPECT_EQ(c.word_after, read(timeout));
    EXPECT_EQ(c.time_after, now());
    // The wait has to be gone on either path, or the worker's later end would wake thread 0 a
    // second time.
    EXPECT_TRUE(thread(0).end_waits.empty());
  }
}

TEST_F(ThreadHandlersTest, WaitWithNothingElseToRunStopsTheRun) {
  const uint32_t worker = create("worker", 40);
  const uint32_t sleeper = spawn("sleeper", 16);
  call("sceKernelSleepThread");  // back to module_start
  ASSERT_EQ(0u, current());
  EXPECT_EQ(0u, call("sceKernelStartThread", {worker, 0, 0}));
  // The worker is started but suspended and the sleeper sleeps, so once thread 0 waits too nothing
  // can run.
  EXPECT_EQ(0u, call("sceKernelSuspendThread", {worker}));
  call("sceKernelWaitThreadEnd", {sleeper, 0});
  // The reason ends in the id of the awaited thread: the sleeper was created second, so 2.
  EXPECT_EQ(std::string(marl::kEndWaitDeadlockStop) + "2", runtime().stop_reason());
}

TEST_F(ThreadHandlersTest, ChangePriority) {
  const uint32_t worker = spawn("worker", 40);
  const uint32_t created = create("created", 40);
  struct Case {
    const char* name;
    uint32_t uid;
    int32_t priority;
    uint32_t expected;
    int32_t worker_after;
  };
  // The cases build on each other: worker_after is 119 from the third case until priority 0 copies
  // the caller's 32. Refused calls leave the priority alone, and equal priority does not take the
  // processor from the caller.
  const Case cases[] = {
      {"7", worker, 7, marl::kErrorIllegalPriority, 40},
      {"120", worker, 120, marl::kErrorIllegalPriority, 40},
      {"119", worker, 119, 0, 119},
      {"0 is the caller's", worker, 0, 0, 32},
      {"unknown", 99, 50, marl::kErrorUnknownThread, 32},
      {"created", created, 50, marl::kErrorThreadDormant, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call("sceKernelChangeThreadPriority",
                               {c.uid, static_cast<uint32_t>(c.priority)}));
    EXPECT_EQ(0u, current());  // never more urgent than the caller
    EXPECT_EQ(c.worker_after, thread(worker).priority);
  }
  // 8 is accepted, and the worker now outranks the caller.
  call("sceKernelChangeThreadPriority", {worker, 8}, 0x08805000);
  ASSERT_EQ(worker, current());
  EXPECT_EQ(8u, call("sceKernelGetThreadCurrentPriority"));
  call("sceKernelExitThread", {0});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());

  // Id 0 is the caller, which gives way once it is less urgent.
  const uint32_t other = spawn("other", 40);
  // Going from 32 to 60 puts the caller behind the thread at 40, which runs at once.
  call("sceKernelChangeThreadPriority", {0, 60}, 0x08805100);
  EXPECT_EQ(60, thread(0).priority);
  EXPECT_EQ(other, current());
}

TEST_F(ThreadHandlersTest, RotateReadyQueue) {
  // Here 0 stands for the caller's own priority, not for a priority of zero.
  EXPECT_EQ(0u, call("sceKernelRotateThreadReadyQueue", {0}));  // nobody else: no switch
  EXPECT_EQ(0u, current());
  // The range of thread creation: 8..0x77.
  for (int32_t priority : {-1, 1, 7, 0x78, 127, 128}) {
    SCOPED_TRACE(priority);
    EXPECT_EQ(marl::kErrorIllegalPriority,
              call("sceKernelRotateThreadReadyQueue", {static_cast<uint32_t>(priority)}));
  }
  for (uint32_t priority : {8u, 0x77u}) {
    EXPECT_EQ(0u, call("sceKernelRotateThreadReadyQueue", {priority}));
  }
  const uint32_t a = spawn("a", 40);
  const uint32_t b = spawn("b", 40);
  // Equal priority does not preempt, so thread 0 is still running after this spawn.
  const uint32_t peer = spawn("peer", 32);
  // Another priority: a moves behind b.
  EXPECT_EQ(0u, call("sceKernelRotateThreadReadyQueue", {40}));
  EXPECT_EQ(0u, current());
  // The caller's own priority: it yields to its equal.
  call("sceKernelRotateThreadReadyQueue", {0}, 0x08805000);
  EXPECT_EQ(peer, current());
  call("sceKernelExitThread", {0});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  call("sceKernelExitThread", {0});
  // The two exits of b and a show the order left by the earlier rotation: b, which was spawned
  // second, now runs first.
  EXPECT_EQ(b, current());
  call("sceKernelExitThread", {0});
  EXPECT_EQ(a, current());
}

TEST_F(ThreadHandlersTest, DeleteThreads) {
  const uint32_t ready = spawn("ready", 40);
  const uint32_t ended = spawn("ended", 16);
  // The caller is the thread spawned at 16; its exit makes it a completed thread that can be
  // deleted.
  call("sceKernelExitThread", {0});
  ASSERT_EQ(0u, current());
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t expected;
  };
  // Only an ended thread may be deleted. "deleted" repeats the id of the case before it, so these
  // two must keep their order.
  const Case cases[] = {
      {"id 0", 0, marl::kErrorWrongThreadState},
      {"ready", ready, marl::kErrorWrongThreadState},
      {"unknown", 99, marl::kErrorUnknownThread},
      {"completed", ended, 0},
      {"deleted", ended, marl::kErrorUnknownThread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call("sceKernelDeleteThread", {c.uid}));
  }
  EXPECT_FALSE(exists(ended));
  // Its stack, the lowest carved, goes back to the carve area for reuse.
  EXPECT_EQ(0x09FEF000u, state().stack_top);
  // The freed stack, 0x09FEE000 to 0x09FEF000, touches the carve point, so stack_top moves back up
  // over it and no hole is recorded.
  EXPECT_TRUE(state().free_stacks.empty());
  EXPECT_EQ(0x09FEE000u, thread(create("next", 40)).stack_bottom);
}

TEST_F(ThreadHandlersTest, TerminateWakesEndWaitersByWhetherTheThreadWasActive) {
  const uint32_t sleeper = spawn("sleeper", 16);
  call("sceKernelSleepThread");
  const uint32_t waiter = spawn("waiter", 16);
  // Made by the waiter, which blocks on the sleeper; that returns control to thread 0.
  call("sceKernelWaitThreadEnd", {sleeper, 0}, 0x08805100);
  ASSERT_EQ(0u, current());
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t expected;
  };
  for (const Case c : {Case{"id 0", 0, marl::kErrorIllegalThread},
                       Case{"unknown", 99, marl::kErrorUnknownThread}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call("sceKernelTerminateDeleteThread", {c.uid}));
  }
  EXPECT_EQ(0u, call("sceKernelTerminateDeleteThread", {sleeper}));
  // The woken waiter is at 16 and thread 0 at 32, yet there is no switch: the waiter is only
  // queued.
  EXPECT_EQ(0u, current());  // the caller keeps running
  EXPECT_FALSE(exists(sleeper));
  ASSERT_EQ(1u, state().ready_queue.size());
  EXPECT_EQ(waiter, state().ready_queue[0].uid);
  // A waiter whose thread was terminated while active gets this error in v0 instead of the 0 that
  // an ordinary end gives.
  EXPECT_EQ(marl::kErrorThreadTerminated, state().ready_queue[0].context.gpr[tervalo::kV0]);
  EXPECT_EQ(0x08805100u, state().ready_queue[0].context.pc);

  // A thread that never ran is not active.
  const uint32_t idle = create("idle", 40);
  EXPECT_EQ(0u, call("sceKernelTerminateDeleteThread", {idle}));
  EXPECT_FALSE(exists(idle));
}

// Short-lived threads that end with sceKernelExitDeleteThread give their
// record and stack back, so the stack area never fills up.
TEST_F(ThreadHandlersTest, ExitDeleteReleasesRecordAndStack) {
  // 1000 stacks of 0x10000 bytes come to 65,536,000 bytes, nearly twice the 0x02000000 that
  // creation refuses for lack of room, so a stack lost in each round would make a spawn fail.
  for (int round = 0; round < 1000; ++round) {
    const uint32_t uid = spawn("short", 16, 0x10000);
    ASSERT_EQ(uid, current()) << round;
    call("sceKernelExitDeleteThread", {0});
    ASSERT_EQ(0u, current());
    ASSERT_FALSE(exists(uid));
  }
  EXPECT_EQ(0x09FF0000u, state().stack_top);
  EXPECT_TRUE(state().free_stacks.empty());
  // The one record left is that of thread 0.
  EXPECT_EQ(1u, state().threads.size());
}

TEST_F(ThreadHandlersTest, ExitDeleteWakesEndWaitersAndKeepsTheLastThread) {
  const uint32_t worker = spawn("worker", 40);
  call("sceKernelWaitThreadEnd", {worker, 0}, 0x08805000);
  ASSERT_EQ(worker, current());
  // Ending by oneself is a normal end for the waiter, which gets 0 although the record is deleted
  // in the same call.
  call("sceKernelExitDeleteThread", {0});
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
  EXPECT_FALSE(exists(worker));
  // The record is gone, so a later wait finds no such thread; after a plain exit it would have
  // returned 0.
  EXPECT_EQ(marl::kErrorUnknownThread, call("sceKernelWaitThreadEnd", {worker, 0}));

  call("sceKernelExitDeleteThread", {0});  // nothing left to run
  EXPECT_EQ("All PSP threads completed", runtime().stop_reason());
  // The last thread keeps its record even though it asked to be deleted.
  EXPECT_TRUE(exists(0));
}

TEST_F(ThreadHandlersTest, SmallQueries) {
  EXPECT_EQ(0u, call("sceKernelGetThreadId"));
  EXPECT_EQ(32u, call("sceKernelGetThreadCurrentPriority"));
  // The refused call also passes 0x100 in its second argument; attributes staying at 0 show that
  // nothing of it was applied.
  EXPECT_EQ(marl::kErrorIllegalAttribute, call("sceKernelChangeCurrentThreadAttr", {1, 0x100}));
  EXPECT_EQ(0u, thread(0).attributes);
  EXPECT_EQ(0u, call("sceKernelChangeCurrentThreadAttr", {0, 0x100}));
  EXPECT_EQ(0u, call("sceKernelChangeCurrentThreadAttr", {0, 0x8}));
  // The two accepted calls add up, 0x100 | 0x8, rather than the second replacing the first.
  EXPECT_EQ(0x108u, thread(0).attributes);
  const uint32_t worker = spawn("worker", 16);
  // The worker took over when spawned, so the queries now answer for it.
  EXPECT_EQ(worker, call("sceKernelGetThreadId"));
  EXPECT_EQ(16u, call("sceKernelGetThreadCurrentPriority"));
}

TEST_F(ThreadHandlersTest, DelayResumesAfterVirtualTime) {
  // Nothing else is ready, so the clock jumps straight to the due time and the same thread goes
  // on.
  call("sceKernelDelayThread", {1500}, 0x08805000);
  EXPECT_EQ(0u, current());
  EXPECT_EQ(1500u, now());
  EXPECT_EQ(0x08805000u, live().pc);
  EXPECT_EQ(0u, v0());
  call("sceKernelDelayThreadCB", {10}, 0x08805100);
  // The CB form counts from the current time as well: 1500 + 10.
  EXPECT_EQ(1510u, now());
}

// A name without a terminating zero within 128 bytes ends the run with the
// guest-memory error, whichever object is being created, and creates nothing.
TEST_F(ThreadHandlersTest, UnterminatedNamesEndTheRun) {
  const uint32_t name = kScratch + 0x10000;
  // Fills exactly the 128 bytes that are searched, leaving no zero within them.
  for (uint32_t i = 0; i < 128; ++i) runtime().memory.write8(name + i, 'A');
  struct Case {
    const char* function;
    // The calls are stored as functions so that each one runs inside error_text, which hands back
    // the message to compare.
    std::function<void()> run;
  };
  const Case cases[] = {
      {"thread", [&] { call("sceKernelCreateThread", {name, kEntry, 40, 0x1000}); }},
      {"semaphore", [&] { call("sceKernelCreateSema", {name, 0, 0, 1}); }},
      {"event flag", [&] { call("sceKernelCreateEventFlag", {name, 0, 0}); }},
      {"callback", [&] { call("sceKernelCreateCallback", {name, kEntry, 0}); }},
      {"fixed pool", [&] { call("sceKernelCreateFpl", {name, 0, 0, 16, 4}); }},
      {"partition", [&] { call("sceKernelAllocPartitionMemory", {2, name, 0, 16}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ("Unterminated guest string at " + tervalo::format_hex32(name),
              test_support::error_text(c.run));
  }
  // Looks in each store that the six calls would add to; the single thread is thread 0.
  EXPECT_EQ(1u, state().threads.size());
  EXPECT_EQ(0x09FF0000u, state().stack_top);
  EXPECT_TRUE(marl::sync_objects().semaphores.empty());
  EXPECT_TRUE(marl::sync_objects().event_flags.empty());
  EXPECT_TRUE(marl::callback_state().callbacks.empty());
  EXPECT_TRUE(marl::guest_heap().pools.empty());
  EXPECT_TRUE(marl::guest_heap().blocks.empty());
  EXPECT_EQ(0x08C40000u, marl::guest_heap().next);
}

}  // namespace
