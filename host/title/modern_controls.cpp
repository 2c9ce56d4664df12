/*
 * Turns one host input sample per vblank into the state and press events the game reads, all held
 * in a single process-wide object. Sampling picks a source and passes it to the apply step, which
 * maps it to raw values, copies them to the filtered state, updates sprint, removes suppressed
 * inputs and latches new presses per slot. Queries later in the frame read the filtered state or
 * consume a latch. The first sample or configuration change triggers the reset that loads the
 * environment.
 */
#include "host/title/modern_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "host/host_display.h"
#include "host/title/gamepad_diagnostic.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace kestrin {
namespace {

constexpr float kFrameSeconds = 1.0f / 60.0f;
// About 37% of full travel, well above the default deadzones, so slight stick drift does not take
// control away from the mouse.
constexpr int32_t kActiveStick = 12000;
constexpr int32_t kActiveTrigger = 8000;
constexpr float kIdleMove = 0.2f;

ControlScheme read_control_scheme() {
  const std::optional<std::string> value = tervalo::env_value("KESTRIN_CONTROLS");
  if (!value || *value == "legacy") return ControlScheme::kLegacy;
  if (*value == "modern") return ControlScheme::kModern;
  throw tervalo::Error("KESTRIN_CONTROLS must be legacy or modern");
}

bool button_down(uint32_t buttons, int button) { return (buttons & (1u << button)) != 0; }

bool mouse_look_diagnostic() {
  // Looked up once per process; changing the variable later has no effect.
  static const bool enabled = tervalo::env_exists("KESTRIN_MOUSE_LOOK_DIAG");
  return enabled;
}

void log_mouse_look(uint64_t frame, float dx, float look_x) {
  std::ostringstream line;
  line << "[mouse-look] frame=" << frame << " dx=" << dx << " look_x=" << look_x << "\n";
  const std::string text = line.str();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void count_wheel_pulses_down() {
  tervalo::HostDisplay& d = tervalo::host_display_state();
  if (d.wheel_up_pulse > 0) --d.wheel_up_pulse;
  if (d.wheel_down_pulse > 0) --d.wheel_down_pulse;
}

void ensure_initialised() {
  if (!modern_controls().initialised) reset_modern_controls();
}

ModernControlState map_modern_control_sample(ModernControls& m, const tervalo::HostPadSample& s) {
  const ModernControlConfig& c = m.config;
  require_valid_modern_control_config(c);
  ModernControlState state;
  state.connected = s.connected;
  // An unusable source yields a zero state that keeps only the connected mark. The smoothed mouse
  // speeds are left as they were.
  if (s.usable == 0 || s.connected == 0) return state;
  state.usable = 1;
  const StickValue move = map_stick(s.left_x, s.left_y, c.left_deadzone, 1.0f);
  state.move_x = move.x;
  state.move_y = -move.y;
  const StickValue look = map_stick(s.right_x, s.right_y, c.right_deadzone, c.look_curve);
  state.look_x = look.x * c.look_sensitivity_x;
  state.look_y = -look.y * c.look_sensitivity_y;
  if (c.invert_y) state.look_y = -state.look_y;
  if (s.keyboard_mouse != 0) {
    const float target_x = s.mouse_dx / kFrameSeconds;
    const float target_y = -s.mouse_dy / kFrameSeconds;
    // Share of the gap to the target speed closed per sample. With smoothing 0.1 it is 1/6: a
    // mouse moving 10 counts a frame targets 600 counts per second, so the first sample from rest
    // reaches 100. Smoothing of one frame or less follows the mouse at once.
    const float alpha =
        c.mouse_smoothing > 0.0f ? std::min(1.0f, kFrameSeconds / c.mouse_smoothing) : 1.0f;
    m.mouse_look_x += (target_x - m.mouse_look_x) * alpha;
    m.mouse_look_y += (target_y - m.mouse_look_y) * alpha;
    // The smoothing only approaches zero, so speeds under 1 count per second are cut off to let
    // the view come to rest.
    if (std::fabs(m.mouse_look_x) < 1.0f) m.mouse_look_x = 0;
    if (std::fabs(m.mouse_look_y) < 1.0f) m.mouse_look_y = 0;
    // Replaces the stick's look values, so the stick's sensitivity and inversion do not apply
    // here. At sensitivity 1 full deflection is 480 counts per second, a steady 8 counts a frame.
    state.look_x = std::clamp(c.mouse_sensitivity * m.mouse_look_x / 480.0f, -1.0f, 1.0f);
    state.look_y = std::clamp(c.mouse_sensitivity * m.mouse_look_y / 480.0f, -1.0f, 1.0f);
    if (c.mouse_invert_y) state.look_y = -state.look_y;
    if (mouse_look_diagnostic() && (s.mouse_dx != 0.0f || state.look_x != 0.0f)) {
      log_mouse_look(m.frame.load(), s.mouse_dx, state.look_x);
    }
  } else {
    m.mouse_look_x = 0;
    m.mouse_look_y = 0;
  }
  state.left_trigger = std::clamp(s.left_trigger / 32767.0f, 0.0f, 1.0f);
  state.right_trigger = std::clamp(s.right_trigger / 32767.0f, 0.0f, 1.0f);
  state.buttons = s.buttons & 0x7FFF;
  return state;
}

void update_sprint(ModernControls& m) {
  const ModernControlState& s = m.raw;
  const bool usable = s.usable != 0;
  const bool click = usable && button_down(s.buttons, kButtonLeftStick);
  // Only the press edge flips the toggle. Clearing the idle count gives a click made at a
  // standstill the long grace period below.
  if (click && !m.sprint_button_down) {
    m.sprint_toggled = !m.sprint_toggled;
    m.moved_while_toggled = false;
    m.idle_frames = 0;
  }
  m.sprint_button_down = click;
  if (std::hypot(s.move_x, s.move_y) > kIdleMove) {
    if (m.sprint_toggled) m.moved_while_toggled = true;
    m.idle_frames = 0;
  } else {
    ++m.idle_frames;
  }
  // After movement, sprint ends on the 21st idle frame in a row; if the player has not moved since
  // the click, on the 91st. Losing the source ends it at once.
  if ((m.moved_while_toggled && m.idle_frames > 20) || m.idle_frames > 90 || !usable) {
    m.sprint_toggled = false;
  }
}

void clear_slots(ModernControls& m) {
  // With previous_down cleared, an input still held would look like a new press on the next
  // sample. Callers therefore also suppress held inputs, either directly or by clearing
  // latches_valid.
  m.previous_down = {};
  m.latched = {};
  m.stamp = {};
  m.consumed = {};
}

// Held inputs that were down when input was lost stay suppressed until
// released; the filtered state drops them.
void suppress_held_inputs(ModernControls& m) {
  const float threshold = m.config.trigger_threshold;
  // True on the first usable sample after an unusable one, but not on the first sample after a
  // reset, when held inputs count as presses.
  if (m.applied_once && !m.latches_valid) {
    m.suppressed_buttons = m.raw.buttons;
    m.left_trigger_suppressed = m.raw.left_trigger > threshold;
    m.right_trigger_suppressed = m.raw.right_trigger > threshold;
  }
  // A released button drops out of the mask and its next press passes: mask 0x5 with raw 0x4
  // leaves 0x4, so bit 0 is free again.
  m.suppressed_buttons &= m.raw.buttons;
  m.filtered.buttons &= ~m.suppressed_buttons;
  if (m.raw.left_trigger <= threshold) m.left_trigger_suppressed = false;
  if (m.raw.right_trigger <= threshold) m.right_trigger_suppressed = false;
  if (m.left_trigger_suppressed) m.filtered.left_trigger = 0;
  if (m.right_trigger_suppressed) m.filtered.right_trigger = 0;
}

std::array<bool, kActionSlots> slot_inputs(const ModernControls& m) {
  const ModernControlState& f = m.filtered;
  const uint32_t b = f.buttons;
  std::array<bool, kActionSlots> down{};
  down[11] = button_down(b, kButtonA);
  down[17] = f.left_trigger > m.config.trigger_threshold;
  down[18] = button_down(b, kButtonRightStick);
  down[20] = button_down(b, kButtonLeftShoulder);
  // Either button drives this slot, so pressing one while the other is held gives no second press.
  down[22] = button_down(b, kButtonY) || button_down(b, kButtonDpadLeft);
  down[23] = button_down(b, kButtonDpadRight);
  // One X press latches slots 24 and 25 separately; consuming one leaves the other pending.
  down[24] = button_down(b, kButtonX);
  down[25] = button_down(b, kButtonX);
  return down;
}

// The sample of the source that drives the game this frame.
tervalo::HostPadSample active_host_sample(ModernControls& m) {
  const tervalo::HostPadSample pad = tervalo::read_controller_sample();
  // Read even when the pad ends up driving, because this read also counts the wheel pulses down.
  const tervalo::HostPadSample keys = tervalo::read_keyboard_mouse_sample();
  const auto beyond = [](int32_t axis) { return std::abs(axis) > kActiveStick; };
  const bool pad_active =
      pad.connected != 0 && pad.usable != 0 &&
      (pad.buttons != 0 || beyond(pad.left_x) || beyond(pad.left_y) || beyond(pad.right_x) ||
       beyond(pad.right_y) || pad.left_trigger > kActiveTrigger || pad.right_trigger > kActiveTrigger);
  // Keyboard or mouse activity wins over a pad active in the same frame. When neither is active,
  // the last active source stays in charge.
  if (keys.activity != 0) {
    m.mouse_active.store(true);
    if (keys.usable != 0) return keys;
  } else if (pad_active) {
    m.mouse_active.store(false);
  } else if (m.mouse_active.load() && keys.usable != 0) {
    return keys;
  }
  return pad.connected != 0 ? pad : keys;
}

}  // namespace

ModernControls& modern_controls() {
  static ModernControls state;
  return state;
}

ControlScheme control_scheme() {
  ModernControls& m = modern_controls();
  if (!m.scheme_set) {
    // If this throws, scheme_set stays false and the next call tries again.
    m.scheme = read_control_scheme();
    m.scheme_set = true;
  }
  return m.scheme;
}

void set_control_scheme(ControlScheme scheme) {
  ModernControls& m = modern_controls();
  m.scheme = scheme;
  m.scheme_set = true;
}

StickValue map_stick(int32_t raw_x, int32_t raw_y, float deadzone, float curve) {
  const auto normalise = [](int32_t v) { return v < 0 ? v / 32768.0f : v / 32767.0f; };
  const float x = normalise(raw_x);
  const float y = normalise(raw_y);
  const float r = std::hypot(x, y);
  // Also catches a centred stick when the deadzone is 0, which would otherwise divide by zero
  // below.
  if (deadzone >= r) return {};
  // Rescales so output starts at 0 on the deadzone's edge; the cap keeps diagonals within length
  // 1. Raw x -16384 is -0.5: with deadzone 0.2 and curve 2, (0.3 / 0.8)^2 gives about -0.141.
  const float s = std::pow((std::min(r, 1.0f) - deadzone) / (1.0f - deadzone), curve);
  return {x / r * s, y / r * s};
}

void reset_modern_controls() {
  // Both reads can throw, so they come before the state is touched; a failed reset changes
  // nothing.
  ModernControlConfig config = read_modern_control_config();
  const ControlScheme scheme = read_control_scheme();
  ModernControls& m = modern_controls();
  ModernControls fresh;
  // What a reset keeps.
  fresh.sprint_toggled = m.sprint_toggled;
  fresh.sprint_button_down = m.sprint_button_down;
  fresh.moved_while_toggled = m.moved_while_toggled;
  fresh.idle_frames = m.idle_frames;
  fresh.mouse_active = m.mouse_active;
  fresh.mouse_look_x = m.mouse_look_x;
  fresh.mouse_look_y = m.mouse_look_y;
  fresh.config = config;
  fresh.scheme = scheme;
  fresh.scheme_set = true;
  fresh.initialised = true;
  m = fresh;
}

void sample_modern_controls(uint64_t vblank) {
  ensure_initialised();
  ModernControls& m = modern_controls();
  if (vblank == m.last_sampled_vblank) return;
  // Recorded before the source is read, so a sample file error is not retried within the same
  // vblank.
  m.last_sampled_vblank = vblank;
  m.frame.store(vblank);
  tervalo::HostPadSample sample;
  if (const std::optional<std::string> path = tervalo::env_value("KESTRIN_GAMEPAD_DIAGNOSTIC")) {
    sample = read_gamepad_diagnostic_sample(*path, vblank, m.highest_sample_sequence, m.file_sample);
    count_wheel_pulses_down();
  } else if (control_scheme() == ControlScheme::kLegacy) {
    count_wheel_pulses_down();
  } else {
    sample = active_host_sample(m);
  }
  apply_modern_control_sample(sample, vblank);
}

void apply_modern_control_sample(const tervalo::HostPadSample& sample, uint64_t frame) {
  ensure_initialised();
  ModernControls& m = modern_controls();
  m.frame.store(frame);
  m.raw = map_modern_control_sample(m, sample);
  m.filtered = m.raw;
  if (frame != m.consumption_frame) {
    m.consumption_frame = frame;
    m.consumed = {};
  }
  // Runs on the raw state and before the early return, so an unusable sample still cancels sprint.
  update_sprint(m);
  if (m.raw.usable == 0) {
    clear_slots(m);
    m.latches_valid = false;
    m.applied_once = true;
    return;
  }
  // Must precede slot_inputs, which reads the filtered state; otherwise suppressed inputs would
  // latch as presses.
  suppress_held_inputs(m);
  const std::array<bool, kActionSlots> down = slot_inputs(m);
  for (int i = 0; i < kActionSlots; ++i) {
    if (frame > m.stamp[i]) m.latched[i] = 0;
    if (down[i] && m.previous_down[i] == 0) {
      m.latched[i] = 1;
      // A press on frame 100 can be consumed through frame 104 and is dropped by the sample of
      // frame 105. Holding the input does not renew it.
      m.stamp[i] = frame + 4;
    }
    m.previous_down[i] = down[i] ? 1 : 0;
  }
  m.latches_valid = true;
  m.applied_once = true;
}

const ModernControlConfig& modern_control_config() { return modern_controls().config; }

void set_modern_control_config(const ModernControlConfig& config) {
  require_valid_modern_control_config(config);
  // Comes before the store because a first reset would overwrite the new configuration with the
  // environment's.
  ensure_initialised();
  modern_controls().config = config;
}

const ModernControlState& modern_control_state() { return modern_controls().filtered; }

float trigger_threshold() { return modern_controls().config.trigger_threshold; }

bool sprint_active() {
  const ModernControls& m = modern_controls();
  if (m.filtered.usable == 0) return false;
  if (m.config.sprint_toggle) return m.sprint_toggled;
  // In hold mode the filtered buttons decide, so a suppressed stick click does not sprint until it
  // is released and pressed again.
  return button_down(m.filtered.buttons, kButtonLeftStick);
}

bool modern_controls_mouse_active() { return modern_controls().mouse_active.load(); }

uint64_t modern_controls_frame() { return modern_controls().frame.load(); }

bool latch_action_press(uint32_t slot) {
  if (slot >= kActionSlots) return false;
  ModernControls& m = modern_controls();
  const uint64_t frame = m.frame.load();
  const bool repeats = slot == 24 || slot == 25;
  if (repeats && m.consumed[slot] != 0 && m.consumption_frame == frame) return true;
  // The stamp is tested here too, so an expired latch is refused even before a sample clears it.
  // The latch is dropped whatever the answer.
  const bool result = m.latched[slot] != 0 && m.stamp[slot] >= frame;
  m.latched[slot] = 0;
  if (repeats && result) {
    m.consumed[slot] = 1;
    m.consumption_frame = frame;
  }
  return result;
}

void release_held_actions() {
  ModernControls& m = modern_controls();
  clear_slots(m);
  const float threshold = m.config.trigger_threshold;
  // Adds to the mask, keeping earlier suppressions. The filtered state is edited as well, so
  // queries later in this same frame already see the inputs released; stick movement and look are
  // untouched.
  m.suppressed_buttons |= m.raw.buttons;
  m.filtered.buttons &= ~m.raw.buttons;
  if (m.raw.left_trigger > threshold) {
    m.left_trigger_suppressed = true;
    m.filtered.left_trigger = 0;
  }
  if (m.raw.right_trigger > threshold) {
    m.right_trigger_suppressed = true;
    m.filtered.right_trigger = 0;
  }
}

}  // namespace kestrin
