#pragma once

// The modern control scheme: twin sticks, triggers and mouse look in place
// of the PSP pad. Once per vblank the scheme samples the host controller
// and the keyboard and mouse (or the gamepad sample file), picks the active
// source, maps sticks, triggers and mouse motion to normalised values,
// keeps the sprint toggle and turns button presses into edge-latched press
// events that the action hook hands to the game. With the legacy scheme it
// still runs each frame but sees no input.
//
// The scheme itself (legacy or modern) is a process variable seeded from
// KESTRIN_CONTROLS at the reset and changed by the PC settings page.
//
// Main thread only, except modern_controls_frame and
// modern_controls_mouse_active, which any thread may read.

#include <array>
#include <atomic>
#include <cstdint>

#include "host/host_input.h"
#include "host/title/modern_control_config.h"

namespace kestrin {

enum class ControlScheme { kLegacy, kModern };

// The scheme in force. Seeds it from KESTRIN_CONTROLS when it was never set:
// unset or "legacy" is legacy, "modern" is modern; anything else (the empty
// string too) throws tervalo::Error "KESTRIN_CONTROLS must be legacy or
// modern".
ControlScheme control_scheme();
// Replaces the scheme; the next action query and sample follow it.
void set_control_scheme(ControlScheme scheme);
inline bool modern_scheme_enabled() { return control_scheme() == ControlScheme::kModern; }

// The input of one frame, mapped.
struct ModernControlState {
  uint8_t connected = 0;  // the source exists
  uint8_t usable = 0;     // the source may drive the game now
  float move_x = 0;       // left stick after the deadzone, -1..1
  float move_y = 0;       // positive forward (stick up)
  float look_x = 0;       // right stick or mouse look
  float look_y = 0;       // positive up
  float left_trigger = 0;   // 0..1
  float right_trigger = 0;  // 0..1
  uint32_t buttons = 0;     // SDL game-controller button bits 0..14
};

// SDL game-controller button numbers the scheme reads.
inline constexpr int kButtonA = 0;
inline constexpr int kButtonX = 2;
inline constexpr int kButtonY = 3;
inline constexpr int kButtonLeftStick = 7;
inline constexpr int kButtonRightStick = 8;
inline constexpr int kButtonLeftShoulder = 9;
inline constexpr int kButtonRightShoulder = 10;
inline constexpr int kButtonDpadUp = 11;
inline constexpr int kButtonDpadDown = 12;
inline constexpr int kButtonDpadLeft = 13;
inline constexpr int kButtonDpadRight = 14;

inline constexpr int kActionSlots = 28;

// A value that other threads may read while the main thread writes it;
// copying takes its current value, so the state below stays assignable.
template <typename T>
struct SharedValue {
  std::atomic<T> value;
  SharedValue(T v = T{}) : value(v) {}
  SharedValue(const SharedValue& other) : value(other.load()) {}
  SharedValue& operator=(const SharedValue& other) {
    value.store(other.load(), std::memory_order_relaxed);
    return *this;
  }
  T load() const { return value.load(std::memory_order_relaxed); }
  void store(T v) { value.store(v, std::memory_order_relaxed); }
};

// The scheme's process-wide state; a test resets it with
// `modern_controls() = {};`.
struct ModernControls {
  bool scheme_set = false;
  ControlScheme scheme = ControlScheme::kLegacy;
  ModernControlConfig config;
  bool initialised = false;
  uint64_t last_sampled_vblank = ~uint64_t{0};
  SharedValue<uint64_t> frame;  // the vblank of the latest sample
  ModernControlState raw;       // as mapped this frame
  ModernControlState filtered;  // without the suppressed inputs: what the game sees
  SharedValue<bool> mouse_active;
  float mouse_look_x = 0;  // smoothed mouse speeds, counts per second
  float mouse_look_y = 0;
  bool sprint_toggled = false;
  bool sprint_button_down = false;
  bool moved_while_toggled = false;
  uint32_t idle_frames = 0;
  uint32_t suppressed_buttons = 0;
  bool left_trigger_suppressed = false;
  bool right_trigger_suppressed = false;
  bool applied_once = false;
  bool latches_valid = false;
  std::array<uint8_t, kActionSlots> previous_down{};
  std::array<uint8_t, kActionSlots> latched{};
  std::array<uint64_t, kActionSlots> stamp{};  // last frame the latch is valid
  std::array<uint8_t, kActionSlots> consumed{};
  uint64_t consumption_frame = 0;
  uint64_t highest_sample_sequence = 0;
  tervalo::HostPadSample file_sample;  // the sample file's last accepted line
};
ModernControls& modern_controls();

// Radial deadzone `deadzone` with response curve `curve` along the stick's
// direction; raw axes -32768..32767 (negative / 32768, others / 32767).
struct StickValue {
  float x = 0;
  float y = 0;
};
StickValue map_stick(int32_t x, int32_t y, float deadzone, float curve);

// Reads and checks the configuration from the environment, seeds the
// scheme from KESTRIN_CONTROLS and zeroes the state (the sprint toggle, the
// idle count, the active source and the mouse smoothing stay). Throws the
// configuration's errors and control_scheme()'s.
void reset_modern_controls();

// Once per vblank, however often it is called: applies the sample file
// (KESTRIN_GAMEPAD_DIAGNOSTIC) when set, else in the legacy scheme an empty
// sample (both count the wheel pulses down, as the keyboard-and-mouse read
// does), else the active host source. Throws the sample file's errors.
void sample_modern_controls(uint64_t vblank);

// Maps a sample under the active configuration (with the mouse smoothing)
// and runs the frame's sprint, suppression and latch bookkeeping for frame
// `frame`. Throws "Invalid modern control configuration".
void apply_modern_control_sample(const tervalo::HostPadSample& sample, uint64_t frame);

const ModernControlConfig& modern_control_config();
// Checks (throwing "Invalid modern control configuration"), resets the
// scheme when it never was, and stores; the next sample uses it.
void set_modern_control_config(const ModernControlConfig& config);

// The filtered state of the current frame.
const ModernControlState& modern_control_state();
float trigger_threshold();
bool sprint_active();
// Keyboard and mouse are the active source. Any thread.
bool modern_controls_mouse_active();
// The vblank number of the latest sample. Any thread.
uint64_t modern_controls_frame();

// Consumes and returns the latched press of slot 0..27 (false above). Slots
// 24 and 25 answer true again for the rest of the frame they were consumed
// in.
bool latch_action_press(uint32_t slot);
// Drops the latched presses and suppresses every held button and trigger
// until it is released.
void release_held_actions();

}  // namespace kestrin
