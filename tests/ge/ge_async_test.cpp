// The asynchronous GE worker through the sceGe handlers: the window after a
// run, callbacks after a thunked call, failures and process exit.

#include <cstdlib>
#include <string>

#include "tests/ge/ge_async_fixture.h"
#include "translated/import_thunks.h"

namespace {

using tervalo::GeListState;

constexpr uint32_t kFinishFunction = 0x08807000;
constexpr uint32_t kCallerRa = 0x08804100;

class GeAsyncTest : public ge_test::AsyncGeTest {};

// A stall update arriving after the interpreter stalled but before the worker
// took the lock again only moves the shared stall address; the list must
// still run on to it.
TEST_F(GeAsyncTest, StallUpdateInTheWindowAfterARunIsHonoured) {
  list_at(0);
  ge_cmd(b(), 0xF0, 0x11);
  const uint32_t stall = here();
  ge_cmd(b(), 0xF1, 0x22);
  ge_finish(b(), 0);
  ge_test::WorkerGate gate;
  const uint32_t id = enqueue(address(0), stall);
  gate.wait_until_held();  // stalled, not yet copied back
  EXPECT_EQ(0u, call("sceGeListUpdateStallAddr", {id, 0}));
  gate.open();
  EXPECT_EQ(0u, call("sceGeListSync", {id, 0}));
  EXPECT_EQ(GeListState::kFinished, state_of(id));
  EXPECT_EQ(0xF1000022u, call("sceGeGetCmd", {0xF1}));
  // One job, run on from where it stalled: BASE and 0xF0 once, then the rest.
  EXPECT_EQ(5u, tervalo::ge_queue_state().lists.at(id).total_commands);
  const tervalo::GeAsyncCounters counters = tervalo::ge_async_counters();
  EXPECT_EQ(1u, counters.submitted);
  EXPECT_EQ(1u, counters.completed);
}

// An enqueue made through a real import thunk while an earlier list's finish
// callback waits to be handed over: the callback starts after the handler
// and returns to ra with the new id; the enqueue is not made again.
TEST_F(GeAsyncTest, CallbackStartedAfterAThunkedCallReturnsPastTheCall) {
  const uint32_t callback = set_callback(0, kFinishFunction);
  list_at(0);
  ge_finish(b(), 0x33);
  ge_test::WorkerGate gate;
  const uint32_t first = enqueue(address(0), 0, callback);
  gate.wait_until_held();
  gate.open();
  while (tervalo::ge_async_state().completion_count.load() == 0) std::this_thread::yield();

  list_at(1);
  ge_finish(b(), 0);
  live().pc = stub("sceGeListEnQueue");
  live().gpr[tervalo::kA0] = address(1);
  live().gpr[tervalo::kA1] = 0;
  live().gpr[tervalo::kA2] = 0xFFFFFFFF;
  live().gpr[tervalo::kA3] = 0;
  live().gpr[tervalo::kRa] = kCallerRa;
  const marl::HandlerRow* row = nullptr;
  for (const marl::HandlerRow& r : marl::profile_handler_table()) {
    if (r.function == "sceGeListEnQueue") row = &r;
  }
  ASSERT_NE(nullptr, row);
  ASSERT_TRUE(tervalo::run_import_thunk(runtime(), live(), 0, row->module, row->nid));
  ASSERT_EQ(kFinishFunction, live().pc);
  EXPECT_EQ(0x33u, live().gpr[tervalo::kA0]);
  return_from_callback();
  EXPECT_EQ(kCallerRa, live().pc);
  EXPECT_EQ(first + 1, live().gpr[tervalo::kV0]);
  EXPECT_EQ(2u, tervalo::ge_async_counters().submitted);
}

TEST_F(GeAsyncTest, EnqueueWritesItsAsyncLineUnderTheDiagnosticSwitch) {
  list_at(0);
  ge_finish(b(), 0);
  const test_support::ScopedEnv diag("TERVALO_GE_DIAG", "1");
  tervalo::reload_ge_switches();
  testing::internal::CaptureStderr();
  enqueue(address(0), 0, 3);
  EXPECT_EQ(0u, call("sceGeDrawSync", {0}));
  const std::string printed = testing::internal::GetCapturedStderr();
  tervalo::reload_ge_switches();
  EXPECT_NE(std::string::npos,
            printed.find("[ge-async] enqueue id=0x35000000 list=0x08880000 stall=0x00000000 "
                         "cbid=3 option=0x00000000 stack=32\n"))
      << printed;
}

// Installing the profile again stops the worker and clears its failure and
// counters; the next enqueue starts a new one.
TEST_F(GeAsyncTest, ProfileInstallationStopsAndResetsTheWorker) {
  list_at(0);
  ge_signal(b(), 0x30, 0);  // fails on the worker
  ge_finish(b(), 0);
  enqueue(address(0));
  ASSERT_TRUE(tervalo::ge_worker_started());
  tervalo::provide_ge_component();
  install(kHeapStart);
  EXPECT_FALSE(tervalo::ge_worker_started());
  EXPECT_FALSE(tervalo::ge_async_state().failed.load());
  EXPECT_EQ(0u, tervalo::ge_async_counters().submitted);
  runtime().stop_flag = false;
  list_at(1);
  ge_finish(b(), 0);
  const uint32_t id = enqueue(address(1));
  EXPECT_TRUE(tervalo::ge_worker_started());
  EXPECT_EQ(0u, call("sceGeListSync", {id, 0}));
  EXPECT_FALSE(runtime().stopped());
}

// A worker failure stops the run at the next wait, or at the post-HLE hook of
// any later call, with the worker's first message; every later check stops
// again.
TEST_F(GeAsyncTest, WorkerFailureStopsTheRunWithItsFirstMessage) {
  struct Case {
    const char* name;
    bool zero_stride;
    bool through_wait;
    const char* message;
  };
  const Case cases[] = {
      {"signal at a wait", false, true, "Unsupported GE SIGNAL behavior 48 at "},
      {"signal at a hook", false, false, "Unsupported GE SIGNAL behavior 48 at "},
      {"stride at a wait", true, true, "GE image transfer has zero stride"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ge_test::reset_ge();
    tervalo::provide_ge_component();
    install(kHeapStart);
    runtime().stop_flag = false;
    runtime().stop_text.clear();
    list_at(0);
    if (c.zero_stride) {
      ge_transfer(b(), kRecords, 0, 1, 0, kRecords + 0x100, 4, 0, 1, 2, 1, 2);
    } else {
      ge_signal(b(), 0x30, 0);
    }
    ge_finish(b(), 0);
    list_at(1);
    ge_finish(b(), 0);
    ge_test::WorkerGate gate;
    enqueue(address(0));
    enqueue(address(1));  // runs after the failure: the first message stays
    gate.wait_until_held();
    gate.open();
    if (c.through_wait) {
      call("sceGeDrawSync", {0});
    } else {
      while (tervalo::ge_async_state().pending.load() != 0) std::this_thread::yield();
      call("sceKernelGetThreadId");
    }
    EXPECT_TRUE(runtime().stopped());
    EXPECT_NE(std::string::npos, runtime().stop_reason().find(c.message))
        << runtime().stop_reason();
    runtime().stop_flag = false;
    EXPECT_FALSE(tervalo::poll_ge_worker(runtime()));
    EXPECT_TRUE(runtime().stopped());
  }
}

// The worker is joined before the GE's statics are destroyed on every way
// out of a process: a job still queued or running at exit neither crashes
// the process nor changes its exit code.
TEST_F(GeAsyncTest, ProcessExitWithAListQueuedKeepsTheExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  list_at(0);
  for (int i = 0; i < 40; ++i) ge_cmd(b(), 0xF0, i);
  ge_finish(b(), 0);
  list_at(1);
  ge_signal(b(), 0x30, 0);  // fails on the worker
  ge_finish(b(), 0);
  EXPECT_EXIT(
      {
        enqueue(address(0));
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        enqueue(address(0));
        tervalo::ge_stop_worker();
        enqueue(address(0));
        std::exit(4);
      },
      testing::ExitedWithCode(4), "");
  EXPECT_EXIT(
      {
        enqueue(address(1));
        call("sceGeDrawSync", {0});
        enqueue(address(0));
        std::exit(runtime().stopped() ? 5 : 6);
      },
      testing::ExitedWithCode(5), "");
}

}  // namespace
