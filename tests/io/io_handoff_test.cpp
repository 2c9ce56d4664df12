// The I/O hand-off between a reader and the thread that takes over, and the
// probe lines of the per-dispatch hook, on synthetic threads.

#include <gtest/gtest.h>

#include "hle/dispatch_hooks.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "hle/thread_handlers.h"
#include "tests/io/io_fixture.h"

namespace {

using marl::ThreadState;

constexpr uint32_t kReaderPc = 0x08804000;
constexpr uint32_t kReaderReturn = 0x08804100;
constexpr uint32_t kOtherPc = 0x08805000;
constexpr int32_t kResult = 0x800;

class IoHandoffTest : public io_test::IoTest {
 protected:
  // Reader 1 (priority 40) runs in its read; thread 2 is ready at kOtherPc.
  void start(int32_t other_priority, bool other_ready = true) {
    add_thread(1, 40);
    add_thread(2, other_priority, ThreadState::kReady, kOtherPc);
    if (other_ready) marl::make_thread_ready(2, at(kOtherPc));
    run_as(1, kReaderPc);
    live().gpr[tervalo::kRa] = kReaderReturn;
  }
  bool yield() { return marl::io_handoff_yield(runtime(), live(), kResult, 0); }
  void dispatched(uint32_t pc, uint32_t uid) {
    marl::slow_dispatch_hook(runtime(), live(), pc, uid);
  }
  int32_t current() { return marl::scheduler().state.current_uid; }
  ThreadState state_of(uint32_t uid) { return marl::find_thread(uid)->state; }
  bool hook_installed() { return tervalo::hook_slots().post_dispatch == &marl::slow_dispatch_hook; }
};

TEST_F(IoHandoffTest, WithNothingReadyTheReaderKeepsItsResult) {
  start(50, false);
  EXPECT_FALSE(yield());
  EXPECT_EQ(1, current());
  EXPECT_EQ(static_cast<uint32_t>(kResult), live().gpr[tervalo::kV0]);
  EXPECT_EQ(kReaderPc, live().pc);
  EXPECT_TRUE(marl::scheduler().io_handoffs.empty());
  EXPECT_FALSE(hook_installed());
}

TEST_F(IoHandoffTest, TheReleaseDispatchReadiesTheReaderWhichTakesOverWhenItOutranks) {
  struct Case {
    int32_t other_priority;
    int32_t runs_after_release;
    ThreadState waiting_state;  // of the thread that does not run
  };
  for (const Case& c : {Case{50, 1, ThreadState::kReady}, Case{30, 2, ThreadState::kReady}}) {
    SCOPED_TRACE(c.other_priority);
    io_test::reset_io_state();
    start(c.other_priority);
    ASSERT_TRUE(yield());
    EXPECT_EQ(2, current());
    EXPECT_EQ(kOtherPc, live().pc);
    EXPECT_EQ(ThreadState::kIoDeferred, state_of(1));
    const marl::IoHandoff& handoff = marl::scheduler().io_handoffs.at(1);
    EXPECT_EQ(2u, handoff.handoff_uid);
    EXPECT_EQ(kOtherPc, handoff.handoff_pc);
    EXPECT_EQ(kOtherPc, handoff.release_pc);
    EXPECT_TRUE(hook_installed());

    dispatched(kReaderPc, 1);     // the end of the reader's own dispatch
    dispatched(kOtherPc + 8, 2);  // not the release pc
    EXPECT_EQ(ThreadState::kIoDeferred, state_of(1));
    EXPECT_EQ(2u, marl::scheduler().io_handoffs.at(1).observed);
    live().pc = kOtherPc + 0x40;  // where thread 2 goes on
    dispatched(kOtherPc, 2);
    EXPECT_TRUE(marl::scheduler().io_handoffs.empty());
    EXPECT_FALSE(hook_installed());
    EXPECT_EQ(c.runs_after_release, current());
    EXPECT_EQ(c.waiting_state, state_of(c.runs_after_release == 1 ? 2 : 1));
    if (c.runs_after_release == 1) {
      EXPECT_EQ(kReaderReturn, live().pc);
      EXPECT_EQ(static_cast<uint32_t>(kResult), live().gpr[tervalo::kV0]);
      EXPECT_EQ(kOtherPc + 0x40, marl::scheduler().state.ready_queue.at(0).context.pc);
    }
  }
}

// The thread that took over never ends its dispatch (it spins through calls
// that only the tick sees): the second tick after the hand-off releases the
// reader, which takes over when it outranks that thread; the first tick,
// which may fall before the thread has run at all, does not.
TEST_F(IoHandoffTest, TheSecondTickReleasesTheReaderWhateverTheOtherThreadDoes) {
  for (const uint64_t tick_us : {64u, 1u}) {
    SCOPED_TRACE(tick_us);
    io_test::reset_io_state();
    marl::scheduler_clock().tick_us = tick_us;
    start(50);
    ASSERT_TRUE(yield());
    live().pc = kOtherPc + 0x40;  // spinning
    marl::scheduler_tick(runtime(), live());
    EXPECT_EQ(2, current());
    EXPECT_EQ(ThreadState::kIoDeferred, state_of(1));
    marl::scheduler_tick(runtime(), live());
    EXPECT_EQ(1, current());
    EXPECT_EQ(kReaderReturn, live().pc);
    EXPECT_EQ(static_cast<uint32_t>(kResult), live().gpr[tervalo::kV0]);
    EXPECT_EQ(kOtherPc + 0x40, marl::scheduler().state.ready_queue.at(0).context.pc);
    EXPECT_TRUE(marl::scheduler().io_handoffs.empty());
    EXPECT_FALSE(hook_installed());
  }
}

// The thread that took over stops before a dispatch at its release pc began
// (a callback started on it first can block): the reader is released with
// its result instead of staying parked.
TEST_F(IoHandoffTest, TheReaderIsReleasedWhenTheOtherThreadStopsFirst) {
  struct Case {
    const char* name;
    void (*stop)(IoHandoffTest& test);
  };
  const Case cases[] = {
      {"blocks",
       [](IoHandoffTest& t) {
         marl::block_current_thread(t.runtime(), t.live(), at(kOtherPc), "semaphore 768");
       }},
      {"ends", [](IoHandoffTest& t) { marl::finish_current_thread(t.runtime(), t.live()); }},
      {"is deleted",
       [](IoHandoffTest& t) {
         t.add_thread(3, 20);  // takes over from 2 and deletes it
         marl::make_thread_ready(2, t.live());
         t.run_as(3);
         t.live().gpr[tervalo::kA0] = 2;
         marl::sceKernelTerminateDeleteThread(t.runtime(), t.live());
         marl::finish_current_thread(t.runtime(), t.live());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io_test::reset_io_state();
    start(50);
    ASSERT_TRUE(yield());
    c.stop(*this);
    EXPECT_FALSE(runtime().stopped()) << runtime().stop_reason();
    EXPECT_EQ(1, current());
    EXPECT_EQ(kReaderReturn, live().pc);
    EXPECT_EQ(static_cast<uint32_t>(kResult), live().gpr[tervalo::kV0]);
    EXPECT_TRUE(marl::scheduler().io_handoffs.empty());
    EXPECT_FALSE(hook_installed());
  }
}

TEST_F(IoHandoffTest, ArmAndReleaseLinesUnderTheSchedulerSwitch) {
  start(50);
  marl::scheduler().diagnostics.handoff = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(yield());
  dispatched(kOtherPc, 2);
  EXPECT_EQ(
      "[io-handoff] arm worker=1 worker_name=t1 worker_resume=0x08804100 handoff_uid=2 "
      "handoff_pc=0x08805000 release_pc=0x08805000 result=2048\n"
      "[io-handoff] release worker=1 handoff_uid=2 handoff_pc=0x08805000 release_pc=0x08805000 "
      "observed=1 resume=0x08804100\n",
      testing::internal::GetCapturedStderr());
}

bool on() { return true; }
bool in_range(uint32_t pc) { return pc == 0x08900000; }
bool in_chain_roots(uint32_t pc) { return pc == 0x0899F9EC; }
std::string words(tervalo::Runtime&, uint32_t address) {
  return "w" + tervalo::format_hex32(address);
}

TEST_F(IoHandoffTest, ProbeLinesAskTheDiagnosticsLinks) {
  add_thread(1, 40);
  run_as(1, 0x08900040);
  live().gpr[tervalo::kA0] = 0x08A00000;
  live().gpr[tervalo::kA1] = 0x08A00100;
  live().gpr[tervalo::kV0] = 7;
  live().fpr[0] = 1.5f;
  dispatched(0x08900000, 1);  // links null: the probes are off
  marl::DispatchProbeLinks& probes = marl::dispatch_probe_links();
  probes.collision_root_probe_active = &on;
  probes.collision_root_probe_pc_in_range = &in_range;
  probes.collision_chain_trace_active = &on;
  probes.collision_chain_root_in_range = &in_chain_roots;
  probes.format_guest_record_words = &words;
  probes.format_guest_pointer_record = &words;
  probes.format_guest_words4 = &words;
  testing::internal::CaptureStderr();
  dispatched(0x08900000, 1);  // the root probe's pc
  dispatched(0x0899F9EC, 1);  // a chain root
  dispatched(0x0899F9F0, 1);  // neither
  const std::string regs =
      " uid=1 pc=0x08900000 next=0x08900040 v0=0x00000007 v1=0x00000000 f0=1.5";
  EXPECT_EQ("[collision-root-outer-exit] vblank=0" + regs +
                " a0=0x08A00000 a0_words=w0x08A00000 a0_ptr70=w0x08A00000 a1=0x08A00100"
                " a1_words=w0x08A00100\n"
                "[collision-outer-exit] vblank=0 uid=1 pc=0x0899F9EC next=0x08900040 v0=0x00000007"
                " v1=0x00000000 f0=1.5 a1=0x08A00100 a1_words=w0x08A00100\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace
