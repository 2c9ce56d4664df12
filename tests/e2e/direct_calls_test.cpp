// Calls from one unit into a small function of another (which has a host
// function of its own, its function body, besides its case in the unit
// body, and when it is a short leaf is inlined into its callers):
// overrides, disabled units, chaining limits, registers the callee changes,
// returns elsewhere than to the caller, errors inside the callee, the write
// watch, thread switches and the bound on indirect jumps must all behave as
// through the unit body.

#include <gtest/gtest.h>

#include <exception>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_direct_calls/program.h"
#include "e2e_direct_calls_threads/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "runtime/hook_slots.h"
#include "runtime/psp_executable.h"
#include "runtime/thread_identity.h"
#include "tests/e2e/guest_run.h"
#include "tests/hle/kernel_fixture.h"

namespace {

const e2e::GuestProgram kProgram{"direct_calls", E2E_GUEST_BUILD_DIR "/direct_calls/direct_calls.prx",
                                 e2e_direct_calls::register_program, e2e_direct_calls::kEntryPoint};

// direct_calls.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;
constexpr uint32_t kLeafDouble = kCode + 0x2200;
constexpr uint32_t kCountDown = kCode + 0x700;
constexpr uint32_t kLongjmpMain = kCode + 0x780;
constexpr uint32_t kSpreadMain = kCode + 0x800;
constexpr uint32_t kLandingCallMain = kCode + 0x880;
constexpr uint32_t kEarlyMain = kCode + 0xA00;
constexpr uint32_t kEarlyLandingMain = kCode + 0xB80;
constexpr uint32_t kInpageSpreadMain = kCode + 0xC00;
const std::vector<uint32_t> kExpected = {42, 43, 10, 42, 0x5A5A, 10, 12, 10, 71};

// What a run shows of how its calls chained, with counting on.
struct ChainTrace {
  std::string stop;
  uint32_t v0 = 0;
  uint64_t dispatches = 0;
  uint64_t chained_calls = 0;
  uint64_t work = 0;
  bool operator==(const ChainTrace&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChainTrace& t) {
  return out << t.stop << ", v0 " << t.v0 << ", dispatches " << t.dispatches << ", chained calls "
             << t.chained_calls << ", work " << t.work;
}

// Runs `entry` with a0 = `a0` under `chain_limit`, every call going through
// the runtime's paths when `forced` (the reference for the direct ones).
ChainTrace trace_run(uint32_t entry, uint32_t a0, uint32_t chain_limit, bool forced) {
  tervalo::hook_slots() = {};
  tervalo::hook_slots().force_runtime_calls = forced;
  ChainTrace trace;
  {
    e2e::GuestRun run(kProgram);
    run.runtime().chain_limit = chain_limit;
    run.runtime().counting_enabled = true;
    trace.stop = run.run(entry, a0);
    trace.v0 = run.cpu().gpr[tervalo::kV0];
    trace.dispatches = run.dispatches();
    trace.chained_calls = run.runtime().chained_calls;
    trace.work = run.runtime().work;
  }
  tervalo::hook_slots() = {};
  return trace;
}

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
// from the other page (of leaf_double, inlined there) reaches it, the call from the leaf's own page stays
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

// Function bodies that call each other across the pages, 20 calls deep:
// at every chain limit the calls chain, unwind and count exactly as through
// the runtime's paths. Without chaining each call and each return is a
// dispatch of its own; at the default limit the whole run is one.
TEST(DirectCalls, RecursionThroughFunctionBodiesAtTheChainLimit) {
  for (uint32_t limit : {0u, 1u, 2u, 3u, 19u, 20u, 48u}) {
    SCOPED_TRACE(limit);
    const ChainTrace direct = trace_run(kCountDown, 20, limit, false);
    EXPECT_EQ(trace_run(kCountDown, 20, limit, true), direct);
    EXPECT_EQ(e2e::kGuestReturned, direct.stop);
    EXPECT_EQ(20u, direct.v0);
  }
  // The entry, 20 calls, 20 returns and the host function at address 0.
  EXPECT_EQ(42u, trace_run(kCountDown, 20, 0, false).dispatches);
  const ChainTrace chained = trace_run(kCountDown, 20, 48, false);
  EXPECT_EQ(2u, chained.dispatches);
  EXPECT_EQ(20u, chained.chained_calls);
}

// A leaf that returns elsewhere in its caller's page than to the call's
// return address: the caller returns and the run goes on from there.
TEST(DirectCalls, ALeafReturningToAnotherAddressThanTheCalls) {
  for (uint32_t limit : {0u, 1u, 48u}) {
    SCOPED_TRACE(limit);
    const ChainTrace direct = trace_run(kLongjmpMain, 0, limit, false);
    EXPECT_EQ(trace_run(kLongjmpMain, 0, limit, true), direct);
    EXPECT_EQ(e2e::kGuestReturned, direct.stop);
    EXPECT_EQ(99u, direct.v0);
    // The entry, the landing, address 0; without chaining the leaf too.
    EXPECT_EQ(limit == 0 ? 4u : 3u, direct.dispatches);
  }
}

// A leaf (inlined into its caller as a copy) that returns into its own
// page goes on there one chain level below its caller, as through the unit
// body: the call the landing makes chains, unwinds and counts the same at
// every limit.
// The same through the way to its return that a function that calls has
// (early_home).
TEST(DirectCalls, ALeafsLandingInItsOwnPageCallsOneLevelDown) {
  for (uint32_t entry : {kLandingCallMain, kEarlyLandingMain}) {
    for (uint32_t limit : {0u, 1u, 2u, 3u, 48u}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " at " << std::dec << limit);
      const ChainTrace direct = trace_run(entry, 0, limit, false);
      EXPECT_EQ(trace_run(entry, 0, limit, true), direct);
      EXPECT_EQ(e2e::kGuestReturned, direct.stop);
      EXPECT_EQ(14u, direct.v0);
    }
  }
}

// Functions that call, entered where they return without calling (their
// frame stored and read back, a store and a load of the next word) or not
// (a load that may read the store just made, which has no such way), keep
// s0 and return as through the runtime's paths at every limit.
TEST(DirectCalls, EarlyWaysOutOfFunctionsThatCall) {
  for (uint32_t limit : {0u, 1u, 2u, 48u}) {
    SCOPED_TRACE(limit);
    const ChainTrace direct = trace_run(kEarlyMain, 0, limit, false);
    EXPECT_EQ(trace_run(kEarlyMain, 0, limit, true), direct);
    EXPECT_EQ(e2e::kGuestReturned, direct.stop);
    EXPECT_EQ(0x1256u, direct.v0);
  }
}

// Calls into the other page between the indirect jumps of one body call
// neither count toward its bound nor reset it: the 2048th jump of the
// loop's own hands back, every 2048 of them. Calls of a leaf in the same
// page (inlined there) count their returns, one jump each, as the unit
// body would. (The last jump is the return to address 0, which leaves
// anyway.)
TEST(DirectCalls, JumpBoundCountsTheCallersJumpsAcrossItsCalls) {
  struct Case {
    uint32_t rounds;
    uint64_t extra_dispatches;
  };
  const Case cases[] = {{0, 0}, {2047, 0}, {2048, 1}, {4095, 1}, {4096, 2}};
  for (uint32_t entry : {kSpreadMain, kInpageSpreadMain}) {
    uint64_t base = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << std::dec << ", " << c.rounds << " rounds");
      const ChainTrace direct = trace_run(entry, c.rounds, 48, false);
      EXPECT_EQ(e2e::kGuestReturned, direct.stop);
      EXPECT_EQ(entry == kSpreadMain ? c.rounds : 0u, direct.chained_calls);
      if (entry == kInpageSpreadMain) {
        EXPECT_EQ(c.rounds + 1, direct.v0);
      }
      if (c.rounds == 0) base = direct.dispatches;
      EXPECT_EQ(base + c.extra_dispatches, direct.dispatches);
      if (c.rounds == 2048) {
        EXPECT_EQ(trace_run(entry, c.rounds, 48, true), direct);
      }
    }
  }
}

// A memory error inside a leaf (inlined into its caller; also after a
// branch, across which the leaf keeps registers it changed in host
// registers), and a trap in a function
// called from a function body, end the run as through the unit bodies (each call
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
      {"memory error after a branch in a leaf", kCode + 0x900,
       "Guest memory access outside PSP RAM/EDRAM at 0x01000000", " t6=0x01000003 ", 3, 0x02000008},
      {"memory error in a callee on the address its caller passed", kCode + 0x980,
       "Guest memory access outside PSP RAM/EDRAM at 0x01000008", " a0=0x01000008 ", 4, 0x01000008},
      {"memory error on a callee's way to its return that calls nothing", kCode + 0xA80,
       "Guest memory access outside PSP RAM/EDRAM at 0x01000008", " sp=0x01000008 ", 16, 0x55},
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

// Every tick's context (the general registers, then pc), with a tick
// after every call.
std::vector<std::vector<uint32_t>> g_ticks;

int record_tick(tervalo::Runtime&, tervalo::AllegrexContext& ctx) {
  std::vector<uint32_t> seen(std::begin(ctx.gpr), std::end(ctx.gpr));
  seen.push_back(ctx.pc);
  g_ticks.push_back(seen);
  return 0;
}

// The same, and then a switch of guest threads as the scheduler's would
// show it (the live context is left as it is, so the run goes on where the
// switched-to thread's pc points: the same place).
int record_tick_and_switch(tervalo::Runtime& runtime, tervalo::AllegrexContext& ctx) {
  record_tick(runtime, ctx);
  ++tervalo::thread_identity().switch_count;
  return 0;
}

// The ticks' contexts of a run from `entry` and its result block.
std::vector<std::vector<uint32_t>> tick_contexts(uint32_t entry, uint32_t a0, bool forced, bool switching = false) {
  tervalo::hook_slots() = {};
  tervalo::hook_slots().force_runtime_calls = forced;
  tervalo::set_tick_hook(switching ? record_tick_and_switch : record_tick, 1);
  g_ticks.clear();
  {
    e2e::GuestRun run(kProgram);
    EXPECT_EQ(e2e::kGuestReturned, run.run(entry, a0));
    if (entry == kCode) {
      EXPECT_EQ(kExpected, run.words(e2e::kResultBlock, kExpected.size()));
    }
  }
  tervalo::hook_slots() = {};
  return std::move(g_ticks);
}

// A tick after every call, deep inside callees that got registers from
// their callers in host registers (the calls between the pages, those of
// count_down among them), sees the context as through the runtime's paths.
TEST(DirectCalls, TicksInsideCalleesSeeTheExactContext) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint32_t a0;
    size_t least_ticks;
  };
  const Case cases[] = {{"main", kCode, e2e::kResultBlock, 10},
                        {"count_down", kCountDown, 20, 10},
                        {"early ways", kEarlyMain, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<uint32_t>> direct = tick_contexts(c.entry, c.a0, false);
    EXPECT_LE(c.least_ticks, direct.size());
    EXPECT_EQ(tick_contexts(c.entry, c.a0, true), direct);
  }
}

// A thread switch at the tick right after each call (leaves inlined into
// their callers among them: leaf_clobber, leaf_double, leaf_store,
// at_least_10): the caller hands back to the dispatcher with the context
// as through the runtime's paths, and the run goes on from there.
TEST(DirectCalls, ThreadSwitchRightAfterACall) {
  const std::vector<std::vector<uint32_t>> direct = tick_contexts(kCode, e2e::kResultBlock, false, true);
  EXPECT_LE(10u, direct.size());
  EXPECT_EQ(tick_contexts(kCode, e2e::kResultBlock, true, true), direct);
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
