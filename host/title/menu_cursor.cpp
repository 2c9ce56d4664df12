/*
 * Runs one frame of mouse control over a game menu that lives in guest memory. The update first
 * makes sure a page with something selectable has the focus, hands the game one queued pad word,
 * then finds what lies under the pointer and lets the step helpers act on it. Some helpers write
 * list, slider and setting fields in place, while clicks and wheel steps off a list become queued
 * pad words that play out over later frames. MenuCursorState carries the drags, the last pointer
 * place and the last button state from frame to frame, so the steps depend on their order.
 */
#include "host/title/menu_cursor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "host/host_display.h"
#include "host/host_input.h"
#include "host/title/control_map_ownership.h"
#include "host/title/guest_calls.h"
#include "host/title/menu_widgets.h"
#include "host/title/modern_controls.h"
#include "host/title/pc_settings.h"
#include "runtime/error.h"
#include "runtime/stderr_line.h"

namespace kestrin {
namespace {

// Counts the closing 0, so the longest name accepted has 63 characters.
constexpr uint32_t kSettingNameLimit = 64;
// A pointer that moved keeps its hold on focus and rows for this many frames, counting the frame
// of the move.
constexpr uint32_t kMoveFrames = 15;
// The setting record the lookup returns: 16 kind, 24 value address,
// 28 minimum, 32 maximum.
constexpr uint32_t kSettingKind = 16;
constexpr uint32_t kSettingValue = 24;
constexpr uint32_t kSettingMinimum = 28;
constexpr uint32_t kSettingMaximum = 32;
// Reaches to the end of the last field, 32 + 4, so one mapping check covers every read from the
// record.
constexpr uint32_t kSettingSpan = 36;
// A record of a kind other than these two is left alone by drag_menu_slider.
constexpr uint32_t kSettingInteger = 1;
constexpr uint32_t kSettingFloat = 2;

void log_line(const std::ostringstream& text) {
  std::ostringstream line;
  line << "[menu-cursor] " << text.str() << '\n';
  tervalo::flush_to_stderr(line);
}

bool diagnostics() { return menu_cursor_state().diagnostics; }

void turn_off() {
  MenuCursorState& s = menu_cursor_state();
  // Wheel steps turned in play are not the menu's: forget them, so they do
  // not all arrive at the first menu frame.
  tervalo::host_display_state().wheel_steps = 0;
  tervalo::set_menu_cursor_mode(false, false, kMenuCross);
  tervalo::set_menu_pad_buttons(0);
  s.press_queue.clear();
  s.dragged_list = 0;
}

// Also refuses addresses that are not a multiple of 4 or lie outside the record range, so a 0
// returned by a guest lookup fails here before it is read.
bool mapped_address(const tervalo::GuestMemory& memory, uint32_t address, uint32_t length) {
  return valid_guest_record_address(address) && memory.is_mapped(address, length);
}

// The setting's name: at most 64 bytes ending in a 0 inside mapped memory.
std::optional<std::string> setting_name(const tervalo::GuestMemory& memory, uint32_t address) {
  if (!valid_guest_record_address(address)) return std::nullopt;
  std::string name;
  // Mapping is checked byte by byte, because a short name may end just before unmapped memory.
  // Running into such memory, or finding no 0 within the limit, gives no name at all and not a cut
  // one.
  for (uint32_t i = 0; i < kSettingNameLimit && memory.is_mapped(address + i, 1); ++i) {
    const uint8_t byte = memory.read8(address + i);
    if (byte == 0) {
      if (name.empty()) return std::nullopt;
      return name;
    }
    name.push_back(static_cast<char>(byte));
  }
  return std::nullopt;
}

void log_setting(const std::string& name, const std::ostringstream& value) {
  if (!diagnostics()) return;
  std::ostringstream text;
  text << name << " = " << value.str();
  log_line(text);
}

// Turns the track fraction `f` into a value within the bounds, snaps it to the slider's step and
// stores both the knob place and the setting. The caller has already checked that `record` and
// `value_address` are mapped.
void drag_float_setting(tervalo::GuestMemory& memory, uint32_t slider, uint32_t record,
                        uint32_t value_address, const std::string& name, float f) {
  const MenuWalk walk(memory);
  float minimum = walk.f32(slider, widget::kSliderMinimum);
  float maximum = walk.f32(slider, widget::kSliderMaximum);
  // Equal bounds on the slider, such as both 0, mean it carries no range of its own, so the
  // setting record's bounds apply.
  if (minimum == maximum) {
    minimum = std::bit_cast<float>(memory.read32(record + kSettingMinimum));
    maximum = std::bit_cast<float>(memory.read32(record + kSettingMaximum));
  }
  // Bounds that are not finite or reversed would put a NaN or an undefined
  // clamp into the game's setting.
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(minimum < maximum)) return;
  const double range = static_cast<double>(maximum) - minimum;
  double v = minimum + range * f;
  const float step = walk.f32(slider, widget::kStep);
  // Steps count from the minimum, not from 0. With bounds 0 to 10, step 4 and f = 1, v is 10, 2.5
  // steps round to 3 and v becomes 12, which the clamp below brings back to 10.
  if (step > 0.0f) v = minimum + static_cast<double>(round_menu_value((v - minimum) / step)) * step;
  const float value = static_cast<float>(std::clamp<double>(v, minimum, maximum));
  // The knob is placed from the snapped value, not from `f`, so it shows what is stored. It is
  // written even when the setting itself stays the same.
  memory.write32(slider + widget::kKnob,
                 std::bit_cast<uint32_t>(static_cast<float>((value - double{minimum}) / range)));
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  // Comparing bits keeps a held but resting pointer from writing and logging the same value each
  // frame.
  if (bits == memory.read32(value_address)) return;
  memory.write32(value_address, bits);
  std::ostringstream text;
  text << value;
  log_setting(name, text);
}

void drag_integer_setting(tervalo::GuestMemory& memory, uint32_t record, uint32_t value_address,
                          const std::string& name, float f) {
  // Widened to 64 bits because the distance between two 32-bit bounds can exceed 32 bits. Bounds 0
  // and 10 with f = 0.46 give 4.6, stored as 5; equal bounds give that one value.
  const int64_t minimum = static_cast<int32_t>(memory.read32(record + kSettingMinimum));
  const int64_t maximum = static_cast<int32_t>(memory.read32(record + kSettingMaximum));
  if (minimum > maximum) return;
  const int64_t v = std::clamp<int64_t>(
      round_menu_value(static_cast<double>(maximum - minimum) * f + static_cast<double>(minimum)),
      minimum, maximum);
  const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(v));
  if (word == memory.read32(value_address)) return;
  memory.write32(value_address, word);
  std::ostringstream text;
  text << v;
  log_setting(name, text);
}

void log_numeric_parts(const MenuWalk& walk, uint32_t widget, float x) {
  MenuCursorState& s = menu_cursor_state();
  // The update calls this each frame the pointer rests on a numeric widget, so a line is written
  // only when x has changed.
  if (!s.diagnostics || x == s.numeric_logged_x) return;
  s.numeric_logged_x = x;
  std::string parts;
  menu_spinner_direction(walk, widget, x, &parts);
  std::ostringstream text;
  text << parts;
  log_line(text);
}

// Steps 10: a scroll bar dragged with the left button.
void drag_scroll_bar(tervalo::Runtime& runtime, uint32_t page, const tervalo::HostPointerState& p,
                     bool click, uint32_t state) {
  MenuCursorState& s = menu_cursor_state();
  tervalo::GuestMemory& memory = runtime.memory;
  if (p.left == 0) {
    s.dragged_list = 0;
    return;
  }
  // The bar is looked up once, on the press, and its top and height are kept. Later frames use
  // those, so the drag goes on when the pointer slips sideways off the bar. A press elsewhere
  // stores 0 and starts no drag.
  if (click && state == kPageAcceptsInput) {
    MenuWalk walk(memory);
    s.dragged_list = menu_scroll_bar_at(walk, page, p.x, p.y, &s.bar_top, &s.bar_height);
  }
  // The list address was kept from an earlier frame, so it is checked again before its fields are
  // read.
  if (s.dragged_list == 0 || state != kPageAcceptsInput || !(s.bar_height > 0.0f) ||
      !MenuWalk::usable(memory, s.dragged_list)) {
    return;
  }
  const MenuWalk walk(memory);
  const uint32_t list = s.dragged_list;
  // The pointer's height on the bar maps to an entry, not to a scroll offset: halfway down a list
  // of 21 rows gives 20 * 0.5, entry 10. Above or below the bar the first or last entry is taken.
  const double f = std::clamp((static_cast<double>(p.y) - s.bar_top) / s.bar_height, 0.0, 1.0);
  const int64_t rows = std::max<int64_t>(walk.i32(list, widget::kRowCount) - int64_t{1}, 0);
  const int64_t entry = round_menu_value(static_cast<double>(rows) * f);
  if (entry == walk.i32(list, widget::kSelectedRow)) return;
  // The present first row is passed on, so the list scrolls only when the new entry falls outside
  // the rows in view.
  select_menu_list_row(memory, list, entry, round_menu_value(walk.f32(list, widget::kFirstRow)));
  if (diagnostics()) {
    std::ostringstream text;
    text << "scroll bar drag entry " << entry;
    log_line(text);
  }
}

// Step 11: the wheel scrolls a list under the pointer, else steps the
// focus up or down.
void turn_wheel(tervalo::GuestMemory& memory, uint32_t target, uint32_t kind, int64_t row,
                int32_t wheel) {
  MenuCursorState& s = menu_cursor_state();
  // With no list under the pointer, which includes no widget at all, each wheel step becomes one
  // up or down press.
  if (kind != kWidgetList) {
    const uint32_t button = wheel > 0 ? kMenuUp : kMenuDown;
    const int64_t steps = std::abs(static_cast<int64_t>(wheel));
    // The limit is tested before a press of 8 words is added, so the queue can pass it a little:
    // 63 words grow to 71. Further steps are dropped, which keeps a fast spin from moving the
    // focus long after it ended.
    for (int64_t i = 0; i < steps && s.press_queue.size() < kMenuPressQueueLimit; ++i) {
      queue_menu_press(button);
    }
    return;
  }
  const MenuWalk walk(memory);
  const float offset = walk.f32(target, widget::kFirstRow);
  const float offset_again = walk.f32(target, widget::kFirstRowAgain);
  const int64_t first = round_menu_value(offset);
  const int64_t visible = walk.i32(target, widget::kVisibleRows);
  const int64_t count = walk.i32(target, widget::kRowCount);
  if (visible < 1 || count < 1) return;
  // A positive wheel scrolls towards the top. The offset stops at 0 and at the last full window,
  // and a list shorter than its window stays at 0.
  const int64_t k = std::clamp<int64_t>(first - wheel, 0, std::max<int64_t>(count - visible, 0));
  int64_t selected = walk.i32(target, widget::kSelectedRow);
  // Keeps the selection under the resting pointer. With first 5, row 7 and wheel 2, k is 3 and the
  // selection becomes 3 + (7 - 5) = 5, the same place on screen. Without a row under the pointer,
  // row is -1 and the old selection moves by the wheel, held inside the new window.
  selected = row >= first ? k + (row - first) : std::clamp(selected - wheel, k, k + visible - 1);
  select_menu_list_row(memory, target, selected, k);
  if (diagnostics()) {
    std::ostringstream text;
    text << "wheel " << wheel << " row " << row << " offset " << offset << '/' << offset_again
         << " list offset " << k << " entry " << selected;
    log_line(text);
  }
}

// Step 13: a slider dragged with the left button while it has the focus.
void drag_slider(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context,
                 uint32_t page, uint32_t target, uint32_t kind, const tervalo::HostPointerState& p,
                 bool click, uint32_t state) {
  MenuCursorState& s = menu_cursor_state();
  if (p.left == 0) {
    s.dragged_slider = 0;
    return;
  }
  // The slider is taken on the press and kept while the button is down, so the pointer may leave
  // it during the drag.
  if (click && kind == kWidgetSlider) s.dragged_slider = target;
  if (s.dragged_slider == 0 || state != kPageAcceptsInput) return;
  // This runs before the focus moves in step 15, so a press on a slider without the focus drops
  // the drag at once and only brings the focus there. Losing the focus in mid-drag ends it as
  // well.
  if (s.dragged_slider == runtime.memory.read32(page + widget::kFocusedWidget) &&
      MenuWalk::usable(runtime.memory, s.dragged_slider)) {
    drag_menu_slider(runtime, context, s.dragged_slider, p.x);
  } else {
    s.dragged_slider = 0;
  }
}

// Step 15: the focus follows the pointer.
void move_focus(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context, uint32_t page,
                uint32_t target, const tervalo::HostPointerState& p) {
  tervalo::GuestMemory& memory = runtime.memory;
  // The ids are read before the guest calls, so both notifications and the log line use the state
  // from before the change.
  const uint32_t h = memory.read32(target + widget::kId);
  const uint32_t i = memory.read32(page + widget::kFocusedId);
  const uint32_t j = memory.read32(page + widget::kId);
  // Without this the notifications would go out again on each frame the pointer stays on the same
  // widget.
  if (h == i) return;
  call_guest_function_v0(runtime, context, kFocusNotification, {h, j, kFocusGained, 0, 0});
  // An id of 0 means nothing had the focus, so nobody is told of losing it.
  if (i != 0) call_guest_function_v0(runtime, context, kFocusNotification, {i, j, kFocusLost, 0, 0});
  // Address and id name the same widget and are written together, after both calls have returned.
  memory.write32(page + widget::kFocusedWidget, target);
  memory.write32(page + widget::kFocusedId, h);
  if (diagnostics()) {
    std::ostringstream text;
    text << "page " << tervalo::format_hex32(j) << " cursor " << p.x << ',' << p.y
         << " selects widget " << tervalo::format_hex32(h) << " (was " << tervalo::format_hex32(i)
         << ')';
    log_line(text);
  }
}

}  // namespace

bool MenuCursorState::menu_cursor_diagnostics_switch() {
  // Presence alone decides, so a value of "0" or an empty one also turns the lines on.
  return std::getenv("KESTRIN_MENU_CURSOR_DIAG") != nullptr;
}

MenuCursorState& menu_cursor_state() {
  static MenuCursorState state;
  return state;
}

void queue_menu_press(uint32_t button) {
  std::deque<uint32_t>& queue = menu_cursor_state().press_queue;
  // The four zero words are the release. Without them two presses of the same button in a row
  // would reach the game as one long press. One press takes 8 frames, since the update pops one
  // word a frame.
  queue.insert(queue.end(), 4, button);
  queue.insert(queue.end(), 4, 0u);
}

uint32_t focused_menu_page(const tervalo::GuestMemory& memory) {
  const uint32_t index = memory.read32(kFocusedPageIndex);
  // The index comes from guest memory and is tested against the fixed number of slots and the
  // game's own count before it is used to reach the flag byte and the address word. Index 3 reads
  // byte 3 of the flags and the word at offset 12.
  if (index >= kPageSlots || index >= memory.read32(kPageSlotCount)) return 0;
  if ((memory.read8(kPageFlags + index) & 1) == 0) return 0;
  const uint32_t page = memory.read32(kPageAddresses + 4 * index);
  return MenuWalk::usable(memory, page) ? page : 0;
}

void drag_menu_slider(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context,
                      uint32_t slider, float x) {
  tervalo::GuestMemory& memory = runtime.memory;
  MenuWalk walk(memory);
  const MenuBounds track = menu_slider_track(walk, slider);
  if (track.empty || !(track.width() > 0.0f)) return;
  // With a track from 100 to 300, x = 150 gives 0.25. A pointer beyond either end gives 0 or 1, so
  // pulling past the track reaches the exact bound.
  const float f = std::clamp((x - track.left) / track.width(), 0.0f, 1.0f);
  const std::optional<std::string> name =
      setting_name(memory, memory.read32(slider + widget::kSettingName));
  if (!name) return;
  // The lookup runs inside the guest and can read only guest memory, so the name is first copied
  // there as a wide string.
  const uint32_t wide = put_guest_wide_string(runtime, *name);
  const uint32_t record = call_guest_function_v0(runtime, context, kSettingLookup, {wide});
  if (!mapped_address(memory, record, kSettingSpan)) return;
  const uint32_t value_address = memory.read32(record + kSettingValue);
  if (!mapped_address(memory, value_address, 4)) return;
  // The kind decides how the bounds and the value word are read, as float bits or as signed
  // integers.
  const uint32_t kind = memory.read32(record + kSettingKind);
  if (kind == kSettingFloat) {
    drag_float_setting(memory, slider, record, value_address, *name, f);
  } else if (kind == kSettingInteger) {
    drag_integer_setting(memory, record, value_address, *name, f);
  }
}

void menu_cursor_update(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  MenuCursorState& s = menu_cursor_state();
  tervalo::GuestMemory& memory = runtime.memory;
  // 1-2: only over an open page with something to select.
  if (!pc_settings_ready() || control_map_recently_changed() || !modern_controls_mouse_active()) {
    turn_off();
    return;
  }
  const uint32_t page = focused_menu_page(memory);
  if (page == 0) {
    turn_off();
    return;
  }
  // Each search in this function gets a new MenuWalk, because visiting records uses up a walk's
  // budget and a long search would otherwise cut short the next one.
  MenuWalk counting(memory);
  const uint32_t selectable = count_selectable_widgets(counting, page);
  const uint32_t page_id = memory.read32(page + widget::kId);
  if (s.diagnostics && page_id != s.logged_page_id) {
    s.logged_page_id = page_id;
    std::ostringstream text;
    text << "focused page " << tervalo::format_hex32(page_id) << " selectable widgets "
         << selectable;
    log_line(text);
  }
  if (selectable == 0) {
    turn_off();
    return;
  }
  // 3: the queued presses play out one word a frame.
  uint32_t word = 0;
  // Taken before the pointer is looked at, so a press queued below starts on the next frame, and
  // one already under way plays on while the pointer is outside. An empty queue sends 0, which
  // releases the buttons.
  if (!s.press_queue.empty()) {
    word = s.press_queue.front();
    s.press_queue.pop_front();
  }
  tervalo::set_menu_pad_buttons(word);
  // 4-6: the pointer.
  const tervalo::HostPointerState p = tervalo::host_pointer_state();
  if (p.inside == 0) {
    tervalo::set_menu_cursor_mode(true, false, kMenuCross);
    // Still tracked outside, so entering with the button already held does not count as a click.
    s.left_previously_down = p.left != 0;
    return;
  }
  // A resting pointer runs the countdown to 0 and then leaves the focus alone, so pad or key moves
  // are not pulled back to the widget beneath it.
  if (p.x != s.last_x || p.y != s.last_y) {
    s.last_x = p.x;
    s.last_y = p.y;
    s.move_countdown = kMoveFrames;
  } else if (s.move_countdown > 0) {
    --s.move_countdown;
  }
  const bool click = p.left != 0 && !s.left_previously_down;
  s.left_previously_down = p.left != 0;
  // 7: button prompts.
  MenuWalk prompts(memory);
  if (const uint32_t button = menu_prompt_button_at(prompts, page, p.x, p.y)) {
    tervalo::set_menu_cursor_mode(true, true, 0);
    // A click while earlier presses still play is dropped, not queued.
    if (click && s.press_queue.empty() && memory.read32(page + widget::kPageState) == kPageAcceptsInput) {
      queue_menu_press(button);
      if (s.diagnostics) {
        std::ostringstream text;
        text << "prompt click button " << tervalo::format_hex32(button);
        log_line(text);
      }
    }
    // Ends the frame here whether or not there was a click, so a widget lying behind a prompt is
    // neither focused nor pressed.
    return;
  }
  // 8: the widget under the pointer.
  MenuWalk text_walk(memory);
  // Text is tried before other leaves, so a large picture belonging to one widget does not win
  // over the text of another.
  uint32_t target = menu_widget_at(text_walk, page, p.x, p.y, true);
  if (target == 0) {
    MenuWalk leaf_walk(memory);
    target = menu_widget_at(leaf_walk, page, p.x, p.y, false);
  }
  const MenuWalk reader(memory);
  const uint32_t kind = target == 0 ? 0 : reader.type(target);
  int64_t row = -1;
  uint32_t press = kMenuCross;
  if (kind == kWidgetList) {
    row = menu_list_row_at(reader, target, p.x, p.y);
    // Inside the list but on no row, a click must not confirm the row that happens to be selected.
    press = row >= 0 ? kMenuCross : 0;
  } else if (kind == kWidgetSlider) {
    // A press on a slider starts a drag and must not confirm anything.
    press = 0;
  } else if (kind == kWidgetNumeric) {
    log_numeric_parts(reader, target, p.x);
    const uint32_t d = menu_spinner_direction(reader, target, p.x, nullptr);
    if (d == kMenuLeft || d == kMenuRight) {
      press = 0;
      // The three presses take 24 frames. They need the focus to be here already; otherwise the
      // click just moves the focus in step 15, because press is 0.
      if (click && s.press_queue.empty() &&
          target == memory.read32(page + widget::kFocusedWidget)) {
        for (uint32_t button : {kMenuCross, d, kMenuCross}) queue_menu_press(button);
      }
    }
  }
  // 9.
  tervalo::set_menu_cursor_mode(true, target != 0, 0);
  const uint32_t state = memory.read32(page + widget::kPageState);
  // 10-11.
  drag_scroll_bar(runtime, page, p, click, state);
  if (p.wheel != 0 && state == kPageAcceptsInput) turn_wheel(memory, target, kind, row, p.wheel);
  // 12: hovering a row selects it.
  if (row >= 0 && (s.move_countdown > 0 || click) && state == kPageAcceptsInput &&
      row != static_cast<int32_t>(memory.read32(target + widget::kSelectedRow))) {
    // The first row needs no change, since a row the pointer can hit is already in view.
    memory.write32(target + widget::kSelectedRow, static_cast<uint32_t>(row));
    if (s.diagnostics) {
      std::ostringstream text;
      text << "list " << tervalo::format_hex32(memory.read32(target + widget::kId)) << " row "
           << row;
      log_line(text);
    }
  }
  // 13.
  drag_slider(runtime, context, page, target, kind, p, click, state);
  // 14: a click presses CROSS.
  if (target == 0 || state != kPageAcceptsInput) return;
  // The press goes into the queue before step 15 moves the focus, yet this frame's word is already
  // sent. The game therefore sees CROSS at the earliest on the next frame, when the clicked widget
  // has the focus.
  if (press == kMenuCross && click && s.press_queue.empty()) queue_menu_press(kMenuCross);
  // 15.
  if ((s.move_countdown > 0 || click) && (p.left == 0 || click)) {
    move_focus(runtime, context, page, target, p);
  }
}

}  // namespace kestrin
