#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

int g_calls = 0;
int g_body_calls = 0;
int g_ticks = 0;

uint64_t callee(Runtime*, AllegrexContext* c) {
  ++g_calls;
  // Jumping to the address in kRa is how a guest function returns; the fixture sets it to
  // 0x08804100.
  c->pc = c->gpr[kRa];
  return 0;
}
uint64_t callee_body(Runtime*, AllegrexContext* c, uint16_t entry_case, MemoryContext*) {
  EXPECT_EQ(0, entry_case);
  ++g_body_calls;
  c->pc = c->gpr[kRa];
  return 0;
}
// Blocks in an HLE call: another guest thread becomes current.
uint64_t blocking_callee(Runtime*, AllegrexContext* c) {
  set_current_thread(current_thread_uid() + 1, "other");
  c->pc = 0x08900000;
  return 0;
}
uint64_t thunk(Runtime*, AllegrexContext*) { return 0; }
int counting_tick(Runtime&, AllegrexContext&) {
  ++g_ticks;
  return 0;
}
// Makes the same switch as blocking_callee, but from the tick hook, after the callee has already
// returned.
int preempting_tick(Runtime&, AllegrexContext& c) {
  ++g_ticks;
  set_current_thread(current_thread_uid() + 1, "preemptor");
  c.pc = 0x08900000;
  return 0;
}
int g_pre_depth = -1;
void pre_chain(Runtime&, AllegrexContext&, uint32_t, uint32_t depth) { g_pre_depth = static_cast<int>(depth); }

class ChainedCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_slots() = {};
    thread_identity() = {};
    set_current_thread(0, "main");
    g_calls = g_body_calls = g_ticks = 0;
    runtime.register_function(0x08804000, callee, "recomp_unit_0000_08804000");
    // Gives unit 0 a second way in: the body, which takes a memory view. The range ends at
    // 0x08806000, where the next function starts.
    runtime.register_unit_range(0, 0x08804000, 0x2000, callee, callee_body);
    runtime.register_function(0x08806000, blocking_callee, "recomp_unit_0001_08806000");
    runtime.register_function(0x08808000, thunk, "IoFileMgrForUser::0x6A638D83");
    runtime.cpu().gpr[kRa] = 0x08804100;
  }
  void TearDown() override { hook_slots() = {}; }

  bool call_at(uint32_t pc, MemoryContext* view = nullptr) {
    // The target is read from pc, so it has to be set before each call.
    runtime.cpu().pc = pc;
    return runtime.call_by_pc(runtime.cpu(), view);
  }

  Runtime runtime{0x2000000};
};

// The first call passes a view and reaches callee_body; the second passes none and reaches callee.
// Each leaves the chain depth at 0.
TEST_F(ChainedCallsTest, UnitCalleeRunsItsBodyUnderAViewElseItsEntry) {
  MemoryContext view = runtime.memory_view();
  EXPECT_TRUE(call_at(0x08804000, &view));
  EXPECT_EQ(1, g_body_calls);
  EXPECT_TRUE(call_at(0x08804000));
  EXPECT_EQ(1, g_calls);
  EXPECT_EQ(0u, runtime.chain_depth);
}

TEST_F(ChainedCallsTest, ChainLimitZeroCallsNothingAndCountsNothing) {
  runtime.chain_limit = 0;
  runtime.counting_enabled = true;
  set_tick_hook(counting_tick, 256);
  EXPECT_FALSE(call_at(0x08804000));
  EXPECT_FALSE(runtime.call_unit(runtime.cpu(), 0, nullptr));
  EXPECT_EQ(0, g_calls);
  // The counters are unsigned, so one comparison of their sum covers all three.
  EXPECT_EQ(0u, runtime.work + runtime.chained_calls + runtime.calls_since_tick);
}

TEST_F(ChainedCallsTest, OnlyTranslatedCodeIsChained) {
  EXPECT_FALSE(call_at(0x08808000));  // an import thunk
  EXPECT_FALSE(call_at(0x0880A000));  // nothing
  runtime.unit_dispatch_enabled = false;
  // The address is inside unit 0's range, yet it is refused.
  EXPECT_FALSE(call_at(0x08804002));  // not word-aligned
}

TEST_F(ChainedCallsTest, ThreadSwitchInsideACallCountsButNeverTicks) {
  runtime.counting_enabled = true;
  set_tick_hook(counting_tick, 256);
  // The call brings this to 256, the full interval. The tick still waits, because the thread that
  // made the call is no longer current.
  runtime.calls_since_tick = 255;
  EXPECT_FALSE(call_at(0x08806000));
  EXPECT_EQ(1u, runtime.chained_calls);
  EXPECT_EQ(1u, runtime.work);
  EXPECT_EQ(256u, runtime.calls_since_tick);
  EXPECT_EQ(0, g_ticks);
  EXPECT_FALSE(runtime.unwind_requested);
  // From 256 the next counted event ticks and leaves 1.
  EXPECT_TRUE(call_at(0x08804000));
  EXPECT_EQ(1, g_ticks);
  EXPECT_EQ(1u, runtime.calls_since_tick);
}

TEST_F(ChainedCallsTest, TickAtTheIntervalRunsOnceAndCarriesTheSurplus) {
  set_tick_hook(counting_tick, 256);
  runtime.calls_since_tick = 255;
  EXPECT_TRUE(call_at(0x08804000));
  EXPECT_EQ(1, g_ticks);
  // 255 plus this call is 256; taking off the interval leaves 0.
  EXPECT_EQ(0u, runtime.calls_since_tick);
}

TEST_F(ChainedCallsTest, PreemptingTickAsksForAnUnwind) {
  // With an interval of 1 the first call already ticks. The callee has returned, but the hook
  // changes the thread, so the caller is asked to unwind and pc stays where the hook put it.
  set_tick_hook(preempting_tick, 1);
  EXPECT_FALSE(call_at(0x08804000));
  EXPECT_TRUE(runtime.unwind_requested);
  EXPECT_EQ(0x08900000u, runtime.cpu().pc);
  EXPECT_EQ(0u, runtime.chain_depth);
}

TEST_F(ChainedCallsTest, CallUnitUsesTheSlotsByIndex) {
  EXPECT_FALSE(runtime.call_unit(runtime.cpu(), 512, nullptr));
  // Unit 1 has a registered function but no unit range, so its slot cannot be called.
  EXPECT_FALSE(runtime.call_unit(runtime.cpu(), 1, nullptr));
  runtime.cpu().pc = 0x08804000;
  MemoryContext view = runtime.memory_view();
  EXPECT_TRUE(runtime.call_unit(runtime.cpu(), 0, &view));
  EXPECT_EQ(1, g_body_calls);
}

// The callee leaves by an exception, and the depth must still come back to 0.
TEST_F(ChainedCallsTest, ExceptionsRestoreTheDepth) {
  runtime.register_function(0x0880C000, [](Runtime*, AllegrexContext*) -> uint64_t {
    throw Error("boom");
  }, "recomp_unit_0004_0880C000");
  EXPECT_THROW(call_at(0x0880C000), Error);
  EXPECT_EQ(0u, runtime.chain_depth);
}

// Removing the hook does not lift the forced calls; only fresh slots do.
TEST(HookSlotsTest, ChainHooksForceRuntimeCallsForGood) {
  hook_slots() = {};
  set_pre_chain_hook(pre_chain);
  set_pre_chain_hook(nullptr);
  EXPECT_TRUE(force_runtime_calls());
  hook_slots() = {};
}

// Half a setting is stored as none: interval 0 drops the hook, and a null hook drops the interval.
TEST(HookSlotsTest, TickNeedsBothHookAndInterval) {
  hook_slots() = {};
  set_tick_hook(counting_tick, 0);
  EXPECT_EQ(nullptr, hook_slots().tick);
  EXPECT_EQ(0u, hook_slots().tick_interval);
  set_tick_hook(nullptr, 256);
  EXPECT_EQ(0u, hook_slots().tick_interval);
  set_tick_hook(counting_tick, 256);
  EXPECT_EQ(256u, hook_slots().tick_interval);
  hook_slots() = {};
}

TEST(HookSlotsTest, CountPcSetsForcedCallsOnlyForAValidPiece) {
  struct Case {
    const char* value;
    bool forced;
  };
  const Case cases[] = {{"0x08804000,zz", true}, {"zz", false}, {"0x10 ", false}, {"", false},
                        {"a,b,c,d,e,f,g,h,0x10", false}};  // only eight pieces are read
  for (const Case& c : cases) {
    // Forced calls stay on once set, so each case needs fresh slots.
    hook_slots() = {};
    ScopedEnv env("TERVALO_COUNT_PC", c.value);
    parse_count_pc();
    EXPECT_EQ(c.forced, force_runtime_calls()) << c.value;
  }
  hook_slots() = {};
}

}  // namespace
}  // namespace tervalo
