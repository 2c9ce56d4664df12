#pragma once

// Checks of the dialog overlay image: pixels given as 0xRRGGBBAA, the
// built-in lettering, text in the test fonts of dialog_fonts.h, button boxes
// and the lettering text-entry panel at 960 x 544. The fixture resets the
// dialog records, the injected input and the game fonts, and freezes the
// caret's clock at 0.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/game_fonts.h"
#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/lettering.h"
#include "host/rgba_canvas.h"
#include "tests/host/dialog_fonts.h"

namespace dialog_screen_test {

inline uint32_t pixel(const tervalo::RgbaCanvas& c, int x, int y) {
  const uint8_t* p = c.pixels.data() + (size_t(y) * size_t(c.width) + size_t(x)) * 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Probe {
  int x, y;
  uint32_t rgba;
};
inline void expect_probes(const tervalo::RgbaCanvas& c, std::initializer_list<Probe> probes) {
  for (const Probe& p : probes) {
    EXPECT_EQ(p.rgba, pixel(c, p.x, p.y)) << std::hex << "at " << std::dec << p.x << "," << p.y;
  }
}

// Every ink square of the lettering at scale 2 is `ink`, and every other
// square of a cell is `background`.
inline void expect_lettering(const tervalo::RgbaCanvas& c, int x, int y, const std::string& text,
                             uint32_t ink, uint32_t background) {
  SCOPED_TRACE(text);
  for (size_t n = 0; n < text.size(); ++n) {
    const tervalo::Glyph glyph = tervalo::lettering_glyph(text[n]);
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        const bool on = (glyph[row] >> (4 - col)) & 1;
        ASSERT_EQ(on ? ink : background, pixel(c, x + int(n) * 12 + col * 2, y + row * 2))
            << "character " << n << " row " << row << " col " << col;
      }
    }
  }
}

// Text in the test fonts at scale 2: each glyph's ink block and clear column,
// each blank's cell and the row below the line.
inline void expect_font_text(const tervalo::RgbaCanvas& c, int x, int y, const std::string& text,
                             int height, uint32_t ink, uint32_t background) {
  SCOPED_TRACE(text);
  int pen = x;
  for (size_t n = 0; n < text.size(); ++n) {
    if (text[n] == ' ') {
      EXPECT_EQ(background, pixel(c, pen, y)) << "blank " << n;
      pen += dialog_fonts::kBlankAdvance;
      continue;
    }
    EXPECT_EQ(ink, pixel(c, pen, y)) << "character " << n;
    EXPECT_EQ(ink, pixel(c, pen + dialog_fonts::kGlyphInk - 1, y + height - 1)) << "character " << n;
    EXPECT_EQ(background, pixel(c, pen + dialog_fonts::kGlyphInk, y)) << "character " << n;
    EXPECT_EQ(background, pixel(c, pen, y + height)) << "character " << n;
    pen += dialog_fonts::kGlyphAdvance;
  }
  EXPECT_EQ(background, pixel(c, x - 1, y));
}

// A button box of width x height at (x, y) filled `fill` inside its 2-pixel
// 78 C8 F0 border, `outside` around it.
inline void expect_button_box(const tervalo::RgbaCanvas& c, int x, int y, int width, int height,
                              uint32_t fill, uint32_t outside) {
  const uint32_t border = 0x78C8F0FF;
  const int r = x + width - 1;
  const int b = y + height - 1;
  expect_probes(c, {
      {x, y, border}, {x + 1, y + 1, border}, {x + 2, y + 2, fill}, {r - 2, b - 2, fill},
      {r - 1, b - 1, border}, {r, b, border}, {x - 1, y, outside}, {x, y - 1, outside},
      {r + 1, b, outside}, {r, b + 1, outside},
  });
}

// The lettering text-entry panel at 960 x 544, top 0, scale 2: 900 x 116 at
// (30, 214), its field (50, 262) 860 x 26.
inline void expect_entry_panel(const tervalo::RgbaCanvas& c, const std::string& heading,
                               const std::string& text) {
  const uint32_t panel = 0x181F2BF0;
  const uint32_t rule = 0x63B3E1FF;
  const uint32_t field = 0x0C1018FF;
  expect_probes(c, {
      {30, 214, rule}, {929, 215, rule}, {30, 213, 0}, {30, 216, panel}, {29, 216, 0},
      {929, 329, panel}, {930, 329, 0}, {929, 330, 0},
      {50, 262, field}, {909, 287, field}, {49, 262, panel}, {50, 261, panel},
      {910, 287, panel}, {909, 288, panel},
  });
  expect_lettering(c, 54, 234, heading, 0xA2D5F5FF, panel);
  expect_lettering(c, 54, 268, text, 0xEEF3FAFF, field);
  expect_lettering(c, 54, 302, "TYPE ON KEYBOARD - ENTER: CONFIRM  ESC: CANCEL", 0xC2D4E9FF,
                   panel);
}

inline void freeze_clock(uint64_t ms) {
  static uint64_t frozen = 0;
  frozen = ms;
  tervalo::dialog_clock() = [] { return frozen; };
}

inline void reset_dialog_screen_state() {
  tervalo::host_text_entry() = {};
  tervalo::host_message_dialog() = {};
  tervalo::host_display_state() = {};
  tervalo::injected_input() = {};
  tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
}

class ScreenTest : public ::testing::Test {
 public:
  ScreenTest() {
    reset_dialog_screen_state();
    freeze_clock(0);
  }
  ~ScreenTest() override { reset_dialog_screen_state(); }

  static tervalo::HostTextEntry& entry() { return tervalo::host_text_entry(); }
  static tervalo::HostMessageDialog& dialog() { return tervalo::host_message_dialog(); }
  static void show(const std::string& text) {
    dialog() = {};
    dialog().visible = true;
    dialog().text = text;
  }
};

}  // namespace dialog_screen_test
