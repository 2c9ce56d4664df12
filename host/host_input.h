#pragma once

// The host's keyboard, mouse and one game controller in the forms the rest
// of the system reads: the PSP pad, the two samples of the modern control
// scheme, the pointer in guest screen units and the on-screen keyboard's
// controller buttons; the eighteen key bindings (KESTRIN_KEY_<Name>) and
// their labels; and the injected input of the controller-step harness.
// Every read runs the window's event pump first. Main thread only, except
// load_key_bindings, key_binding_table and binding_key_label: the bindings
// are resolved once (thread-safely) and only read afterwards, so any thread
// may call those three. reset_key_bindings is for tests, while no display
// list runs.

#include <array>
#include <cstdint>
#include <string>

namespace tervalo {

// PSP pad button bits.
inline constexpr uint32_t kPadSelect = 0x1;
inline constexpr uint32_t kPadStart = 0x8;
inline constexpr uint32_t kPadUp = 0x10;
inline constexpr uint32_t kPadRight = 0x20;
inline constexpr uint32_t kPadDown = 0x40;
inline constexpr uint32_t kPadLeft = 0x80;
inline constexpr uint32_t kPadL = 0x100;
inline constexpr uint32_t kPadR = 0x200;
inline constexpr uint32_t kPadTriangle = 0x1000;
inline constexpr uint32_t kPadCircle = 0x2000;
inline constexpr uint32_t kPadCross = 0x4000;
inline constexpr uint32_t kPadSquare = 0x8000;

struct PspPadState {
  uint32_t buttons = 0;
  uint8_t analog_x = 128;  // 0 left, 128 centre, 255 right
  uint8_t analog_y = 128;  // 0 up, 128 centre, 255 down
};

struct HostPadSample {
  uint8_t connected = 0;
  uint8_t usable = 0;
  int16_t left_x = 0;
  int16_t left_y = 0;
  int16_t right_x = 0;
  int16_t right_y = 0;
  int16_t left_trigger = 0;
  int16_t right_trigger = 0;
  uint32_t buttons = 0;  // bit n = SDL game-controller button n, 0..14
  uint8_t keyboard_mouse = 0;
  float mouse_dx = 0;
  float mouse_dy = 0;
  uint8_t activity = 0;
};

struct HostPointerState {
  uint8_t inside = 0;
  float x = 0;  // 0..480
  float y = 0;  // 0..272
  uint8_t left = 0;
  uint8_t right = 0;
  uint8_t middle = 0;
  int32_t wheel = 0;
};

struct InjectedInput {
  uint8_t active = 0;
  uint8_t absolute_pointer_set = 0;
  float pointer_x = 0;
  float pointer_y = 0;
  std::array<uint8_t, 6> mouse_buttons{};  // index 1..5
};
// The process-wide record; a test resets it with `injected_input() = {};`.
InjectedInput& injected_input();

struct KeyBinding {
  int32_t scancode = 0;
  int32_t mouse_button = 0;
  int32_t wheel = 0;
};

// Binding names in table order (0..14 are the SDL game-controller buttons).
inline constexpr std::array<const char*, 18> kBindingNames = {
    "A",  "B",  "X",  "Y",    "Back", "Guide", "Start", "LS", "RS",
    "LB", "RB", "Up", "Down", "Left", "Right", "LT",    "RT", "Pause"};
inline constexpr std::array<const char*, 18> kBindingDefaults = {
    "Space", "C",      "E",         "Q",       "Tab",       "",       "Escape", "Left Shift", "V",
    "F",     "Mouse3", "R",         "G",       "WheelUp",   "WheelDown", "Mouse2", "Mouse1", "Escape"};
enum BindingIndex {
  kBindA, kBindB, kBindX, kBindY, kBindBack, kBindGuide, kBindStart, kBindLS, kBindRS,
  kBindLB, kBindRB, kBindUp, kBindDown, kBindLeft, kBindRight, kBindLT, kBindRT, kBindPause
};

// Resolves the bindings on the first call; later calls return at once.
void load_key_bindings();
// The resolved table (load_key_bindings first).
const std::array<KeyBinding, 18>& key_binding_table();
// Forgets the resolved bindings so that the next load reads the variables
// again; for tests.
void reset_key_bindings();
// The on-screen label of the key bound to a binding name; "" for an unknown
// name or an unbound binding.
std::string binding_key_label(const std::string& name);

PspPadState read_host_pad();
uint32_t read_host_pad_buttons();
HostPadSample read_controller_sample();
HostPadSample read_keyboard_mouse_sample();
HostPointerState host_pointer_state();
// Pumps the events, switches relative mouse mode, returns the quit flag.
bool pump_host_events();
// The on-screen keyboard's controller buttons (A, START confirm; B
// cancels). True once the entry is done, with its text and cancelled flag.
bool poll_text_entry_controller(std::string* text, bool* cancelled);

void inject_pointer_absolute(float x, float y);
void inject_pointer_relative(int32_t dx, int32_t dy);
void inject_key(const std::string& name, bool down);
void inject_mouse_button(int button, bool down);
void inject_wheel(int32_t steps);
void inject_text(const std::string& text);

}  // namespace tervalo
