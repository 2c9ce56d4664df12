/*
 * Exercises the Runtime dispatch loop with small hand-written guest functions. A test registers
 * functions under guest addresses and calls run() with a start pc; each function does its work on
 * the context, leaves the next address in c->pc and returns, and the loop looks that address up in
 * turn until something stops it or the limit is reached. The outcome is read back from
 * stop_reason(), guest memory, counters or captured stderr. Hooks and thread identity live outside
 * the Runtime, so the fixture resets them around each test. Environment switches are set through
 * ScopedEnv before the run() they should influence.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

// ---- a hand-written translated program -------------------------------------
// Unit 0 (0x08804000): for i in 1..kIterations: sum += twice(i), where twice
// lives in unit 1 (0x08806000) and is reached as a chained call; then the
// result goes to 0x08900000 and the thread returns to address 0.
constexpr uint32_t kMain = 0x08804000;
// Address of the instruction after the call: main_body puts it in ra, and it is registered as an
// entry of its own so that the loop can resume there.
constexpr uint32_t kAfterCall = 0x08804010;
constexpr uint32_t kTwice = 0x08806000;
constexpr uint32_t kResult = 0x08900000;
constexpr uint32_t kIterations = 100;

// Can be entered at its start or just after the call. Entry case 0 picks the label from c->pc,
// while cases 1 and 2 name the label directly. The loop counter and the sum live in guest
// registers s0 and s1, not in C++ locals, so the body can return in the middle of the loop and
// continue later from kAfterCall without losing anything.
uint64_t main_body(Runtime* rt, AllegrexContext* c, uint16_t entry_case, MemoryContext* view) {
  switch (entry_case) {
    case 0:
      if (c->pc == kMain) goto L_main;
      if (c->pc == kAfterCall) goto L_after;
      rt->trap_unsupported_instruction(c->pc, 0, "invalid internal function entry");
      return 0;
    case 1:
    L_main:
      c->gpr[kS0] = 0;  // i
      c->gpr[kS1] = 0;  // sum
    L_loop:
      c->gpr[kS0] += 1;
      c->gpr[kA0] = c->gpr[kS0];
      c->gpr[kRa] = kAfterCall;
      c->pc = kTwice;
      // On false the body returns at once and leaves the context as it stands. The dispatch loop
      // then carries on from c->pc, and twice's jump to ra brings control back here through
      // main_entry and L_after.
      if (!rt->call_by_pc(*c, view)) return 0;
      // Even after a successful call the context may point elsewhere. Only when the pc is the
      // expected return address may the code below use v0 as the result.
      if (c->pc != kAfterCall) return 0;
      [[fallthrough]];
    case 2:
    L_after:
      c->gpr[kS1] += c->gpr[kV0];
      // Tested after the addition, so i = 100 is still included: 2 * (1 + ... + 100) = 10100.
      if (c->gpr[kS0] < kIterations) goto L_loop;
      rt->memory.write32(kResult, c->gpr[kS1]);
      c->pc = c->gpr[kSp];  // the thread's return address, kept in sp for this test
      return 0;
  }
  return 0;
}
uint64_t main_entry(Runtime* rt, AllegrexContext* c) {
  // The view is a local that lives as long as this entry call; the body only passes it on to
  // call_by_pc.
  MemoryContext view = rt->memory_view();
  return main_body(rt, c, 0, &view);
}
// Takes its argument in a0, returns the result in v0 and goes back through ra. It must leave s0
// and s1 alone, because main_body keeps its loop state there across the call.
uint64_t twice_body(Runtime*, AllegrexContext* c, uint16_t, MemoryContext*) {
  c->gpr[kV0] = c->gpr[kA0] * 2;
  c->pc = c->gpr[kRa];
  return 0;
}
uint64_t twice_entry(Runtime* rt, AllegrexContext* c) { return twice_body(rt, c, 0, nullptr); }
uint64_t thread_exit(Runtime* rt, AllegrexContext*) {
  rt->stop("All test threads completed");
  return 0;
}

// A second guest thread made current by a preempting tick; it hands the
// context straight back.
AllegrexContext g_saved;
// True while the main thread's context is parked in g_saved. The tick does nothing in that time,
// since a second save would overwrite the parked context with the other thread's.
bool g_in_other = false;
bool g_just_resumed = false;  // the main thread gets one dispatch before the next switch
int g_switches = 0;
// Simulates a thread switch by replacing the whole register context in place. The next lookup then
// finds other_thread, which puts the saved context back.
int preempting_tick(Runtime&, AllegrexContext& c) {
  if (g_in_other) return 0;
  // Without this pause a tick arriving between the restore and main's next dispatch would park
  // main again, and with a short interval the main thread might never advance.
  if (g_just_resumed) {
    g_just_resumed = false;
    return 0;
  }
  // The copy has to be taken before c is cleared below; it includes the pc at which main must
  // continue.
  g_saved = c;
  g_in_other = true;
  ++g_switches;
  set_current_thread(7, "other");
  c = AllegrexContext{};
  c.pc = 0x08808000;
  return 0;
}
uint64_t other_thread(Runtime*, AllegrexContext* c) {
  // Clearing this flag re-arms the tick, and the one below grants main its dispatch. Restoring the
  // context also restores the pc, so main goes on exactly where it was interrupted.
  g_in_other = false;
  g_just_resumed = true;
  *c = g_saved;
  set_current_thread(0, "main");
  return 0;
}

class DispatchLoopTest : public ::testing::Test {
 protected:
  // hook_slots() and thread_identity() are reached without a Runtime and so outlive the one in the
  // fixture; anything an earlier test left there would act on this one.
  void SetUp() override {
    hook_slots() = {};
    thread_identity() = {};
    set_current_thread(0, "main");
    g_switches = 0;
    g_in_other = false;
  }
  void TearDown() override { hook_slots() = {}; }

  // Unit 0 spans 0x08804000 to 0x08805FFF and unit 1 follows directly, up to 0x08807FFF;
  // other_thread sits at 0x08808000, just past both. kMain and kAfterCall share main_entry, which
  // always passes entry case 0, so main_body tells them apart by the pc.
  void load_program(Runtime& rt) {
    rt.register_unit_range(0, kMain, 0x2000, main_entry, main_body);
    rt.register_unit_range(1, kTwice, 0x2000, twice_entry, twice_body);
    rt.register_function(kMain, main_entry, "recomp_unit_0000_08804000");
    rt.register_function(kAfterCall, main_entry, "recomp_unit_0000_08804010");
    rt.register_function(kTwice, twice_entry, "recomp_unit_0001_08806000");
    rt.register_function(0, thread_exit, "psp_thread_return");
    rt.register_function(0x08808000, other_thread, "other_thread");
    // main_body jumps to the value in sp when it is done. Zero leads to thread_exit, registered at
    // address 0, which ends the run.
    rt.cpu().gpr[kSp] = 0;
  }

  Runtime runtime{0x2000000};
};

TEST_F(DispatchLoopTest, HandWrittenUnitsChainAndReturn) {
  load_program(runtime);
  runtime.run(kMain, 1000);
  EXPECT_EQ("All test threads completed", runtime.stop_reason());
  EXPECT_EQ(kIterations * (kIterations + 1), runtime.memory.read32(kResult));
}

// Neither the number of chained calls allowed nor a context switch between dispatches may change
// the computed sum. The cases cover chain limits 0, 1 and 48, ticks switched off, and ticks at
// intervals of 1, 2 and 3.
TEST_F(DispatchLoopTest, SameResultWithoutChainingOrWithAThreadSwitchingTick) {
  struct Case {
    uint32_t chain_limit;
    uint64_t tick_interval;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {48, 1}, {48, 3}, {0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chain_limit << "/" << c.tick_interval);
    // The tick hook of the previous case is still installed at this point, so it is removed before
    // the new Runtime is set up.
    hook_slots() = {};
    Runtime rt(0x2000000);
    load_program(rt);
    rt.chain_limit = c.chain_limit;
    g_switches = 0;
    g_in_other = g_just_resumed = false;
    set_tick_hook(preempting_tick, c.tick_interval);
    rt.run(kMain, 100000);
    EXPECT_EQ("All test threads completed", rt.stop_reason());
    EXPECT_EQ(kIterations * (kIterations + 1), rt.memory.read32(kResult));
    // Checks both directions: interval 0 must cause no switch at all, and any other interval at
    // least one. Otherwise a tick that never ran would pass unnoticed.
    EXPECT_EQ(c.tick_interval != 0, g_switches > 0);
  }
}

TEST_F(DispatchLoopTest, NothingRegisteredStopsAtOnce) {
  // The variable is set to an empty value, which is enough to turn the report on.
  ScopedEnv report("TERVALO_REPORT_DISPATCH_COUNT", "");
  testing::internal::CaptureStderr();
  runtime.run(0x08A00000, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("No recompiled function registered at 0x08A00000", runtime.stop_reason());
  EXPECT_EQ("[dispatch-count] executed=0 chained=0 total=0 pc=0x08A00000\n", err);
}

uint64_t spin(Runtime*, AllegrexContext* c) {
  c->pc += 0;  // leaves the pc where it was
  return 0;
}
// Flipping bit 2 takes 0x08804000 to 0x08804004 and back. After an even number of dispatches the
// pc is therefore at the start address again.
uint64_t step(Runtime*, AllegrexContext* c) {
  c->pc ^= 4;  // alternates between two addresses
  return 0;
}

// A limit of zero is not reported as a limit that was reached: the reason stays empty and the
// runtime does not count as stopped.
TEST_F(DispatchLoopTest, LimitZeroRunsNothingAndSetsNoReason) {
  runtime.register_function(0x08804000, step, "step");
  runtime.run(0x08804000, 0);
  EXPECT_EQ("", runtime.stop_reason());
  EXPECT_FALSE(runtime.stopped());
}

// 1000, 2000 and 2500 are all even, so the progress lines and the final reason all show 0x08804000
// although two addresses take turns.
TEST_F(DispatchLoopTest, ProgressLinesThenTheLimit) {
  runtime.register_function(0x08804000, step, "step");
  runtime.register_function(0x08804004, step, "step");
  ScopedEnv progress("TERVALO_PROGRESS_EVERY", "1000");
  testing::internal::CaptureStderr();
  runtime.run(0x08804000, 2500);
  EXPECT_EQ("[progress] dispatch=1000 pc=0x08804000\n[progress] dispatch=2000 pc=0x08804000\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ("Dispatch limit reached at 0x08804000", runtime.stop_reason());
}

// The same function is run twice on one Runtime. Without the switch it just uses up its five
// dispatches; with it the unchanged pc is itself the reason to stop, and that text replaces the
// one from the first run.
TEST_F(DispatchLoopTest, StrictProgressStopsAFunctionThatKeepsThePc) {
  runtime.register_function(0x08804000, spin, "spinner");
  runtime.run(0x08804000, 5);
  EXPECT_EQ("Dispatch limit reached at 0x08804000", runtime.stop_reason());
  ScopedEnv strict("TERVALO_STRICT_PC_PROGRESS", "");
  runtime.run(0x08804000, 5);
  EXPECT_EQ("Recompiled function returned without changing PC: spinner at 0x08804000",
            runtime.stop_reason());
}

int g_post_dispatch = 0;
void post_dispatch(Runtime&, AllegrexContext&, uint32_t, uint32_t) { ++g_post_dispatch; }
// Two stops in one dispatch show that the later reason replaces the earlier one.
uint64_t stops_twice(Runtime* rt, AllegrexContext*) {
  rt->stop("first");
  rt->stop("second");
  return 0;
}

TEST_F(DispatchLoopTest, AStopInsideADispatchSkipsOnlyThePostDispatchHook) {
  runtime.register_function(0x08804000, stops_twice, "stopper");
  g_post_dispatch = 0;
  set_post_dispatch_hook(post_dispatch);
  // The limit of 1 is used up by this very dispatch, yet the reason given by the function must win
  // over the limit text.
  runtime.run(0x08804000, 1);
  EXPECT_EQ("second", runtime.stop_reason());
  EXPECT_EQ(0, g_post_dispatch);
}

// The traps are called directly, without a run, and each replaces the reason before it. They take
// the address first and the instruction word second, while the message prints the word first.
TEST_F(DispatchLoopTest, TrapTexts) {
  runtime.trap_arithmetic_overflow(0x08AD3914, 0x00730020);
  EXPECT_EQ("Allegrex arithmetic overflow for 0x00730020 at 0x08AD3914", runtime.stop_reason());
  runtime.trap_unsupported_instruction(0x08804008, 0x0000000D, "BREAK");
  EXPECT_EQ("Unsupported Allegrex instruction 0x0000000D at 0x08804008: BREAK", runtime.stop_reason());
}

// Changes a0, ra and the pc before the failing read, so that the error text can be seen to use the
// values at the time of the throw. The pc 0x08804020 differs from the dispatch address 0x08804000,
// which keeps the two fields of the message apart.
uint64_t bad_access(Runtime* rt, AllegrexContext* c) {
  c->gpr[kA0] = 0x10;
  c->gpr[kRa] = 0x08804100;
  c->pc = 0x08804020;
  rt->memory.read32(0x00000010);
  return 0;
}

TEST_F(DispatchLoopTest, EscapingErrorsAreDecoratedWithNamePcAndRegisters) {
  runtime.register_function(0x08804000, bad_access, "recomp_unit_0000_08804000");
  runtime.cpu().gpr[kSp] = 0x09FFF000;
  const std::string text = error_text([&] { runtime.run(0x08804000, 10); });
  const std::string expected =
      "Guest memory access outside PSP RAM/EDRAM at 0x00000010 while executing "
      "recomp_unit_0000_08804000 dispatch=0x08804000 guest_pc=0x08804020 (a0=0x00000010, "
      "a1=0x00000000, a2=0x00000000, a3=0x00000000, sp=0x09FFF000, ra=0x08804100)\n  gpr:\n"
      "    zero=0x00000000 at=0x00000000 v0=0x00000000 v1=0x00000000 a0=0x00000010 a1=0x00000000 "
      "a2=0x00000000 a3=0x00000000\n"
      "    t0=0x00000000 t1=0x00000000 t2=0x00000000 t3=0x00000000 t4=0x00000000 t5=0x00000000 "
      "t6=0x00000000 t7=0x00000000\n"
      "    s0=0x00000000 s1=0x00000000 s2=0x00000000 s3=0x00000000 s4=0x00000000 s5=0x00000000 "
      "s6=0x00000000 s7=0x00000000\n"
      "    t8=0x00000000 t9=0x00000000 k0=0x00000000 k1=0x00000000 gp=0x00000000 sp=0x09FFF000 "
      "fp=0x00000000 ra=0x08804100\n"
      "  (r2/r4-r7/r29/r31 may be stale: hot-register cache not flushed on unwind)";
  EXPECT_EQ(expected, text);
  // An error that escapes run() is passed to the caller and is not recorded as a stop.
  EXPECT_FALSE(runtime.stopped());
}

// The window opens after 1000 dispatches and takes 500 samples, so it ends at 1500. The two
// addresses alternate, which gives 250 samples each. The limit of 1000000 is far away, so it is
// the window that ends the run.
TEST_F(DispatchLoopTest, ProfileWindowSamplesThenStops) {
  runtime.register_function(0x08804000, step, "step_a");
  runtime.register_function(0x08804004, step, "step_b");
  ScopedEnv profile("TERVALO_PROFILE_DISPATCH", "");
  ScopedEnv start("TERVALO_PROFILE_DISPATCH_START", "1000");
  ScopedEnv count("TERVALO_PROFILE_DISPATCH_COUNT", "500");
  testing::internal::CaptureStderr();
  runtime.run(0x08804000, 1000000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "[profile-window] start=1000 executed=1500 sampled=500 pc=0x08804000 unique=2\n"
      "[profile-window] 0x08804000 count=250 name=step_a\n"
      "[profile-window] 0x08804004 count=250 name=step_b\n",
      err);
  EXPECT_EQ("Dispatch profile window complete at 0x08804000", runtime.stop_reason());
}

// step_a moves the pc on to the function that throws, so two entries are recorded. The second
// shows a0 and ra as zero although bad_access sets both: the registers are recorded before the
// function runs.
TEST_F(DispatchLoopTest, RingOfRecentDispatchesOnError) {
  runtime.register_function(0x08804000, step, "step_a");
  runtime.register_function(0x08804004, bad_access, "bad");
  ScopedEnv trace("TERVALO_TRACE_ON_ERROR", "");
  testing::internal::CaptureStderr();
  EXPECT_THROW(runtime.run(0x08804000, 10), Error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "[recent-dispatches] oldest-to-newest count=2\n"
      "[recent] uid=0 name=main pc=0x08804000 a0=0x00000000 a1=0x00000000 a2=0x00000000 "
      "a3=0x00000000 sp=0x00000000 ra=0x00000000\n"
      "[recent] uid=0 name=main pc=0x08804004 a0=0x00000000 a1=0x00000000 a2=0x00000000 "
      "a3=0x00000000 sp=0x00000000 ra=0x00000000\n",
      err);
}

// A value that is no number leaves the trace off and prints nothing. With a valid address, four
// dispatches alternate between two functions, so the traced one is hit twice.
TEST_F(DispatchLoopTest, TracePcSelectsTheDiagnosticModeOnlyWhenValid) {
  runtime.register_function(0x08804000, step, "step_a");
  runtime.register_function(0x08804004, step, "step_b");
  {
    ScopedEnv trace_pc("TERVALO_TRACE_PC", "xyz");
    testing::internal::CaptureStderr();
    runtime.run(0x08804000, 4);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
  ScopedEnv trace_pc("TERVALO_TRACE_PC", "0x08804004");
  testing::internal::CaptureStderr();
  runtime.run(0x08804000, 4);
  // Only the first search demands the address and name; later ones look for the tag alone, so a
  // trace line for any other address would raise the count and fail the test. Searching from at +
  // 1 steps past the match just counted.
  EXPECT_EQ(2u, [](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find("[trace-pc] 0x08804004 step_b"); at != std::string::npos;
         at = s.find("[trace-pc]", at + 1)) ++n;
    return n;
  }(testing::internal::GetCapturedStderr()));
  EXPECT_EQ("Dispatch limit reached at 0x08804000", runtime.stop_reason());
}

}  // namespace
}  // namespace tervalo
