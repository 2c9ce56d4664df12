// The event pump, the pad mapping, controllers, bindings and injected input,
// driven by SDL events pushed into the dummy driver's queue.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/host_input.h"
#include "host/presentation_capture.h"
#include "tests/host/window_fixture.h"

namespace window_test {
namespace {

using tervalo::kPadCircle;
using tervalo::kPadCross;
using tervalo::kPadLeft;
using tervalo::kPadR;
using tervalo::kPadStart;

// Events are queued by the push calls and take effect only at the next pump, so every check
// follows one. The steps build on each other: focus, highlight and preset carry over from one
// block to the next.
TEST_F(WindowTest, EventsToState) {
  open_window();
  tervalo::HostDisplay& d = display();
  // Unfocused: keys and the wheel are ignored.
  push_key(SDL_SCANCODE_A, true);
  push_wheel(1);
  pump();
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_A]);
  EXPECT_EQ(0, d.wheel_up_pulse);
  EXPECT_EQ(0, d.wheel_steps);

  focus();
  EXPECT_TRUE(d.focused);
  push_key(SDL_SCANCODE_A, true);
  push_button(1, true);
  // The sign picks the pulse, and the pulse is 6 whatever the distance: two steps down give
  // wheel_down_pulse 6, while wheel_steps keeps the signed -2.
  push_wheel(-2);
  pump();
  EXPECT_EQ(1, d.key_state[SDL_SCANCODE_A]);
  EXPECT_EQ(1, d.mouse_buttons[1]);
  EXPECT_EQ(6, d.wheel_down_pulse);
  EXPECT_EQ(-2, d.wheel_steps);

  // Losing focus clears keys, buttons and pulses and closes the menu; the
  // wheel steps stay.
  d.menu_open = true;
  push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  pump();
  EXPECT_FALSE(d.focused);
  EXPECT_FALSE(d.menu_open);
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_A]);
  EXPECT_EQ(0, d.mouse_buttons[1]);
  EXPECT_EQ(0, d.wheel_down_pulse);
  EXPECT_EQ(-2, d.wheel_steps);

  // Auto-repeat toggles nothing.
  focus();
  // If the repeat toggled too, the pair would leave the menu closed. The highlight opens on 1,
  // which is also the default preset.
  push_key(SDL_SCANCODE_R, true, KMOD_RALT);
  push_key(SDL_SCANCODE_R, true, KMOD_RALT, true);
  pump();
  EXPECT_TRUE(d.menu_open);
  EXPECT_EQ(1, d.menu_highlight);
  push_key(SDL_SCANCODE_R, false);
  // Left Alt works as well as right Alt, and the same key pair that opened the menu closes it.
  push_key(SDL_SCANCODE_R, true, KMOD_LALT);
  pump();
  EXPECT_FALSE(d.menu_open);
  push_key(SDL_SCANCODE_F9, true);
  push_key(SDL_SCANCODE_F9, true, 0, true);
  pump();
  EXPECT_TRUE(d.texture_inspect);

  // The menu keys: no key reaches the game while it is open, and a key held
  // before it opened stays released.
  push_key(SDL_SCANCODE_W, true);
  pump();
  EXPECT_EQ(1, d.key_state[SDL_SCANCODE_W]);
  // Opening the menu clears W although no release event has come, so the game does not keep
  // walking behind the menu.
  push_key(SDL_SCANCODE_R, true, KMOD_LALT);
  pump();
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_W]);
  // Up from row 0 wraps to the last row, 5. The S press in the same batch must leave key_state at
  // 0.
  push_key(SDL_SCANCODE_UP, true);
  push_key(SDL_SCANCODE_UP, true);
  push_key(SDL_SCANCODE_W, false);
  push_key(SDL_SCANCODE_S, true);
  pump();
  EXPECT_EQ(5, d.menu_highlight);  // 1 -> 0 -> 5
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_S]);
  // Down from row 5 wraps to 0 and Return applies that row, hence preset 0 and a window 480 wide.
  // Choosing a preset logs a line, which the capture keeps out of the test output.
  push_key(SDL_SCANCODE_DOWN, true);
  testing::internal::CaptureStderr();
  push_key(SDL_SCANCODE_RETURN, true);
  pump();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(d.menu_open);
  EXPECT_EQ(0, d.preset);
  EXPECT_EQ(480, window_size().x);
  push_key(SDL_SCANCODE_R, true, KMOD_LALT);
  // Escape closes the menu without choosing a row, and it is used up there: the game does not see
  // the key as held.
  push_key(SDL_SCANCODE_ESCAPE, true);
  pump();
  EXPECT_FALSE(d.menu_open);
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_ESCAPE]);

  // The size button and a menu row by mouse.
  push_button(1, true, 200, 20);
  pump();
  EXPECT_TRUE(d.menu_open);
  testing::internal::CaptureStderr();
  // Menu rows start at y 40 and are 30 high, so 40 + 30 * 2 + 5 = 105 lies five pixels into row 2,
  // and preset 2 is chosen.
  push_button(1, true, 200, 40 + 30 * 2 + 5);
  pump();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(d.menu_open);
  EXPECT_EQ(2, d.preset);

  // Close request.
  push_window_event(SDL_WINDOWEVENT_CLOSE);
  // A true result is how the pump tells its caller to quit, so this calls it directly to see the
  // return value.
  EXPECT_TRUE(tervalo::pump_host_events());
}

// One wheel notch has no release event, so it is held for a fixed count of samples instead. The
// wheel turned up is the default binding of Left, and each sample uses up one of the six pulses:
// samples 1 to 6 report it, sample 7 does not.
TEST_F(WindowTest, WheelHoldsItsBindingForSixFrameSamples) {
  open_window();
  focus();
  push_wheel(1);
  pump();
  EXPECT_EQ(6, display().wheel_up_pulse);
  for (int frame = 1; frame <= 7; ++frame) {
    SCOPED_TRACE(frame);
    const tervalo::HostPadSample sample = tervalo::read_keyboard_mouse_sample();
    EXPECT_EQ(frame <= 6, (sample.buttons >> tervalo::kBindLeft) & 1);
    EXPECT_EQ(frame <= 6, sample.activity != 0);
  }
  // The step count is apart from the pulse: it survives the seven samples above, and reading the
  // pointer state takes it, so the second read finds 0.
  EXPECT_EQ(1, tervalo::host_pointer_state().wheel);
  EXPECT_EQ(0, tervalo::host_pointer_state().wheel);
}

TEST_F(WindowTest, F12WritesThePpmOfTheComposedFrame) {
  test_support::ScopedTempDir dir;
  open_window();
  focus();
  tervalo::upload_frame_texture(solid(480, 272, Rgb{9, 99, 199}), 480, 272);
  // Without a directory: only a redraw.
  push_key(SDL_SCANCODE_F12, true);
  pump();
  EXPECT_EQ("", display().pending_screenshot_path);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // The variable is set after the window was opened, so it has to be read at the key press and not
  // once at startup.
  ScopedEnv directory("KESTRIN_SCREENSHOT_DIRECTORY", dir.path().string());
  push_key(SDL_SCANCODE_F12, false);
  push_key(SDL_SCANCODE_F12, true);
  testing::internal::CaptureStderr();
  pump();
  const std::string log = testing::internal::GetCapturedStderr();
  // The path is pending only until the frame is written. One pump does both, since the file is
  // already there when it returns.
  EXPECT_EQ("", display().pending_screenshot_path);
  std::filesystem::path shot;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) shot = entry.path();
  ASSERT_FALSE(shot.empty()) << log;
  EXPECT_TRUE(shot.filename().string().starts_with("presentation-"));
  EXPECT_EQ(".ppm", shot.extension());
  const Frame f = read_back();
  // The picture includes the toolbar: 544 rows of game image plus 40 give the 584 in the header.
  std::string expected = "P6\n960 584\n255\n";
  // P6 stores three bytes per pixel, so the fourth byte of each RGBA group, the alpha, is left
  // out.
  for (size_t i = 0; i < f.rgba.size(); i += 4) expected.append(f.rgba.begin() + i, f.rgba.begin() + i + 3);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, each over 1.6 million
  // bytes long (960 * 584 * 3).
  EXPECT_TRUE(test_support::read_file(shot) == expected);
}

// Sets the keys, reads the pad, releases them.
tervalo::PspPadState pad_with(std::initializer_list<SDL_Scancode> keys) {
  // Writes the key table directly, past the event pump and its focus and menu rules. The keys must
  // go back to 0 afterwards, or one case would leak into the next; a key that was already held is
  // released too.
  tervalo::HostDisplay& d = tervalo::host_display_state();
  for (SDL_Scancode key : keys) d.key_state[key] = 1;
  const tervalo::PspPadState pad = tervalo::read_host_pad();
  for (SDL_Scancode key : keys) d.key_state[key] = 0;
  return pad;
}

TEST_F(WindowTest, PadMappingFromKeysMouseAndMenuCursor) {
  open_window();
  // Not focused: neutral.
  display().key_state[SDL_SCANCODE_SPACE] = 1;
  EXPECT_EQ(0u, tervalo::read_host_pad().buttons);
  display().key_state[SDL_SCANCODE_SPACE] = 0;
  focus();
  struct Case {
    const char* what;
    std::initializer_list<SDL_Scancode> keys;
    uint32_t buttons;
    uint8_t x, y;
  };
  // An axis rests at 128 and runs from 0 (left, up) to 255 (right, down). A with D cancels out to
  // 128, while D with S moves both axes, as each is worked out by itself. Q is the default key of
  // Y, whose bit is the 0x1000 here and in the controller test.
  const Case cases[] = {
      {"nothing", {}, 0, 128, 128},
      {"A+D", {SDL_SCANCODE_A, SDL_SCANCODE_D}, 0, 128, 128},
      {"A", {SDL_SCANCODE_A}, 0, 0, 128},
      {"D+S", {SDL_SCANCODE_D, SDL_SCANCODE_S}, 0, 255, 255},
      {"W", {SDL_SCANCODE_W}, 0, 128, 0},
      {"Return before the PC page", {SDL_SCANCODE_RETURN}, kPadCross | kPadStart, 128, 128},
      {"keypad Enter", {SDL_SCANCODE_KP_ENTER}, kPadCross | kPadStart, 128, 128},
      {"Backspace and Left", {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_LEFT}, kPadCircle | kPadLeft, 128, 128},
      {"Space (A)", {SDL_SCANCODE_SPACE}, kPadCross, 128, 128},
      {"Escape (Pause, legacy)", {SDL_SCANCODE_ESCAPE}, kPadCircle, 128, 128},
      {"Tab E Q F", {SDL_SCANCODE_TAB, SDL_SCANCODE_E, SDL_SCANCODE_Q, SDL_SCANCODE_F},
       0x1 | 0x8000 | 0x1000 | 0x100, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tervalo::PspPadState pad = pad_with(c.keys);
    EXPECT_EQ(c.buttons, pad.buttons);
    EXPECT_EQ(c.x, pad.analog_x);
    EXPECT_EQ(c.y, pad.analog_y);
  }
  // The title's seams: the PC page installed, the control map in play.
  tervalo::host_services().pc_settings_not_installed = [] { return false; };
  // With both services answering like this, Return loses START and gives CROSS alone, and Escape
  // changes from CIRCLE to START.
  tervalo::host_services().control_map_recently_changed = [] { return true; };
  EXPECT_EQ(kPadCross, pad_with({SDL_SCANCODE_RETURN}).buttons);
  EXPECT_EQ(kPadStart, pad_with({SDL_SCANCODE_ESCAPE}).buttons);

  // The mouse: left gives CROSS; in menu cursor mode the target's buttons,
  // the right button CIRCLE, and a mouse-bound RB (Mouse3) is skipped.
  tervalo::HostDisplay& d = display();
  d.mouse_buttons[1] = 1;
  EXPECT_EQ(kPadCross, tervalo::read_host_pad().buttons);
  // Button 1 is still held, so its CROSS stays and R is added to it. The mouse test never releases
  // a button; each step below adds to this state.
  d.mouse_buttons[3] = 1;
  EXPECT_EQ(kPadCross | kPadR, tervalo::read_host_pad().buttons);
  // Both buttons are still down, yet CROSS and R are gone: the left one gives the 0x40 passed here
  // and the right one CIRCLE. The 0x10 from set_menu_pad_buttons is added on top.
  tervalo::set_menu_cursor_mode(true, true, 0x40);
  tervalo::set_menu_pad_buttons(0x10);
  EXPECT_EQ(0x40u | 0x10u | kPadCircle, tervalo::read_host_pad().buttons);
  // With the second argument false the 0x40 drops out, although the left button is held, and no
  // CROSS comes back in its place.
  tervalo::set_menu_cursor_mode(true, false, 0x40);
  EXPECT_EQ(0x10u | kPadCircle, tervalo::read_host_pad().buttons);
  // The output menu open: neutral.
  d.menu_open = true;
  EXPECT_EQ(0u, tervalo::read_host_pad().buttons);
  d.menu_open = false;
  // A text entry in progress: neutral.
  tervalo::host_text_entry().active = true;
  EXPECT_EQ(0u, tervalo::read_host_pad().buttons);
}

// The joystick belongs to the open controller, so it must not be closed on its own. After a
// hot-plug the pointer has to be fetched again, because the pump may have closed that controller.
SDL_Joystick* open_joystick() {
  return SDL_GameControllerGetJoystick(tervalo::host_display_state().controller);
}

TEST_F(WindowTest, ControllerSticksButtonsAndHotPlug) {
  open_window();
  focus();
  const int first = attach_virtual_controller();
  ASSERT_GE(first, 0) << SDL_GetError();
  // Attaching only queues an event; the controller is opened when the pump handles it.
  pump();
  ASSERT_NE(nullptr, display().controller);
  SDL_Joystick* stick = open_joystick();
  // The instance id stays with one device, while device indexes shift as others come and go, so
  // the id is what tells the two controllers apart below.
  const SDL_JoystickID first_id = SDL_JoystickInstanceID(stick);

  struct Case {
    int16_t x, y;
    std::initializer_list<SDL_Scancode> keys;
    uint8_t expect_x, expect_y;
  };
  // The dead zone includes 7000 itself: 7001 is the first value that moves the axis, and 39769 >>
  // 8 gives 155. Inside the zone the keys decide, so A gives 0. Outside it the stick wins: -32768
  // gives 0 even with D held, which alone would give 255.
  const Case cases[] = {
      {7000, -7000, {}, 128, 128},
      {7001, -7001, {}, 155, 100},  // (7001 + 32768) >> 8, (-7001 + 32768) >> 8
      {7000, 0, {SDL_SCANCODE_A}, 0, 128},
      {-32768, 32767, {SDL_SCANCODE_D}, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // No pump follows, so read_host_pad has to pick up the new axis values by itself.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, c.x);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, c.y);
    const tervalo::PspPadState pad = pad_with(c.keys);
    EXPECT_EQ(c.expect_x, pad.analog_x);
    EXPECT_EQ(c.expect_y, pad.analog_y);
  }
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_Y, 1);
  EXPECT_EQ(kPadStart | 0x1000u, tervalo::read_host_pad().buttons);
  // The raw sample differs from the pad: its bits are numbered by SDL's button constants, and
  // left_x is the unscaled -32768 left over from the last case.
  const tervalo::HostPadSample sample = tervalo::read_controller_sample();
  EXPECT_EQ(1, sample.connected);
  EXPECT_EQ(1, sample.usable);
  EXPECT_EQ((1u << SDL_CONTROLLER_BUTTON_START) | (1u << SDL_CONTROLLER_BUTTON_Y), sample.buttons);
  EXPECT_EQ(-32768, sample.left_x);

  // A second controller plugged in keeps the first; unplugging the first
  // switches to the second.
  const int second = attach_virtual_controller();
  ASSERT_GE(second, 0);
  pump();
  EXPECT_EQ(first_id, SDL_JoystickInstanceID(open_joystick()));
  ASSERT_EQ(0, SDL_JoystickDetachVirtual(first));
  pump();
  ASSERT_NE(nullptr, display().controller);
  EXPECT_NE(first_id, SDL_JoystickInstanceID(open_joystick()));
  // Detaching takes a device index, and the value in second may no longer fit after the first
  // device has gone. The last index is worked out afresh instead.
  SDL_JoystickDetachVirtual(SDL_NumJoysticks() - 1);
  pump();
  EXPECT_EQ(nullptr, display().controller);
}

TEST_F(WindowTest, TextEntryControllerConfirmsOnANewPress) {
  open_window();
  ASSERT_GE(attach_virtual_controller(), 0);
  pump();
  SDL_Joystick* stick = open_joystick();
  tervalo::HostTextEntry& entry = tervalo::host_text_entry();
  entry = {};
  entry.active = true;
  entry.text = "Oskel";
  // Together with the held A below, this start value shows that a button already down does not
  // confirm. Without that rule, the press that opened the entry could end it at once.
  entry.controller_buttons = -1;
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);  // held at the start
  std::string text;
  bool cancelled = true;
  EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
  EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
  // After A was released, B is a new press. It ends the entry as cancelled, but the text is still
  // handed back.
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, 1);
  EXPECT_TRUE(tervalo::poll_text_entry_controller(&text, &cancelled));
  EXPECT_EQ("Oskel", text);
  EXPECT_TRUE(cancelled);
  // The virtual controller belongs to SDL and not to the test, so it is removed here to keep it
  // out of later tests.
  SDL_JoystickDetachVirtual(0);
  pump();
}

TEST_F(WindowTest, KeyboardTypingFillsTheTextEntry) {
  open_window();
  focus();
  tervalo::HostTextEntry& entry = tervalo::host_text_entry();
  entry.active = true;
  entry.limit = 3;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_id();
  // The tab is dropped and the limit of 3 cuts the rest to "abc"; Backspace then leaves "ab". The
  // Space key press adds nothing, since characters come from text events, and it does not reach
  // the game's key state either.
  std::snprintf(e.text.text, sizeof(e.text.text), "a\tbcd");
  SDL_PushEvent(&e);
  push_key(SDL_SCANCODE_BACKSPACE, true);
  push_key(SDL_SCANCODE_SPACE, true);
  pump();
  EXPECT_EQ("ab", entry.text);
  EXPECT_EQ(0, display().key_state[SDL_SCANCODE_SPACE]);
  push_key(SDL_SCANCODE_KP_ENTER, true);
  pump();
  EXPECT_TRUE(entry.done);
  EXPECT_FALSE(entry.cancelled);
}

TEST(HostBindings, ValuesLabelsAndUnknownNames) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;  // nullptr: unset
    tervalo::KeyBinding binding;
    const char* label;
    bool logged;
  };
  // Unset or empty means the default, as for Y, which stays on Q. A name that is not known, such
  // as "Mouse6" or the lower-case "wheelup", leaves the binding empty instead of falling back; its
  // label is the text in capitals and one line is logged.
  const Case cases[] = {
      {"RB", "KESTRIN_KEY_RB", "Mouse6", {}, "MOUSE6", true},
      {"RB", "KESTRIN_KEY_RB", nullptr, {0, 3, 0}, "MMB", false},
      {"A", "KESTRIN_KEY_A", "Mouse4", {0, 4, 0}, "M4", false},
      {"Left", "KESTRIN_KEY_Left", "WheelDown", {0, 0, -1}, "WHL DN", false},
      {"Left", "KESTRIN_KEY_Left", nullptr, {0, 0, 1}, "WHL UP", false},
      {"Y", "KESTRIN_KEY_Y", "", {SDL_SCANCODE_Q, 0, 0}, "Q", false},
      {"B", "KESTRIN_KEY_B", "Left Shift", {SDL_SCANCODE_LSHIFT, 0, 0}, "SHIFT", false},
      {"X", "KESTRIN_KEY_X", "Keypad 8", {SDL_SCANCODE_KP_8, 0, 0}, "KEYPAD 8", false},
      {"X", "KESTRIN_KEY_X", "wheelup", {}, "WHEELUP", true},
      {"Guide", "KESTRIN_KEY_Guide", nullptr, {}, "", false},
      {"LT", "KESTRIN_KEY_LT", nullptr, {0, 2, 0}, "RMB", false},
#ifndef _WIN32  // Windows's environment names ignore case
      {"Pause", "KESTRIN_KEY_PAUSE", "Tab", {SDL_SCANCODE_ESCAPE, 0, 0}, "ESC", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.value ? c.value : "(unset)"));
    test_support::ScopedEnv set(c.variable, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    // The table is cleared before loading, so that each case sees only its own variable and
    // nothing from the case before.
    tervalo::reset_key_bindings();
    testing::internal::CaptureStderr();
    tervalo::load_key_bindings();
    const std::string log = testing::internal::GetCapturedStderr();
    // The search ends only on a match, so every name in the cases must be in kBindingNames.
    size_t index = 0;
    while (std::string(tervalo::kBindingNames[index]) != c.name) ++index;
    const tervalo::KeyBinding& b = tervalo::key_binding_table()[index];
    EXPECT_EQ(c.binding.scancode, b.scancode);
    EXPECT_EQ(c.binding.mouse_button, b.mouse_button);
    EXPECT_EQ(c.binding.wheel, b.wheel);
    EXPECT_EQ(c.label, tervalo::binding_key_label(c.name));
    if (c.logged) {
      EXPECT_EQ(std::string("[display-sdl] unknown key name \"") + c.value + "\" in the keyboard settings\n", log);
    } else {
      EXPECT_EQ("", log);
    }
  }
  EXPECT_EQ("", tervalo::binding_key_label("Jump"));
  // Drops the binding loaded by the last case, so that later tests start without it.
  tervalo::reset_key_bindings();
}

TEST(HostInjection, TextKeysPointerAndWheel) {
  // This test has no fixture to prepare the state, so it resets the whole process state itself,
  // here and at the end.
  reset_host_process_state();
  struct Case {
    const char* text;
    uint64_t limit;
    const char* result;
    bool done, cancelled;
  };
  // With limit 1, "a" fits, "b" is dropped, {bs} removes "a" and "c" fits, which gives "c". {esc}
  // does not stop the text already being injected, hence "xyz". A brace that is never closed is
  // typed as it stands.
  const Case cases[] = {
      {"ab{bs}c{enter}", 16, "ac", true, false},
      {"ab{bs}c{enter}", 1, "c", true, false},
      {"x{esc}yz", 16, "xyz", true, true},
      {"\x01q\xffr{bs}{bs}{bs}", 16, "", false, false},
      {"{enter", 16, "{enter", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tervalo::HostTextEntry& entry = tervalo::host_text_entry();
    entry = {};
    entry.active = true;
    entry.limit = c.limit;
    tervalo::inject_text(c.text);
    EXPECT_EQ(c.result, entry.text);
    EXPECT_EQ(c.done, entry.done);
    EXPECT_EQ(c.cancelled, entry.cancelled);
  }
  // A done or inactive entry takes nothing.
  tervalo::host_text_entry() = {};
  tervalo::host_text_entry().active = true;
  tervalo::host_text_entry().done = true;
  tervalo::inject_text("more");
  tervalo::host_text_entry().active = false;
  tervalo::host_text_entry().done = false;
  tervalo::inject_text("more");
  EXPECT_EQ("", tervalo::host_text_entry().text);

  // Injection works without a window and makes the input usable.
  tervalo::host_text_entry() = {};
  EXPECT_EQ(0u, tervalo::read_host_pad().buttons);
  tervalo::inject_key("Space", true);
  EXPECT_EQ(kPadCross, tervalo::read_host_pad().buttons);
  testing::internal::CaptureStderr();
  tervalo::inject_key("Nokey", true);
  EXPECT_EQ("[display-sdl] inject: unknown key \"Nokey\"\n", testing::internal::GetCapturedStderr());
  tervalo::inject_key("Space", false);
  tervalo::inject_mouse_button(1, true);
  // Button 9 is ignored. Button 1 gives CROSS and START, the same pair as Return while the
  // services of the title are not set.
  tervalo::inject_mouse_button(9, true);
  EXPECT_EQ(kPadCross | kPadStart, tervalo::read_host_pad().buttons);
  // Half of 10 is 5; half of -4 would be -2, but the pointer is held at the edge, 0.
  tervalo::inject_pointer_relative(10, -4);  // no window: the pointer moves by half
  tervalo::HostPointerState pointer = tervalo::host_pointer_state();
  EXPECT_EQ(1, pointer.inside);
  EXPECT_FLOAT_EQ(5.0f, pointer.x);
  EXPECT_FLOAT_EQ(0.0f, pointer.y);
  EXPECT_EQ(1, pointer.left);
  // Absolute positions are in guest units and are limited to the picture: 600 becomes 480 and -5
  // becomes 0.
  tervalo::inject_pointer_absolute(600, -5);
  tervalo::inject_wheel(-3);
  pointer = tervalo::host_pointer_state();
  EXPECT_FLOAT_EQ(480.0f, pointer.x);
  EXPECT_FLOAT_EQ(0.0f, pointer.y);
  EXPECT_EQ(-3, pointer.wheel);
  EXPECT_EQ(6, tervalo::host_display_state().wheel_down_pulse);
  reset_host_process_state();
}

TEST_F(WindowTest, PointerInGuestUnits) {
  open_window();
  focus();
  // In the default window the picture is at 2x below a toolbar of 40 pixels, so x is 480 / 2 = 240
  // and y is (312 - 40) / 2 = 136.
  SDL_WarpMouseInWindow(display().window, 480, 40 + 272);
  tervalo::HostPointerState pointer = tervalo::host_pointer_state();
  EXPECT_EQ(1, pointer.inside);
  EXPECT_FLOAT_EQ(240.0f, pointer.x);
  EXPECT_FLOAT_EQ(136.0f, pointer.y);
  SDL_WarpMouseInWindow(display().window, 480, 20);  // on the toolbar
  EXPECT_EQ(0, tervalo::host_pointer_state().inside);
}

}  // namespace
}  // namespace window_test
