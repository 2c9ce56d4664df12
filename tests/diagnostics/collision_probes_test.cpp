/*
 * Drives the collision and physics probes by hand and checks the exact text they write to stderr,
 * the way the switches are read, and the hook slots that get filled. The fixture stands in for the
 * guest: it sets registers, the last dispatched pc and a fake vblank count, then calls the hooks
 * as a dispatch or a chained call would. A test sets its environment variables first, then calls
 * install(), then makes the calls, because the switches are copied from the environment at that
 * moment. Hook slots, links, switches, counters and the call stack are process-wide, so reset()
 * clears them around each test and between the cases of a loop.
 */
#include "diagnostics/collision_probes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/collision_probe_switches.h"
#include "diagnostics/frame_capture.h"
#include "hle/dispatch_hooks.h"
#include "hle/handler_table.h"
#include "hle/profile.h"
#include "hle/scheduler.h"
#include "runtime/hook_slots.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

// Appears as 0x0899F9EC in the expected lines. With no range variables set it is both the first
// and the last pc that the root probe and the chain trace accept.
constexpr uint32_t kRoot = kCollisionRootPc;
constexpr uint32_t kOuter = 0x08804000;  // a dispatched function outside every range

// The fake clock, reached by the probes through the scheduler link. Nothing advances it, so a test
// moves to another vblank by assigning it.
uint64_t g_vblank = 0;
uint64_t current_vblank() { return g_vblank; }

// Counts the places where the tag occurs. The opening bracket matters: "[collision-outer-enter]"
// does not match inside "[collision-root-outer-enter]", while a bare "outer-enter]" counts both.
size_t count_of(const std::string& text, const std::string& tag) {
  size_t count = 0;
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++count;
  return count;
}

class CollisionProbesTest : public ::testing::Test {
 protected:
  // Puts the registers at the values spelled out in kArgs (sp 0x09FF0000, ra 0x08804010) and makes
  // kOuter the calling function, so calls start outside any root or census range.
  void SetUp() override {
    reset();
    context_.gpr[kSp] = 0x09FF0000;
    context_.gpr[kRa] = 0x08804010;
    set_last_dispatch_pc(kOuter);
  }
  void TearDown() override { reset(); }

  // Leaves the registers and the last dispatched pc alone. A loop that changes those must put them
  // back itself.
  static void reset() {
    hook_slots() = {};
    marl::dispatch_probe_links() = {};
    marl::scheduler_links() = {};
    // Has to follow the clearing of the links above, which would otherwise drop the fake clock
    // again.
    marl::scheduler_links().vblank_count = &current_vblank;
    collision_probe_switches() = {};
    // Budgets are counted in process-wide counters, so lines printed by an earlier case must not
    // use up the allowance of the next one.
    probe_line_counters() = {};
    probe_call_stack().clear();
    thread_identity() = {};
    g_vblank = 0;
  }

  // Reads the switches as the environment now has them and installs the
  // probes as the profile installer does.
  static void install() {
    collision_probe_switches() = read_collision_probe_switches();
    install_collision_probes();
    // Comes after the probes are installed so that the dispatch hook is chosen with their links in
    // place; after() reaches the exit probes through that slot.
    marl::update_dispatch_hook();
  }

  // Returns what the step wrote to stderr. GoogleTest allows one stderr capture at a time, so a
  // step must not call outer(), after(), enter() or exit(), which capture for themselves.
  std::string captured(const std::function<void()>& step) {
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
  }
  // Plays a top-level dispatch through the slot, as the runtime would. An empty slot gives an
  // empty string, so a test can expect "" whether the probe is absent or merely silent.
  std::string outer(uint32_t pc, uint32_t uid) {
    return captured([&] {
      if (hook_slots().pre_dispatch != nullptr) hook_slots().pre_dispatch(runtime_, context_, pc, uid);
    });
  }
  std::string after(uint32_t pc, uint32_t uid) {
    return captured([&] {
      if (hook_slots().post_dispatch != nullptr) hook_slots().post_dispatch(runtime_, context_, pc, uid);
    });
  }
  // Calls the hook function directly and not through the pre_chain slot. What is printed therefore
  // depends on the switches and the call stack, not on the slots.
  std::string enter(uint32_t target, uint32_t depth) {
    return captured([&] { collision_call_enter_hook(runtime_, context_, target, depth); });
  }
  // The exit hook reports the context's pc as "next", so it must be set before the hook runs. This
  // helper is thus the one that changes guest state, not the probe.
  std::string exit(uint32_t target, uint32_t depth, uint32_t next) {
    context_.pc = next;
    return captured([&] { collision_exit_hook(runtime_, context_, target, depth); });
  }
  // A chained call that returns at once.
  std::string call(uint32_t target, uint32_t depth) {
    // Enter and exit are captured one after the other and joined, which keeps the lines in call
    // order. The return address serves as the next pc, 0x08804010 unless a test changes ra.
    std::string log = enter(target, depth);
    return log + exit(target, depth, context_.gpr[kRa]);
  }

  // Guest RAM of 0x2000000 bytes runs from 0x08000000 up to 0x0A000000. A register holding 0 or 5
  // is no address in it, hence "invalid" in place of the words it points to.
  Runtime runtime_{0x2000000};
  AllegrexContext context_;
};

// The registers of the enter lines for a0 = 0 and a0 = 4 (a1 to a3 0).
const std::string kArgs =
    " a0=0x00000000 a1=0x00000000 a2=0x00000000 a3=0x00000000 sp=0x09FF0000 ra=0x08804010"
    " f12=0 f13=0 f14=0";
const std::string kArgs4 =
    " a0=0x00000004 a1=0x00000000 a2=0x00000000 a3=0x00000000 sp=0x09FF0000 ra=0x08804010"
    " f12=0 f13=0 f14=0";
// The same registers with a0 = 5, the value that a filter of 4 turns away.
const std::string kArgs5 =
    " a0=0x00000005 a1=0x00000000 a2=0x00000000 a3=0x00000000 sp=0x09FF0000 ra=0x08804010"
    " f12=0 f13=0 f14=0";

TEST_F(CollisionProbesTest, AChainUnderTheRootIsTracedLevelByLevel) {
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "");
  install();
  // Enters go from the outside in and exits from the inside out, as nested calls do. Levels count
  // from the chain's root, which here makes them equal to the native depths 0, 1 and 2.
  std::string log = enter(kRoot, 0);
  log += enter(0x08810000, 1);
  log += enter(0x08820000, 2);
  // Set after the enters and before the first exit, so v0=0x00000001 appears in all three exit
  // lines: result registers are read at exit, not saved at enter.
  context_.gpr[kV0] = 1;
  log += exit(0x08820000, 2, 0x08810010);
  log += exit(0x08810000, 1, 0x0899FA00);
  log += exit(kRoot, 0, 0x08804010);
  EXPECT_EQ("[collision-chain-enter] vblank=0 level=0 native_depth=0 target=0x0899F9EC"
            " outer=0x08804000" + kArgs + " a1_words=invalid\n"
            "[collision-chain-enter] vblank=0 level=1 native_depth=1 target=0x08810000"
            " outer=0x08804000" + kArgs + " a1_words=invalid\n"
            "[collision-chain-enter] vblank=0 level=2 native_depth=2 target=0x08820000"
            " outer=0x08804000" + kArgs + " a1_words=invalid\n"
            "[collision-chain-exit] vblank=0 level=2 native_depth=2 target=0x08820000"
            " next=0x08810010 v0=0x00000001 v1=0x00000000 f0=0 saved_a1=0x00000000"
            " a1_words=invalid\n"
            "[collision-chain-exit] vblank=0 level=1 native_depth=1 target=0x08810000"
            " next=0x0899FA00 v0=0x00000001 v1=0x00000000 f0=0 saved_a1=0x00000000"
            " a1_words=invalid\n"
            "[collision-chain-exit] vblank=0 level=0 native_depth=0 target=0x0899F9EC"
            " next=0x08804010 v0=0x00000001 v1=0x00000000 f0=0 saved_a1=0x00000000"
            " a1_words=invalid\n",
            log);
  // Outside a chain a call elsewhere is not traced; a dispatched root makes
  // its own calls chain roots.
  EXPECT_EQ("", call(0x08810000, 0));
  // The same call that was silent a moment ago now opens a chain at level 0, because the function
  // dispatched last is the root.
  set_last_dispatch_pc(kRoot);
  EXPECT_EQ(1u, count_of(call(0x08810000, 0), "[collision-chain-enter] vblank=0 level=0"));
  // Each traced enter was matched by its exit, so no frame may be left to be mistaken for a later
  // call's.
  EXPECT_TRUE(probe_call_stack().empty());
  EXPECT_EQ("", exit(0x08810000, 0, 0));  // an exit without its enter
}

// With the filter at 4, a root called with a0 = 5 gives no root enter line and opens no chain. The
// plain outer lines and the outer exit lines are not filtered.
TEST_F(CollisionProbesTest, TheA0FilterSelectsRootLinesAndChainRoots) {
  ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  ScopedEnv a0("TERVALO_COLLISION_PROBE_A0", "4");
  install();
  context_.gpr[kA0] = 5;
  EXPECT_EQ("[collision-outer-enter] vblank=0 uid=3 pc=0x0899F9EC" + kArgs5 +
                " a1_words=invalid\n",
            outer(kRoot, 3));
  std::string filtered = enter(kRoot, 0);
  // The call at depth 1 stays silent too: its root was refused, so there is no open chain for it
  // to belong to.
  filtered += call(0x08810000, 1);
  EXPECT_EQ("", filtered + exit(kRoot, 0, 0x08804010));
  context_.gpr[kV0] = 9;
  EXPECT_EQ("[collision-root-outer-exit] vblank=0 uid=3 pc=0x0899F9EC next=0x08804010"
            " v0=0x00000009 v1=0x00000000 f0=0 a0=0x00000005 a0_words=invalid"
            " a0_ptr70=invalid-a0 a1=0x00000000 a1_words=invalid\n"
            "[collision-outer-exit] vblank=0 uid=3 pc=0x0899F9EC next=0x08804010"
            " v0=0x00000009 v1=0x00000000 f0=0 a1=0x00000000 a1_words=invalid\n",
            after(kRoot, 3));

  context_.gpr[kA0] = 4;
  // The uid is printed as a signed number: 0xFFFFFFFE becomes -2.
  EXPECT_EQ("[collision-root-outer-enter] vblank=0 uid=-2 pc=0x0899F9EC" + kArgs4 +
                " a0_words=invalid a0_ptr70=invalid-a0 a1_words=invalid\n"
                "[collision-outer-enter] vblank=0 uid=-2 pc=0x0899F9EC" + kArgs4 +
                " a1_words=invalid\n",
            outer(kRoot, 0xFFFFFFFE));
  std::string log = enter(kRoot, 0);
  // The register changes while the root is still open, so the root's exit line shows
  // saved_a0=0x00000004, the value kept at enter, although a0 now holds 5.
  context_.gpr[kA0] = 5;  // a descendant needs no filter
  log += call(0x08810000, 1);
  log += exit(kRoot, 0, 0x08804010);
  EXPECT_EQ("[collision-root-enter] vblank=0 native_depth=0 target=0x0899F9EC outer=0x08804000" +
                kArgs4 + " a0_words=invalid a0_ptr70=invalid-a0 a1_words=invalid\n"
                "[collision-chain-enter] vblank=0 level=0 native_depth=0 target=0x0899F9EC"
                " outer=0x08804000" + kArgs4 + " a1_words=invalid\n"
                "[collision-chain-enter] vblank=0 level=1 native_depth=1 target=0x08810000"
                " outer=0x08804000" + kArgs5 + " a1_words=invalid\n"
                "[collision-chain-exit] vblank=0 level=1 native_depth=1 target=0x08810000"
                " next=0x08804010 v0=0x00000009 v1=0x00000000 f0=0 saved_a1=0x00000000"
                " a1_words=invalid\n"
                "[collision-root-exit] vblank=0 native_depth=0 target=0x0899F9EC"
                " next=0x08804010 v0=0x00000009 v1=0x00000000 f0=0 saved_a0=0x00000004"
                " a0_words=invalid a0_ptr70=invalid-a0 saved_a1=0x00000000 a1_words=invalid\n"
                "[collision-chain-exit] vblank=0 level=0 native_depth=0 target=0x0899F9EC"
                " next=0x08804010 v0=0x00000009 v1=0x00000000 f0=0 saved_a1=0x00000000"
                " a1_words=invalid\n",
            log);
}

TEST_F(CollisionProbesTest, BudgetsLimitEnterAndCensusLines) {
  struct Case {
    std::optional<std::string> max;
    size_t enters;
  };
  // Outer and chained enters draw on one budget: of 200 + 100 enters, the default of 256 lets
  // through all 200 outer ones and 56 chained ones. A maximum of 0 means no limit, and the
  // malformed "0x" falls back to 256.
  for (const Case& c : {Case{std::nullopt, 256}, Case{"0", 300}, Case{"3", 3}, Case{"0x", 256}}) {
    SCOPED_TRACE(c.max.value_or("unset"));
    reset();
    ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
    ScopedEnv max("TERVALO_COLLISION_ROOT_PROBE_MAX", c.max);
    install();
    std::string log;
    for (int i = 0; i < 200; ++i) log += outer(kRoot, 1);
    for (int i = 0; i < 100; ++i) log += call(kRoot, 0);
    EXPECT_EQ(c.enters, count_of(log, "[collision-root-outer-enter]") +
                            count_of(log, "[collision-root-enter]"));
    // Exit lines are outside the budget: all 100 appear even when the maximum is 3.
    EXPECT_EQ(100u, count_of(log, "[collision-root-exit]"));
  }
  for (const Case& c : {Case{std::nullopt, 2048}, Case{"0", 2100}}) {
    SCOPED_TRACE(c.max.value_or("unset"));
    reset();
    ScopedEnv census("TERVALO_PHYSICS_VCALL_CENSUS", "1");
    // A return address of 0 accepts any call site. It is needed here because ra is still
    // 0x08804010, which is not the census's default site.
    ScopedEnv ra("TERVALO_PHYSICS_VCALL_CENSUS_RA", "0");
    ScopedEnv max("TERVALO_PHYSICS_VCALL_CENSUS_MAX", c.max);
    install();
    set_last_dispatch_pc(kPhysicsCensusOuterPc);
    std::string log;
    for (int i = 0; i < 2100; ++i) log += call(0x08900000, 0);
    EXPECT_EQ(c.enters, count_of(log, "[physics-vcall]"));
  }
}

// A call is counted when three things match: it is made at depth 0, from the chosen outer
// function, and with the chosen return address. Each later step breaks one of them and expects
// silence.
TEST_F(CollisionProbesTest, TheCensusCountsDirectCallsFromItsCallSite) {
  ScopedEnv census("TERVALO_PHYSICS_VCALL_CENSUS", "1");
  install();
  set_last_dispatch_pc(kPhysicsCensusOuterPc);
  context_.gpr[kRa] = kPhysicsCensusRa;
  std::string log = enter(0x08900000, 0);
  EXPECT_EQ("[physics-vcall] vblank=0 target=0x08900000 outer=0x08898F70 a0=0x00000000"
            " a1=0x00000000 a2=0x00000000 a3=0x00000000 ra=0x0889912C a0_words=invalid\n",
            log);
  const std::string deeper = call(0x08900100, 1);  // depth 1
  EXPECT_EQ("", deeper + exit(0x08900000, 0, 0));
  context_.gpr[kRa] = 0x08899130;
  EXPECT_EQ("", call(0x08900000, 0));  // another call site
  set_last_dispatch_pc(kRoot);
  context_.gpr[kRa] = kPhysicsCensusRa;
  EXPECT_EQ("", call(kRoot, 0));  // another outer function; no collision lines either

  ScopedEnv any_ra("TERVALO_PHYSICS_VCALL_CENSUS_RA", "0");
  // The switches keep their old values until they are read again, so the new variable has no
  // effect before this second install.
  install();
  set_last_dispatch_pc(kPhysicsCensusOuterPc);
  context_.gpr[kRa] = 0x08899130;
  EXPECT_EQ(1u, count_of(call(0x08900000, 0), "ra=0x08899130"));
}

TEST_F(CollisionProbesTest, WindowsBoundTheVblanksReported) {
  struct Case {
    std::optional<std::string> start, end;
    uint64_t vblank;
    bool reported;
  };
  // Both ends are inclusive and a missing end equals the start: "3" alone reports vblank 3 but not
  // 4, and no variables at all means vblank 0 only. An end before the start, such as 5 to 3,
  // reports nothing. "-1" wraps to the largest 64-bit number.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, true}, {std::nullopt, std::nullopt, 1, false},
      {"2", "4", 1, false},                  {"2", "4", 2, true},
      {"2", "4", 4, true},                   {"2", "4", 5, false},
      {"3", std::nullopt, 3, true},          {"3", std::nullopt, 4, false},
      {"5", "3", 3, false},                  {"5", "3", 5, false},
      {"-1", std::nullopt, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.value_or("-") + " " + c.end.value_or("-") + " " +
                 std::to_string(c.vblank));
    reset();
    ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
    ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
    ScopedEnv census("TERVALO_PHYSICS_VCALL_CENSUS", "1");
    ScopedEnv root_start("TERVALO_COLLISION_ROOT_PROBE_START_VBLANK", c.start);
    ScopedEnv root_end("TERVALO_COLLISION_ROOT_PROBE_END_VBLANK", c.end);
    ScopedEnv chain_start("TERVALO_COLLISION_CHAIN_TRACE_START_VBLANK", c.start);
    ScopedEnv chain_end("TERVALO_COLLISION_CHAIN_TRACE_END_VBLANK", c.end);
    ScopedEnv census_start("TERVALO_PHYSICS_VCALL_CENSUS_START_VBLANK", c.start);
    ScopedEnv census_end("TERVALO_PHYSICS_VCALL_CENSUS_END_VBLANK", c.end);
    install();
    g_vblank = c.vblank;
    // One dispatch and one chained call of the root are made per case, so each tag counted below
    // occurs once inside the window and not at all outside it.
    const size_t lines = c.reported ? 1 : 0;
    std::string log = outer(kRoot, 1);
    log += call(kRoot, 0);
    EXPECT_EQ(lines, count_of(log, "[collision-root-outer-enter] vblank=" + std::to_string(c.vblank)));
    EXPECT_EQ(lines, count_of(log, "[collision-outer-enter]"));
    EXPECT_EQ(lines, count_of(log, "[collision-root-exit]"));
    EXPECT_EQ(lines, count_of(log, "[collision-chain-exit]"));
    set_last_dispatch_pc(kPhysicsCensusOuterPc);
    context_.gpr[kRa] = kPhysicsCensusRa;
    EXPECT_EQ(lines, count_of(call(0x08900000, 0), "[physics-vcall]"));
    // reset() does not restore these two, so the case puts back the caller that SetUp chose before
    // the next one begins.
    context_.gpr[kRa] = 0x08804010;
    set_last_dispatch_pc(kOuter);
  }
}

TEST_F(CollisionProbesTest, TheCollisionPointRoutinePrintsItsResultRecord) {
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  ScopedEnv point("TERVALO_COLLISION_POINT_TRACE", "1");
  install();
  // The record is eight words, 32 bytes: three floats of point, one of depth, three of normal,
  // then the surfaces word written below at offset 28.
  const float values[] = {1.5f, -2.0f, 3.25f, 0.125f, 0.0f, 1.0f, 0.0f};
  for (uint32_t i = 0; i < 7; ++i) {
    runtime_.memory.write32(0x08000200 + 4 * i, std::bit_cast<uint32_t>(values[i]));
  }
  runtime_.memory.write32(0x08000200 + 28, 3);
  enter(kRoot, 0);
  context_.gpr[kA0] = 0x08000100;
  context_.gpr[kA1] = 0x08000180;
  context_.gpr[kA2] = 0x08000200;
  enter(kCollisionPointPc, 1);
  // The record's address is needed after the routine returns, when a2 may hold something else. The
  // line must come from the a2 kept at enter, and its count from v0 at exit.
  context_.gpr[kA2] = 0;  // the saved a2 counts
  context_.gpr[kV0] = 2;
  const std::string log = exit(kCollisionPointPc, 1, 0x0899FA00);
  EXPECT_EQ("[collision-point] vblank=0 entity=0x08000100 other=0x08000180 count=2"
            " col0=point=(1.5,-2,3.25) depth=0.125 normal=(0,1,0) surfaces=0x00000003\n"
            "[collision-chain-exit] vblank=0 level=1 native_depth=1 target=0x0893084C"
            " next=0x0899FA00 v0=0x00000002 v1=0x00000000 f0=0 saved_a1=0x08000180"
            " a1_words=0x00000000,0x00000000,0x00000000,0x00000000\n",
            log);
  // Only 16 bytes remain from here to 0x0A000000 and the record needs 32, so the whole record is
  // reported as invalid. The count is still printed, since it comes from v0.
  context_.gpr[kA2] = 0x09FFFFF0;  // runs past the end of RAM
  EXPECT_EQ(1u, count_of(call(kCollisionPointPc, 1), " count=2 col0=invalid\n"));
  // Closes the chain opened above, so that the next call has no traced root over it.
  exit(kRoot, 0, 0);
  EXPECT_EQ("", call(kCollisionPointPc, 0));  // outside a traced chain
}

TEST_F(CollisionProbesTest, MalformedNumbersTakeTheirDefaults) {
  struct Number {
    const char* name;
    std::function<uint64_t(const CollisionProbeSwitches&)> field;
    uint64_t fallback;
    uint64_t all_ones;  // "-1", cut to the field's width
  };
  // Turns a pointer to a 32-bit member into a getter that widens to 64 bits, so that pcs and
  // counts fit the same table.
  const auto pc = [](uint32_t CollisionProbeSwitches::*member) {
    return [member](const CollisionProbeSwitches& s) -> uint64_t { return s.*member; };
  };
  const auto count = [](uint64_t CollisionProbeSwitches::*member) {
    return [member](const CollisionProbeSwitches& s) { return s.*member; };
  };
  using S = CollisionProbeSwitches;
  const Number numbers[] = {
      {"TERVALO_COLLISION_ROOT_PROBE_START_VBLANK", count(&S::root_start_vblank), 0, UINT64_MAX},
      {"TERVALO_COLLISION_ROOT_PROBE_END_VBLANK", count(&S::root_end_vblank), 0, UINT64_MAX},
      {"TERVALO_COLLISION_ROOT_PROBE_PC", pc(&S::root_pc), kRoot, UINT32_MAX},
      {"TERVALO_COLLISION_ROOT_PROBE_PC_END", pc(&S::root_pc_end), kRoot, UINT32_MAX},
      {"TERVALO_COLLISION_ROOT_PROBE_MAX", count(&S::root_max), 256, UINT64_MAX},
      {"TERVALO_COLLISION_PROBE_A0", pc(&S::a0_filter), 0, UINT32_MAX},
      {"TERVALO_COLLISION_CHAIN_TRACE_START_VBLANK", count(&S::chain_start_vblank), 0, UINT64_MAX},
      {"TERVALO_COLLISION_CHAIN_TRACE_END_VBLANK", count(&S::chain_end_vblank), 0, UINT64_MAX},
      {"TERVALO_COLLISION_CHAIN_TRACE_ROOT_START", pc(&S::chain_root_start), kRoot, UINT32_MAX},
      {"TERVALO_COLLISION_CHAIN_TRACE_ROOT_END", pc(&S::chain_root_end), kRoot, UINT32_MAX},
      {"TERVALO_PHYSICS_VCALL_CENSUS_START_VBLANK", count(&S::census_start_vblank), 0, UINT64_MAX},
      {"TERVALO_PHYSICS_VCALL_CENSUS_END_VBLANK", count(&S::census_end_vblank), 0, UINT64_MAX},
      {"TERVALO_PHYSICS_VCALL_CENSUS_MAX", count(&S::census_max), 2048, UINT64_MAX},
      {"TERVALO_PHYSICS_VCALL_CENSUS_OUTER_PC", pc(&S::census_outer_pc), kPhysicsCensusOuterPc,
       UINT32_MAX},
      {"TERVALO_PHYSICS_VCALL_CENSUS_RA", pc(&S::census_ra), kPhysicsCensusRa, UINT32_MAX},
  };
  for (const Number& n : numbers) {
    // Two malformed and two valid forms: trailing characters or a bare prefix give the default,
    // "-1" gives all ones in the field's width, and "0x10" is read as hexadecimal 16.
    for (const char* value : {"0x", "12abc", "-1", "0x10"}) {
      SCOPED_TRACE(std::string(n.name) + "=" + value);
      // Lives for one value only, so a single variable is set at a time. An end's fallback holds
      // only while its start is unset, because the ends follow the starts.
      ScopedEnv env(n.name, value);
      const uint64_t expected = std::string(value) == "-1"     ? n.all_ones
                                : std::string(value) == "0x10" ? 16
                                                               : n.fallback;
      EXPECT_EQ(expected, n.field(read_collision_probe_switches()));
    }
  }
  // Pcs keep their low 32 bits; the ends follow the starts.
  ScopedEnv start("TERVALO_COLLISION_CHAIN_TRACE_ROOT_START", "0x10899F9EC");
  ScopedEnv pc_start("TERVALO_COLLISION_ROOT_PROBE_PC", "0x08900000");
  ScopedEnv vblank("TERVALO_COLLISION_ROOT_PROBE_START_VBLANK", "7");
  const CollisionProbeSwitches s = read_collision_probe_switches();
  EXPECT_EQ(0x0899F9ECu, s.chain_root_start);
  EXPECT_EQ(0x0899F9ECu, s.chain_root_end);
  EXPECT_EQ(0x08900000u, s.root_pc_end);
  EXPECT_EQ(7u, s.root_end_vblank);
  // Setting a range or a window does not switch a probe on; that takes its own enabling variable.
  EXPECT_FALSE(s.root_probe);
}

TEST_F(CollisionProbesTest, APcRangeEndingBeforeItsStartMatchesNothing) {
  ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  ScopedEnv pc_end("TERVALO_COLLISION_ROOT_PROBE_PC_END", "0x0899F000");
  ScopedEnv root_end("TERVALO_COLLISION_CHAIN_TRACE_ROOT_END", "0x0899F000");
  install();
  // Tries the end, the start and a pc above both. None can be at or above 0x0899F9EC and at or
  // below 0x0899F000 at once, so enter, chain and exit lines all stay away.
  for (const uint32_t pc : {0x0899F000u, kRoot, 0x0899FFFFu}) {
    std::string log = outer(pc, 1);
    log += call(pc, 0);
    EXPECT_EQ("", log + after(pc, 1));
  }
}

// The probes read registers and memory and never write them.
TEST_F(CollisionProbesTest, GuestStateIsLeftAsItWas) {
  ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  ScopedEnv point("TERVALO_COLLISION_POINT_TRACE", "1");
  ScopedEnv census("TERVALO_PHYSICS_VCALL_CENSUS", "1");
  ScopedEnv ra("TERVALO_PHYSICS_VCALL_CENSUS_RA", "0");
  install();
  // Each word holds its own address, so a pointer loaded from this block leads back into it. The
  // registers set next, 0x0800FF00 to 0x0800FF7C, point there too, which makes the probes really
  // follow memory instead of stopping at "invalid".
  for (uint32_t i = 0; i < 0x10000; i += 4) runtime_.memory.write32(0x08000000 + i, 0x08000000 + i);
  for (uint32_t r = 0; r < 32; ++r) context_.gpr[r] = 0x0800FF00 + 4 * r;
  for (uint32_t r = 0; r < 32; ++r) context_.fpr[r] = static_cast<float>(r) / 3;
  const std::vector<uint8_t> ram = runtime_.memory.ram();
  const AllegrexContext before = context_;
  // Makes the chained root call a census hit as well, so that all the probes run in one pass.
  set_last_dispatch_pc(kPhysicsCensusOuterPc);
  std::string log = outer(kRoot, 1);
  log += enter(kRoot, 0);
  log += enter(kCollisionPointPc, 1);
  // Passing the saved pc keeps the exit() helper from changing the context that is compared below.
  log += exit(kCollisionPointPc, 1, before.pc);
  log += exit(kRoot, 0, before.pc);
  log += after(kRoot, 1);
  // Shows that the probes did run: 2 lines from the outer enter, 3 from the root's enter (root,
  // chain, census), 1 from the point routine's enter, then 2 from each of the three exits.
  EXPECT_EQ(12u, count_of(log, "\n"));
  EXPECT_EQ(0, std::memcmp(&before, &context_, sizeof before));
  EXPECT_EQ(ram, runtime_.memory.ram());
}

// A guest function that stops the runtime at once, so a run started at the root dispatches it a
// single time and the line counts are exact.
uint64_t stop_at_root(Runtime* runtime, AllegrexContext*) {
  runtime->stop("probe test");
  return 0;
}

TEST_F(CollisionProbesTest, TheDiagnosticDispatchModeCallsNoPreDispatchSlot) {
  ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", "1");
  ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  install();
  runtime_.register_function(kRoot, &stop_at_root, "root");
  const std::string plain = captured([&] { runtime_.run(kRoot, 10); });
  EXPECT_EQ(1u, count_of(plain, "[collision-root-outer-enter]"));
  EXPECT_EQ(1u, count_of(plain, "[collision-outer-enter]"));
  // Set between two runs with the same probes installed, so the silence of the second run comes
  // from the dispatch mode and not from an empty slot.
  ScopedEnv diagnostic("TERVALO_TRACE_ON_ERROR", "1");
  const std::string diagnosed = captured([&] { runtime_.run(kRoot, 10); });
  EXPECT_EQ(0u, count_of(diagnosed, "outer-enter]"));
}

// What the profile installer leaves in the four slots for each combination
// of the three enabling switches.
TEST_F(CollisionProbesTest, TheInstallerFillsTheSlotsTheSwitchesAskFor) {
  struct Case {
    bool root, chain, census;
  };
  const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
                        {false, false, true},  {true, true, false},   {true, false, true},
                        {false, true, true},   {true, true, true}};
  Runtime runtime(0x2000000);
  // The installer works from registered components, so the diagnostics one must be present before
  // the first case. The registration is process-wide and reset() does not undo it, hence the
  // clearing at the end.
  provide_diagnostics_component();
  for (const Case& c : cases) {
    // Labels a failure with three digits in the order root, chain, census: "101" is root and
    // census without chain.
    SCOPED_TRACE(std::to_string(c.root) + std::to_string(c.chain) + std::to_string(c.census));
    reset();
    const auto on = [](bool set) { return set ? std::optional<std::string>("1") : std::nullopt; };
    ScopedEnv root("TERVALO_COLLISION_ROOT_PROBE", on(c.root));
    ScopedEnv chain("TERVALO_COLLISION_CHAIN_TRACE", on(c.chain));
    ScopedEnv census("TERVALO_PHYSICS_VCALL_CENSUS", on(c.census));
    collision_probe_switches() = read_collision_probe_switches();
    // A stale frame, planted to check that installing a profile empties the call stack.
    probe_call_stack().push_back({});
    captured([&] { marl::install_profile(runtime, 0x08C40000); });
    // Root and chain probes need the dispatch slots as well as the chained-call slots, while the
    // census looks at chained calls alone. Case 001 thus leaves pre_dispatch and post_dispatch
    // null but fills the chain pair and forces runtime calls.
    const bool collision = c.root || c.chain;
    const bool chained = collision || c.census;
    const HookSlots& slots = hook_slots();
    EXPECT_EQ(collision ? &collision_outer_enter_hook : nullptr, slots.pre_dispatch);
    EXPECT_EQ(collision ? &marl::slow_dispatch_hook : nullptr, slots.post_dispatch);
    EXPECT_EQ(chained ? &collision_call_enter_hook : nullptr, slots.pre_chain);
    EXPECT_EQ(chained ? &collision_exit_hook : nullptr, slots.post_chain);
    EXPECT_EQ(chained, slots.force_runtime_calls);
    EXPECT_TRUE(probe_call_stack().empty());
  }
  marl::profile_components() = {};
}

}  // namespace
}  // namespace tervalo
