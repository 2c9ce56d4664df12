/*
 * Runs the menu cursor one vblank at a time against a menu page built in guest memory. Injected
 * pointer, mouse button and wheel input goes in; out come the pad word for the game, changed
 * focus, list and slider words, and changed setting values. The game's focus notification and
 * setting lookup are replaced by registered fakes that record their calls. Cursor, bridge, input
 * and display states are globals, so the fixture resets them before and after a test. Presses are
 * queued and played out over several frames, which is why many checks compare a run of pad words.
 */
#include "host/title/menu_cursor.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/host_display.h"
#include "host/host_input.h"
#include "host/title/control_map_ownership.h"
#include "host/title/guest_calls.h"
#include "host/title/menu_widgets.h"
#include "host/title/modern_controls.h"
#include "host/title/pc_settings.h"
#include "runtime/guest_strings.h"
#include "tests/host/title/menu_page_builder.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using menu_test::MenuPageBuilder;
using menu_test::Rect;

constexpr uint32_t kBlock = 0x08D00000;
constexpr uint32_t kPageId = 0x700;
constexpr uint32_t kIdA = 0xA1;
constexpr uint32_t kIdB = 0xB2;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The arguments of one focus notification, taken from registers a0 to a3 and t0, which is register
// 8.
struct FocusCall {
  uint32_t id, page, what, a3, t0;
  bool operator==(const FocusCall&) const = default;
};
// The fakes are plain functions with no object to write to, so their records are globals; reset()
// empties them.
std::vector<FocusCall> focus_calls;
std::vector<std::string> lookups;
std::map<std::string, uint32_t> setting_records;

// Answers 1 in v0 and sets pc to the return address, which is how a registered function hands
// control back.
uint64_t fake_focus_notification(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  focus_calls.push_back({c->gpr[tervalo::kA0], c->gpr[tervalo::kA1], c->gpr[tervalo::kA2],
                         c->gpr[tervalo::kA3], c->gpr[8]});
  c->gpr[tervalo::kV0] = 1;
  c->pc = c->gpr[tervalo::kRa];
  return 0;
}

// Reads the name with a limit of 64 and answers with the record's address, or 0 for a name that
// has no entry in setting_records.
uint64_t fake_setting_lookup(tervalo::Runtime* runtime, tervalo::AllegrexContext* c) {
  const std::string name = tervalo::read_guest_utf16_string(runtime->memory, c->gpr[tervalo::kA0], 64);
  lookups.push_back(name);
  const auto found = setting_records.find(name);
  c->gpr[tervalo::kV0] = found == setting_records.end() ? 0 : found->second;
  c->pc = c->gpr[tervalo::kRa];
  return 0;
}

class MenuCursorTest : public testing::Test {
 public:
  // Sets up what the cursor needs to be on: an installed bridge with its block and return
  // function, and an active mouse. Button A lies at y 50 to 62 and button B at y 70 to 82, both
  // from x 100 to 180.
  MenuCursorTest() {
    reset();
    PcSettingsBridge& bridge = pc_settings_bridge();
    bridge.installed = true;
    bridge.block = kBlock;
    runtime.register_function(kBlock + kTrampoline, pc_settings_return, "return");
    runtime.register_function(kFocusNotification, fake_focus_notification, "focus");
    runtime.register_function(kSettingLookup, fake_setting_lookup, "lookup");
    modern_controls().mouse_active.store(true);
    page = b.page(kPageId);
    a = b.button(page, kIdA, {100, 50, 80, 12});
    bb = b.button(page, kIdB, {100, 70, 80, 12});
  }
  ~MenuCursorTest() override { reset(); }
  static void reset() {
    menu_cursor_state() = {};
    // Switched off by hand after the default state, so that lines are printed just in the tests
    // that ask for them.
    menu_cursor_state().diagnostics = false;
    pc_settings_bridge() = {};
    modern_controls() = {};
    control_map_tracker() = {};
    tervalo::injected_input() = {};
    tervalo::host_display_state() = {};
    focus_calls.clear();
    lookups.clear();
    setting_records.clear();
  }
  // One vblank; the menu pad word it sets.
  uint32_t frame() {
    menu_cursor_update(runtime, live);
    return tervalo::host_display_state().menu_pad_buttons;
  }
  std::vector<uint32_t> frames(int n) {
    std::vector<uint32_t> words;
    for (int i = 0; i < n; ++i) words.push_back(frame());
    return words;
  }
  static void point(float x, float y) { tervalo::inject_pointer_absolute(x, y); }
  static void left(bool down) { tervalo::inject_mouse_button(1, down); }
  // The release is injected after the frame, so the cursor sees it in the next one. The queued
  // press also starts there, which is why callers check the frames that follow.
  void click(float x, float y) {
    point(x, y);
    left(true);
    frame();
    left(false);
  }
  uint32_t word(uint32_t record, uint32_t offset) { return runtime.memory.read32(record + offset); }
  float real(uint32_t record, uint32_t offset) {
    return std::bit_cast<float>(word(record, offset));
  }
  // A guest setting record of `kind` with its value and bounds words.
  uint32_t setting(const std::string& name, uint32_t kind, uint32_t value, uint32_t minimum,
                   uint32_t maximum) {
    // The record has its kind at 16, the address of the value at 24 and the bounds at 28 and 32.
    // Kind 1 is an integer and 2 a float, both passed as raw words. A second call with the same
    // name replaces the record. The returned address is that of the value, not of the record.
    const uint32_t record = b.allocate(64);
    const uint32_t slot = b.allocate(16);
    runtime.memory.write32(slot, value);
    runtime.memory.write32(record + 16, kind);
    runtime.memory.write32(record + 24, slot);
    runtime.memory.write32(record + 28, minimum);
    runtime.memory.write32(record + 32, maximum);
    setting_records[name] = record;
    return slot;
  }
  // Focuses `widget` as the game would.
  void focus(uint32_t widget) {
    // Widget address and id belong together, so both are written. No notification goes out, and
    // focus_calls stays as it was.
    runtime.memory.write32(page + widget::kFocusedWidget, widget);
    runtime.memory.write32(page + widget::kFocusedId, word(widget, widget::kId));
  }
  static std::vector<uint32_t> press(uint32_t button) {
    // One press takes 8 frames: the button for 4, then 4 empty ones, so that a following press of
    // the same button is seen as a new one.
    return {button, button, button, button, 0, 0, 0, 0};
  }

  // Declared before the builder, which is constructed from its memory.
  tervalo::Runtime runtime{0x2000000};
  tervalo::AllegrexContext live;
  MenuPageBuilder b{runtime.memory};
  uint32_t page = 0;
  uint32_t a = 0;
  uint32_t bb = 0;
};

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(MenuCursorTest, EachOffConditionTurnsTheCursorOffAndForgetsThePresses) {
  struct Case {
    const char* name;
    std::function<void(MenuCursorTest&)> apply;
  };
  // A case spoils what the cursor needs in one respect. The bad page addresses are an unaligned
  // one, one below the range, the first address past RAM and one 256 bytes before the end of RAM.
  const Case cases[] = {
      {"bridge not ready", [](MenuCursorTest&) { pc_settings_bridge().installed = false; }},
      {"bridge failed", [](MenuCursorTest&) { pc_settings_bridge().failed = true; }},
      {"map updated 3 frames ago",
       [](MenuCursorTest&) {
         control_map_tracker().tracked = 0x08B15FB0;
         control_map_tracker().maps[0x08B15FB0] = {true, modern_controls_frame()};
       }},
      {"page index 128",
       [](MenuCursorTest& t) {
         // The slot count is raised to 200 so that index 128 lies within it and is refused for its
         // own limit.
         t.runtime.memory.write32(kFocusedPageIndex, 128);
         t.runtime.memory.write32(kPageSlotCount, 200);
       }},
      {"index beyond the slot count",
       [](MenuCursorTest& t) { t.runtime.memory.write32(kPageSlotCount, 0); }},
      {"page flag clear", [](MenuCursorTest& t) { t.runtime.memory.write8(kPageFlags, 2); }},
      {"unaligned page", [](MenuCursorTest& t) { t.runtime.memory.write32(kPageAddresses, t.page + 2); }},
      {"page below the range",
       [](MenuCursorTest& t) { t.runtime.memory.write32(kPageAddresses, 0x087FFFF0); }},
      {"page past RAM", [](MenuCursorTest& t) { t.runtime.memory.write32(kPageAddresses, 0x0A000000); }},
      {"page at the end of RAM",
       [](MenuCursorTest& t) { t.runtime.memory.write32(kPageAddresses, 0x09FFFF00); }},
      {"keyboard and mouse not active",
       [](MenuCursorTest&) { modern_controls().mouse_active.store(false); }},
      {"no selectable widget",
       [](MenuCursorTest& t) {
         t.runtime.memory.write8(t.a + widget::kSelectable, 0);
         t.runtime.memory.write8(t.bb + widget::kSelectable + 1, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_cursor_state() = {};
    point(110, 55);
    EXPECT_EQ(0u, frame());
    EXPECT_TRUE(tervalo::host_display_state().menu_cursor_mode);
    // Gives the cursor something to forget: a press under way and a list being dragged.
    queue_menu_press(kMenuCross);
    menu_cursor_state().dragged_list = a;
    EXPECT_EQ(kMenuCross, frame());

    MenuCursorTest& self = *this;
    c.apply(self);
    // The press has played one of its 4 button frames; it is cut off here and not finished.
    EXPECT_EQ(0u, frame());
    const tervalo::HostDisplay& d = tervalo::host_display_state();
    EXPECT_FALSE(d.menu_cursor_mode);
    EXPECT_FALSE(d.menu_has_target);
    EXPECT_EQ(kMenuCross, d.menu_target_buttons);
    EXPECT_TRUE(menu_cursor_state().press_queue.empty());
    EXPECT_EQ(0u, menu_cursor_state().dragged_list);

    // Undo for the next case.
    pc_settings_bridge().installed = true;
    pc_settings_bridge().failed = false;
    control_map_tracker() = {};
    modern_controls().mouse_active.store(true);
    // The new page puts back the index, slot count, flags and address that a case may have
    // spoiled. It holds button A alone.
    page = b.page(kPageId);
    b.add(page, a);
    runtime.memory.write8(a + widget::kSelectable, 1);
  }
}

TEST_F(MenuCursorTest, TheWheelOverAWidgetStepsTheFocus) {
  point(110, 55);
  tervalo::inject_wheel(-3);  // turned while the menu is off: forgotten
  modern_controls().mouse_active.store(false);
  // This frame with the mouse inactive uses up the three wheel steps; otherwise they would turn
  // into presses once the menu is back on.
  frame();
  modern_controls().mouse_active.store(true);
  EXPECT_EQ(0u, frame());
  EXPECT_TRUE(menu_cursor_state().press_queue.empty());
  tervalo::inject_wheel(-1);
  // The step is queued during the first frame, so that frame still returns 0 and the press fills
  // the next 8.
  EXPECT_EQ(concat({{0}, press(kMenuDown), {0}}), frames(10));

  // Ten quick steps fill the queue with 8 presses.
  tervalo::inject_wheel(10);
  frame();
  EXPECT_EQ(kMenuPressQueueLimit, menu_cursor_state().press_queue.size());
  int presses = 0;
  uint32_t previous = 0;
  // Counts the frames where kMenuUp follows a different word, an empty one. 8 presses take 64
  // frames, so 80 are enough to show a ninth if there were one.
  for (uint32_t w : frames(80)) {
    if (w == kMenuUp && previous == 0) ++presses;
    previous = w;
  }
  EXPECT_EQ(8, presses);
}

TEST_F(MenuCursorTest, AClickPressesCrossOnceItsPressHasPlayedOut) {
  point(110, 55);
  left(true);
  EXPECT_EQ(0u, frame());
  left(false);
  std::vector<uint32_t> words = frames(2);
  left(true);  // a second click while the first press plays out
  words.push_back(frame());
  left(false);
  for (uint32_t w : frames(5)) words.push_back(w);
  // The run is 2 frames, then the one with the second click, then 5: a single 8-frame press, so
  // the second click was dropped and not queued.
  EXPECT_EQ(press(kMenuCross), words);
  EXPECT_TRUE(menu_cursor_state().press_queue.empty());
  click(110, 55);
  EXPECT_EQ(press(kMenuCross), frames(8));
}

TEST_F(MenuCursorTest, HoveringMovesTheFocusUntilThePointerRestsFor15Frames) {
  point(110, 55);
  frame();
  // One call, because no widget had the focus before and so none loses it.
  EXPECT_EQ(std::vector<FocusCall>({{kIdA, kPageId, kFocusGained, 0, 0}}), focus_calls);
  EXPECT_EQ(a, word(page, widget::kFocusedWidget));
  EXPECT_EQ(kIdA, word(page, widget::kFocusedId));
  frames(13);  // frames 2..14
  // Stands for the game moving the focus elsewhere. In frame 15 the hover still takes it back to
  // A; in frame 16 the same change is left alone.
  focus(bb);
  frame();  // frame 15: one frame of the countdown left
  EXPECT_EQ(kIdA, word(page, widget::kFocusedId));
  focus(bb);
  focus_calls.clear();
  frame();  // frame 16: resting
  EXPECT_EQ(kIdB, word(page, widget::kFocusedId));
  EXPECT_TRUE(focus_calls.empty());

  // One unit of movement is enough to make the pointer count again. The gaining widget is told
  // before the losing one.
  point(111, 55);
  frame();
  EXPECT_EQ(std::vector<FocusCall>({{kIdA, kPageId, kFocusGained, 0, 0},
                                    {kIdB, kPageId, kFocusLost, 0, 0}}),
            focus_calls);
  EXPECT_EQ(a, word(page, widget::kFocusedWidget));
  EXPECT_EQ(kIdA, word(page, widget::kFocusedId));
}

TEST_F(MenuCursorTest, DraggingASliderSetsItsSettingThroughTheGamesLookup) {
  // The slider runs from x 100 to 200, so x minus 100 is the percentage.
  const uint32_t volume = b.slider(page, 0x31, {100, 120, 100, 8}, 0, 1, 0.25f, "MusicVolume");
  const uint32_t value = setting("MusicVolume", 2, std::bit_cast<uint32_t>(0.0f), 0, 0);
  point(150, 124);
  frame();  // the hover focuses it
  EXPECT_EQ(volume, word(page, widget::kFocusedWidget));
  point(160, 124);  // 60 %
  left(true);
  frame();
  EXPECT_EQ(std::vector<std::string>({"MusicVolume"}), lookups);
  // 60 % becomes 0.5: the value is stepped before it is stored, and the knob follows the stepped
  // value, not the pointer.
  EXPECT_EQ(0.5f, real(value, 0));
  EXPECT_EQ(0.5f, real(volume, widget::kKnob));
  point(192, 124);  // held: 0.92 steps to 1
  frame();
  EXPECT_EQ(1.0f, real(value, 0));
  left(false);
  frame();
  point(110, 124);
  frame();
  EXPECT_EQ(1.0f, real(value, 0));  // released: no drag

  // Equal slider bounds: the setting's own.
  const uint32_t gamma = b.slider(page, 0x33, {100, 160, 100, 8}, 0.5f, 0.5f, 0, "Gamma");
  // With both slider bounds at 0.5, the range comes from the record: 2 + 0.6 * (12 - 2) = 8. The
  // knob still gets the fraction, 0.6.
  const uint32_t gamma_value = setting("Gamma", 2, 0, std::bit_cast<uint32_t>(2.0f),
                                       std::bit_cast<uint32_t>(12.0f));
  focus(gamma);
  point(160, 164);
  left(true);
  frame();
  left(false);
  frame();
  EXPECT_EQ(8.0f, real(gamma_value, 0));
  EXPECT_EQ(0.6f, real(gamma, widget::kKnob));

  // An integer setting uses the setting's bounds; halves round away from 0.
  struct Case {
    int32_t minimum, maximum;
    float at;
    int32_t expected;
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // At 160 the fraction is 0.6, giving 6 of 10; at 150 it is 0.5, so 0 to 1 gives 1 and -1 to 0
  // gives -1. X 250 and 50 lie off the slider and are held to its ends. The full range spans 2^32
  // - 1, more than an int32_t can hold, and its middle is -0.5, which rounds to -1.
  const Case cases[] = {{0, 10, 160, 6},        {0, 1, 150, 1},          {-1, 0, 150, -1},
                        {kMin, kMax, 250, kMax}, {kMin, kMax, 50, kMin}, {kMin, kMax, 150, -1}};
  const uint32_t level = b.slider(page, 0x32, {100, 140, 100, 8}, 0, 0, 0, "Difficulty");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Starts at 7, which no case expects, so a value that was never written would show.
    const uint32_t slot = setting("Difficulty", 1, 7, static_cast<uint32_t>(c.minimum),
                                  static_cast<uint32_t>(c.maximum));
    focus(level);
    // The drag has to begin on the slider; a press at 250 or 50 would miss it.
    point(150, 144);
    left(true);
    frame();
    point(c.at, 144);  // held
    frame();
    left(false);
    frame();
    EXPECT_EQ(c.expected, static_cast<int32_t>(word(slot, 0)));
  }
}

TEST_F(MenuCursorTest, TheWheelScrollsAListAndKeepsTheHoveredRowInPlace) {
  // 20 rows with 5 shown, row 3 at the top and row 10 selected.
  const uint32_t list = b.list(page, 0x11, {100, 100, 120, 50}, 20, 5, 3, 10);
  // Rows end at x 210; the last 10 units are the list's but no row's.
  for (int i = 0; i < 20; ++i) b.set_float(word(list, widget::kRows) + 16 * i, 8, 210);
  point(215, 120);
  frame();
  tervalo::inject_wheel(1);
  frame();
  // Scrolling up by one shows rows 2 to 6. The selected row 10 lies below them and is pulled to
  // the last one shown, 6.
  EXPECT_EQ(2.0f, real(list, widget::kFirstRow));
  EXPECT_EQ(2.0f, real(list, widget::kFirstRowAgain));
  EXPECT_EQ(6u, word(list, widget::kSelectedRow));
  EXPECT_EQ(0u, word(list, widget::kRowMoved));
  EXPECT_TRUE(menu_cursor_state().press_queue.empty());

  // Moving over row 5 selects it; after resting there, the wheel keeps
  // the selection in its place: the fourth row shown.
  point(150, 125);
  frame();
  EXPECT_EQ(5u, word(list, widget::kSelectedRow));
  // Lets the pointer come to rest, so that hovering no longer selects the row under it and the
  // wheel can move the selection.
  frames(15);
  tervalo::inject_wheel(-1);
  frame();
  // Row 5 was 3 below the top row 2; with the top at 3, the same place is row 6.
  EXPECT_EQ(3.0f, real(list, widget::kFirstRow));
  EXPECT_EQ(6u, word(list, widget::kSelectedRow));
  // Rows are found by their rectangles in guest memory. These were laid out with row 3 at y 100
  // and 10 units for each row, and no game code moves them here after a scroll, so y 115 is row 4.
  point(150, 115);
  frame();
  EXPECT_EQ(4u, word(list, widget::kSelectedRow));
}

TEST_F(MenuCursorTest, DraggingTheScrollBarSelectsTheRowAtItsPlace) {
  // 21 rows with 6 shown. The place on the bar picks one of rows 0 to 20: y 130 on a bar from 100
  // to 160 gives 0.5 * 20 = 10.
  const uint32_t list = b.list(page, 0x11, {100, 100, 120, 60}, 21, 6, 0, 0);
  b.scroll_bar(page, {222, 100, 8, 60});
  point(226, 100);
  left(true);
  frame();
  EXPECT_EQ(list, menu_cursor_state().dragged_list);
  EXPECT_EQ(0u, word(list, widget::kSelectedRow));
  point(226, 130);  // 50 %
  frame();
  EXPECT_EQ(10u, word(list, widget::kSelectedRow));
  // The list scrolls just far enough to show the selected row: 10 is the last of rows 5 to 10.
  EXPECT_EQ(5.0f, real(list, widget::kFirstRow));
  // The drag goes on outside the bar while the button is held, and y 200 is held to the bar's
  // lower end.
  point(226, 400 / 2);  // below the bar: the last row
  frame();
  EXPECT_EQ(20u, word(list, widget::kSelectedRow));
  left(false);
  frame();
  EXPECT_EQ(0u, menu_cursor_state().dragged_list);
}

TEST_F(MenuCursorTest, ANumericWidgetClickedOnAHalfStepsItsValue) {
  // Three texts side by side make up the widget from x 100 to 160, so its middle is 130: 105 falls
  // in the left half and 158 in the right.
  const uint32_t numeric = b.container(page, kWidgetNumeric, 0x21);
  b.leaf(numeric, kWidgetText, {100, 180, 10, 12});
  b.leaf(numeric, kWidgetText, {110, 180, 40, 12});
  b.leaf(numeric, kWidgetText, {150, 180, 10, 12});
  menu_cursor_state().diagnostics = true;
  testing::internal::CaptureStderr();
  click(105, 185);  // not focused yet: the click only focuses it
  EXPECT_EQ(
      "[menu-cursor] focused page 0x00000700 selectable widgets 3\n"
      "[menu-cursor] numeric parts 3 span 100..160 cursor 105 [1001 100+10] [1001 110+40] "
      "[1001 150+10]\n"
      "[menu-cursor] page 0x00000700 cursor 105,185 selects widget 0x00000021 (was 0x00000000)\n",
      testing::internal::GetCapturedStderr());
  menu_cursor_state().diagnostics = false;
  EXPECT_EQ(numeric, word(page, widget::kFocusedWidget));
  // Eight empty words show that the focusing click queued no press.
  EXPECT_EQ(std::vector<uint32_t>(8, 0), frames(8));
  click(105, 185);
  // A click on the focused widget queues three presses, Cross, the direction and Cross again,
  // which take 3 * 8 = 24 frames.
  EXPECT_EQ(concat({press(kMenuCross), press(kMenuLeft), press(kMenuCross)}), frames(24));
  click(158, 185);
  EXPECT_EQ(concat({press(kMenuCross), press(kMenuRight), press(kMenuCross)}), frames(24));
}

TEST_F(MenuCursorTest, AClickOnAPromptPressesItsButton) {
  // The group is not selectable. Its icon names the button, and the text beside it, from x 314 to
  // 354, belongs to the same target, so a click at 350 presses Triangle, pad bit 0x1000.
  const uint32_t group = b.container(page, 2001, 0, false);
  b.prompt_icon(group, "BU_TRIANGLE", {300, 200, 12, 12});
  b.leaf(group, kWidgetText, {314, 200, 40, 12});
  click(350, 205);
  EXPECT_TRUE(tervalo::host_display_state().menu_has_target);
  // Over a prompt this is 0, whereas it is kMenuCross when there is no target.
  EXPECT_EQ(0u, tervalo::host_display_state().menu_target_buttons);
  EXPECT_EQ(press(0x1000), frames(8));
  EXPECT_TRUE(focus_calls.empty());  // a prompt is not a widget to focus
}

TEST_F(MenuCursorTest, ThePointerLeavingThePictureKeepsMenuModeAndPlaysOutThePresses) {
  click(110, 55);
  // Takes the pointer away without turning the menu off. Unlike the off conditions tested above,
  // this keeps the queued press.
  tervalo::injected_input().absolute_pointer_set = 0;
  EXPECT_EQ(press(kMenuCross), frames(8));
  const tervalo::HostDisplay& d = tervalo::host_display_state();
  EXPECT_TRUE(d.menu_cursor_mode);
  EXPECT_FALSE(d.menu_has_target);
  EXPECT_EQ(kMenuCross, d.menu_target_buttons);
}

TEST_F(MenuCursorTest, DiagnosticLinesTellWhatHappened) {
  menu_cursor_state().diagnostics = true;
  // Row 3 is at the top and rows are 10 units high, so y 125 is in row 5. The log shows the row
  // being selected before the list gets the focus.
  const uint32_t list = b.list(page, 0x11, {100, 100, 120, 50}, 20, 5, 3, 10);
  testing::internal::CaptureStderr();
  point(110, 55);
  frame();
  point(150, 125);
  frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "[menu-cursor] focused page 0x00000700 selectable widgets 3\n"
      "[menu-cursor] page 0x00000700 cursor 110,55 selects widget 0x000000A1 (was 0x00000000)\n"
      "[menu-cursor] list 0x00000011 row 5\n"
      "[menu-cursor] page 0x00000700 cursor 150,125 selects widget 0x00000011 (was 0x000000A1)\n",
      log);
  EXPECT_EQ(5u, word(list, widget::kSelectedRow));
}

// Bad guest data is skipped: nothing throws, and the list and the setting
// keep their values.
TEST_F(MenuCursorTest, BadRecordsAreSkipped) {
  // Says what a case must leave unchanged. kBoth is the control: there both values must change,
  // which shows that exercise reaches the list and the setting. kNothing asks for a run without an
  // error and an untouched last word of RAM.
  enum Watch { kBoth, kNothing, kList, kSetting };
  struct Menu {
    uint32_t list, slider, value, record, name;
  };
  struct Case {
    const char* name;
    Watch watch;
    std::function<void(MenuCursorTest&, const Menu&)> apply;
  };
  // The inner lambda captures by value, because offset and v are parameters of this one and gone
  // by the time the case is applied.
  const auto list_word = [](uint32_t offset, uint32_t v) {
    return [=](MenuCursorTest& t, const Menu& m) { t.runtime.memory.write32(m.list + offset, v); };
  };
  const auto record_word = [](uint32_t offset, uint32_t v) {
    return [=](MenuCursorTest& t, const Menu& m) { t.runtime.memory.write32(m.record + offset, v); };
  };
  const Case cases[] = {
      {"good records (both change)", kBoth, [](MenuCursorTest&, const Menu&) {}},
      {"page child count 0xFFFFFFFF", kNothing,
       [](MenuCursorTest& t, const Menu&) {
         t.runtime.memory.write32(t.page + widget::kChildCount, 0xFFFFFFFF);
       }},
      {"page child array at the end of RAM", kNothing,
       [](MenuCursorTest& t, const Menu&) {
         // Eight bytes are left before the end of RAM, room for 2 of the 100 child addresses.
         t.runtime.memory.write32(t.page + widget::kChildren, 0x09FFFFF8);
         t.runtime.memory.write32(t.page + widget::kChildCount, 100);
       }},
      {"child at the end of RAM", kNothing, [](MenuCursorTest& t, const Menu&) { t.b.add(t.page, 0x09FFFF00); }},
      {"unaligned child", kNothing, [](MenuCursorTest& t, const Menu&) { t.b.add(t.page, t.a + 1); }},
      {"leaf coordinates NaN, width negative", kNothing,
       [](MenuCursorTest& t, const Menu&) {
         // Spoils the rectangle of button B's first child, not of the button record itself.
         const uint32_t text = t.word(t.word(t.bb, widget::kChildren), 0);
         t.b.set_float(text, widget::kX, kNaN);
         t.b.set_float(text, widget::kWidth, -5);
       }},
      {"list row count -1", kList, list_word(widget::kRowCount, 0xFFFFFFFF)},
      {"list row count 2^31", kList, list_word(widget::kRowCount, 0x80000000)},
      {"no visible rows", kList, list_word(widget::kVisibleRows, 0)},
      {"row array unmapped", kNothing, list_word(widget::kRows, 0x0A000000)},
      {"row array at the end of RAM", kNothing, list_word(widget::kRows, 0x09FFFFF0)},
      {"list sizes NaN", kList,
       [](MenuCursorTest& t, const Menu& m) {
         t.b.set_float(m.list, widget::kListWidth, kNaN);
         t.b.set_float(m.list, widget::kListHeight, -kNaN);
       }},
      {"name without a 0 in 64 bytes", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         // Fills the 64 bytes with a nonzero byte, so a reader with that limit finds no end.
         for (uint32_t i = 0; i < 64; ++i) t.runtime.memory.write8(m.name + i, 'x');
       }},
      {"name running past RAM", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         // Text in the last word of RAM with no end mark, so that reading on would leave RAM.
         t.runtime.memory.write32(0x09FFFFFC, 0x41414141);
         t.runtime.memory.write32(m.slider + widget::kSettingName, 0x09FFFFFC);
       }},
      {"unaligned name", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         t.runtime.memory.write32(m.slider + widget::kSettingName, m.name + 1);
       }},
      {"setting kind 3", kSetting, record_word(16, 3)},
      {"value address unaligned", kSetting,
       [](MenuCursorTest& t, const Menu& m) { t.runtime.memory.write32(m.record + 24, m.value + 2); }},
      {"value address past RAM", kSetting, record_word(24, 0x0A000000)},
      {"setting bound NaN", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         // Makes both slider bounds 0, which sends the cursor to the record's bounds; otherwise
         // the bad one would not be used. The two cases after this one do the same.
         t.b.set_float(m.slider, widget::kSliderMaximum, 0);
         t.b.set_float(m.record, 28, kNaN);
       }},
      {"setting bounds reversed", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         t.b.set_float(m.slider, widget::kSliderMaximum, 0);
         t.b.set_float(m.record, 28, 2.0f);
       }},
      {"setting bound infinite", kSetting,
       [](MenuCursorTest& t, const Menu& m) {
         t.b.set_float(m.slider, widget::kSliderMaximum, 0);
         // The bit pattern of positive infinity.
         t.runtime.memory.write32(m.record + 32, 0x7F800000);
       }},
      {"record at the end of RAM", kSetting,
       [](MenuCursorTest&, const Menu&) { setting_records["MusicVolume"] = 0x09FFFFF0; }},
      {"unaligned record", kSetting,
       [](MenuCursorTest&, const Menu& m) { setting_records["MusicVolume"] = m.record + 2; }},
  };
  // Touches both watched values: pointer and wheel over the list at two places, then a drag on the
  // slider from 60 % to 90 %, then the release over button B. The slider is focused first so that
  // the press starts the drag at once.
  const auto exercise = [](MenuCursorTest& t, const Menu& m) {
    for (float x : {150.0f, 215.0f}) {
      point(x, 120);
      tervalo::inject_wheel(1);
      t.frame();
    }
    t.focus(m.slider);
    point(160, 224);
    left(true);
    t.frame();
    point(190, 224);
    t.frame();
    left(false);
    point(110, 75);
    t.frame();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_cursor_state() = {};
    setting_records.clear();
    // Takes back the text that the case of a name running past RAM leaves in the last word.
    runtime.memory.write32(0x09FFFFFC, 0);
    Menu m{};
    // Cases spoil the page, button, list, slider and record, so all of them are built anew.
    page = b.page(kPageId);
    a = b.button(page, kIdA, {100, 50, 80, 12});
    bb = b.button(page, kIdB, {100, 70, 80, 12});
    m.list = b.list(page, 0x11, {100, 100, 120, 50}, 20, 5, 3, 10);
    m.slider = b.slider(page, 0x31, {100, 220, 100, 8}, 0, 1, 0, "MusicVolume");
    m.value = setting("MusicVolume", 2, std::bit_cast<uint32_t>(0.25f), 0,
                      std::bit_cast<uint32_t>(1.0f));
    m.record = setting_records["MusicVolume"];
    m.name = word(m.slider, widget::kSettingName);
    c.apply(*this, m);
    // Read after the case is applied, because it may itself change these words; the comparison is
    // about what exercise does.
    const uint32_t selected = word(m.list, widget::kSelectedRow);
    const uint32_t first = word(m.list, widget::kFirstRow);
    const uint32_t value = word(m.value, 0);
    const uint32_t last_word = runtime.memory.read32(0x09FFFFFC);
    // An empty text means that nothing was thrown.
    ASSERT_EQ("", test_support::error_text([&] { exercise(*this, m); }));
    if (c.watch == kList) {
      EXPECT_EQ(selected, word(m.list, widget::kSelectedRow));
      EXPECT_EQ(first, word(m.list, widget::kFirstRow));
    }
    if (c.watch == kSetting) {
      EXPECT_EQ(value, word(m.value, 0));
    }
    if (c.watch == kBoth) {
      EXPECT_NE(selected, word(m.list, widget::kSelectedRow));
      EXPECT_NE(value, word(m.value, 0));
    }
    EXPECT_EQ(last_word, runtime.memory.read32(0x09FFFFFC));
  }
}

TEST_F(MenuCursorTest, ASelfReferencingPageStillFindsWhatLiesBeforeTheLoop) {
  // A container whose children are all itself (menu_widgets_test.cpp).
  const uint32_t loop = b.container(page, 2001, 0x77, false);
  // Limiting the depth alone would not keep the search short, since each level multiplies the
  // widgets to visit by 512. The buttons come before the loop in the page's children, so they are
  // found even if the search is cut off inside it.
  for (int i = 0; i < 512; ++i) b.add(loop, loop);
  point(110, 55);
  frame();
  EXPECT_EQ(kIdA, word(page, widget::kFocusedId));
}

}  // namespace
}  // namespace kestrin
