/*
 * Drives the hook that answers for the game's action getter: a control map in guest memory, a host
 * pad sample and a caller address go in, one float comes out. The fixture writes a map whose value
 * for an id is 100 plus the id, so an answer shows whether it came from the game's array or from
 * the modern controls. Which of the two is used depends on the scheme, the calling site, the map's
 * action count and its ownership. Modern controls, ownership tracker and hook state are globals,
 * cleared when a test ends.
 */
#include "host/title/action_hook.h"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <string>

#include "host/title/control_map_ownership.h"
#include "host/title/modern_controls.h"
#include "tests/host/title/title_test_support.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;
using title_test::query;
using title_test::write_control_map;

constexpr uint32_t kMap = 0x08B15FB0;
constexpr uint32_t kValues = 0x08B16000;
constexpr uint32_t kOtherCaller = 0x08A5F168;

constexpr uint32_t bit(int button) { return 1u << button; }

class ActionHookTest : public testing::Test {
 protected:
  // The environment members are declared before runtime_, so they are already in force when this
  // body installs the hook.
  ActionHookTest() : runtime_(0x2000000) {
    install();
    write_control_map(runtime_, kMap, 28, kValues);
  }
  ~ActionHookTest() override {
    modern_controls() = {};
    control_map_tracker() = {};
    action_hook_state() = {};
  }
  // Called again by tests that change an environment variable, so that the new value counts. log_
  // then holds just the latest install's lines.
  void install() {
    modern_controls() = {};
    testing::internal::CaptureStderr();
    install_action_hook(runtime_);
    log_ = testing::internal::GetCapturedStderr();
  }
  // The frame's sample: both sticks and both triggers, and `buttons`.
  static void sample(uint32_t buttons, uint64_t frame = 1, int16_t right_y = -20000) {
    apply_modern_control_sample(title_test::pushed_sticks(buttons, right_y), frame);
  }
  float infantry(uint32_t id) { return query(runtime_, kMap, id, kInfantryCaller); }

  ScopedEnv modern_{"KESTRIN_CONTROLS", "modern"};
  ScopedEnv trace_{"KESTRIN_TRACE_ACTIONS", std::nullopt};
  ScopedEnv centering_{"KESTRIN_VIEW_CENTERING", std::nullopt};
  tervalo::Runtime runtime_;
  std::string log_;
};

TEST_F(ActionHookTest, InstallRegistersTheHookAndSaysWhatItDoes) {
  EXPECT_EQ(action_value_hook, runtime_.find_function(kActionGetter));
  EXPECT_EQ("[input008] modern infantry and turret opt-in; no game-state writes\n", log_);
  struct Case {
    const char* scheme;
    std::optional<std::string> trace;
    const char* log;
  };
  const Case cases[] = {
      {"legacy", std::nullopt, ""},
      {"legacy", "", "[input008] read-only original action trace; no game-state writes\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv scheme("KESTRIN_CONTROLS", c.scheme);
    ScopedEnv trace("KESTRIN_TRACE_ACTIONS", c.trace);
    install();
    EXPECT_EQ(c.log, log_);
    // Installed in either scheme, so that a switch in game takes effect.
    EXPECT_EQ(action_value_hook, runtime_.find_function(kActionGetter));
  }
}

// In range, v0 is the address of the value, v1 its byte offset and a1 is 1: id 9 gives offset 36.
// From the count on, f0 is 0, v0 is the count and a1 is 0. The id is compared unsigned, so
// 0xFFFFFFFF is not taken for -1, and its offset wraps to 0xFFFFFFFC.
TEST_F(ActionHookTest, RegistersAreTheGamesForIdsBelowAndAtTheCount) {
  write_control_map(runtime_, kMap, 10, kValues);
  sample(bit(kButtonA));
  struct Case {
    uint32_t id;
    uint32_t caller;
    float f0;
    uint32_t v0, v1, a1;
  };
  const Case cases[] = {
      {9, kOtherCaller, 109.0f, kValues + 36, 36, 1},
      {10, kOtherCaller, 0.0f, 10, 40, 0},
      {10, kInfantryCaller, 0.0f, 10, 40, 0},  // modern, but beyond the count
      {0xFFFFFFFF, kInfantryCaller, 0.0f, 10, 0xFFFFFFFC, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    tervalo::AllegrexContext ctx;
    EXPECT_EQ(c.f0, query(runtime_, kMap, c.id, c.caller, &ctx));
    EXPECT_EQ(c.v0, ctx.gpr[tervalo::kV0]);
    EXPECT_EQ(c.v1, ctx.gpr[tervalo::kV1]);
    EXPECT_EQ(c.a1, ctx.gpr[tervalo::kA1]);
    EXPECT_EQ(c.caller, ctx.pc);
  }
}

TEST_F(ActionHookTest, InfantryColumnForEveryId) {
  sample(bit(kButtonA) | bit(kButtonX) | bit(kButtonY) | bit(kButtonRightStick) |
         bit(kButtonLeftShoulder) | bit(kButtonRightShoulder) | bit(kButtonDpadUp) |
         bit(kButtonDpadRight));
  const ModernControlState s = modern_control_state();
  // The game's own value for an id; where it appears in the table, the modern controls leave that
  // action alone.
  const auto map = [](uint32_t id) { return 100.0f + id; };
  const float expected[28] = {
      s.look_x, s.look_y, s.look_x, s.look_y, s.move_y, s.move_x, map(6), map(7),
      1,        1,        1,        1,        map(12),  map(13),  map(14), map(15),
      1,        1,        1,        map(19),  1,        0,        1,       1,
      1,        1,        1,        0};
  // Asked once each, because some answers use up a press: id 11 gives 1 here and 0 when asked
  // again below.
  for (uint32_t id = 0; id < 28; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(expected[id], infantry(id));
  }
  // A look_y of 0 would bring in the alternating 0.02 for ids 1 and 3, so the table relies on the
  // stick being off centre.
  EXPECT_NE(0.0f, s.look_y);
  EXPECT_GT(s.move_y, 0.0f);  // stick up is forward
  // The presses were consumed; the held values stay.
  EXPECT_EQ(0.0f, infantry(11));
  EXPECT_EQ(1.0f, infantry(24));  // X repeats within its frame
  EXPECT_EQ(1.0f, infantry(10));
}

// For the turret's caller, modern values need a count of exactly 17: at 16 and 18 the game's 100
// and 108 come back. Id 4 stays the game's even at 17.
TEST_F(ActionHookTest, TurretNeedsItsCallSiteAndSeventeenActions) {
  sample(bit(kButtonX));
  const float look_x = modern_control_state().look_x;
  struct Case {
    uint32_t count;
    uint32_t id;
    float value;
  };
  const Case cases[] = {{17, 0, look_x}, {17, 8, 1.0f}, {17, 13, 1.0f}, {17, 9, 1.0f},
                        {17, 4, 104.0f}, {16, 0, 100.0f}, {18, 8, 108.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.id));
    write_control_map(runtime_, kMap, c.count, kValues);
    EXPECT_EQ(c.value, query(runtime_, kMap, c.id, kTurretCaller));
  }
}

// With the vertical look at 0, each query for an id flips the sign, giving 0.02, -0.02, 0.02, so
// that pairs of answers cancel out. Id 3 starts at 0.02 although id 1 has just returned the same.
TEST_F(ActionHookTest, CentredViewAlternatesUnlessViewCenteringIsOn) {
  sample(0, 1, 0);
  ASSERT_EQ(0.0f, modern_control_state().look_y);
  EXPECT_EQ(0.02f, infantry(1));
  EXPECT_EQ(-0.02f, infantry(1));
  EXPECT_EQ(0.02f, infantry(1));
  EXPECT_EQ(0.02f, infantry(3));  // each id counts for itself
  // Changed on a copy and set as a whole; the answer is then the plain 0 at once, without a new
  // sample.
  ModernControlConfig config = modern_control_config();
  config.view_centering = true;
  set_modern_control_config(config);
  EXPECT_EQ(0.0f, infantry(1));
}

// The other tests get modern values without a tracking call of their own. Once a reset of the map
// is noted, id 5 falls back to the game's 105 until an update from the accepted caller.
TEST_F(ActionHookTest, ValuesGoOnlyToTheOwnedMap) {
  sample(0);
  track_control_map_ownership(kMap, false, kAcceptedResetCaller);
  EXPECT_EQ(105.0f, infantry(5));
  track_control_map_ownership(kMap, true, kAcceptedUpdateCaller);
  EXPECT_EQ(modern_control_state().move_x, infantry(5));
}

// No install and no new sample lies between the queries, so the hook has to look at the scheme
// anew for each call.
TEST_F(ActionHookTest, SchemeSwitchBetweenTwoCallsChangesTheAnswer) {
  ScopedEnv legacy("KESTRIN_CONTROLS", "legacy");
  install();
  sample(0);
  EXPECT_EQ(105.0f, infantry(5));
  set_control_scheme(ControlScheme::kModern);
  EXPECT_EQ(modern_control_state().move_x, infantry(5));
  set_control_scheme(ControlScheme::kLegacy);
  EXPECT_EQ(105.0f, infantry(5));
}

TEST_F(ActionHookTest, UnmappedMapOrValueArrayIsTheGuestMemoryError) {
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x00000100",
            error_text([&] { query(runtime_, 0x100, 0, kInfantryCaller); }));
  write_control_map(runtime_, kMap, 28, kValues);
  // Offset 12 of the map holds the address of its value array. 0x0A000000 is the first address
  // past the 32 MB of RAM, and id 5 adds 5 * 4 = 0x14.
  runtime_.memory.write32(kMap + 12, 0x0A000000);
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x0A000014",
            error_text([&] { infantry(5); }));
}

TEST_F(ActionHookTest, TraceLogsChangedValuesUpToItsCap) {
  ScopedEnv trace("KESTRIN_TRACE_ACTIONS", "1");
  install();  // the switch is read at install
  sample(0, 4);
  testing::internal::CaptureStderr();
  infantry(6);
  infantry(6);   // unchanged: no line
  query(runtime_, kMap, 6, kOtherCaller);  // other callers are not traced
  infantry(28);  // beyond the ids
  // Leaves room for one more line: id 5 takes it and id 4 gets none.
  action_hook_state().trace_lines = kActionTraceLines - 1;
  infantry(5);
  infantry(4);   // beyond the cap
  // modern=1 does not mean a changed value: id 6 logs it with value and original both 106. The
  // text for move_x is built by a stream because the number depends on how the stick is scaled.
  EXPECT_EQ(
      "[action008] frame=4 id=6 value=106 original=106 modern=1 context=infantry self=0x0 "
      "map=0x8b15fb0\n[action008] frame=4 id=5 value=" +
          [] {
            std::ostringstream v;
            v << modern_control_state().move_x;
            return v.str();
          }() +
          " original=105 modern=1 context=infantry self=0x0 map=0x8b15fb0\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace kestrin
