#pragma once

// Mouse support for the game's menus. Once per vblank, outside play (the PC
// settings page is installed, the player's control map has not changed in
// the last 3 frames, keyboard and mouse are the active source), it reads
// the focused menu page from guest memory (menu_widgets.h), moves the
// game's focus to the widget under the pointer, turns clicks and wheel
// steps into short pad presses, selects and scrolls list rows, drags
// scroll bars and sliders, and makes the button prompts on screen
// clickable. Presses reach the game through the menu pad word the pad
// mapping ORs into every pad read; every press is held 4 frames and
// released 4.
//
// With KESTRIN_MENU_CURSOR_DIAG present at start, "[menu-cursor] " lines
// tell what it did.
//
// Main thread only: everything runs inside the vblank handler.

#include <cstdint>
#include <deque>
#include <string>

#include "runtime/runtime.h"

namespace kestrin {

// The game's functions it calls.
inline constexpr uint32_t kSettingLookup = 0x088992A4;     // a0 wide name; v0 record
inline constexpr uint32_t kFocusNotification = 0x08885E0C;  // a0 id, a1 page id, a2 4/5
inline constexpr uint32_t kFocusGained = 4;
inline constexpr uint32_t kFocusLost = 5;
// The longest queue the wheel fills.
inline constexpr size_t kMenuPressQueueLimit = 64;

// The process-wide state; a test resets it with `menu_cursor_state() = {};`
// (which also reads the diagnostics switch again).
struct MenuCursorState {
  std::deque<uint32_t> press_queue;  // one word popped a frame
  uint32_t dragged_list = 0;
  float bar_top = 0;
  float bar_height = 0;
  uint32_t logged_page_id = 0;
  float last_x = -1.0f;
  float last_y = -1.0f;
  uint32_t move_countdown = 0;  // frames in which hovering may move the focus
  uint32_t dragged_slider = 0;
  bool left_previously_down = false;
  float numeric_logged_x = -1.0f;
  bool diagnostics = menu_cursor_diagnostics_switch();

  static bool menu_cursor_diagnostics_switch();
};
MenuCursorState& menu_cursor_state();

// Queues `button` for 4 frames, then 0 for 4.
void queue_menu_press(uint32_t button);

// The per-vblank step (the vblank hub's). Throws only what the guest calls
// throw.
void menu_cursor_update(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// Sets the slider's setting from the pointer's place on its track, through
// the game's setting lookup; bad records, names or bounds change nothing.
void drag_menu_slider(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context,
                      uint32_t slider, float x);

// The focused page's address when one is open and valid, else 0.
uint32_t focused_menu_page(const tervalo::GuestMemory& memory);

}  // namespace kestrin
