#pragma once

// The modern control scheme's tuning: deadzones, look response, trigger
// threshold, mouse look and the view and sprint options. Read from the
// KESTRIN_ variables at start (or at the scheme's reset) and replaced at run
// time by the PC settings page. Main thread only.

#include <optional>
#include <string>

namespace kestrin {

struct ModernControlConfig {
  float left_deadzone = 7849.0f / 32767.0f;   // KESTRIN_LEFT_DEADZONE, 0..0.9
  float right_deadzone = 8689.0f / 32767.0f;  // KESTRIN_RIGHT_DEADZONE, 0..0.9
  float look_sensitivity_x = 1;               // KESTRIN_LOOK_X, 0.05..4
  float look_sensitivity_y = 1;               // KESTRIN_LOOK_Y, 0.05..4
  float look_curve = 1;                       // KESTRIN_LOOK_CURVE, 1..3
  float trigger_threshold = 30.0f / 255.0f;   // KESTRIN_TRIGGER_THRESHOLD, 0..0.95
  bool invert_y = false;                      // KESTRIN_INVERT_Y, "0" or "1"
  float mouse_sensitivity = 1;                // KESTRIN_MOUSE_SENSITIVITY, 0.05..10
  bool mouse_invert_y = false;                // KESTRIN_MOUSE_INVERT_Y, begins with '1'
  float mouse_smoothing = 0.1f;               // KESTRIN_MOUSE_SMOOTHING, seconds, 0..0.25
  bool view_centering = false;                // KESTRIN_VIEW_CENTERING, begins with '1'
  bool sprint_toggle = true;                  // KESTRIN_SPRINT_TOGGLE, off when it begins with '0'
};

// True when the first six fields are finite, both deadzones lie in [0, 1),
// both look sensitivities in [0, 4], the look curve in [1, 3] and the
// trigger threshold in [0, 1). The environment's ranges are narrower.
bool check_modern_control_config(const ModernControlConfig& config);

// One float setting: `value` is the variable's value (nothing when unset,
// which gives `fallback`). A value that is no decimal float or lies outside
// the float range throws tervalo::Error "Invalid <name>"; characters after
// the number, an infinite or NaN value, or one outside [minimum, maximum]
// throw "Out-of-range <name>".
float parse_strict_float(const char* name, const std::optional<std::string>& value, float fallback,
                         float minimum, float maximum);

// The configuration from the environment. Throws the errors above,
// "KESTRIN_INVERT_Y must be 0 or 1", and "Invalid modern control
// configuration" when the result fails the check.
ModernControlConfig read_modern_control_config();

// Throws "Invalid modern control configuration" unless the check passes.
void require_valid_modern_control_config(const ModernControlConfig& config);

}  // namespace kestrin
