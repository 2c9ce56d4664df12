// The dialog panels on the window's renderer (SDL's software renderer on the
// dummy driver), read back and checked where the panel geometry puts them:
// the message panel at scale 1 and 2 with every legend, its scroll and its
// clip errors, and the text-entry panel below the toolbar and in windows too
// small for it.

#include "host/dialog_panels.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/dialog_screen.h"
#include "host/host_dialog_state.h"
#include "runtime/error.h"
#include "tests/host/dialog_buttons.h"
#include "tests/host/dialog_screen_checks.h"
#include "tests/host/window_fixture.h"

namespace window_test {
namespace {

// Opens a window, fills the shared message or text-entry record, composes a host frame and
// compares single pixels and lettering with the expected colours. MessagePanel and EntryPanel
// repeat the layout arithmetic on the test's side, so a margin, pitch or scale limit changed in
// the drawing code has to change here too. The window must be open before resize() touches it, and
// the record must be filled before compose() draws it. The clock and the clip call are
// process-wide hooks, which the fixture puts back so that one test's replacement does not reach
// the next.
const Rgb kBlack{0, 0, 0};
const Rgb kPanel{0x18, 0x1F, 0x2B};
const Rgb kRule{0x63, 0xB3, 0xE1};
const Rgb kHeading{0xA2, 0xD5, 0xF5};
const Rgb kBody{0xEE, 0xF3, 0xFA};
const Rgb kHint{0xC2, 0xD4, 0xE9};
const Rgb kScrollHint{0xA2, 0xB5, 0xCE};
const Rgb kChoice{0x85, 0xD7, 0xF7};
const Rgb kField{0x0C, 0x10, 0x18};

class DialogPanelTest : public WindowTest {
 public:
  // A clock fixed at 0 keeps the caret in one state, so frames composed at different moments can
  // be compared byte for byte.
  DialogPanelTest() { tervalo::dialog_clock() = [] { return uint64_t{0}; }; }
  // gtest destroys the fixture after a failed assertion too, so both hooks go back to SDL's own
  // functions in that case as well.
  ~DialogPanelTest() override {
    tervalo::dialog_clock() = [] { return uint64_t{SDL_GetTicks64()}; };
    tervalo::message_panel_clip_call() = [](SDL_Renderer* r, const SDL_Rect* rect) {
      return SDL_RenderSetClipRect(r, rect);
    };
  }

  // SDL holds a window to its minimum size, so the minimum drops to 1 x 1 before sizes such as 10
  // x 600 are asked for.
  static void resize(int width, int height) {
    SDL_SetWindowMinimumSize(display().window, 1, 1);
    SDL_SetWindowSize(display().window, width, height);
  }
  static tervalo::HostMessageDialog& dialog() { return tervalo::host_message_dialog(); }
  // Starts from an empty record, so buttons and scroll position left by an earlier case are gone;
  // set them after this call.
  static void show(const std::string& text) {
    dialog() = {};
    dialog().visible = true;
    dialog().text = text;
  }
};

// The message panel's geometry for a window of w x h and `lines` lines.
struct MessagePanel {
  int s, pad, pitch, pw, shown, first, ph, x0, y0;
  // With w = 800, h = 600 and one line: s = 2, pw = 776, ph = 20 + 128 = 148, x0 = 12 and y0 = 206
  // + 40 = 246. The 40 is the toolbar, kept free above the panel.
  MessagePanel(int w, int h, int lines, int scroll) {
    s = w < 800 ? 1 : 2;
    pad = 12 * s;
    pitch = 10 * s;
    pw = std::min(900, w - 24);
    // The 56 is the 40-pixel toolbar plus an 8-pixel margin above and below. One line is shown
    // even when the window has no room for it.
    shown = std::min(lines, std::max(1, (h - 64 * s - 56) / pitch));
    first = std::min(lines - shown, scroll);
    ph = pitch * shown + 64 * s;
    x0 = (w - pw) / 2;
    y0 = std::max(8, (h - ph - 40) / 2) + 40;
  }
  int text_top() const { return y0 + 25 * s; }
  // The pad under the text also holds the scroll hint, which starts where the next text line
  // would.
  int choice_top() const { return text_top() + pitch * shown + pad; }
};

TEST_F(DialogPanelTest, MessagePanelAtScaleOneAndTwo) {
  open_window();
  // 799 is the last width at scale 1 and 800 the first at scale 2; the panel is 74 and 148 pixels
  // high in turn.
  for (const int width : {799, 800}) {
    SCOPED_TRACE(width);
    resize(width, 600);
    show("Overwrite the save?");
    dialog().yes_no = true;
    dialog().cancel_allowed = true;
    const Frame f = compose();
    const MessagePanel p(width, 600, 1, 0);
    // The rule takes the panel's top two rows, so panel colour starts at y0 + 2. The black probes
    // lie one pixel outside the top left and bottom right corners and catch a rectangle that is
    // off by one.
    EXPECT_EQ(kRule, f.at(p.x0, p.y0));
    EXPECT_EQ(kRule, f.at(p.x0 + p.pw - 1, p.y0 + 1));
    EXPECT_EQ(kPanel, f.at(p.x0, p.y0 + 2));
    EXPECT_EQ(kBlack, f.at(p.x0 - 1, p.y0 + 2));
    EXPECT_EQ(kBlack, f.at(p.x0, p.y0 - 1));
    EXPECT_EQ(kPanel, f.at(p.x0 + p.pw - 1, p.y0 + p.ph - 1));
    EXPECT_EQ(kBlack, f.at(p.x0 + p.pw, p.y0 + p.ph - 1));
    EXPECT_EQ(kBlack, f.at(p.x0 + p.pw - 1, p.y0 + p.ph));
    expect_lettering(f, p.x0 + p.pad, p.y0 + p.pitch, "PSP SYSTEM MESSAGE", kHeading, p.s);
    expect_lettering(f, p.x0 + p.pad, p.text_top(), "OVERWRITE THE SAVE?", kBody, p.s);
    expect_lettering(f, p.x0 + p.pad, p.choice_top(), "(YES)    NO", kChoice, p.s);
    expect_lettering(f, p.x0 + p.pad, p.choice_top() + 11 * p.s, "CROSS: CONFIRM  CIRCLE: BACK",
                     kHint, p.s);
  }
}

TEST_F(DialogPanelTest, NothingIsDrawnInAWindowBelow80By100) {
  open_window();
  // Each size misses one limit by a single pixel while the other side is large enough, so the two
  // limits are tested apart.
  for (const SDL_Point size : {SDL_Point{79, 200}, SDL_Point{200, 99}}) {
    SCOPED_TRACE(size.x);
    resize(size.x, size.y);
    dialog() = {};
    // The frame without a dialog is the reference, so it does not matter what else the window
    // shows at this size.
    const Frame without = compose();
    show("Overwrite the save?");
    const Frame with = compose();
    ASSERT_EQ(size.x, with.width);
    EXPECT_EQ(without.rgba, with.rgba);
  }
}

TEST_F(DialogPanelTest, ChoiceAndLegendOfEveryButtonSet) {
  struct Case {
    dialog_test_tables::DialogButtons buttons;
    std::string choice, legend;
  };
  // The first five values of a row fill the button flags by brace elision; the two strings are the
  // expected choice and legend.
  const Case cases[] = {
      {true, false, true, true, true, "(YES)    NO", "CROSS: CONFIRM  CIRCLE: BACK"},
      {true, false, true, false, false, " YES    (NO)", "CIRCLE: CONFIRM  CROSS: BACK"},
      {true, false, false, true, false, " YES    (NO)", "CROSS: CONFIRM"},
      {false, true, false, true, true, "", "CROSS: CONFIRM"},
      {false, true, false, false, true, "", "CIRCLE: CONFIRM"},
      {false, false, true, true, true, "", "CIRCLE: BACK"},
      {false, false, true, false, true, "", "CROSS: BACK"},
      {false, false, false, true, true, "", "WAITING FOR APPLICATION"},
  };
  open_window();
  resize(800, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    show("Continue?");
    dialog_test_tables::set_dialog_buttons(dialog(), c.buttons);
    const Frame f = compose();
    const MessagePanel p(800, 600, 1, 0);
    // A yes/no choice takes a row and pushes the legend down by 11 * s. Without one, the legend
    // moves up into the choice's place.
    int y = p.choice_top();
    if (!c.choice.empty()) {
      expect_lettering(f, p.x0 + p.pad, y, c.choice, kChoice, p.s);
      y += 11 * p.s;
    }
    expect_lettering(f, p.x0 + p.pad, y, c.legend, kHint, p.s);
    // Cells are 6 * s wide, so this is the first pixel after the legend: the 14 characters of
    // "CROSS: CONFIRM" put it 168 pixels in at scale 2.
    EXPECT_EQ(kPanel, f.at(p.x0 + p.pad + 6 * p.s * int(c.legend.size()), y));
  }
}

TEST_F(DialogPanelTest, ScrollLinePicksTheFirstLineAndStopsAtTheLastPage) {
  open_window();
  resize(799, 140);  // room for two lines
  struct Case {
    uint32_t scroll;
    int first;
  };
  // Height 140 leaves (140 - 64 - 56) / 10 = 2 of the four lines, so the first line index is at
  // most 4 - 2 = 2. A scroll of 2 reaches that last page and 512 stays on it.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{512, 2}}) {
    SCOPED_TRACE(c.scroll);
    show("LINE1\nLINE2\nLINE3\nLINE4");
    dialog().scroll_line = c.scroll;
    const Frame f = compose();
    const MessagePanel p(799, 140, 4, int(c.scroll));
    // Confirms the test's own geometry before the pixel checks rely on it.
    ASSERT_EQ(2, p.shown);
    ASSERT_EQ(c.first, p.first);
    expect_lettering(f, p.x0 + p.pad, p.text_top(), "LINE" + std::to_string(c.first + 1), kBody, 1);
    expect_lettering(f, p.x0 + p.pad, p.text_top() + 10, "LINE" + std::to_string(c.first + 2),
                     kBody, 1);
    expect_lettering(f, p.x0 + p.pad, p.text_top() + 20, "UP/DOWN TO SCROLL", kScrollHint, 1);
    expect_lettering(f, p.x0 + p.pad, p.choice_top(), "WAITING FOR APPLICATION", kHint, 1);
  }
}

TEST_F(DialogPanelTest, ControlAndHighBytesAreBlankCells) {
  open_window();
  resize(800, 600);
  // The literal is split because a hex escape takes as many digits as follow, and the B would be
  // read as part of \xE9.
  show("A\x01\x7F\xE9" "B");
  const Frame f = compose();
  const MessagePanel p(800, 600, 1, 0);
  const int x = p.x0 + p.pad;
  expect_lettering(f, x, p.text_top(), "A", kBody, 2);
  // The three unprintable bytes still advance the pen by 12 pixels each, so B stands 48 pixels
  // after A.
  expect_lettering(f, x + 4 * 12, p.text_top(), "B", kBody, 2);
  for (int py = p.text_top(); py < p.text_top() + 14; ++py) {
    for (int px = x + 12; px < x + 4 * 12; ++px) ASSERT_EQ(kPanel, f.at(px, py)) << px << "," << py;
  }
}

// Fails as an SDL call does, with an error text and a negative result, so that text can be looked
// for in the exception.
int refuse_clip(SDL_Renderer*, const SDL_Rect*) {
  SDL_SetError("clip refused");
  return -1;
}

TEST_F(DialogPanelTest, ARefusedClipEndsTheRunWithItsText) {
  open_window();
  show("Overwrite the save?");
  struct Case {
    tervalo::RendererClipCall call;
    std::string message;
  };
  // The panel clips to a rectangle before its text and lifts the clip with null afterwards. The
  // second case passes rectangles on to SDL and refuses only null, so drawing gets as far as the
  // reset.
  const Case cases[] = {
      {refuse_clip, "message text clip: clip refused"},
      {[](SDL_Renderer* r, const SDL_Rect* rect) {
         return rect == nullptr ? refuse_clip(r, rect) : SDL_RenderSetClipRect(r, rect);
       },
       "message clip reset: clip refused"},
  };
  for (const Case& c : cases) {
    tervalo::message_panel_clip_call() = c.call;
    try {
      tervalo::compose_host_frame(false);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const tervalo::Error& e) {
      EXPECT_EQ(c.message, e.what());
    }
  }
}

// The text-entry panel's geometry for an area of w x h below `top`.
struct EntryPanel {
  int s, pw, pad, x0, y0;
  // For 960 x 584 with top 40 and scale 2: pw = 900, x0 = 30 and y0 = 40 + (584 - 116 - 40) / 2 =
  // 254.
  EntryPanel(int w, int h, int top, int scale) {
    s = scale;
    pw = std::min(900, w - 24);
    pad = 12 * s;
    x0 = (w - pw) / 2;
    y0 = top + std::max(8, (h - 58 * s - top) / 2);
  }
};

TEST_F(DialogPanelTest, TextEntryPanelBelowTheToolbar) {
  struct Case {
    int width, height, scale;
  };
  open_window();
  for (const Case c : {Case{960, 584, 2}, Case{799, 600, 1}}) {
    SCOPED_TRACE(c.width);
    resize(c.width, c.height);
    tervalo::HostTextEntry& entry = tervalo::host_text_entry();
    // Leaves the title empty, which is why the heading below is "ENTER TEXT".
    entry = {};
    entry.active = true;
    entry.text = "Oskel Varn";
    const Frame f = compose();
    const EntryPanel p(c.width, c.height, 40, c.scale);
    const int s = p.s;
    EXPECT_EQ(kRule, f.at(p.x0, p.y0));
    EXPECT_EQ(kRule, f.at(p.x0 + p.pw - 1, p.y0 + 1));
    EXPECT_EQ(kPanel, f.at(p.x0, p.y0 + 2));
    EXPECT_EQ(kBlack, f.at(p.x0 - 1, p.y0 + 2));
    EXPECT_EQ(kBlack, f.at(p.x0, p.y0 - 1));
    EXPECT_EQ(kPanel, f.at(p.x0 + p.pw - 1, p.y0 + 58 * s - 1));
    EXPECT_EQ(kBlack, f.at(p.x0 + p.pw, p.y0 + 58 * s - 1));
    EXPECT_EQ(kBlack, f.at(p.x0, p.y0 + 58 * s));
    // The field reaches 4 pixels past the text area on both sides at either scale. At width 960,
    // fx = 50 and fw = 900 - 48 + 8 = 860, so its last column is 909.
    const int fx = p.x0 + p.pad - 4;
    const int fy = p.y0 + 24 * s;
    const int fw = p.pw - 2 * p.pad + 8;
    EXPECT_EQ(kField, f.at(fx, fy));
    EXPECT_EQ(kField, f.at(fx + fw - 1, fy + 13 * s - 1));
    EXPECT_EQ(kPanel, f.at(fx - 1, fy));
    EXPECT_EQ(kPanel, f.at(fx, fy - 1));
    EXPECT_EQ(kPanel, f.at(fx + fw, fy));
    EXPECT_EQ(kPanel, f.at(fx, fy + 13 * s));
    expect_lettering(f, p.x0 + p.pad, p.y0 + 10 * s, "ENTER TEXT", kHeading, s);
    // Letters are 7 * s high and start 3 * s into the 13 * s field, which leaves 3 * s below them.
    expect_lettering(f, p.x0 + p.pad, p.y0 + 27 * s, "OSKEL VARN", kBody, s);
    expect_lettering(f, p.x0 + p.pad, p.y0 + 44 * s,
                     "TYPE ON KEYBOARD - ENTER: CONFIRM  ESC: CANCEL", kHint, s);
  }
}

TEST_F(DialogPanelTest, TextEntryPanelInWindowsTooNarrowForIt) {
  open_window();
  // Both widths are smaller than the 24 pixels of side margin, so the panel width w - 24 comes out
  // as -23 and -14.
  for (const SDL_Point size : {SDL_Point{1, 1}, SDL_Point{10, 600}}) {
    SCOPED_TRACE(size.x);
    resize(size.x, size.y);
    tervalo::host_text_entry() = {};
    const Frame without = compose();
    tervalo::host_text_entry().active = true;
    tervalo::host_text_entry().text = "ABC";
    const Frame with = compose();
    ASSERT_EQ(size.x, with.width);
    EXPECT_EQ(without.rgba, with.rgba);

    // The canvas version gets the same sizes with top 0 and must leave every byte zero.
    tervalo::RgbaCanvas canvas(size.x, size.y);
    tervalo::draw_text_entry_panel_canvas(size.x, size.y, 0, 2, canvas);
    EXPECT_EQ(std::vector<uint8_t>(canvas.pixels.size(), 0), canvas.pixels);
  }
}

TEST_F(DialogPanelTest, OverlayPointerFollowsTheMouseOverThePicture) {
  open_window();
  focus();
  tervalo::set_menu_cursor_mode(true, false, 0);
  tervalo::RgbaCanvas canvas;
  // The picture fills 960 x 544 below the toolbar: the mouse at (300, 200) is
  // (150, 80) on the PSP screen, (300, 160) in the overlay.
  SDL_WarpMouseInWindow(display().window, 300, 200);
  ASSERT_TRUE(tervalo::render_dialog_screen(canvas, 960, 544));
  // The sprite's first row is one pixel wide, so a clear neighbour on either side fixes its column
  // exactly.
  dialog_screen_test::expect_probes(canvas, {{300, 160, 0x0A1018FF}, {301, 160, 0}, {299, 160, 0}});
  // Over the toolbar there is no pointer.
  SDL_WarpMouseInWindow(display().window, 300, 39);
  // Row 39 is the toolbar's last. With no pointer and no dialog there is nothing to draw, and the
  // result is false.
  EXPECT_FALSE(tervalo::render_dialog_screen(canvas, 960, 544));
}

}  // namespace
}  // namespace window_test
