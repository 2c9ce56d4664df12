/*
 * Checks how translated code enters another unit: the direct call, the fallbacks through the
 * runtime, and the accounting after the callee returns. A fake callee records what it was given
 * and, through flags in a shared global, raises an unwind, a stop or an error from inside the
 * call. The fixture runs the same expectations for enter_unit and enter_copy, resetting the global
 * state around each test. Separate tests cover the resume-point table lookup and word loads
 * through a memory view.
 */
#include "translated/unit_support.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/hook_slots.h"
#include "runtime/thread_identity.h"

namespace tervalo::unit {
namespace {

constexpr uint32_t kRam = 0x2000000;
constexpr uint32_t kUnit = 1;
constexpr uint32_t kTarget = 0x08806010;   // a resume point of unit 1
constexpr uint32_t kReturn = 0x08804010;   // the caller's return address
constexpr uint16_t kCase = 5;

// What the fake callee body saw and does.
struct Callee {
  int calls = 0;
  uint16_t entry_case = 0;
  uint32_t depth_inside = 0;
  MemoryContext* view = nullptr;
  bool request_unwind = false;
  bool stop = false;
  bool switch_thread = false;
  bool throw_error = false;
};
// The body is passed as a template argument and has no parameter for test data, so its orders and
// records go through this global.
Callee callee;

// Records its arguments first, then carries out the requested events. Setting pc to the return
// address comes last, so a callee that throws never reaches it.
uint64_t callee_body(Runtime* runtime, AllegrexContext* ctx, uint16_t entry_case, MemoryContext* view) {
  ++callee.calls;
  callee.entry_case = entry_case;
  callee.depth_inside = runtime->chain_depth;
  callee.view = view;
  if (callee.request_unwind) runtime->unwind_requested = true;
  if (callee.stop) runtime->stop("stopped inside the callee");
  if (callee.switch_thread) set_current_thread(9, "other");
  if (callee.throw_error) throw Error("guest fault");
  ctx->pc = kReturn;
  return 0;
}

// The entry without a case number, used when the runtime makes the call. It builds its own view
// and enters at case 0, which is how the tests tell this route from the direct one with case 5.
uint64_t callee_entry(Runtime* runtime, AllegrexContext* ctx) {
  MemoryContext view = runtime->memory_view();
  return callee_body(runtime, ctx, 0, &view);
}

int ticks = 0;
uint32_t depth_at_tick = 0;
// Notes the chain depth at the poll, so that tests can tell whether the callee's level was still
// counted.
int tick(Runtime& runtime, AllegrexContext&) {
  ++ticks;
  depth_at_tick = runtime.chain_depth;
  return 0;
}

// Every test runs for enter_unit and for enter_copy (the parameter), which
// must be the same to everything but the callee's own code.
class EnterUnitTest : public ::testing::TestWithParam<bool> {
 protected:
  // The view comes from runtime_, so runtime_ must be declared, and thus constructed, before
  // view_. The global slots and records are cleared before the unit is registered, so nothing
  // carries over from an earlier test.
  EnterUnitTest() : runtime_(kRam), view_(runtime_.memory_view()) {
    callee = {};
    ticks = 0;
    hook_slots() = {};
    thread_identity() = {};
    set_current_thread(0, "main");
    runtime_.chain_limit = 48;
    runtime_.register_unit_range(kUnit, 0x08806000, 0x2000, callee_entry, callee_body);
  }
  // Clears the global state again for tests outside this fixture.
  ~EnterUnitTest() override {
    hook_slots() = {};
    thread_identity() = {};
  }

  bool copy() const { return GetParam(); }
  bool enter() {
    if (copy()) return enter_copy<callee_body, callee_body>(runtime_, runtime_.cpu(), &view_, kUnit, kCase, kTarget);
    return enter_unit<callee_body>(runtime_, runtime_.cpu(), &view_, kUnit, kCase, kTarget);
  }

  Runtime runtime_;
  MemoryContext view_;
};

// (A copy takes the level itself where it can be seen: see enter_copy.)
TEST_P(EnterUnitTest, DirectPathCallsTheBodyAtItsCaseUnderOneMoreLevel) {
  EXPECT_TRUE(enter());
  EXPECT_EQ(1, callee.calls);
  EXPECT_EQ(kCase, callee.entry_case);
  // A copied body sees the caller's depth, 0, because the level is not raised around it here; the
  // ordinary body sees 1. Both must be back at 0 afterwards.
  EXPECT_EQ(copy() ? 0u : 1u, callee.depth_inside);
  // The direct path hands over the caller's own view, not a new one, so the addresses are equal.
  EXPECT_EQ(&view_, callee.view);
  EXPECT_EQ(0u, runtime_.chain_depth);
  EXPECT_EQ(kReturn, runtime_.cpu().pc);
}

TEST_P(EnterUnitTest, ChainLimitHandsTheTargetBackWithoutACall) {
  // With a limit of 0 even the first call is too deep. The caller gets false and pc at the target,
  // and no counter moves, although counting is enabled.
  runtime_.chain_limit = 0;
  runtime_.counting_enabled = true;
  EXPECT_FALSE(enter());
  EXPECT_EQ(0, callee.calls);
  EXPECT_EQ(kTarget, runtime_.cpu().pc);
  EXPECT_EQ(0u, runtime_.chained_calls);
  EXPECT_EQ(0u, runtime_.calls_since_tick);
}

TEST_P(EnterUnitTest, RuntimePathsWhenForcedDisabledOrOverridden) {
  // Forced: Runtime::call_unit, which enters the body at case 0 (by pc).
  hook_slots().force_runtime_calls = true;
  // The direct path is governed by state that must be refreshed after each change to the switches;
  // the test does so every time before entering again.
  runtime_.refresh_unit_direct();
  EXPECT_TRUE(enter());
  EXPECT_EQ(0u, callee.entry_case);
  hook_slots().force_runtime_calls = false;
  runtime_.refresh_unit_direct();
  // Overridden: Runtime::call_by_pc, which finds only translated code.
  runtime_.unit_overridden[kUnit] = true;
  runtime_.unit_entries[kUnit] = nullptr;
  runtime_.refresh_unit_direct();
  // Resets the call count left by the forced call, so that the next check counts from zero.
  callee = {};
  EXPECT_FALSE(enter());
  EXPECT_EQ(0, callee.calls);
  EXPECT_EQ(kTarget, runtime_.cpu().pc);
  runtime_.register_function(kTarget, callee_entry, "recomp_unit_0001");
  EXPECT_TRUE(enter());
  EXPECT_EQ(1, callee.calls);
  // Disabled unit dispatch: Runtime::call_unit refuses; the pc is the target.
  runtime_.unit_dispatch_enabled = false;
  runtime_.refresh_unit_direct();
  callee = {};
  EXPECT_FALSE(enter());
  EXPECT_EQ(0, callee.calls);
  EXPECT_EQ(kTarget, runtime_.cpu().pc);
}

TEST_P(EnterUnitTest, CountsAndTicks) {
  struct Case {
    const char* what;
    uint64_t interval;
    uint64_t before;
    bool unwind;
    bool result;
    uint64_t after;
    int ticks;
  };
  // The poll comes when the incremented count reaches the interval: 255 + 1 = 256 runs the tick
  // and resets the count to 0. With an unwind pending the count stays at 256 and no tick runs. An
  // interval of 0 leaves the count at 5.
  const Case cases[] = {
      {"tick off: nothing counted", 0, 5, false, true, 5, 0},
      {"below the interval", 256, 100, false, true, 101, 0},
      {"reaching the interval polls", 256, 255, false, true, 0, 1},
      {"unwind requested: counted, no poll", 256, 255, true, false, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_tick_hook(c.interval != 0 ? tick : nullptr, c.interval);
    ticks = 0;
    depth_at_tick = 0;
    runtime_.calls_since_tick = c.before;
    runtime_.unwind_requested = false;
    callee.request_unwind = c.unwind;
    runtime_.counting_enabled = true;
    runtime_.chained_calls = 0;
    runtime_.work = 0;
    EXPECT_EQ(c.result, enter());
    EXPECT_EQ(c.after, runtime_.calls_since_tick);
    EXPECT_EQ(c.ticks, ticks);
    if (c.ticks != 0) {
      EXPECT_EQ(1u, depth_at_tick);  // still the callee's level
    }
    // Chained calls and work are counted in each row, independently of the tick and of an unwind.
    EXPECT_EQ(1u, runtime_.chained_calls);
    EXPECT_EQ(1u, runtime_.work);
  }
}

// With counting off and the flags clear the accounting takes its short
// path (the tick still at the callee's level); a stop or an unwind raised
// inside the callee is seen at once.
TEST_P(EnterUnitTest, StopOrUnwindInsideTheCalleeWithoutCounting) {
  struct Case {
    const char* what;
    bool unwind;
    bool stop;
    bool result;
  };
  const Case cases[] = {
      {"nothing pending", false, false, true},
      {"unwind", true, false, false},
      {"stop", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_tick_hook(tick, 256);
    ticks = 0;
    depth_at_tick = 0;
    // One call short of the interval, so this call would poll if nothing were pending.
    runtime_.calls_since_tick = 255;
    runtime_.unwind_requested = false;
    runtime_.stop_flag = false;
    runtime_.counting_enabled = false;
    callee.request_unwind = c.unwind;
    callee.stop = c.stop;
    EXPECT_EQ(c.result, enter());
    // A poll resets the count to 0; a stop or unwind skips the poll but still leaves the call
    // counted, 255 + 1 = 256.
    EXPECT_EQ(c.result ? 0u : 256u, runtime_.calls_since_tick);
    EXPECT_EQ(c.result ? 1 : 0, ticks);
    if (c.result) {
      EXPECT_EQ(1u, depth_at_tick);
    }
    EXPECT_EQ(0u, runtime_.chained_calls + runtime_.work);
    EXPECT_EQ(0u, runtime_.chain_depth);
  }
}

TEST_P(EnterUnitTest, TickThatSwitchesThreadsUnwinds) {
  // An interval of 1 makes the first call poll. Since the tick changes the current thread, the
  // caller must not run on: enter returns false and an unwind is requested.
  set_tick_hook([](Runtime&, AllegrexContext&) -> int {
    set_current_thread(3, "woken");
    return 0;
  }, 1);
  EXPECT_FALSE(enter());
  EXPECT_TRUE(runtime_.unwind_requested);
}

TEST_P(EnterUnitTest, AnErrorLeavesTheDepthAsItWas) {
  callee.throw_error = true;
  // Starting at 3 instead of 0 shows that the old depth is restored after the exception, not
  // merely cleared.
  runtime_.chain_depth = 3;
  EXPECT_THROW(enter(), Error);
  EXPECT_EQ(3u, runtime_.chain_depth);
}

INSTANTIATE_TEST_SUITE_P(UnitBodyAndCopy, EnterUnitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The parameter is turned into a readable suffix for the test names.
                           return info.param ? std::string("Copy") : std::string("UnitBody");
                         });

TEST(CaseLookup, OnlyWordsOfTheTableThatAreResumePoints) {
  const uint16_t table[] = {1, 0, 0, 2, 3};  // 0x08804000 .. 0x08804010
  struct Case {
    uint32_t target;
    uint16_t expected;
  };
  // The index is the distance from the base in words: 0x0880400C is word 3 and gives case 2. Zero
  // covers every refusal: a word that is no resume point, an address past the fifth word, one
  // below the base, and the unaligned 0x08804002.
  const Case cases[] = {{0x08804000, 1}, {0x08804004, 0}, {0x0880400C, 2}, {0x08804010, 3},
                        {0x08804014, 0}, {0x08804002, 0}, {0x08803FFC, 0}, {0x00000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, lookup_case(table, 5, 0x08804000, c.target)) << c.target;
}

// Turns a load into text, either the value or the error message, so that one table can hold both
// outcomes.
std::string load_outcome(const MemoryContext& view, uint32_t address) {
  try {
    return format_hex32(load32(view, address));
  } catch (const Error& error) {
    return error.what();
  }
}

// The RAM view's fast path and the accessors behind it give the same bytes.
TEST(ViewMemory, WordLoadsInsideAndOutsideRam) {
  Runtime runtime(kRam);
  runtime.memory.write32(0x09FFFFFC, 0x11223344);
  runtime.memory.write32(0x00010000, 0x55667788);  // scratchpad
  runtime.memory.write32(0x04000000, 0x99AABBCC);  // EDRAM
  const MemoryContext view = runtime.memory_view();
  struct Case {
    uint32_t address;
    const char* outcome;
  };
  // RAM is 0x2000000 bytes and ends at 0x0A000000, so 0x09FFFFFC is its last word, and 0x49FFFFFC
  // reads the same word through another address. A load at 0x09FFFFFD crosses the end, and the
  // error names the first byte outside, not the address of the load.
  const Case cases[] = {
      {0x09FFFFFC, "0x11223344"},
      {0x49FFFFFC, "0x11223344"},
      {0x00010000, "0x55667788"},
      {0x04000000, "0x99AABBCC"},
      {0x09FFFFFD, "Guest memory access outside PSP RAM/EDRAM at 0x0A000000"},
      {0x00000000, "Guest memory access outside PSP RAM/EDRAM at 0x00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, load_outcome(view, c.address));
}

}  // namespace
}  // namespace tervalo::unit
