/*
 * Feeds hand-built pad and mouse samples, numbered by frame, to the controls code and checks the
 * stick values, press latches, sprint state and look speed that come out. Some tests apply samples
 * directly; the later ones go through sample_modern_controls, which takes a vblank number and gets
 * its input from a sample file or an injected pointer. Controls, display and injected input are
 * process-wide state, so the fixture clears them around a test. Frames are applied in rising order
 * because latches, suppression and smoothing depend on what earlier frames held.
 */
#include "host/title/modern_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "host/host_display.h"
#include "host/host_input.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using tervalo::HostPadSample;
using test_support::error_text;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

constexpr uint32_t bit(int button) { return 1u << button; }

HostPadSample pad(uint32_t buttons, int16_t left_x = 0, int16_t right_trigger = 0) {
  HostPadSample s;
  s.connected = 1;
  s.usable = 1;
  s.buttons = buttons;
  s.left_x = left_x;
  s.right_trigger = right_trigger;
  return s;
}

// Leaves usable at its default, so the frame carries no input at all. That differs from pad(0),
// which is a valid sample with the buttons up and therefore counts as a release.
HostPadSample lost() {
  HostPadSample s;
  s.connected = 1;
  return s;
}

HostPadSample mouse(float dx) {
  HostPadSample s = pad(0);
  s.keyboard_mouse = 1;
  s.mouse_dx = dx;
  return s;
}

class ModernControlsTest : public testing::Test {
 protected:
  ModernControlsTest() { fresh(); }
  ~ModernControlsTest() override {
    modern_controls() = {};
    tervalo::host_display_state() = {};
    tervalo::injected_input() = {};
  }
  // Clearing the state is not enough: reset_modern_controls also reads KESTRIN_CONTROLS, so a test
  // that sets the variable has to call this again.
  static void fresh() {
    modern_controls() = {};
    reset_modern_controls();
  }
  // Applies script(f) for frames 1..last on a fresh state.
  static void play(uint64_t last, const std::function<HostPadSample(uint64_t)>& script) {
    // Starting over from frame 1 keeps a case from inheriting latches that the previous case
    // consumed or timers it ran down.
    fresh();
    for (uint64_t f = 1; f <= last; ++f) apply_modern_control_sample(script(f), f);
  }

  // Members are constructed before the constructor body runs, so both variables are already unset
  // when fresh() reads the environment.
  ScopedEnv controls_{"KESTRIN_CONTROLS", std::nullopt};
  ScopedEnv sample_file_{"KESTRIN_GAMEPAD_DIAGNOSTIC", std::nullopt};
};

TEST_F(ModernControlsTest, MapStickIsARadialDeadzoneWithTheCurveAlongTheDirection) {
  const float d = 7849.0f / 32767.0f;
  // 16000 / 32767 = 0.488296, and the range beyond the deadzone is stretched back to 0..1:
  // (0.488296 - 0.239540) / (1 - 0.239540) = 0.327113.
  EXPECT_NEAR(0.327113, map_stick(16000, 0, d, 1).x, 1e-6);
  EXPECT_EQ(0.0f, map_stick(7849, 0, d, 1).x);  // r equals the deadzone
  // Negative values are divided by 32768 and positive ones by 32767, so both ends of the axis
  // reach exactly 1 in size.
  EXPECT_EQ(-1.0f, map_stick(-32768, 0, d, 1).x);
  EXPECT_EQ(1.0f, map_stick(32767, 0, d, 1).x);
  EXPECT_EQ(1.0f, map_stick(0, 32767, d, 3).y);
  // A diagonal with curve 2 against the closed form.
  const double x = 20000.0 / 32767.0;
  const double y = -20000.0 / 32768.0;
  const double r = std::hypot(x, y);
  // Here r = 0.8632, so s = (0.7632 / 0.9)^2 = 0.7191 and each axis gets its share of the
  // direction, about 0.508 in size. Applying the curve to each axis separately would bend the
  // direction.
  const double s = std::pow((std::min(r, 1.0) - 0.1) / 0.9, 2.0);
  const StickValue v = map_stick(20000, -20000, 0.1f, 2);
  EXPECT_NEAR(x / r * s, v.x, 1e-6);
  EXPECT_NEAR(y / r * s, v.y, 1e-6);
}

TEST_F(ModernControlsTest, HeldAcrossALossStaysSuppressedUntilReleasedThenLatchesForFiveFrames) {
  // A held from frame 1, input lost in frame 2, A still held in 3 and 4,
  // released in 5, pressed again from 6 on.
  const auto script = [](uint64_t f) {
    if (f == 2) return lost();
    return pad(f == 5 ? 0 : bit(kButtonA));
  };
  struct Case {
    uint64_t frame;
    bool press;
  };
  // The press in frame 1 is new. After the loss, A in frames 3 and 4 is still the old hold and
  // must not fire again. The release in frame 5 ends the suppression, so frame 6 is a new press
  // whose latch can be read in frames 6 to 10 and is gone in 11.
  const Case cases[] = {{1, true},  {3, false}, {4, false}, {6, true},
                        {8, true},  {10, true}, {11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    // Reading a latch consumes it, so the frames cannot be checked one after another in a single
    // run.
    play(c.frame, script);
    EXPECT_EQ(c.press, latch_action_press(11));
    EXPECT_FALSE(latch_action_press(11));  // consumed
  }
  play(3, script);
  EXPECT_EQ(0u, modern_control_state().buttons);  // the game does not see it
}

TEST_F(ModernControlsTest, SlotsOfXRepeatWithinTheFrameAndAOnlyOnce) {
  play(1, [](uint64_t) { return pad(bit(kButtonA) | bit(kButtonX)); });
  // Slots 24 and 25 answer to X and can be read repeatedly in the frame of the press, while slot
  // 11 answers to A and is used up by its first read.
  EXPECT_TRUE(latch_action_press(24));
  EXPECT_TRUE(latch_action_press(24));
  EXPECT_TRUE(latch_action_press(25));
  EXPECT_TRUE(latch_action_press(11));
  EXPECT_FALSE(latch_action_press(11));
  EXPECT_FALSE(latch_action_press(28));
  // X is still down, which is no new edge, and unlike the latch of A its press does not carry over
  // into the next frame.
  apply_modern_control_sample(pad(bit(kButtonA) | bit(kButtonX)), 2);
  EXPECT_FALSE(latch_action_press(24));  // no new press
}

TEST_F(ModernControlsTest, SprintToggleEndsAfterTwentyOrNinetyIdleFrames) {
  struct Case {
    const char* what;
    uint64_t moving_frames;  // frames 1..n hold the stick forward
    uint64_t ends_on_idle_frame;
  };
  const Case cases[] = {{"moved, then stopped", 5, 21}, {"clicked without moving", 0, 91}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto script = [&](uint64_t f) {
      return pad(f == 1 ? bit(kButtonLeftStick) : 0, f <= c.moving_frames ? 32767 : 0);
    };
    // Counted from here, the run ends on the given idle frame. With 5 moving frames the first idle
    // one is 6, so sprint holds through frame 25 and ends in 26; without movement, the click frame
    // itself is idle frame 1 and the end comes in frame 91.
    const uint64_t first_idle = c.moving_frames + 1;
    play(first_idle + c.ends_on_idle_frame - 2, script);
    EXPECT_TRUE(sprint_active());
    play(first_idle + c.ends_on_idle_frame - 1, script);
    EXPECT_FALSE(sprint_active());
  }
}

TEST_F(ModernControlsTest, MouseSmoothingSpreadsOneFrameOfMotionAndDecaysToExactlyZero) {
  // alpha = (1/60) / 0.1 = 1/6: frame 1 reaches 600 / 6 = 100 counts per
  // second; each later frame keeps 5/6, and 100 (5/6)^n drops below 1 at
  // n = 26.
  play(1, [](uint64_t) { return mouse(10); });
  EXPECT_NEAR(100.0f / 480.0f, modern_control_state().look_x, 1e-5);
  // Frame 26 has had 25 decays, leaving 100 (5/6)^25 = 1.048, still above the cutoff. Frame 27
  // would leave 0.874 and snaps to zero, which is why only that check is exact.
  for (uint64_t f = 2; f <= 26; ++f) apply_modern_control_sample(mouse(0), f);
  EXPECT_NEAR(100.0 * std::pow(5.0 / 6.0, 25) / 480.0, modern_control_state().look_x, 1e-5);
  apply_modern_control_sample(mouse(0), 27);
  EXPECT_EQ(0.0f, modern_control_state().look_x);
}

TEST_F(ModernControlsTest, ReleasingHeldActionsDropsLatchesAndSuppressesUntilRelease) {
  const HostPadSample held = pad(bit(kButtonA), 0, 32767);
  play(1, [&](uint64_t) { return held; });
  release_held_actions();
  EXPECT_FALSE(latch_action_press(11));
  EXPECT_EQ(0u, modern_control_state().buttons);
  EXPECT_EQ(0.0f, modern_control_state().right_trigger);
  // The same physical hold arrives again and must stay invisible, trigger included. Frame 3 lets
  // go of both, so frame 4 counts as a fresh press.
  apply_modern_control_sample(held, 2);
  EXPECT_FALSE(latch_action_press(11));
  EXPECT_EQ(0.0f, modern_control_state().right_trigger);
  apply_modern_control_sample(pad(0), 3);
  apply_modern_control_sample(held, 4);
  EXPECT_TRUE(latch_action_press(11));
  EXPECT_EQ(1.0f, modern_control_state().right_trigger);
}

TEST_F(ModernControlsTest, ReplacedConfigurationIsCheckedAndUsedByTheNextSample) {
  ModernControlConfig config;
  // A deadzone of 1 leaves no travel to stretch: the divisor 1 - deadzone would be zero.
  config.left_deadzone = 1.0f;
  EXPECT_EQ("Invalid modern control configuration",
            error_text([&] { set_modern_control_config(config); }));
  config.left_deadzone = 0.0f;
  set_modern_control_config(config);
  apply_modern_control_sample(pad(0, 16000), 1);
  EXPECT_NEAR(16000.0 / 32767.0, modern_control_state().move_x, 1e-6);
}

TEST_F(ModernControlsTest, OncePerVblankAndTheWheelPulsesCountDownWithoutAHostSample) {
  // Five distinct vblanks take 6 down to 1, while 2 reaches 0 and has to stay there instead of
  // going negative. Counting the repeated calls as well would empty both.
  tervalo::host_display_state().wheel_up_pulse = 6;
  tervalo::host_display_state().wheel_down_pulse = 2;
  for (uint64_t v = 1; v <= 5; ++v) {
    sample_modern_controls(v);
    sample_modern_controls(v);  // the same vblank again: no work
  }
  EXPECT_EQ(1, tervalo::host_display_state().wheel_up_pulse);
  EXPECT_EQ(0, tervalo::host_display_state().wheel_down_pulse);
  EXPECT_EQ(5u, modern_controls_frame());
  EXPECT_EQ(0, modern_control_state().connected);  // legacy: no input
}

TEST_F(ModernControlsTest, SampleFileDrivesEitherSchemeAndEndsTheRunWhenItGoesBack) {
  ScopedTempDir dir;
  const std::string path = (dir.path() / "pad.txt").string();
  ScopedEnv file("KESTRIN_GAMEPAD_DIAGNOSTIC", path);
  tervalo::host_display_state().wheel_up_pulse = 6;
  testing::internal::CaptureStderr();
  // The first number is the sequence. It stays at 1 for two vblanks, which keeps the stick value
  // in force but logs once, so three samples give two log lines.
  const char* lines[] = {"1 1 16000 0 0 0 0 0 0", "1 1 16000 0 0 0 0 0 0", "2 1 0 0 0 0 0 0 1"};
  for (uint64_t v = 0; v < 3; ++v) {
    dir.write("pad.txt", lines[v]);
    sample_modern_controls(v);
    if (v < 2) {
      EXPECT_NEAR(0.327113, modern_control_state().move_x, 1e-6);
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_TRUE(latch_action_press(11));
  EXPECT_EQ(3, tervalo::host_display_state().wheel_up_pulse);
  // Sequence 1 after 2 is the error. It needs the new vblank number 3, since a repeated vblank
  // does no work.
  dir.write("pad.txt", "1 1 0 0 0 0 0 0 0");
  EXPECT_EQ("Gamepad diagnostic sequence moved backwards",
            error_text([] { sample_modern_controls(3); }));
}

TEST_F(ModernControlsTest, KeyboardAndMouseActivityMakesThemTheActiveSource) {
  ScopedEnv modern("KESTRIN_CONTROLS", "modern");
  // The fixture has already reset the controls with the variable unset, so the scheme must be read
  // again.
  fresh();
  tervalo::inject_pointer_relative(48, 0);
  sample_modern_controls(1);
  EXPECT_TRUE(modern_controls_mouse_active());
  // 48 counts in 1/60 s, a sixth of it after smoothing: 480 counts per second.
  EXPECT_NEAR(1.0f, modern_control_state().look_x, 1e-5);
  sample_modern_controls(2);  // no activity: the mouse stays the source
  EXPECT_TRUE(modern_controls_mouse_active());
}

TEST_F(ModernControlsTest, SchemeComesFromTheEnvironmentAndChangesThroughTheSetter) {
  // The comparison is case-sensitive, and a bad value is an error instead of a fall back to
  // legacy.
  for (const char* bad : {"", "Modern"}) {
    ScopedEnv controls("KESTRIN_CONTROLS", bad);
    EXPECT_EQ("KESTRIN_CONTROLS must be legacy or modern", error_text(reset_modern_controls));
  }
  ScopedEnv controls("KESTRIN_CONTROLS", "modern");
  fresh();
  EXPECT_TRUE(modern_scheme_enabled());
  set_control_scheme(ControlScheme::kLegacy);
  EXPECT_FALSE(modern_scheme_enabled());
}

}  // namespace
}  // namespace kestrin
