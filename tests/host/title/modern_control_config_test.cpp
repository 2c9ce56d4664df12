/*
 * Drives the control settings through environment variables and through the struct check. The
 * first three tests set one variable per case with ScopedEnv, call read_modern_control_config()
 * and compare either the error text or the field read, an empty text meaning success. The last
 * test fills a ModernControlConfig directly, because check_modern_control_config() has looser
 * limits than the reader. A changed limit may therefore need new cases in both places.
 */
#include "host/title/modern_control_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

// Both ends of a range are accepted, and a step of 0.001 beyond either end is refused with a
// message naming the variable.
TEST(ModernControlConfig, EachVariableAtItsBoundsAndJustOutside) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"KESTRIN_LEFT_DEADZONE", "0", true},         {"KESTRIN_LEFT_DEADZONE", "0.9", true},
      {"KESTRIN_LEFT_DEADZONE", "-0.001", false},   {"KESTRIN_LEFT_DEADZONE", "0.901", false},
      {"KESTRIN_RIGHT_DEADZONE", "0", true},        {"KESTRIN_RIGHT_DEADZONE", "0.9", true},
      {"KESTRIN_RIGHT_DEADZONE", "-0.001", false},  {"KESTRIN_RIGHT_DEADZONE", "0.901", false},
      {"KESTRIN_LOOK_X", "0.05", true},             {"KESTRIN_LOOK_X", "4", true},
      {"KESTRIN_LOOK_X", "0.049", false},           {"KESTRIN_LOOK_X", "4.001", false},
      {"KESTRIN_LOOK_Y", "0.05", true},             {"KESTRIN_LOOK_Y", "4", true},
      {"KESTRIN_LOOK_Y", "0.049", false},           {"KESTRIN_LOOK_Y", "4.001", false},
      {"KESTRIN_LOOK_CURVE", "1", true},            {"KESTRIN_LOOK_CURVE", "3", true},
      {"KESTRIN_LOOK_CURVE", "0.999", false},       {"KESTRIN_LOOK_CURVE", "3.001", false},
      {"KESTRIN_TRIGGER_THRESHOLD", "0", true},     {"KESTRIN_TRIGGER_THRESHOLD", "0.95", true},
      {"KESTRIN_TRIGGER_THRESHOLD", "-0.001", false}, {"KESTRIN_TRIGGER_THRESHOLD", "0.951", false},
      {"KESTRIN_MOUSE_SENSITIVITY", "0.05", true},  {"KESTRIN_MOUSE_SENSITIVITY", "10", true},
      {"KESTRIN_MOUSE_SENSITIVITY", "0.049", false}, {"KESTRIN_MOUSE_SENSITIVITY", "10.001", false},
      {"KESTRIN_MOUSE_SMOOTHING", "0", true},       {"KESTRIN_MOUSE_SMOOTHING", "0.25", true},
      {"KESTRIN_MOUSE_SMOOTHING", "-0.001", false}, {"KESTRIN_MOUSE_SMOOTHING", "0.251", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ScopedEnv variable(c.name, c.value);
    // The std::string in the second arm turns the whole conditional into a string, so the accepted
    // case compares as empty text and not as a pointer.
    EXPECT_EQ(c.accepted ? "" : std::string("Out-of-range ") + c.name,
              error_text([] { read_modern_control_config(); }));
  }
}

TEST(ModernControlConfig, ValuesThatAreNoNumberAreInvalid) {
  struct Case {
    const char* value;
    const char* message;
  };
  // Two messages are told apart. Invalid means that no float could be made of the text;
  // Out-of-range also covers text that did start with a number but was refused, so 0.5x gets it
  // although 0.5 is within 0.05 to 4. NaN needs care in the reader: a test for below minimum or
  // above maximum is false for it and would let it through.
  const Case cases[] = {
      {"0", "Out-of-range KESTRIN_LOOK_X"},     // the check would allow 0
      {"0.5x", "Out-of-range KESTRIN_LOOK_X"},  // characters after the number
      {"inf", "Out-of-range KESTRIN_LOOK_X"},
      {"nan", "Out-of-range KESTRIN_LOOK_X"},
      {"x", "Invalid KESTRIN_LOOK_X"},
      {"", "Invalid KESTRIN_LOOK_X"},
      {"1e39", "Invalid KESTRIN_LOOK_X"},  // beyond the float range
      {"2.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv look("KESTRIN_LOOK_X", c.value);
    EXPECT_EQ(c.message, error_text([] { read_modern_control_config(); }));
  }
}

TEST(ModernControlConfig, FlagsReadTheirOwnWays) {
  struct Case {
    const char* name;
    const char* value;
    // A pointer to member lets one table cover several flags; the loop applies it to the config it
    // has just read.
    bool ModernControlConfig::*field;
    bool expected;
  };
  // The variables follow different rules. Mouse inversion and view centering look for a leading 1,
  // so 1yes and 10 turn them on and true does not. Sprint toggle is turned off by a leading 0, so
  // 0ff, spelled with a zero, disables it.
  const Case cases[] = {
      {"KESTRIN_INVERT_Y", "1", &ModernControlConfig::invert_y, true},
      {"KESTRIN_INVERT_Y", "0", &ModernControlConfig::invert_y, false},
      {"KESTRIN_MOUSE_INVERT_Y", "1yes", &ModernControlConfig::mouse_invert_y, true},
      {"KESTRIN_MOUSE_INVERT_Y", "", &ModernControlConfig::mouse_invert_y, false},
      {"KESTRIN_VIEW_CENTERING", "10", &ModernControlConfig::view_centering, true},
      {"KESTRIN_VIEW_CENTERING", "true", &ModernControlConfig::view_centering, false},
      {"KESTRIN_SPRINT_TOGGLE", "0ff", &ModernControlConfig::sprint_toggle, false},
      {"KESTRIN_SPRINT_TOGGLE", "", &ModernControlConfig::sprint_toggle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ScopedEnv variable(c.name, c.value);
    EXPECT_EQ(c.expected, read_modern_control_config().*c.field);
  }
  // This flag is strict about the whole value: 01 is refused although it begins with a valid
  // digit, and the message has its own wording.
  for (const char* bad : {"true", "", "01", "2"}) {
    SCOPED_TRACE(bad);
    ScopedEnv invert("KESTRIN_INVERT_Y", bad);
    EXPECT_EQ("KESTRIN_INVERT_Y must be 0 or 1", error_text([] { read_modern_control_config(); }));
  }
}

TEST(ModernControlConfig, CheckIsWiderThanTheEnvironmentButNotUnbounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float ModernControlConfig::*field;
    float value;
    bool accepted;
  };
  // The check admits values the environment reader refuses: look 0 against a minimum of 0.05,
  // deadzone 0.99 against a maximum of 0.9, and mouse sensitivity 100 against 10. Deadzones and
  // the trigger threshold must stay below 1, the curve may not drop below 1, and NaN fails.
  const Case cases[] = {
      {"look x 0", &ModernControlConfig::look_sensitivity_x, 0.0f, true},
      {"look x 4", &ModernControlConfig::look_sensitivity_x, 4.0f, true},
      {"look x above 4", &ModernControlConfig::look_sensitivity_x, 4.01f, false},
      {"deadzone 0.99", &ModernControlConfig::left_deadzone, 0.99f, true},
      {"deadzone 1", &ModernControlConfig::right_deadzone, 1.0f, false},
      {"curve below 1", &ModernControlConfig::look_curve, 0.99f, false},
      {"threshold 1", &ModernControlConfig::trigger_threshold, 1.0f, false},
      {"NaN", &ModernControlConfig::look_sensitivity_y, nan, false},
      {"mouse fields unchecked", &ModernControlConfig::mouse_sensitivity, 100.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new config per case keeps an earlier bad value from leaking into the next. The accepted
    // cases also rely on the defaults passing the check, since a single field is replaced.
    ModernControlConfig config;
    config.*c.field = c.value;
    EXPECT_EQ(c.accepted, check_modern_control_config(config));
  }
}

}  // namespace
}  // namespace kestrin
