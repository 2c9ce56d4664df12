// Calls from one unit into a small function of another (which has a host
// function of its own, its function body, besides its case in the unit
// body): overrides, disabled units, chaining limits, registers the callee
// changes, returns elsewhere than to the caller, errors inside the callee,
// the write watch and the bound on indirect jumps must all behave as through
// the unit body.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "e2e_direct_calls/program.h"
#include "e2e_direct_calls_threads/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "runtime/hook_slots.h"
#include "runtime/psp_executable.h"
#include "tests/e2e/guest_run.h"
#include "tests/hle/kernel_fixture.h"

namespace {

const e2e::GuestProgram kProgram{"direct_calls", E2E_GUEST_BUILD_DIR "/direct_calls/direct_calls.prx",
                                 e2e_direct_calls::register_program, e2e_direct_calls::kEntryPoint};

// direct_calls.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;
constexpr uint32_t kLeafDouble = kCode + 0x2200;
const std::vector<uint32_t> kExpected = {42, 43, 10, 42, 0x5A5A, 10, 12, 10};

TEST(DirectCalls, ResultsDoNotDependOnHowCallsChain) {
  e2e::for_each_chaining_mode([] {
    e2e::GuestRun run(kProgram);
    EXPECT_EQ(e2e::kGuestReturned, run.run());
    EXPECT_EQ(kExpected, run.words(e2e::kResultBlock, kExpected.size()));
  });
}

uint64_t double_plus_1000(tervalo::Runtime*, tervalo::AllegrexContext* ctx) {
  ctx->gpr[tervalo::kV0] = 2 * ctx->gpr[tervalo::kA0] + 1000;
  ctx->pc = ctx->gpr[tervalo::kRa];
  return 0;
}

// Bound after registration, a host function overrides its unit: the call
// from the other page reaches it, the call from the leaf's own page stays
// translated code. With unit dispatch disabled everything goes by address.
TEST(DirectCalls, OverriddenAndDisabledUnitsAreStillSeen) {
  {
    e2e::GuestRun run(kProgram);
    run.runtime().register_function(kLeafDouble, double_plus_1000, "double_plus_1000");
    ASSERT_TRUE(run.runtime().unit_overridden[2]);
    ASSERT_EQ(e2e::kGuestReturned, run.run());
    EXPECT_EQ(std::vector<uint32_t>({42, 43, 1010, 42, 0x5A5A, 10, 12, 10}), run.words(e2e::kResultBlock, 8));
  }
  {
    e2e::GuestRun run(kProgram);
    run.runtime().register_unit_range(7, 0x08900000, 0x2000, e2e_direct_calls::unit_entry_for_page(kCode),
                                      nullptr);  // disagrees with the others
    ASSERT_FALSE(run.runtime().unit_dispatch_enabled);
    ASSERT_EQ(e2e::kGuestReturned, run.run());
    EXPECT_EQ(kExpected, run.words(e2e::kResultBlock, kExpected.size()));
  }
}

// A leaf that returns into its own page (ra pointed there, as a longjmp
// would) goes on in its unit body, its jump counted as the body call's
// first: with 2046 more jumps the call stays whole, with 2047 the 2048th
// hands back to the dispatcher once.
TEST(DirectCalls, ReturnIntoTheLeafsPageCountsTowardTheJumpBound) {
  struct Case {
    uint32_t jumps;
    uint64_t extra_dispatches;
  };
  const Case cases[] = {{0, 0}, {2046, 0}, {2047, 1}, {4094, 1}, {4095, 2}};
  uint64_t base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jumps);
    e2e::GuestRun run(kProgram);
    EXPECT_EQ(e2e::kGuestReturned, run.run(kCode + 0x600, c.jumps));
    EXPECT_EQ(0u, run.cpu().gpr[tervalo::kV0]);
    if (c.jumps == 0) base = run.dispatches();
    EXPECT_EQ(base + c.extra_dispatches, run.dispatches());
  }
}

// A memory error inside a leaf, and a trap in a function called from a
// function body, end the run as through the unit bodies (each call
// dispatched on its own without chaining): the same text and the same
// registers, those the callees set written back. (A memory error's text
// names the dispatched unit, which differs without chaining; the register
// dump after it must not.)
TEST(DirectCalls, ErrorsInsideCalleesLeaveTheUnitBodysContext) {
  struct Case {
    const char* name;
    uint32_t entry;
    const char* text;   // how the stop or error begins
    const char* part;   // and a part of it
    uint32_t reg;       // a register the callee set, and its value
    uint32_t value;
  };
  const Case cases[] = {
      {"memory error in a leaf", kCode + 0x400, "Guest memory access outside PSP RAM/EDRAM at 0x01000000",
       " t1=0x01000001 ", 9, 0x01000001},
      {"trap below a function body", kCode + 0x500, "Unsupported Allegrex instruction 0x",
       ": special? not lowered yet", 11, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string texts[2];
    tervalo::AllegrexContext contexts[2];
    for (int k = 0; k < 2; ++k) {
      std::unique_ptr<e2e::ScopedEnvironment> no_chain;
      if (k == 1) no_chain = std::make_unique<e2e::ScopedEnvironment>("TERVALO_NO_CHAIN", "");
      e2e::GuestRun run(kProgram);
      try {
        texts[k] = run.run(c.entry);
      } catch (const std::exception& error) {
        texts[k] = error.what();
        const size_t unit = texts[k].find(" while executing");
        const size_t dump = texts[k].find("  gpr:");
        EXPECT_NE(std::string::npos, dump) << texts[k];
        texts[k] = texts[k].substr(0, unit) + texts[k].substr(dump);
      }
      contexts[k] = run.cpu();
    }
    EXPECT_EQ(0u, texts[0].find(c.text)) << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find(c.part)) << texts[0];
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(c.value, contexts[0].gpr[c.reg]);
    for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(contexts[1].gpr[n], contexts[0].gpr[n]) << "gpr " << n;
    // Chained calls leave pc at the dispatched entry, as unit bodies do.
    EXPECT_EQ(c.entry, contexts[0].pc);
  }
}

// The threaded program's transcript (see direct_calls_threads.c).
std::string threads_transcript(std::string* stop) {
  hle_test::reset_process_state();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(DIRECT_CALLS_THREADS_MODULE);
  executable.load(runtime, e2e_direct_calls_threads::kLoadBase);
  e2e_direct_calls_threads::register_program(runtime);
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);  // sceKernelPrintf
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_direct_calls_threads::kLoadBase), 2000000);
  *stop = runtime.stop_reason();
  hle_test::reset_process_state();
  return testing::internal::GetCapturedStderr();
}

// The ready queue rotates inside the callee: the other thread runs before
// it returns, and each thread's sum, kept across the calls, stays its own.
TEST(DirectCalls, ThreadSwitchInsideACallee) {
  constexpr char kTranscript[] =
      "[psp] a step 0\n"
      "[psp] b step 0\n"
      "[psp] a step 1\n"
      "[psp] b step 1\n"
      "[psp] a step 2\n"
      "[psp] b step 2\n"
      "[psp] a sum 33\n"
      "[psp] b sum 33\n"
      "[psp] exit statuses 33 33\n";
  const char* const variables[] = {nullptr, "TERVALO_NO_CHAIN", "TERVALO_CHAIN_DEPTH"};
  for (const char* variable : variables) {
    SCOPED_TRACE(variable == nullptr ? "chained" : variable);
    std::unique_ptr<e2e::ScopedEnvironment> environment;
    if (variable != nullptr) environment = std::make_unique<e2e::ScopedEnvironment>(variable, "1");
    std::string stop;
    EXPECT_EQ(kTranscript, threads_transcript(&stop));
    EXPECT_EQ("All PSP threads completed", stop);
  }
}

}  // namespace
