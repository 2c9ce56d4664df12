// The translated GE program of guest/programs/ge, run end to end on the
// installed profile with the GE component: lists run inside the calls that
// hand them over. The transcript was written from the program's lists step
// by step before the first run.

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/exit_summaries.h"
#include "e2e_ge_lists/program.h"
#include "ge/ge_async_worker.h"
#include "ge/ge_hub_seams.h"
#include "ge/list_queue.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kTranscript[] =
    "[psp] callback id 0\n"
    // list A: BASE, SIGNAL 1 at +4 and its END, FINISH at +12 and its END.
    "[psp] signal callback: a0=11 a1=5a a2=list+12\n"
    "[psp] finish callback: a0=22 a1=f1 a2=list+20\n"
    "[psp] list A: slot 0, sync 0\n"
    // list B stops before its second VTYPE; nothing copied yet.
    "[psp] list B: slot 1, sync 3, vtype 12000101, target 0 0\n"
    // Source pixels 1..3 of row 0 land on row 1 of the target from x = 0.
    "[psp] list B run on: update 0, sync 0, vtype 12000202, target 2222 3333 4444 0\n"
    // CALL/RET, SIGNAL 19 jumping over 0xF5, SIGNAL 20 calling, SIGNAL 18 back.
    "[psp] list C: sync 0, markers f00000c0 f10000a1 f2000018 f3000019 f4000020 0\n"
    "[psp] context: save 0, vtype 12000444 after list D (sync 0), restore 0, vtype 12000202\n"
    "[psp] list E: slot 4 stalled 3, dequeue 0, sync 0; again slot 5, sync 0\n"
    "[psp] draw sync 0, all lists 0\n";

struct ProgramRun {
  std::string printed;
  tervalo::GeAsyncCounters counters;  // of the worker, before the reset
  std::string exit_summaries;         // what print_exit_summaries printed
  bool worker_stopped = false;        // by print_exit_summaries
};

// Runs the program on a fresh profile.
ProgramRun run_program() {
  hle_test::reset_process_state();
  ge_test::reset_ge();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(GE_LISTS_MODULE);
  const tervalo::RelocationSummary relocations =
      executable.load(runtime, e2e_ge_lists::kLoadBase);
  EXPECT_EQ(0u, relocations.invalid);
  EXPECT_EQ(0u, relocations.unsupported);
  e2e_ge_lists::register_program(runtime);
  tervalo::provide_ge_component();
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_ge_lists::kLoadBase), 2000000);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ("All PSP threads completed", runtime.stop_reason());
  const tervalo::GeAsyncCounters counters = tervalo::ge_async_counters();
  testing::internal::CaptureStderr();
  tervalo::print_exit_summaries();
  const std::string summaries = testing::internal::GetCapturedStderr();
  const bool stopped = !tervalo::ge_worker_started();
  ge_test::reset_ge();  // joins the worker while the runtime lives
  hle_test::reset_process_state();
  return {printed, counters, summaries, stopped};
}

TEST(GeProgram, Transcript) {
  const ProgramRun run = run_program();
  EXPECT_EQ(kTranscript, run.printed);
  EXPECT_EQ(std::string::npos, run.exit_summaries.find("[ge-async-summary]"));
}

// The same lists on the asynchronous worker: the program prints only after
// its waits, so the transcript, callback order included, is the same.
TEST(GeProgram, TranscriptOnTheWorker) {
  ProgramRun run;
  {
    const test_support::ScopedEnv async("TERVALO_GE_ASYNC", "1");
    tervalo::reload_ge_switches();
    ASSERT_TRUE(tervalo::ge_async_enabled());
    run = run_program();
  }
  tervalo::reload_ge_switches();
  EXPECT_EQ(kTranscript, run.printed);
  // Six enqueues and the stall update that frees list B, each run once.
  EXPECT_EQ(7u, run.counters.submitted);
  EXPECT_EQ(7u, run.counters.completed);
  // The exit summary joins the worker and adds its line.
  EXPECT_TRUE(run.worker_stopped);
  EXPECT_NE(std::string::npos,
            run.exit_summaries.find("\n[ge-async-summary] submitted=7 completed=7 wait_calls="))
      << run.exit_summaries;
}

}  // namespace
