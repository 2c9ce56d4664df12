// The dialog overlay image: the text-entry and message screens in the game's
// fonts (made by tests/host/dialog_fonts.h) and in the built-in lettering,
// the menu pointer, the game-font word wrap, and the overlay builder without
// its test mode. Every rectangle is worked out here from the screens'
// geometry and checked one pixel inside and one just outside, with its exact
// RGBA bytes. The caret's clock is frozen.

#include "host/dialog_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/game_fonts.h"
#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/lettering.h"
#include "tests/host/dialog_buttons.h"
#include "tests/host/dialog_fonts.h"
#include "tests/host/dialog_screen_checks.h"
#include "tests/support/test_support.h"

namespace dialog_screen_test {
namespace {

using dialog_fonts::kSmallHeight;
using dialog_fonts::text_width;

// Fills the shared dialog, text-entry, display and input records, renders them into an RGBA canvas
// and probes the result. The base fixture starts without game fonts, so a test gets the lettering
// screens unless it calls load_fonts() before rendering. render() is for cases that must draw
// something; cases that expect false call render_dialog_screen() or build_dialog_overlay()
// themselves. The records are process-wide, and the base fixture clears them before and after each
// test.
constexpr int kW = 960;
constexpr int kH = 544;
constexpr int cx = kW / 2;
constexpr int cy = kH / 2;

class DialogScreenTest : public ScreenTest {
 public:
  // ASSERT_TRUE needs a void function and leaves only this helper, so the calling test goes on
  // after a failure. The font file is written to dir_, which lives as long as the fixture.
  void load_fonts() {
    ASSERT_TRUE(tervalo::load_game_fonts(dir_.write("FONTS.XRM", dialog_fonts::container())));
  }
  // The canvas starts empty, so its size and pixel buffer must come from the renderer: 960 * 544 *
  // 4 = 2088960 bytes.
  tervalo::RgbaCanvas render() {
    tervalo::RgbaCanvas canvas;
    EXPECT_TRUE(tervalo::render_dialog_screen(canvas, kW, kH));
    EXPECT_EQ(kW, canvas.width);
    EXPECT_EQ(size_t(kW) * kH * 4, canvas.pixels.size());
    return canvas;
  }

 private:
  test_support::ScopedTempDir dir_;
};

TEST_F(DialogScreenTest, TextEntryPanelInLetteringWithoutGameFonts) {
  entry().active = true;
  entry().text = "Oskel Varn";
  const tervalo::RgbaCanvas c = render();
  expect_entry_panel(c, "ENTER TEXT", "OSKEL VARN");
}

TEST_F(DialogScreenTest, TextEntryScreenInTheGameFonts) {
  load_fonts();
  entry().active = true;
  entry().text = "Oskel";
  // The caret is hidden at 0 ms and shown at 400 ms.
  for (const uint64_t ms : {uint64_t{0}, uint64_t{400}}) {
    SCOPED_TRACE(ms);
    freeze_clock(ms);
    const tervalo::RgbaCanvas c = render();
    const uint32_t bg = 0x2C0A0CFF;
    const uint32_t panel = 0x080A10C8;
    const uint32_t rule = 0x78C8F0FF;
    const uint32_t box = 0x1A84C4FF;
    // The opaque background covers the whole image. The panel takes columns 200 to 759 and rows
    // 177 to 366, with a two-row rule at its top and bottom and none at its sides. The input box
    // spans columns 300 to 659 and rows 249 to 290, and its 2-pixel border leaves the fill from
    // 302 to 657.
    expect_probes(c, {
        {0, 0, bg}, {199, 200, bg}, {200, 180, panel}, {759, 364, panel}, {760, 364, bg},
        {759, 367, bg}, {200, 177, rule}, {759, 178, rule}, {200, 176, bg},
        {200, 365, rule}, {759, 366, rule}, {200, 179, panel},
        // Input box (cx - 180, cy - 23, 360 x 42) with its border.
        {300, 249, rule}, {301, 250, rule}, {302, 251, box}, {299, 251, panel},
        {300, 248, panel}, {657, 288, box}, {658, 288, rule}, {659, 290, rule},
        {660, 290, panel}, {659, 291, panel},
    });
    expect_font_text(c, cx - text_width("Enter Name") / 2, cy - 77, "Enter Name",
                     dialog_fonts::kLargeHeight, 0xF0F4F8FF, panel);
    // Centres the line in the 42-pixel box, whose top is at cy - 23 = 249.
    const int text_top = cy - 23 + (42 - kSmallHeight) / 2;
    // The text starts 16 pixels inside the box's left edge. The trailing blank at 0 ms has the
    // test check the caret's cell for plain box colour rather than skip it.
    expect_font_text(c, cx - 164, text_top, ms == 400 ? "Oskel_" : "Oskel ", kSmallHeight,
                     0xF0F4F8FF, box);
    const std::string hint = "Type a name, then press Enter or A to confirm";
    expect_font_text(c, cx - text_width(hint) / 2, cy + 45, hint, kSmallHeight, 0xB0C4D8FF, panel);
    expect_font_text(c, cx - text_width("Esc or B to cancel") / 2, cy + 67, "Esc or B to cancel",
                     kSmallHeight, 0xB0C4D8FF, panel);
  }
}

TEST_F(DialogScreenTest, MessageScreenInTheGameFontsWithEveryButtonSet) {
  load_fonts();
  struct Case {
    dialog_test_tables::DialogButtons buttons;
    std::string label;  // the one box's label; empty with two boxes or none
    std::string legend;
  };
  // Confirm is named A when cross confirms and B otherwise, and back takes the other letter. The
  // last row has no buttons and still expects the confirm legend.
  const Case cases[] = {
      {true, false, true, true, true, "", "A / Enter select     B / Backspace back"},
      {true, false, false, false, false, "", "B / Enter select"},
      {false, true, false, true, true, "Continue", "A / Enter select"},
      {false, false, true, false, true, "Back", "B / Enter select     A / Backspace back"},
      {false, false, false, true, true, "", "A / Enter select"},
  };
  const uint32_t band = 0x080A10C8;
  const uint32_t rule = 0x78C8F0FF;
  const uint32_t on = 0x1A84C4FF;
  const uint32_t off = 0x0E4670FF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend + "/" + c.label);
    show("Overwrite the save?\nThis cannot be undone.");
    dialog_test_tables::set_dialog_buttons(dialog(), c.buttons);
    dialog().scroll_line = 512;  // this screen shows every line whatever it says
    const tervalo::RgbaCanvas canvas = render();
    // The text has one line break, so two lines are expected.
    const int lines = 2;
    const int lp = kSmallHeight + 4;
    const bool buttons = c.buttons.yes_no || c.buttons.ok || c.buttons.cancel;
    // The fixed part is 130 pixels with a button row and 90 without one. Both grow by one line
    // pitch for each line of text.
    const int bh = lines * lp + (buttons ? 130 : 90);
    const int by = cy - bh / 2;
    // The band spans the full width, with two-row rules inside its top and bottom edges. The rows
    // just outside must be fully transparent.
    expect_probes(canvas, {
        {0, by, rule}, {kW - 1, by + 1, rule}, {0, by + 2, band}, {0, by - 1, 0},
        {kW - 1, by + bh - 3, band}, {kW - 1, by + bh - 2, rule}, {0, by + bh - 1, rule},
        {0, by + bh, 0},
    });
    expect_font_text(canvas, cx - text_width("Overwrite the save?") / 2, by + 28,
                     "Overwrite the save?", kSmallHeight, 0xF0F4F8FF, band);
    expect_font_text(canvas, cx - text_width("This cannot be undone.") / 2, by + 28 + lp,
                     "This cannot be undone.", kSmallHeight, 0xF0F4F8FF, band);
    // Top of the button row: 28 pixels above the text, the lines themselves, then a gap of 16.
    const int r = by + 28 + lines * lp + 16;
    const int label_top = r + (42 - kSmallHeight) / 2;
    if (c.buttons.yes_no) {
      // The boxes cover columns 260 to 459 and 500 to 699, leaving 40 pixels between them around
      // cx. Their centres are cx - 120 and cx + 120, where the labels are centred. The selected
      // box has the brighter fill.
      expect_button_box(canvas, cx - 220, r, 200, 42, c.buttons.yes ? on : off, band);
      expect_button_box(canvas, cx + 20, r, 200, 42, c.buttons.yes ? off : on, band);
      expect_font_text(canvas, cx - 120 - text_width("Yes") / 2, label_top, "Yes", kSmallHeight,
                       0xF0F4F8FF, c.buttons.yes ? on : off);
      expect_font_text(canvas, cx + 120 - text_width("No") / 2, label_top, "No", kSmallHeight,
                       0xF0F4F8FF, c.buttons.yes ? off : on);
    } else if (!c.label.empty()) {
      // A lone box is 240 wide and centred, from column 360 to 599, and is filled as selected
      // whatever the yes flag says.
      expect_button_box(canvas, cx - 120, r, 240, 42, on, band);
      expect_font_text(canvas, cx - text_width(c.label) / 2, label_top, c.label, kSmallHeight,
                       0xF0F4F8FF, on);
    } else {
      // With no buttons, the places where a lone box would have its left and right borders must
      // show plain band.
      expect_probes(canvas, {{cx - 120, r, band}, {cx + 119, r + 20, band}});
    }
    // The legend is right-aligned and ends 24 pixels before the image edge.
    const int legend_x = kW - 24 - text_width(c.legend);
    expect_font_text(canvas, legend_x, by + bh - kSmallHeight - 10, c.legend, kSmallHeight,
                     0xB0C4D8FF, band);
    // The first pixel after the legend must be band again.
    expect_probes(canvas, {{kW - 24, by + bh - kSmallHeight - 10, band}});
  }
}

TEST_F(DialogScreenTest, MessageScreenInLetteringScrollsToTheLastPage) {
  std::string text;
  // Each line ends in a newline, and the last one must not count as a 26th line; otherwise the
  // final page would start at L7 instead of L6.
  for (int i = 1; i <= 25; ++i) text += "L" + std::to_string(i) + "\n";
  show(text);
  dialog().yes_no = true;
  dialog().cancel_allowed = true;
  // With no toolbar to leave room for, (544 - 128 - 16) / 20 = 20 lines fit, so a scroll of 512 is
  // held to 25 - 20 = 5.
  dialog().scroll_line = 512;
  const tervalo::RgbaCanvas c = render();
  // 25 lines, 20 shown from line 6: panel 900 x 528 at (30, 8).
  const uint32_t panel = 0x181F2BEB;
  const uint32_t rule = 0x63B3E1FF;
  expect_probes(c, {
      {30, 8, rule}, {929, 9, rule}, {30, 10, panel}, {29, 10, 0}, {30, 7, 0},
      {929, 535, panel}, {930, 535, 0}, {929, 536, 0},
  });
  expect_lettering(c, 54, 28, "PSP SYSTEM MESSAGE", 0xA2D5F5FF, panel);
  for (int i = 0; i < 20; ++i) {
    expect_lettering(c, 54, 58 + 20 * i, "L" + std::to_string(i + 6), 0xEEF3FAFF, panel);
  }
  // The hint follows the 20 lines at 58 + 400 = 458. The choice comes 24 pixels lower at 482, and
  // the legend another 22 lower at 504.
  expect_lettering(c, 54, 458, "UP/DOWN TO SCROLL", 0xA2B5CEFF, panel);
  expect_lettering(c, 54, 482, "(YES)    NO", 0x85D7F7FF, panel);
  expect_lettering(c, 54, 504, "CROSS: CONFIRM  CIRCLE: BACK", 0xC2D4E9FF, panel);
}

TEST_F(DialogScreenTest, PointerSpriteWhereTheInjectedPointerIs) {
  tervalo::host_display_state().menu_cursor_mode = true;
  tervalo::inject_pointer_absolute(100.5f, 50.25f);
  const tervalo::RgbaCanvas c = render();
  // trunc(960 x 100.5 / 480) = 201, trunc(544 x 50.25 / 272) = 100; e = 1.
  const uint32_t dark = 0x0A1018FF;
  const uint32_t light = 0xF0F4F8FF;
  // The probes are offsets from the tip at (201, 100): row 2 has light fill before its dark edge,
  // row 12 ends at column 11, and row 18 is the last one drawn.
  expect_probes(c, {
      {201, 100, dark}, {202, 100, 0}, {200, 100, 0}, {201, 99, 0},
      {202, 102, light}, {203, 102, dark},
      {212, 112, dark}, {213, 112, 0},  // the 13th character of row 12 is not drawn
      {206, 118, dark}, {205, 118, 0}, {206, 119, 0},
  });
}

TEST_F(DialogScreenTest, NothingToDrawLeavesTheCanvasAlone) {
  tervalo::RgbaCanvas canvas(2, 1);
  // Distinct bytes and an odd size make a write or resize by the renderer show up.
  canvas.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const tervalo::RgbaCanvas before = canvas;
  tervalo::host_display_state().wheel_steps = 5;
  EXPECT_FALSE(tervalo::render_dialog_screen(canvas, kW, kH));  // no pointer requested
  // Pending wheel steps are cleared even when nothing is drawn, so they do not build up for a
  // later dialog.
  EXPECT_EQ(0, tervalo::host_display_state().wheel_steps);
  tervalo::host_display_state().menu_cursor_mode = true;
  EXPECT_FALSE(tervalo::render_dialog_screen(canvas, kW, kH));  // requested, none found
  EXPECT_EQ(before.pixels, canvas.pixels);
  EXPECT_EQ(2, canvas.width);

  std::vector<uint8_t> pixels = {9, 9, 9};
  uint32_t width = 7;
  uint32_t height = 7;
  show("Not without direct presentation");
  // A visible dialog alone is not enough for the builder: with direct_presentation off it returns
  // false and leaves the caller's vector as it was.
  EXPECT_FALSE(tervalo::build_dialog_overlay(pixels, width, height));
  EXPECT_EQ((std::vector<uint8_t>{9, 9, 9}), pixels);
}

TEST_F(DialogScreenTest, OverlayWithDirectPresentation) {
  tervalo::host_display_state().direct_presentation = true;
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // Direct presentation alone is not enough either; without a dialog or pointer the builder
  // returns false.
  EXPECT_FALSE(tervalo::build_dialog_overlay(pixels, width, height));
  EXPECT_TRUE(pixels.empty());
  show("Saved.");
  dialog().ok_button = true;
  ASSERT_TRUE(tervalo::build_dialog_overlay(pixels, width, height));
  EXPECT_EQ(960u, width);
  EXPECT_EQ(544u, height);
  // The builder returns loose pixels and sizes, so they are put into a canvas for the checking
  // helper.
  tervalo::RgbaCanvas canvas;
  canvas.width = kW;
  canvas.height = kH;
  canvas.pixels = pixels;
  // One line gives a panel 148 high at y = (544 - 148) / 2 = 198, and its text starts 50 lower, at
  // 248.
  expect_lettering(canvas, 54, 248, "SAVED.", 0xEEF3FAFF, 0x181F2BEB);
}

TEST_F(DialogScreenTest, GameFontWrap) {
  load_fonts();
  const std::string wide(20, 'W');  // 160 pixels
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  // A test glyph advances 8 pixels and a blank 6, so "abc abc" is 54 wide: it fits a limit of 54
  // and breaks at 53, losing the blank at the break. Carriage returns vanish, double blanks and
  // empty lines stay, and a word wider than the limit gets its own line unbroken. Empty text gives
  // no lines.
  const Case cases[] = {
      {"Hello world", 800, {"Hello world"}},
      {"one\r\ntwo", 800, {"one", "two"}},
      {"\n\nx", 800, {"", "", "x"}},
      {"a  b", 800, {"a  b"}},
      {"abc abc", 54, {"abc abc"}},
      {"abc abc", 53, {"abc", "abc"}},
      {"ab " + wide + " cd", 100, {"ab", wide, "cd"}},
      {"", 800, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.lines, tervalo::wrap_game_font_text(c.text, c.width));
  }
}

}  // namespace
}  // namespace dialog_screen_test
