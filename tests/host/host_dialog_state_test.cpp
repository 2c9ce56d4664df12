// The host message dialog record and the host text entry: begun and ended by
// the utility dialogs' calls, typed into through the event pump and the game
// controller, and answered at once without a window.

#include "host/host_dialog_state.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/host/window_fixture.h"

namespace window_test {
namespace {

// Starts an entry and returns what it logged, so callers can compare the line or keep it out of
// the test output.
std::string begin_logged(const std::string& title, const std::string& initial, int64_t limit) {
  testing::internal::CaptureStderr();
  tervalo::begin_text_entry(title, initial, limit);
  return testing::internal::GetCapturedStderr();
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event carries the display window's ID and is only queued here; the text reaches the entry
  // when events are next processed.
  e.text.windowID = SDL_GetWindowID(tervalo::host_display_state().window);
  std::snprintf(e.text.text, sizeof(e.text.text), "%s", text);
  SDL_PushEvent(&e);
}

TEST_F(WindowTest, TextEntryTypedAndConfirmedWithTheKeyboard) {
  open_window();
  focus();
  EXPECT_EQ("[text-entry] begin title=\"NAME\" initial=\"Oskel\" limit=12\n",
            begin_logged("NAME", "Oskel", 12));
  // A reference to the live record, so the checks after end_text_entry() see its cleared state.
  const tervalo::HostTextEntry& entry = tervalo::host_text_entry();
  EXPECT_TRUE(entry.active);
  EXPECT_EQ(-1, entry.controller_buttons);
  EXPECT_TRUE(SDL_IsTextInputActive());
  // "Oskel" plus nine characters would be 14; the limit of 12 keeps "Oskel Varnis", and the
  // backspace then removes the "s".
  push_text(" Varnish!");
  push_key(SDL_SCANCODE_BACKSPACE, true);
  pump();
  EXPECT_EQ("Oskel Varni", entry.text);  // 12 characters at most, then one deleted
  std::string text;
  // Starts as true so that the later false must have been written by the poll.
  bool cancelled = true;
  EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
  // No pump() follows: the poll itself has to notice the key.
  push_key(SDL_SCANCODE_RETURN, true);
  EXPECT_TRUE(tervalo::poll_text_entry_controller(&text, &cancelled));
  EXPECT_EQ("Oskel Varni", text);
  EXPECT_FALSE(cancelled);

  // Ending clears whatever the window had collected meanwhile.
  tervalo::HostDisplay& d = display();
  // Stands in for input gathered while the entry was open; left in place, it would reach the game
  // as held keys and motion once the entry closes.
  d.key_state[SDL_SCANCODE_A] = 1;
  d.mouse_buttons[1] = 1;
  d.mouse_motion_x = 5;
  d.mouse_moved = true;
  d.wheel_up_pulse = 6;
  d.wheel_down_pulse = 3;
  tervalo::end_text_entry();
  EXPECT_FALSE(SDL_IsTextInputActive());
  EXPECT_FALSE(entry.active);
  EXPECT_EQ("", entry.text);
  EXPECT_EQ(0, d.key_state[SDL_SCANCODE_A]);
  EXPECT_EQ(0, d.mouse_buttons[1]);
  EXPECT_EQ(0, d.mouse_motion_x);
  EXPECT_FALSE(d.mouse_moved);
  EXPECT_EQ(0, d.wheel_up_pulse);
  EXPECT_EQ(0, d.wheel_down_pulse);
}

TEST_F(WindowTest, ControllerButtonsHeldAtTheStartDoNotAnswer) {
  open_window();
  focus();
  ASSERT_GE(attach_virtual_controller(), 0) << SDL_GetError();
  pump();
  SDL_Joystick* stick = SDL_GameControllerGetJoystick(display().controller);
  struct Case {
    SDL_GameControllerButton held, pressed;
    bool cancelled;
  };
  // The held button is down before the entry begins, like the press that opened it. A and START
  // confirm, B cancels, and a button that was held counts only after it has been released and
  // pressed again.
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_A, false},
      {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_START, false},
      {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    SDL_JoystickSetVirtualButton(stick, c.held, 1);
    begin_logged("", "Oskel", 16);
    std::string text;
    // Set to the opposite of the expected answer, so a poll that leaves it untouched fails the
    // check.
    bool cancelled = !c.cancelled;
    EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
    // The second poll guards against taking a button that is still down for a new press.
    EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
    SDL_JoystickSetVirtualButton(stick, c.held, 0);
    EXPECT_FALSE(tervalo::poll_text_entry_controller(&text, &cancelled));
    SDL_JoystickSetVirtualButton(stick, c.pressed, 1);
    EXPECT_TRUE(tervalo::poll_text_entry_controller(&text, &cancelled));
    EXPECT_EQ("Oskel", text);
    EXPECT_EQ(c.cancelled, cancelled);
    // Released before the next case, which would otherwise begin with this button still down.
    SDL_JoystickSetVirtualButton(stick, c.pressed, 0);
    tervalo::end_text_entry();
  }
  SDL_JoystickDetachVirtual(0);
  // Lets the pump handle the removal of the controller.
  pump();
}

TEST(HostTextEntry, WithoutAWindowTheEntryIsAnsweredAtOnce) {
  struct Case {
    std::string initial;
    int64_t limit;
    std::optional<std::string> osk_text;
    std::string answer;
    uint64_t kept_limit;
  };
  // Limits below 1 become 1, so "NAME" gives "N". An empty variable is an answer of its own, while
  // an unset one keeps the initial text. Limits count characters, not bytes: "\xC3\xAB" is one
  // character in two bytes, so limit 3 keeps all four bytes of the "Zo" text and limit 2 cuts
  // before the pair.
  const Case cases[] = {
      {"NAME", 0, std::nullopt, "N", 1},
      {"NAME", -4, std::nullopt, "N", 1},
      {"ABCDEFGHIJKLMNOPQRST", 15, std::nullopt, "ABCDEFGHIJKLMNO", 15},
      {"NAME", 15, "", "", 15},
      {"NAME", 3, "Zo\xC3\xAB", "Zo\xC3\xAB", 3},
      {"NAME", 2, "Zo\xC3\xAB", "Zo", 2},
      {"NAME", 3, "\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB", "\xC3\xAB\xC3\xAB\xC3\xAB", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    reset_host_process_state();
    ScopedEnv osk("KESTRIN_OSK_TEXT", c.osk_text);
    // The log shows the limit as passed, even 0 or -4; only the stored one is raised to 1.
    EXPECT_EQ("[text-entry] begin title=\"T\" initial=\"" + c.initial +
                  "\" limit=" + std::to_string(c.limit) + "\n",
              begin_logged("T", c.initial, c.limit));
    const tervalo::HostTextEntry& entry = tervalo::host_text_entry();
    EXPECT_EQ(c.kept_limit, entry.limit);
    EXPECT_TRUE(entry.active);
    std::string text;
    bool cancelled = true;
    ASSERT_TRUE(tervalo::poll_text_entry_controller(&text, &cancelled));
    EXPECT_EQ(c.answer, text);
    EXPECT_FALSE(cancelled);
    tervalo::end_text_entry();
    EXPECT_FALSE(entry.active);
  }
}

TEST(HostMessageDialog, TheViewIsCopiedWithItsTextCutTo512Characters) {
  reset_host_process_state();
  // Exactly at the limit, one past it, and far beyond it.
  for (const size_t length : {size_t{512}, size_t{513}, size_t{100'000}}) {
    tervalo::HostMessageDialog view;
    view.visible = true;
    view.yes_no = true;
    view.ok_button = true;
    view.cancel_allowed = true;
    view.cross_confirms = false;
    view.yes_selected = false;
    view.scroll_line = 7;
    view.text = std::string(length, 'x');
    tervalo::set_message_dialog_state(view);
    // Turns the view into the expected copy; at length 512 this changes nothing. The comparison
    // covers the flags and the scroll line along with the text.
    view.text.resize(512);
    EXPECT_EQ(view, tervalo::host_message_dialog()) << length;
  }
  // The record is process-wide, so the visible dialog is cleared for whatever test runs next.
  tervalo::host_message_dialog() = {};
}

}  // namespace
}  // namespace window_test
