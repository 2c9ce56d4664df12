/*
 * Checks semaphores and event flags: their counts and patterns, and how blocked threads are
 * granted, timed out or released by deletion. The usual path is that a more urgent thread is
 * spawned, blocks in a wait and so returns the processor to module_start, whose uid is 0; a later
 * call from module_start then ends the wait. After that, current() tells who runs, v0() what its
 * call returned, and live().pc which call it returned from, because the waits are given distinct
 * return addresses. The last test compares the diagnostic output of repeated failing polls.
 */
#include "hle/sync_objects.h"

#include <gtest/gtest.h>

#include <vector>

#include "hle/scheduler_clock.h"
#include "tests/hle/installed_kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using marl::kErrorUnknownEventFlag;
using marl::kErrorIllegalSemaphoreCount;
using marl::kErrorSemaphoreZero;
using marl::kErrorUnknownSemaphore;

class SyncObjectsTest : public hle_test::InstalledKernelTest {
 public:
  // Negative counts travel as plain register words, so -1 reaches the call as 0xFFFFFFFF and must
  // be read back there as signed.
  uint32_t create_sema(int32_t initial, int32_t maximum) {
    return call("sceKernelCreateSema", {text("sema"), 0, static_cast<uint32_t>(initial),
                                        static_cast<uint32_t>(maximum), 0});
  }
  // Looking up with at() makes an unknown uid throw, so a wrong uid ends the test instead of
  // yielding a count.
  int32_t count(uint32_t sema) { return marl::sync_objects().semaphores.at(sema).count; }
  uint32_t create_flag(uint32_t initial, const char* name = "flag") {
    return call("sceKernelCreateEventFlag", {text(name), 0x200, initial, 0});
  }
  uint32_t pattern(uint32_t flag) { return marl::sync_objects().event_flags.at(flag).pattern; }

  // A thread more urgent than module_start that runs at once, makes `wait`
  // block it, and so hands the processor back to module_start. Returns its uid.
  template <typename Wait>
  uint32_t waiter(const char* name, Wait wait, uint32_t ra) {
    // A lower number is more urgent: 16 outranks module_start's 32, so the new thread is already
    // running when spawn returns.
    const uint32_t uid = spawn(name, 16);
    EXPECT_EQ(uid, current());
    // The wait is made on behalf of whichever thread is current, so it has to come after the
    // spawn. Once it blocks, further calls belong to module_start again.
    wait(ra);
    EXPECT_EQ(0u, current()) << name << " did not block";
    return uid;
  }
  // The timeout address is 0, which means a wait without a time limit.
  uint32_t sema_waiter(const char* name, uint32_t sema, uint32_t wanted, uint32_t ra) {
    return waiter(name, [&](uint32_t r) { call("sceKernelWaitSema", {sema, wanted, 0}, r); }, ra);
  }
  uint32_t flag_waiter(const char* name, uint32_t flag, uint32_t bits, uint32_t mode,
                       uint32_t result, uint32_t ra) {
    return waiter(
        name, [&](uint32_t r) { call("sceKernelWaitEventFlag", {flag, bits, mode, result, 0}, r); },
        ra);
  }
  // The running granted waiter ends; module_start resumes.
  void finish_running() { call("sceKernelExitThread", {0}); }
};

TEST_F(SyncObjectsTest, SemaphoreCreationChecksItsCounts) {
  struct Case {
    int32_t initial;
    int32_t maximum;
    uint32_t expected;
  };
  const Case cases[] = {
      {-1, 5, marl::kErrorIllegalCount}, {0, 0, marl::kErrorIllegalCount},
      {6, 5, marl::kErrorIllegalCount},  {0, -1, marl::kErrorIllegalCount},
      {0, 5, 768},                       {5, 5, 769},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    EXPECT_EQ(c.expected, create_sema(c.initial, c.maximum));
  }
  // The four refused creations used up no uid, so the first accepted semaphore got 768 and the
  // second 769.
  EXPECT_EQ("sema", marl::sync_objects().semaphores.at(768).name);
  // A name address of 0 is allowed and gives the object a default name.
  EXPECT_EQ(770u, call("sceKernelCreateSema", {0, 0, 0, 1, 0}));
  EXPECT_EQ("semaphore", marl::sync_objects().semaphores.at(770).name);
}

TEST_F(SyncObjectsTest, SemaphoreCountsStayWithinTheMaximum) {
  const uint32_t sema = create_sema(2, 5);
  struct Step {
    const char* function;
    uint32_t uid;
    int32_t n;
    uint32_t expected;
    int32_t count_after;
  };
  // The rows share one semaphore, so the counts carry over: 2 + 3 = 5, then 5 - 2 = 3, 3 - 1 = 2
  // and 2 - 2 = 0. A signal past the maximum is refused whole, not cut down to fit: 2 + 4 would be
  // 6, so the count stays 2. With 0x7FFFFFFF the sum would overflow a signed 32-bit integer, so
  // the limit check must not rely on it. Waiting for 6 is an illegal count, whereas polling for 6
  // merely reports that too little is available.
  const Step steps[] = {
      {"sceKernelSignalSema", sema, 4, kErrorUnknownSemaphore, 2},  // past the maximum
      {"sceKernelSignalSema", sema, 0, kErrorUnknownSemaphore, 2},
      {"sceKernelSignalSema", sema, -1, kErrorUnknownSemaphore, 2},
      {"sceKernelSignalSema", sema, 0x7FFFFFFF, kErrorUnknownSemaphore, 2},
      {"sceKernelSignalSema", 999, 1, kErrorUnknownSemaphore, 2},
      {"sceKernelSignalSema", sema, 3, 0, 5},
      {"sceKernelWaitSema", sema, 6, kErrorIllegalSemaphoreCount, 5},  // more than the maximum
      {"sceKernelWaitSema", sema, 0, kErrorIllegalSemaphoreCount, 5},
      {"sceKernelWaitSemaCB", sema, -1, kErrorIllegalSemaphoreCount, 5},
      {"sceKernelWaitSemaCB", 999, 1, kErrorUnknownSemaphore, 5},
      {"sceKernelWaitSema", 999, 0, kErrorIllegalSemaphoreCount, 5},  // the count first
      {"sceKernelWaitSema", sema, 2, 0, 3},
      {"sceKernelWaitSemaCB", sema, 1, 0, 2},
      {"sceKernelPollSema", sema, 3, kErrorSemaphoreZero, 2},
      {"sceKernelPollSema", sema, 6, kErrorSemaphoreZero, 2},
      {"sceKernelPollSema", sema, -2, kErrorIllegalSemaphoreCount, 2},
      {"sceKernelPollSema", sema, 0, kErrorIllegalSemaphoreCount, 2},
      {"sceKernelPollSema", 999, 0, kErrorIllegalSemaphoreCount, 2},  // the count first
      {"sceKernelPollSema", 999, 1, kErrorUnknownSemaphore, 2},
      {"sceKernelPollSema", sema, 2, 0, 0},
  };
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(s.expected, call(s.function, {s.uid, static_cast<uint32_t>(s.n), 0}));
    // No row may block or switch threads, including the waits, which are either refused or
    // satisfied at once.
    EXPECT_EQ(0u, current());
    EXPECT_EQ(s.count_after, count(sema));
  }
}

TEST_F(SyncObjectsTest, SignalGrantsLaterSmallerRequestsFirst) {
  const uint32_t sema = create_sema(0, 5);
  // Here a arrives first but wants 3, and b wants 1. A request that is too large does not hold up
  // the ones queued behind it.
  const uint32_t a = sema_waiter("a", sema, 3, 0x08805A00);
  const uint32_t b = sema_waiter("b", sema, 1, 0x08805B00);

  // Signalling 2 grants only b, which outranks module_start and runs.
  EXPECT_EQ(0u, call("sceKernelSignalSema", {sema, 2}, 0x08805000));
  EXPECT_EQ(b, current());
  EXPECT_EQ(0x08805B00u, live().pc);
  EXPECT_EQ(0u, v0());
  // Of the 2 signalled, b took 1; the 1 left is too little for a, which stays queued.
  EXPECT_EQ(1, count(sema));
  EXPECT_EQ(1u, marl::sync_objects().semaphores.at(sema).waiters.size());
  finish_running();
  // module_start was preempted inside its own signal call, so its return address and result become
  // visible only after b has ended.
  EXPECT_EQ(0u, current());
  EXPECT_EQ(0x08805000u, live().pc);  // the signal returns 0 to module_start
  EXPECT_EQ(0u, v0());

  // The 1 left over and these 2 make up the 3 that a wants, which brings the count to 0.
  call("sceKernelSignalSema", {sema, 2});
  EXPECT_EQ(a, current());
  EXPECT_EQ(0x08805A00u, live().pc);
  EXPECT_EQ(0u, v0());
  EXPECT_EQ(0, count(sema));
  EXPECT_TRUE(marl::sync_objects().semaphores.at(sema).waiters.empty());
}

TEST_F(SyncObjectsTest, WaitWithNothingElseToRunStopsTheRun) {
  const uint32_t sema = create_sema(0, 1);
  const uint32_t flag = create_flag(0);
  // module_start itself waits here and no other thread exists, so nothing could ever signal the
  // semaphore.
  call("sceKernelWaitSema", {sema, 1, 0});
  EXPECT_EQ("PSP scheduler deadlock while waiting for semaphore 768", runtime().stop_reason());
  // The first deadlock left the stop flag set and thread 0 blocked. Both are put back by hand so
  // that the second wait again starts from a running thread.
  runtime().stop_flag = false;
  state().threads.at(0).state = marl::ThreadState::kRunning;
  call("sceKernelWaitEventFlag", {flag, 1, 0, 0, 0});
  EXPECT_EQ("PSP scheduler deadlock while waiting for event flag 1536", runtime().stop_reason());
}

TEST_F(SyncObjectsTest, EventFlagModesOnPoll) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t mode;
    uint32_t expected;
    uint32_t pattern_after;
  };
  // Without bit 0x01 in the mode, the requested bits must all be set: 0x5 & 0x3 is 0x1, not 0x3,
  // so the poll fails. With it, one common bit is enough. Bit 0x20 clears the requested bits,
  // leaving 0x5 & ~0x3 = 0x4, and bit 0x10 clears the whole pattern; when both are given, the
  // pattern ends at 0.
  const Case cases[] = {
      {"and, all set", 0x5, 0x00, 0, 0x5},
      {"and, one missing", 0x3, 0x00, marl::kErrorEventFlagPollFailed, 0x5},
      {"or, one set", 0x3, 0x01, 0, 0x5},
      {"or, none set", 0x2, 0x01, marl::kErrorEventFlagPollFailed, 0x5},
      {"or, clear requested bits", 0x3, 0x21, 0, 0x4},
      {"and, clear all", 0x1, 0x10, 0, 0},
      {"both clears", 0x1, 0x31, 0, 0},
      {"unsatisfied clears nothing", 0x2, 0x30, marl::kErrorEventFlagPollFailed, 0x5},
      {"poll does not check the mode", 0x1, 0x02, 0, 0x5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own flag, because the clearing modes change the pattern.
    const uint32_t flag = create_flag(0x5);
    const uint32_t result = word(0xDEADBEEF);
    EXPECT_EQ(c.expected, call("sceKernelPollEventFlag", {flag, c.bits, c.mode, result}));
    EXPECT_EQ(0x5u, read(result));  // the pattern before any clear, granted or not
    EXPECT_EQ(c.pattern_after, pattern(flag));
  }
}

TEST_F(SyncObjectsTest, EventFlagCallsThatFail) {
  const uint32_t flag = create_flag(0x1);
  struct Case {
    const char* function;
    uint32_t uid;
    uint32_t bits;
    uint32_t mode;
    uint32_t expected;
  };
  // The one flag created has uid 1536, so 1537 is unknown, and 768 is unknown because this test
  // creates no semaphore. Unlike poll, the waits refuse mode 0x02, and they also refuse an empty
  // set of bits.
  const Case cases[] = {
      {"sceKernelWaitEventFlag", flag, 0, 0, marl::kErrorIllegalMode},
      {"sceKernelWaitEventFlag", flag, 1, 0x02, marl::kErrorIllegalMode},
      {"sceKernelWaitEventFlagCB", flag, 1, 0x40, marl::kErrorIllegalMode},
      {"sceKernelWaitEventFlag", 1537, 1, 0, kErrorUnknownEventFlag},
      {"sceKernelPollEventFlag", 1537, 1, 0, kErrorUnknownEventFlag},
      {"sceKernelSetEventFlag", 1537, 1, 0, kErrorUnknownEventFlag},
      {"sceKernelClearEventFlag", 1537, 1, 0, kErrorUnknownEventFlag},
      {"sceKernelDeleteEventFlag", 1537, 0, 0, kErrorUnknownEventFlag},
      {"sceKernelDeleteSema", 768, 0, 0, kErrorUnknownSemaphore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(c.expected, call(c.function, {c.uid, c.bits, c.mode, 0, 0}));
    EXPECT_EQ(0x1u, pattern(flag));
  }
}

TEST_F(SyncObjectsTest, SetAndClearChangeThePattern) {
  const uint32_t flag = create_flag(0x10);
  // Setting ORs the bits in: 0x10 | 0x3 = 0x13. Clearing ANDs with its argument, so 0x13 & 0x11
  // leaves 0x11; passing the bits to remove would keep exactly those instead.
  EXPECT_EQ(0u, call("sceKernelSetEventFlag", {flag, 0x3}));
  EXPECT_EQ(0x13u, pattern(flag));
  EXPECT_EQ(0u, call("sceKernelClearEventFlag", {flag, 0x11}));  // the mask keeps bits
  EXPECT_EQ(0x11u, pattern(flag));
  EXPECT_EQ("event_flag", marl::sync_objects().event_flags.at(
                              call("sceKernelCreateEventFlag", {0, 0, 0, 0})).name);
}

TEST_F(SyncObjectsTest, AClearingWaiterCanLeaveLaterWaitersWaiting) {
  const uint32_t flag = create_flag(0);
  const uint32_t w1 = flag_waiter("w1", flag, 0x1, 0x11, 0, 0x08805100);  // or, clear all
  const uint32_t w2 = flag_waiter("w2", flag, 0x1, 0x00, 0, 0x08805200);  // and
  // Waiters are tried in arrival order against the current pattern. w1 matches 0x1 and clears
  // everything, so w2 is tested against 0 and stays blocked although the set bit was the one it
  // wanted.
  call("sceKernelSetEventFlag", {flag, 0x1});
  EXPECT_EQ(w1, current());
  EXPECT_EQ(0x08805100u, live().pc);
  EXPECT_EQ(0u, pattern(flag));
  const auto& waiters = marl::sync_objects().event_flags.at(flag).waiters;
  ASSERT_EQ(1u, waiters.size());
  EXPECT_EQ(w2, waiters[0].thread_uid);
  EXPECT_EQ(marl::ThreadState::kSleeping, state().threads.at(w2).state);
}

TEST_F(SyncObjectsTest, GrantedWaiterReceivesThePatternBeforeItsClear) {
  const uint32_t flag = create_flag(0);
  const uint32_t result = word(0xDEADBEEF);
  // Mode 0x20 asks for the bit 0x1 and clears just that bit when granted.
  const uint32_t w = flag_waiter("w", flag, 0x1, 0x20, result, 0x08805100);
  EXPECT_EQ(0xDEADBEEFu, read(result));
  call("sceKernelClearEventFlag", {flag, 0});  // clearing never wakes
  EXPECT_EQ(0u, current());
  call("sceKernelSetEventFlag", {flag, 0x2});  // not the bit it waits for
  EXPECT_EQ(0u, current());
  // The pattern is now 0x2 | 0x1 = 0x3. The waiter is handed 0x3, and only then is its requested
  // bit cleared, leaving 0x2.
  call("sceKernelSetEventFlag", {flag, 0x1});
  EXPECT_EQ(w, current());
  EXPECT_EQ(0u, v0());
  EXPECT_EQ(0x3u, read(result));
  EXPECT_EQ(0x2u, pattern(flag));
}

TEST_F(SyncObjectsTest, DeletingAnObjectReleasesEveryWaiterInArrivalOrder) {
  struct Case {
    const char* kind;
    bool semaphore;
  };
  for (const Case c : {Case{"semaphore", true}, Case{"event flag", false}}) {
    SCOPED_TRACE(c.kind);
    // Installing again gives the second kind a fresh kernel, without the threads and objects of
    // the first round.
    install(kHeapStart);
    const uint32_t object = c.semaphore ? create_sema(0, 5) : create_flag(0);
    auto wait = [&](const char* name, uint32_t ra) {
      return c.semaphore ? sema_waiter(name, object, 1, ra)
                         : flag_waiter(name, object, 1, 0, 0, ra);
    };
    const uint32_t first = wait("first", 0x08805100);
    const uint32_t second = wait("second", 0x08805200);
    // Both waiters outrank module_start, so the delete call returns to it only after the two have
    // run and ended.
    call(c.semaphore ? "sceKernelDeleteSema" : "sceKernelDeleteEventFlag", {object}, 0x08805000);
    EXPECT_EQ(first, current());
    EXPECT_EQ(0x08805100u, live().pc);
    EXPECT_EQ(marl::kErrorWaitDeleted, v0());
    finish_running();
    EXPECT_EQ(second, current());
    EXPECT_EQ(0x08805200u, live().pc);
    EXPECT_EQ(marl::kErrorWaitDeleted, v0());
    finish_running();
    EXPECT_EQ(0u, current());
    EXPECT_EQ(0x08805000u, live().pc);
    EXPECT_EQ(0u, v0());
  }
}

// The two kinds of timed wait, for the table tests below: a semaphore of
// count 0 (maximum 5) wanted once, an event flag of pattern 0x8 waited for
// bit 0x1 with a result word.
struct TimedKind {
  const char* name;
  bool semaphore;
};
constexpr TimedKind kTimedKinds[] = {{"semaphore", true}, {"event flag", false}};

// A test calls install, then make, then timed_waiter and grant, since the last two work on the
// object that make stored. The same test body thereby covers both kinds of object.
class TimedWaitTest : public SyncObjectsTest {
 public:
  void make(const TimedKind& kind) {
    semaphore_ = kind.semaphore;
    // Neither object can satisfy the wait at first: the count is 0, and 0x8 lacks the bit 0x1.
    object_ = semaphore_ ? create_sema(0, 5) : create_flag(0x8);
    result_ = word(0xDEADBEEF);
  }
  // A more urgent thread that waits with the timeout word at `timeout`.
  uint32_t timed_waiter(uint32_t timeout, uint32_t ra = 0x08805100) {
    // Unlike waiter(), this does not insist that the thread blocks, because a bad timeout makes
    // the wait return at once.
    const uint32_t uid = spawn("timed", 16);
    // Only the event flag call receives the result address, so in the semaphore rounds the result
    // word must keep 0xDEADBEEF.
    if (semaphore_) {
      call("sceKernelWaitSemaCB", {object_, 1, timeout}, ra);
    } else {
      call("sceKernelWaitEventFlagCB", {object_, 0x1, 0, result_, timeout}, ra);
    }
    return uid;
  }
  void grant() {
    // The argument 1 serves both kinds: one unit for the semaphore, bit 0x1 for the event flag.
    call(semaphore_ ? "sceKernelSignalSema" : "sceKernelSetEventFlag", {object_, 1}, 0x08805000);
  }
  // Returned by reference so that a test can move the virtual clock forward itself.
  uint64_t& now() { return marl::scheduler_clock().virtual_time_us; }

  bool semaphore_ = false;
  uint32_t object_ = 0;
  uint32_t result_ = 0;
};

TEST_F(TimedWaitTest, AWaitThatRunsOutEndsWithTheTimeoutCode) {
  for (const TimedKind& kind : kTimedKinds) {
    SCOPED_TRACE(kind.name);
    install(kHeapStart);
    make(kind);
    const uint32_t timeout = word(1000);
    const uint32_t uid = timed_waiter(timeout);
    ASSERT_EQ(0u, current());
    // module_start delays past the deadline: the clock jumps to 1000 first.
    call("sceKernelDelayThread", {5000}, 0x08805000);
    EXPECT_EQ(uid, current());
    EXPECT_EQ(1000u, now());
    EXPECT_EQ(0x08805100u, live().pc);
    EXPECT_EQ(marl::kErrorWaitTimeout, v0());
    EXPECT_EQ(0u, read(timeout));
    EXPECT_EQ(kind.semaphore ? 0xDEADBEEFu : 0x8u, read(result_));  // the pattern of that moment
    // Nothing of the wait is left: a later grant goes to nobody.
    grant();
    EXPECT_EQ(uid, current());
    // The signal stays in the count, 0 + 1 = 1, because the timed-out wait is no longer queued to
    // take it.
    if (kind.semaphore) {
      EXPECT_EQ(1, count(object_));
    }
  }
}

TEST_F(TimedWaitTest, AWaitGrantedEarlyLeavesTheTimeLeft) {
  for (const TimedKind& kind : kTimedKinds) {
    SCOPED_TRACE(kind.name);
    install(kHeapStart);
    make(kind);
    const uint32_t timeout = word(1000);
    const uint32_t uid = timed_waiter(timeout);
    // With 300 of the 1000 microseconds gone, the grant must write 700 back to the timeout word.
    now() += 300;
    grant();
    EXPECT_EQ(uid, current());
    EXPECT_EQ(0u, v0());
    EXPECT_EQ(700u, read(timeout));
    // The deadline went with the wait: the thread is not woken again at 1000.
    finish_running();
    call("sceKernelDelayThread", {5000}, 0x08805000);
    EXPECT_EQ(0u, current());
    // The delay counts from the moment it was called, so it ends at 300 + 5000.
    EXPECT_EQ(5300u, now());
  }
}

TEST_F(TimedWaitTest, DeletionEndsTheWaitWithTheTimeLeftAndThePattern) {
  for (const TimedKind& kind : kTimedKinds) {
    SCOPED_TRACE(kind.name);
    install(kHeapStart);
    make(kind);
    const uint32_t timeout = word(1000);
    const uint32_t uid = timed_waiter(timeout);
    // Deletion also writes back the time left, 1000 - 400 = 600, and the event flag's last
    // pattern, although the wait itself fails.
    now() += 400;
    call(kind.semaphore ? "sceKernelDeleteSema" : "sceKernelDeleteEventFlag", {object_});
    EXPECT_EQ(uid, current());
    EXPECT_EQ(marl::kErrorWaitDeleted, v0());
    EXPECT_EQ(600u, read(timeout));
    EXPECT_EQ(kind.semaphore ? 0xDEADBEEFu : 0x8u, read(result_));
  }
}

TEST_F(TimedWaitTest, AZeroTimeoutOrABadAddressFailsAtOnce) {
  for (const TimedKind& kind : kTimedKinds) {
    SCOPED_TRACE(kind.name);
    struct Case {
      const char* name;
      uint32_t timeout;
      uint32_t expected;
    };
    install(kHeapStart);
    make(kind);
    // The word at 0x09FFFFFE starts inside RAM, but its last two bytes lie beyond it. The cases
    // can share one object because a refused wait leaves it as it was.
    const Case cases[] = {
        {"word 0", word(0), marl::kErrorWaitTimeout},
        {"unmapped", 0x00001000, marl::kErrorIllegalWaitAddress},
        {"past the end of RAM", 0x09FFFFFE, marl::kErrorIllegalWaitAddress},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const uint32_t uid = timed_waiter(c.timeout);
      EXPECT_EQ(uid, current());  // it did not block
      EXPECT_EQ(c.expected, v0());
      EXPECT_EQ(0xDEADBEEFu, read(result_));  // nothing written
      finish_running();
    }
    // The remaining check is for semaphores only: the signal raises the count to 1, which covers
    // the wait, so a timeout of 0 does no harm.
    if (!kind.semaphore) continue;
    // A wait that is granted at once never looks at the word's value.
    call("sceKernelSignalSema", {object_, 1});
    EXPECT_EQ(0u, call("sceKernelWaitSema", {object_, 1, word(0)}));
  }
}

TEST_F(SyncObjectsTest, DeletedThreadsLeaveNoWaiterBehind) {
  const uint32_t sema = create_sema(0, 5);
  const uint32_t flag = create_flag(0);
  const uint32_t a = sema_waiter("a", sema, 1, 0x08805100);
  const uint32_t b = flag_waiter("b", flag, 1, 0, 0, 0x08805200);
  // Both threads are removed while blocked, so the deletion has to take them out of the waiter
  // lists of the objects as well.
  EXPECT_EQ(0u, call("sceKernelTerminateDeleteThread", {a}));
  EXPECT_EQ(0u, call("sceKernelTerminateDeleteThread", {b}));
  EXPECT_TRUE(marl::sync_objects().semaphores.at(sema).waiters.empty());
  EXPECT_TRUE(marl::sync_objects().event_flags.at(flag).waiters.empty());
  EXPECT_EQ(0u, call("sceKernelSignalSema", {sema, 1}));
  // A stale entry for the deleted thread would have consumed the signal and left 0.
  EXPECT_EQ(1, count(sema));
}

TEST_F(SyncObjectsTest, WakeupOfABlockedWaiterDoesNotResumeIt) {
  const uint32_t sema = create_sema(0, 1);
  const uint32_t a = sema_waiter("a", sema, 1, 0x08805100);
  // A blocked waiter is in state kSleeping, as w2 is in the clearing test above, so a wakeup that
  // went by that state alone would resume it without the semaphore being granted.
  EXPECT_EQ(0u, call("sceKernelWakeupThread", {a}));
  EXPECT_EQ(0u, current());
  EXPECT_TRUE(state().ready_queue.empty());
  call("sceKernelSignalSema", {sema, 1});
  EXPECT_EQ(a, current());
  EXPECT_EQ(0x08805100u, live().pc);
}

TEST_F(SyncObjectsTest, PollLimitPrintsTheStallReportAndStops) {
  test_support::ScopedEnv diag("TERVALO_EVENT_DIAG", "");
  test_support::ScopedEnv filter("TERVALO_EVENT_DIAG_FILTER", "World");
  // The limit may be written with a 0x prefix; here the third counted poll stops the run.
  test_support::ScopedEnv limit("TERVALO_EVENT_DIAG_STOP_POLLS", "0x3");
  install(kHeapStart);
  // Capturing starts after the install, so the comparison at the end covers just the calls below.
  testing::internal::CaptureStderr();
  // "Menu" does not contain "World", so its creation and poll print nothing. It still takes uid
  // 1536, which is why WorldLoad is 1537 in the output.
  const uint32_t other = create_flag(0x8, "Menu");
  const uint32_t world = create_flag(0x4, "WorldLoad");
  const uint32_t stream = create_sema(1, 2);
  // create_sema gives its semaphores a fixed name, so the name for the report is set directly on
  // the record.
  marl::sync_objects().semaphores.at(stream).name = "AudioStream";
  EXPECT_EQ(marl::kErrorEventFlagPollFailed, call("sceKernelPollEventFlag", {other, 1, 0, 0}));
  EXPECT_EQ(marl::kErrorEventFlagPollFailed, call("sceKernelPollEventFlag", {world, 1, 0, 0}));
  EXPECT_EQ(marl::kErrorEventFlagPollFailed, call("sceKernelPollEventFlag", {world, 1, 0, 0}));
  // A marker for v0: the poll that hits the limit stops the run without storing a result.
  live().gpr[tervalo::kV0] = 0x77;
  // This poll differs in mode and return address, so its line can be told from the two before it.
  call("sceKernelPollEventFlag", {world, 1, 1, 0}, 0x08805000);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(marl::kEventPollStop, runtime().stop_reason());
  EXPECT_EQ(0x77u, v0());  // v0 left as it was
  EXPECT_EQ(3u, marl::sync_objects().polls);  // the other flag does not pass the filter
  // The pc is read back instead of being written out, and the same value is expected in the three
  // poll lines and the stall line.
  const std::string pc = tervalo::format_hex32(live().pc);
  // The report follows the third poll line: a summary, then threads, flags and semaphores. The
  // filter applies to the flags, so Menu is absent, but not to the semaphores, since AudioStream
  // is listed without containing "World".
  const std::string expected =
      "[event] create uid=1537 name=\"WorldLoad\" attr=0x00000200 initial=0x00000004 thread=0 "
      "dispatch_pc=0x00000000 ra=0x08804100\n"
      "[event] poll count=1 uid=1537 name=\"WorldLoad\" requested=0x00000001 mode=0x00000000 "
      "current=0x00000004 match=0 thread=0 dispatch_pc=0x00000000 ctx_pc=" + pc +
      " ra=0x08804100\n"
      "[event] poll count=2 uid=1537 name=\"WorldLoad\" requested=0x00000001 mode=0x00000000 "
      "current=0x00000004 match=0 thread=0 dispatch_pc=0x00000000 ctx_pc=" + pc +
      " ra=0x08804100\n"
      "[event] poll count=3 uid=1537 name=\"WorldLoad\" requested=0x00000001 mode=0x00000001 "
      "current=0x00000004 match=0 thread=0 dispatch_pc=0x00000000 ctx_pc=" + pc +
      " ra=0x08805000\n"
      "[event-stall] uid=1537 name=\"WorldLoad\" pattern=0x00000004 polls=3 vblank=0 "
      "virtual_time_us=0 dispatch_pc=0x00000000 ctx_pc=" + pc +
      " ra=0x08805000 current_uid=0 ready=0 deferred_io=0\n"
      "[event-stall-thread] uid=0 name=\"module_start\" priority=32 state=Running external=0 "
      "pc=0x00000000 ra=0x00000000 delay_until=0 wakeups=0\n"
      "[event-stall-flag] uid=1537 name=\"WorldLoad\" pattern=0x00000004 waiters=0\n"
      "[event-stall-sema] uid=768 name=\"AudioStream\" count=1 maximum=2 waiters=0\n";
  EXPECT_EQ(expected, out);
}

}  // namespace
