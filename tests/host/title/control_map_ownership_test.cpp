/*
 * Reports updates and resets of control maps to the ownership tracker and checks which map counts
 * as owned and what becomes of held buttons. An update from its accepted call site makes a map
 * eligible, the is_tracked_control_map() query picks it up, and a reset of that map releases the
 * input and ends the ownership. Samples also carry the frame number, against which the age of an
 * update is measured. The last test goes through the installed wrappers instead of calling the
 * tracker directly.
 */
#include "host/title/control_map_ownership.h"

#include <gtest/gtest.h>

#include "host/title/modern_controls.h"
#include "tests/host/title/title_test_support.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

constexpr uint32_t kMap = 0x08B16000;

tervalo::HostPadSample holding_a() {
  tervalo::HostPadSample s;
  s.connected = 1;
  s.usable = 1;
  s.buttons = 1u << kButtonA;
  return s;
}

class ControlMapOwnershipTest : public testing::Test {
 protected:
  ControlMapOwnershipTest() {
    modern_controls() = {};
    control_map_tracker() = {};
    // Runs after the environment members are set, so the modern scheme is in force; the wrapper
    // test calls it again after switching schemes.
    reset_modern_controls();
  }
  ~ControlMapOwnershipTest() override {
    modern_controls() = {};
    control_map_tracker() = {};
  }
  static void update(uint32_t map, uint32_t caller = kAcceptedUpdateCaller) {
    track_control_map_ownership(map, true, caller);
  }
  static void reset(uint32_t map, uint32_t caller = kAcceptedResetCaller) {
    track_control_map_ownership(map, false, caller);
  }

  ScopedEnv modern_{"KESTRIN_CONTROLS", "modern"};
  ScopedEnv trace_{"KESTRIN_TRACE_CONTEXTS", std::nullopt};
};

// The two accepted addresses are not interchangeable: an update from the reset's caller is
// ignored, and so is the reverse. The size of the map table shows whether a notice was taken.
TEST_F(ControlMapOwnershipTest, OnlyTheOneCallSiteOfEachFunctionCounts) {
  struct Case {
    bool update;
    uint32_t caller;
    bool noted;
  };
  const Case cases[] = {{true, kAcceptedUpdateCaller, true},
                        {false, kAcceptedResetCaller, true},
                        {true, kAcceptedResetCaller, false},
                        {false, kAcceptedUpdateCaller, false},
                        {true, 0x08A5E3D8, false},
                        {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    control_map_tracker() = {};
    track_control_map_ownership(kMap, c.update, c.caller);
    EXPECT_EQ(c.noted ? 1u : 0u, control_map_tracker().maps.size());
  }
}

TEST_F(ControlMapOwnershipTest, ResetOfTheOwnedMapReleasesHeldInputAndEndsOwnership) {
  apply_modern_control_sample(holding_a(), 1);
  update(kMap);
  // Needed for more than its answer: the query makes the updated map the tracked one, and the
  // reset below has to hit the tracked map to release the input.
  ASSERT_TRUE(is_tracked_control_map(kMap));
  reset(kMap);
  EXPECT_FALSE(latch_action_press(11));  // released
  EXPECT_FALSE(is_tracked_control_map(kMap));
  update(kMap);
  EXPECT_TRUE(is_tracked_control_map(kMap));
  apply_modern_control_sample(holding_a(), 2);  // still held: suppressed
  EXPECT_FALSE(latch_action_press(11));
  // A is down in the frame 2 sample, yet the state shows no buttons: it has to be let go before it
  // counts again.
  EXPECT_EQ(0u, modern_control_state().buttons);
}

// The table takes 256 maps, here 16 bytes apart, and then ignores new ones without pushing out old
// ones: the first map is still accepted.
TEST_F(ControlMapOwnershipTest, TheTwoHundredFiftySeventhMapIsNeverOwned) {
  for (uint32_t k = 0; k < 256; ++k) update(kMap + 16 * k);
  const uint32_t extra = kMap + 16 * 256;
  update(extra);
  EXPECT_EQ(256u, control_map_tracker().maps.size());
  EXPECT_FALSE(is_tracked_control_map(extra));
  EXPECT_TRUE(is_tracked_control_map(kMap));
}

TEST_F(ControlMapOwnershipTest, RecentlyChangedWithinThreeFramesOfAnUpdate) {
  EXPECT_FALSE(control_map_recently_changed());  // nothing tracked
  apply_modern_control_sample({}, 10);
  update(kMap);
  // The answer is dropped; asking is what makes the map tracked. The trace test below never asks
  // and logs tracked=0 throughout.
  is_tracked_control_map(kMap);
  struct Case {
    uint64_t frame;
    bool recent;
  };
  // The update was in frame 10: 13 - 10 = 3 still counts, 14 - 10 = 4 does not. The empty samples
  // serve to move the frame number.
  for (const Case& c : {Case{10, true}, Case{13, true}, Case{14, false}}) {
    SCOPED_TRACE(c.frame);
    apply_modern_control_sample({}, c.frame);
    EXPECT_EQ(c.recent, control_map_recently_changed());
  }
  reset(kMap);
  EXPECT_FALSE(control_map_recently_changed());
}

TEST_F(ControlMapOwnershipTest, TraceLogsChangesUpToItsCap) {
  ScopedEnv trace("KESTRIN_TRACE_CONTEXTS", "");
  apply_modern_control_sample({}, 7);
  testing::internal::CaptureStderr();
  update(kMap);  // a new map starts as updated: no change
  reset(kMap);
  reset(kMap);   // a reset always logs
  update(kMap);
  // One line short of the cap, so the next reset prints the fourth and last line.
  control_map_tracker().trace_lines = kOwnershipTraceLines - 1;
  reset(kMap);
  update(kMap);  // beyond the cap
  EXPECT_EQ(
      "[ownership009] frame=7 map=0x8b16000 updated=0 tracked=0\n"
      "[ownership009] frame=7 map=0x8b16000 updated=0 tracked=0\n"
      "[ownership009] frame=7 map=0x8b16000 updated=1 tracked=0\n"
      "[ownership009] frame=7 map=0x8b16000 updated=0 tracked=0\n",
      testing::internal::GetCapturedStderr());
}

// Counted in a global because the function standing in for the game's code is a plain one; each
// scheme starts again at 0.
uint32_t unit_calls = 0;
uint64_t counting_unit(tervalo::Runtime*, tervalo::AllegrexContext* context) {
  ++unit_calls;
  // Continues at the return address, as the game's function would when it ends.
  context->pc = context->gpr[tervalo::kRa];
  return 7;
}

TEST_F(ControlMapOwnershipTest, WrappersRunTheGamesCodeInEitherScheme) {
  tervalo::Runtime runtime(0x2000000);
  // In both schemes a null unit is refused and the game's code runs exactly once for the call; the
  // map is noted in the modern scheme alone.
  for (const char* scheme : {"legacy", "modern"}) {
    SCOPED_TRACE(scheme);
    ScopedEnv controls("KESTRIN_CONTROLS", scheme);
    reset_modern_controls();
    EXPECT_EQ("Missing original control-map unit",
              error_text([&] { install_control_map_ownership_hook(runtime, nullptr); }));
    testing::internal::CaptureStderr();
    install_control_map_ownership_hook(runtime, counting_unit);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(scheme) == "modern"
                  ? "[ownership009] following original actor map update/reset; held input "
                    "requires release after ownership change\n"
                  : "",
              log);
    unit_calls = 0;
    tervalo::AllegrexContext ctx;
    // The map goes in a0, and the return address serves as the call site that the tracker checks.
    ctx.gpr[tervalo::kA0] = kMap;
    ctx.gpr[tervalo::kRa] = kAcceptedResetCaller;
    ASSERT_TRUE(runtime.call_if_registered(kControlMapReset, ctx));
    EXPECT_EQ(1u, unit_calls);
    EXPECT_EQ(kAcceptedResetCaller, ctx.pc);
    EXPECT_EQ(std::string(scheme) == "modern" ? 1u : 0u, control_map_tracker().maps.size());
  }
}

}  // namespace
}  // namespace kestrin
