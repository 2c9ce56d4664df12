/*
 * Builds the control scheme's tuning from environment variables and refuses values it cannot use.
 * The reader starts from the struct's defaults, sends each number through the strict parser with
 * that setting's own range, reads the flags by exact text or first character, and runs the shared
 * check before returning. Nothing is kept between calls and a failure throws, so a caller gets a
 * complete configuration or none.
 */
#include "host/title/modern_control_config.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "runtime/environment.h"
#include "runtime/error.h"

namespace kestrin {
namespace {

[[noreturn]] void throw_invalid(const char* name) {
  throw tervalo::Error(std::string("Invalid ") + name);
}

[[noreturn]] void throw_out_of_range(const char* name) {
  throw tervalo::Error(std::string("Out-of-range ") + name);
}

float env_float(const char* name, float fallback, float minimum, float maximum) {
  return parse_strict_float(name, tervalo::env_value(name), fallback, minimum, maximum);
}

// A flag that is on when the value begins with `first`; unset keeps `fallback`.
bool env_flag_begins_with(const char* name, char first, bool fallback) {
  const std::optional<std::string> value = tervalo::env_value(name);
  if (!value) return fallback;
  return !value->empty() && (*value)[0] == first;
}

}  // namespace

bool check_modern_control_config(const ModernControlConfig& c) {
  const float fields[] = {c.left_deadzone,      c.right_deadzone, c.look_sensitivity_x,
                          c.look_sensitivity_y, c.look_curve,     c.trigger_threshold};
  for (float field : fields) {
    if (!std::isfinite(field)) return false;
  }
  // The upper end is open because map_stick divides by 1 - deadzone, and a trigger value clamped
  // to 1 could never exceed a threshold of 1.
  const auto in_half_open = [](float v) { return v >= 0.0f && v < 1.0f; };
  return in_half_open(c.left_deadzone) && in_half_open(c.right_deadzone) &&
         c.look_sensitivity_x >= 0.0f && c.look_sensitivity_x <= 4.0f &&
         c.look_sensitivity_y >= 0.0f && c.look_sensitivity_y <= 4.0f && c.look_curve >= 1.0f &&
         c.look_curve <= 3.0f && in_half_open(c.trigger_threshold);
}

void require_valid_modern_control_config(const ModernControlConfig& config) {
  if (!check_modern_control_config(config)) {
    throw tervalo::Error("Invalid modern control configuration");
  }
}

float parse_strict_float(const char* name, const std::optional<std::string>& value, float fallback,
                         float minimum, float maximum) {
  if (!value) return fallback;
  // from_chars reads the same decimal notation whatever the C locale is.
  const char* first = value->data();
  const char* last = first + value->size();
  float parsed = 0;
  const std::from_chars_result result = std::from_chars(first, last, parsed);
  // from_chars takes no leading space or plus sign, so "+1" ends here as invalid, while "1.5x"
  // parses as 1.5, stops at the x and is reported below as out of range.
  if (result.ec == std::errc::invalid_argument || result.ec == std::errc::result_out_of_range) {
    throw_invalid(name);
  }
  // from_chars also accepts "inf" and "nan"; NaN compares false with both bounds, so only the
  // finite test catches it.
  if (result.ptr != last || !std::isfinite(parsed) || parsed < minimum || parsed > maximum) {
    throw_out_of_range(name);
  }
  return parsed;
}

ModernControlConfig read_modern_control_config() {
  ModernControlConfig c;
  c.left_deadzone = env_float("KESTRIN_LEFT_DEADZONE", c.left_deadzone, 0.0f, 0.9f);
  c.right_deadzone = env_float("KESTRIN_RIGHT_DEADZONE", c.right_deadzone, 0.0f, 0.9f);
  c.look_sensitivity_x = env_float("KESTRIN_LOOK_X", c.look_sensitivity_x, 0.05f, 4.0f);
  c.look_sensitivity_y = env_float("KESTRIN_LOOK_Y", c.look_sensitivity_y, 0.05f, 4.0f);
  c.look_curve = env_float("KESTRIN_LOOK_CURVE", c.look_curve, 1.0f, 3.0f);
  c.trigger_threshold = env_float("KESTRIN_TRIGGER_THRESHOLD", c.trigger_threshold, 0.0f, 0.95f);
  if (const std::optional<std::string> invert = tervalo::env_value("KESTRIN_INVERT_Y")) {
    if (*invert != "0" && *invert != "1") throw tervalo::Error("KESTRIN_INVERT_Y must be 0 or 1");
    c.invert_y = *invert == "1";
  }
  c.mouse_sensitivity = env_float("KESTRIN_MOUSE_SENSITIVITY", c.mouse_sensitivity, 0.05f, 10.0f);
  c.mouse_invert_y = env_flag_begins_with("KESTRIN_MOUSE_INVERT_Y", '1', false);
  c.mouse_smoothing = env_float("KESTRIN_MOUSE_SMOOTHING", c.mouse_smoothing, 0.0f, 0.25f);
  c.view_centering = env_flag_begins_with("KESTRIN_VIEW_CENTERING", '1', false);
  // The helper asks whether the value begins with '0' and the answer is negated: unset or "1"
  // leaves the toggle on, "0" turns it off. The fallbacks of this and the two flags above are
  // literals, so changing the struct's defaults does not change them here.
  c.sprint_toggle = !env_flag_begins_with("KESTRIN_SPRINT_TOGGLE", '0', false);
  require_valid_modern_control_config(c);
  return c;
}

}  // namespace kestrin
