/*
 * Folds the window's key, mouse and controller state, together with injected input, into the pad,
 * sample and pointer records that callers read. The readers run the event pump first and then look
 * at the shared HostDisplay; bindings come from a table that load_key_bindings must fill before
 * key_binding_table is used. Some reads consume what they report: read_keyboard_mouse_sample
 * drains mouse motion and wheel pulses, and host_pointer_state drains wheel steps, so a second
 * call straight after sees less. The inject functions write to HostDisplay, the text entry or
 * InjectedInput, whose active flag stands in for a focused window in the pad and keyboard readers.
 */
#include "host/host_input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_events.h"
#include "host/host_services.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// Resolved once; read-only afterwards, so the draw thread may read it while
// the main thread does. `once` is replaced only by reset_key_bindings.
struct BindingTable {
  // Held by pointer because std::once_flag can be neither copied nor moved, while
  // reset_key_bindings assigns a whole new table. The fresh flag is what lets the next load run
  // again.
  std::unique_ptr<std::once_flag> once = std::make_unique<std::once_flag>();
  std::array<KeyBinding, 18> bindings{};
  std::array<std::string, 18> values;  // the names the bindings came from
};

BindingTable& binding_state() {
  static BindingTable table;
  return table;
}

constexpr std::array<std::pair<const char*, const char*>, 18> kKeyLabels = {{
    {"Left Shift", "SHIFT"}, {"Right Shift", "SHIFT"}, {"Left Ctrl", "CTRL"},
    {"Right Ctrl", "CTRL"},  {"Left Alt", "ALT"},      {"Right Alt", "ALT"},
    {"Space", "SPACE"},      {"Escape", "ESC"},        {"Return", "ENTER"},
    {"Backspace", "BKSP"},   {"Tab", "TAB"},           {"Mouse1", "LMB"},
    {"Mouse2", "RMB"},       {"Mouse3", "MMB"},        {"Mouse4", "M4"},
    {"Mouse5", "M5"},        {"WheelUp", "WHL UP"},    {"WheelDown", "WHL DN"},
}};

void log_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// The binding's value: its KESTRIN_KEY_ variable, or the default when that
// is unset or empty.
std::string binding_value(size_t index) {
  // Index 0 reads KESTRIN_KEY_A and falls back to "Space". Since an empty variable counts as
  // unset, it cannot be used to unbind a key; Guide is unbound by default because its default is
  // empty.
  const std::string name = std::string("KESTRIN_KEY_") + kBindingNames[index];
  const std::optional<std::string> value = env_value(name.c_str());
  return value && !value->empty() ? *value : std::string(kBindingDefaults[index]);
}

// Sets at most one of the three fields. All three at zero means unbound, which binding_down
// reports as not held; an unknown key name is logged and ends up the same way, so one bad setting
// does not stop the others from loading.
KeyBinding resolve_binding(const std::string& value) {
  KeyBinding binding;
  if (value.empty()) return binding;
  // The digit is limited to 1..5 because binding_down uses it as an index: "Mouse3" gives 3, while
  // "Mouse6" falls through to the SDL key lookup.
  if (value.size() == 6 && value.starts_with("Mouse") && value[5] >= '1' && value[5] <= '5') {
    binding.mouse_button = value[5] - '0';
    return binding;
  }
  if (value == "WheelUp") {
    binding.wheel = 1;
    return binding;
  }
  if (value == "WheelDown") {
    binding.wheel = -1;
    return binding;
  }
  const SDL_Scancode code = SDL_GetScancodeFromName(value.c_str());
  if (code == SDL_SCANCODE_UNKNOWN) {
    log_line("[display-sdl] unknown key name \"" + value + "\" in the keyboard settings");
    return binding;
  }
  binding.scancode = code;
  return binding;
}

bool key_down(const HostDisplay& d, int scancode) {
  // Scancode 0 is SDL's unknown key and also the value of an unbound KeyBinding, so it must never
  // count as held. The upper limit is SDL_NUM_SCANCODES.
  return scancode > 0 && scancode < 512 && d.key_state[scancode] != 0;
}

bool binding_down(const HostDisplay& d, const KeyBinding& b) {
  // A wheel has no held state, so a pulse counter above zero plays that part; the sign of wheel
  // selects which counter is read.
  return key_down(d, b.scancode) ||
         (b.mouse_button >= 1 && b.mouse_button <= 5 && d.mouse_buttons[b.mouse_button] != 0) ||
         (b.wheel == 1 && d.wheel_up_pulse > 0) || (b.wheel == -1 && d.wheel_down_pulse > 0);
}

bool mouse_down(const HostDisplay& d, int button) {
  // The index is not range-checked here, so pass only 1..5, the slots InjectedInput documents.
  return d.mouse_buttons[button] != 0 || injected_input().mouse_buttons[button] != 0;
}

// -32767, 0 or +32767 from a pair of keys.
int axis_from_keys(const HostDisplay& d, int negative, int positive) {
  const bool n = key_down(d, negative);
  const bool p = key_down(d, positive);
  // Both keys held cancel out, just like neither. The result is only a sign, -1, 0 or 1:
  // read_host_pad turns it into 0, 128 or 255, and read_keyboard_mouse_sample multiplies it by
  // 32767.
  if (n == p) return 0;
  return n ? -1 : 1;
}

bool text_entry_active() { return host_text_entry().active; }

}  // namespace

InjectedInput& injected_input() {
  static InjectedInput input;
  return input;
}

void load_key_bindings() {
  BindingTable& table = binding_state();
  std::call_once(*table.once, [&table] {
    for (size_t i = 0; i < kBindingNames.size(); ++i) {
      // The name is kept beside the resolved binding because binding_key_label works from the
      // text, not from the scancode.
      table.values[i] = binding_value(i);
      table.bindings[i] = resolve_binding(table.values[i]);
    }
  });
}

const std::array<KeyBinding, 18>& key_binding_table() { return binding_state().bindings; }

void reset_key_bindings() { binding_state() = {}; }

// Looks the configured name up in kKeyLabels and otherwise upper-cases its ASCII letters: "Left
// Shift" becomes "SHIFT", while "e" has no entry and becomes "E". It loads the bindings itself, so
// callers need no earlier load.
std::string binding_key_label(const std::string& name) {
  load_key_bindings();
  for (size_t i = 0; i < kBindingNames.size(); ++i) {
    if (name != kBindingNames[i]) continue;
    const std::string& value = binding_state().values[i];
    for (const auto& [key, label] : kKeyLabels) {
      if (value == key) return label;
    }
    std::string upper = value;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  return "";
}

PspPadState read_host_pad() {
  run_host_event_pump();
  PspPadState pad;
  const HostDisplay& d = host_display_state();
  // Injected input replaces the need for a focused window, but an open menu, a quit request or a
  // text entry still blocks the pad. The caller then gets the default state: no buttons and a
  // centred stick.
  const bool usable = ((d.window != nullptr && d.focused) || injected_input().active != 0) &&
                      !d.menu_open && !d.quit_requested && !text_entry_active();
  if (!usable) return pad;
  load_key_bindings();
  const std::array<KeyBinding, 18>& b = key_binding_table();
  uint32_t buttons = 0;
  // These keys work whatever the bindings say. Every source below only ORs its bits in, so several
  // keys can hold the same pad button.
  if (key_down(d, SDL_SCANCODE_RETURN) || key_down(d, SDL_SCANCODE_KP_ENTER)) buttons |= kPadCross;
  if (key_down(d, SDL_SCANCODE_BACKSPACE)) buttons |= kPadCircle;
  if (key_down(d, SDL_SCANCODE_UP)) buttons |= kPadUp;
  if (key_down(d, SDL_SCANCODE_RIGHT)) buttons |= kPadRight;
  if (key_down(d, SDL_SCANCODE_DOWN)) buttons |= kPadDown;
  if (key_down(d, SDL_SCANCODE_LEFT)) buttons |= kPadLeft;
  static constexpr std::pair<int, uint32_t> kMapped[] = {
      {kBindA, kPadCross},   {kBindB, kPadCircle}, {kBindX, kPadSquare}, {kBindY, kPadTriangle},
      {kBindBack, kPadSelect}, {kBindLB, kPadL},   {kBindRB, kPadR},     {kBindUp, kPadUp},
      {kBindDown, kPadDown}, {kBindLeft, kPadLeft}, {kBindRight, kPadRight}};
  for (const auto& [index, bit] : kMapped) {
    const KeyBinding& binding = b[index];
    // In menu cursor mode the mouse drives the pointer, so mouse and wheel bindings are skipped.
    // With the defaults, turning the wheel up would otherwise press Left as well.
    if (d.menu_cursor_mode && (binding.mouse_button != 0 || binding.wheel != 0)) continue;
    if (binding_down(d, binding)) buttons |= bit;
  }
  // Pause means Start during play and Circle elsewhere. Without the control-map service the answer
  // is Circle.
  if (binding_down(d, b[kBindPause])) {
    const HostServices& s = host_services();
    const bool in_play =
        s.control_map_recently_changed != nullptr && s.control_map_recently_changed();
    buttons |= in_play ? kPadStart : kPadCircle;
  }
  const bool left_mouse = mouse_down(d, 1);
  if (key_down(d, SDL_SCANCODE_RETURN) || key_down(d, SDL_SCANCODE_KP_ENTER) || left_mouse) {
    const HostServices& s = host_services();
    // A null service counts as not installed, so Enter and the left button then add Start on top
    // of the other bits they set.
    const bool not_installed =
        s.pc_settings_not_installed == nullptr || s.pc_settings_not_installed();
    if (not_installed) buttons |= kPadStart;
  }
  if (left_mouse) {
    // Outside cursor mode a click is Cross. In cursor mode it presses the buttons of the menu
    // target under consideration, and without a target this step adds nothing.
    if (!d.menu_cursor_mode) {
      buttons |= kPadCross;
    } else if (d.menu_has_target) {
      buttons |= d.menu_target_buttons;
    }
  }
  buttons |= d.menu_pad_buttons;
  if (d.menu_cursor_mode && mouse_down(d, 3)) buttons |= kPadCircle;
  const int x = axis_from_keys(d, SDL_SCANCODE_A, SDL_SCANCODE_D);
  const int y = axis_from_keys(d, SDL_SCANCODE_W, SDL_SCANCODE_S);
  pad.analog_x = x == 0 ? 128 : (x < 0 ? 0 : 255);
  pad.analog_y = y == 0 ? 128 : (y < 0 ? 0 : 255);
  if (d.controller != nullptr) {
    static constexpr std::pair<SDL_GameControllerButton, uint32_t> kPadButtons[] = {
        {SDL_CONTROLLER_BUTTON_BACK, kPadSelect},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadL},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadR},
        {SDL_CONTROLLER_BUTTON_Y, kPadTriangle},
        {SDL_CONTROLLER_BUTTON_B, kPadCircle},
        {SDL_CONTROLLER_BUTTON_A, kPadCross},
        {SDL_CONTROLLER_BUTTON_X, kPadSquare},
    };
    for (const auto& [button, bit] : kPadButtons) {
      if (SDL_GameControllerGetButton(d.controller, button) != 0) buttons |= bit;
    }
    const int stick_x = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTX);
    const int stick_y = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTY);
    // The keyboard's value stands unless the stick leaves the dead zone of 7000. Adding 32768 and
    // dropping eight bits maps the axis to a byte: -32768 gives 0, 7001 gives 155 and 32767 gives
    // 255.
    if (stick_x > 7000 || stick_x < -7000) pad.analog_x = static_cast<uint8_t>((stick_x + 32768) >> 8);
    if (stick_y > 7000 || stick_y < -7000) pad.analog_y = static_cast<uint8_t>((stick_y + 32768) >> 8);
  }
  pad.buttons = buttons;
  return pad;
}

uint32_t read_host_pad_buttons() { return read_host_pad().buttons; }

HostPadSample read_controller_sample() {
  run_host_event_pump();
  HostPadSample sample;
  const HostDisplay& d = host_display_state();
  if (d.controller == nullptr || SDL_GameControllerGetAttached(d.controller) == SDL_FALSE) {
    return sample;
  }
  sample.connected = 1;
  // Connected is already set, so a caller can tell a controller that is present but blocked from
  // no controller at all. Unlike the keyboard sample, injected input does not replace window focus
  // here.
  sample.usable = d.window != nullptr && d.focused && !d.menu_open && !d.quit_requested &&
                  !host_message_dialog().visible;
  if (sample.usable == 0) return sample;
  sample.left_x = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTX);
  sample.left_y = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTY);
  sample.right_x = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_RIGHTX);
  sample.right_y = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_RIGHTY);
  sample.left_trigger = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  sample.right_trigger = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  for (int n = 0; n <= 14; ++n) {
    if (SDL_GameControllerGetButton(d.controller, static_cast<SDL_GameControllerButton>(n)) != 0) {
      sample.buttons |= 1u << n;
    }
  }
  return sample;
}

HostPadSample read_keyboard_mouse_sample() {
  run_host_event_pump();
  load_key_bindings();
  HostDisplay& d = host_display_state();
  HostPadSample sample;
  sample.connected = 1;
  const bool usable = ((d.window != nullptr && d.focused) || injected_input().active != 0) &&
                      !d.menu_open && !d.quit_requested && !host_message_dialog().visible &&
                      !text_entry_active();
  // Pending motion and wheel pulses are dropped rather than kept; otherwise everything gathered
  // while input was blocked would arrive as one jump in the first usable sample.
  if (!usable) {
    d.mouse_motion_x = 0;
    d.mouse_motion_y = 0;
    d.wheel_up_pulse = 0;
    d.wheel_down_pulse = 0;
    d.mouse_moved = false;
    return sample;
  }
  sample.usable = 1;
  sample.left_x = static_cast<int16_t>(32767 * axis_from_keys(d, SDL_SCANCODE_A, SDL_SCANCODE_D));
  sample.left_y = static_cast<int16_t>(32767 * axis_from_keys(d, SDL_SCANCODE_W, SDL_SCANCODE_S));
  const std::array<KeyBinding, 18>& b = key_binding_table();
  for (int n = 0; n <= 14; ++n) {
    // Bindings 0..14 share their order with the SDL controller buttons, so the index doubles as
    // the bit number. Reordering kBindingNames would break this. LT, RT and Pause lie beyond that
    // range, and the triggers are filled separately.
    if (binding_down(d, b[n])) sample.buttons |= 1u << n;
  }
  const bool lt = binding_down(d, b[kBindLT]);
  const bool rt = binding_down(d, b[kBindRT]);
  sample.left_trigger = lt ? 32767 : 0;
  sample.right_trigger = rt ? 32767 : 0;
  sample.keyboard_mouse = 1;
  sample.mouse_dx = static_cast<float>(d.mouse_motion_x);
  sample.mouse_dy = static_cast<float>(d.mouse_motion_y);
  // Looks at the whole key table, so a key without a binding also counts as activity.
  const bool any_key = std::any_of(d.key_state.begin(), d.key_state.end(),
                                   [](uint8_t v) { return v != 0; });
  sample.activity = d.mouse_moved || sample.left_x != 0 || sample.left_y != 0 ||
                    sample.buttons != 0 || lt || rt || mouse_down(d, 1) || mouse_down(d, 2) ||
                    mouse_down(d, 3) || d.wheel_up_pulse > 0 || d.wheel_down_pulse > 0 || any_key;
  d.mouse_motion_x = 0;
  d.mouse_motion_y = 0;
  d.mouse_moved = false;
  // Pulses are counted down after the bindings were read, so a pulse of 6 reads as held for six
  // usable samples. read_host_pad looks at the same counters but does not lower them.
  if (d.wheel_up_pulse > 0) --d.wheel_up_pulse;
  if (d.wheel_down_pulse > 0) --d.wheel_down_pulse;
  return sample;
}

HostPointerState host_pointer_state() {
  run_host_event_pump();
  HostDisplay& d = host_display_state();
  const InjectedInput& injected = injected_input();
  HostPointerState pointer;
  pointer.left = mouse_down(d, 1);
  pointer.middle = mouse_down(d, 2);
  pointer.right = mouse_down(d, 3);
  pointer.wheel = d.wheel_steps;
  d.wheel_steps = 0;
  // An injected position wins over the real mouse and needs neither a window nor focus.
  if (injected.absolute_pointer_set != 0) {
    pointer.inside = 1;
    pointer.x = injected.pointer_x;
    pointer.y = injected.pointer_y;
    return pointer;
  }
  if (d.window == nullptr || !d.focused || d.menu_open || d.relative_mouse_mode) return pointer;
  int mx = 0;
  int my = 0;
  SDL_GetMouseState(&mx, &my);
  WindowRect view;
  // The right and bottom edges are exclusive. Passing this test also proves that width and height
  // are above zero, so the divisions below cannot divide by zero.
  if (presentation_viewport(view) && mx >= view.x && mx < view.x + view.width && my >= view.y &&
      my < view.y + view.height) {
    pointer.inside = 1;
    // Scales window pixels to the 480 by 272 guest screen. With view.x 100 and width 960, mx 580
    // gives 480 * 480 / 960 = 240.
    pointer.x = static_cast<float>((mx - view.x) * 480) / static_cast<float>(view.width);
    pointer.y = static_cast<float>((my - view.y) * 272) / static_cast<float>(view.height);
  }
  return pointer;
}

bool pump_host_events() {
  run_host_event_pump();
  HostDisplay& d = host_display_state();
  const HostServices& s = host_services();
  const bool wanted = d.window != nullptr && d.focused && !d.menu_open && !text_entry_active() &&
                      !host_message_dialog().visible && !d.menu_cursor_mode &&
                      s.modern_controls_mouse_active != nullptr && s.modern_controls_mouse_active();
  // SDL is called only when the wanted mode changes. Without a window the stored mode stays as it
  // is.
  if (d.window != nullptr && wanted != d.relative_mouse_mode) {
    d.relative_mouse_mode = wanted;
    SDL_SetRelativeMouseMode(wanted ? SDL_TRUE : SDL_FALSE);
  }
  return d.quit_requested;
}

bool poll_text_entry_controller(std::string* text, bool* cancelled) {
  HostTextEntry& entry = host_text_entry();
  if (!entry.active) return false;
  run_host_event_pump();
  const HostDisplay& d = host_display_state();
  if (!entry.done && d.controller != nullptr) {
    int32_t word = 0;
    if (SDL_GameControllerGetButton(d.controller, SDL_CONTROLLER_BUTTON_A) != 0) word |= 1;
    if (SDL_GameControllerGetButton(d.controller, SDL_CONTROLLER_BUTTON_START) != 0) word |= 2;
    if (SDL_GameControllerGetButton(d.controller, SDL_CONTROLLER_BUTTON_B) != 0) word |= 4;
    // -1 means no sample has been taken yet. The first one is only recorded, so a button still
    // held from opening the entry does not confirm or cancel it.
    if (entry.controller_buttons != -1) {
      // Keeps only newly pressed buttons: with A held before (1) and A and B held now (5), 5 & ~1
      // leaves 4, which cancels. If a confirm and a cancel button go down together, confirm wins.
      const int32_t pressed = word & ~entry.controller_buttons;
      if ((pressed & 3) != 0) {
        entry.done = true;
      } else if ((pressed & 4) != 0) {
        entry.done = true;
        entry.cancelled = true;
      }
    }
    entry.controller_buttons = word;
  }
  // Composed on each poll of an active entry, including the one that finishes it, before the
  // result is handed out.
  if (d.window != nullptr) compose_host_frame(true);
  if (!entry.done) return false;
  if (text != nullptr) *text = entry.text;
  if (cancelled != nullptr) *cancelled = entry.cancelled;
  return true;
}

void inject_pointer_absolute(float x, float y) {
  InjectedInput& in = injected_input();
  in.active = 1;
  in.absolute_pointer_set = 1;
  host_display_state().mouse_moved = true;
  in.pointer_x = std::clamp(x, 0.0f, 480.0f);
  in.pointer_y = std::clamp(y, 0.0f, 272.0f);
}

void inject_pointer_relative(int32_t dx, int32_t dy) {
  HostDisplay& d = host_display_state();
  InjectedInput& in = injected_input();
  d.mouse_motion_x += dx;
  d.mouse_motion_y += dy;
  if (dx != 0 || dy != 0) d.mouse_moved = true;
  in.active = 1;
  // With no window there is no real pointer to follow, so the motion also moves the injected one
  // at half scale: dx 20 moves it by 10 units, clamped to the guest screen.
  if (d.window == nullptr) {
    in.absolute_pointer_set = 1;
    in.pointer_x = std::clamp(in.pointer_x + static_cast<float>(dx) * 0.5f, 0.0f, 480.0f);
    in.pointer_y = std::clamp(in.pointer_y + static_cast<float>(dy) * 0.5f, 0.0f, 272.0f);
  }
}

void inject_key(const std::string& name, bool down) {
  const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
  // The code indexes key_state, so it is checked before the write. A rejected name leaves the
  // active flag untouched.
  if (code == SDL_SCANCODE_UNKNOWN || code >= 512) {
    log_line("[display-sdl] inject: unknown key \"" + name + "\"");
    return;
  }
  injected_input().active = 1;
  host_display_state().key_state[code] = down ? 1 : 0;
}

void inject_mouse_button(int button, bool down) {
  InjectedInput& in = injected_input();
  in.active = 1;
  // Kept apart from the window's own buttons; mouse_down merges the two. A button outside 1..5 is
  // ignored, though the active flag is still set.
  if (button >= 1 && button <= 5) in.mouse_buttons[button] = down ? 1 : 0;
}

void inject_wheel(int32_t steps) {
  HostDisplay& d = host_display_state();
  d.wheel_steps += steps;
  // The pulse is set, not added: three steps up add 3 to wheel_steps but still give one pulse of
  // 6.
  if (steps > 0) d.wheel_up_pulse = 6;
  if (steps < 0) d.wheel_down_pulse = 6;
  injected_input().active = 1;
}

void inject_text(const std::string& text) {
  HostTextEntry& entry = host_text_entry();
  if (!entry.active || entry.done) return;
  const std::string_view rest(text);
  // Each branch advances i by the length of what it consumed, 7, 5, 4 or 1, so the loop ends.
  // "ab{bs}c" leaves "ac", and a brace that starts no known token is taken as ordinary text.
  for (size_t i = 0; i < rest.size();) {
    const std::string_view tail = rest.substr(i);
    if (tail.starts_with("{enter}")) {
      entry.done = true;
      i += 7;
    } else if (tail.starts_with("{esc}")) {
      entry.done = true;
      entry.cancelled = true;
      i += 5;
    } else if (tail.starts_with("{bs}")) {
      if (!entry.text.empty()) entry.text.pop_back();
      i += 4;
    } else {
      const unsigned char byte = static_cast<unsigned char>(rest[i]);
      // Only printable ASCII is appended, and characters past the entry's limit are dropped
      // without ending the loop, so a later {enter} still takes effect.
      if (byte >= 0x20 && byte <= 0x7E && entry.text.size() < entry.limit) entry.text += rest[i];
      ++i;
    }
  }
}

}  // namespace tervalo
