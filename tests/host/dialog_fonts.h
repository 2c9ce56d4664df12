#pragma once

// Game fonts for the dialog screens' tests and bench: every printable ASCII
// character but the blank is a block of 3 opaque columns and 1 clear column,
// as tall as the font's line; the blank is 3 clear columns. At scale 2 a
// glyph advances 8 pixels (ink in the first 6) and a blank 6; the large
// font's line is 16 pixels, the small font's 12.

#include <string>
#include <string_view>

#include "tests/host/fonts_xrm_writer.h"

namespace dialog_fonts {

inline constexpr int kGlyphAdvance = 8;
inline constexpr int kGlyphInk = 6;
inline constexpr int kBlankAdvance = 6;
inline constexpr int kLargeHeight = 16;
inline constexpr int kSmallHeight = 12;

inline std::string container() {
  xrm::Sheet sheet;
  sheet.name = "dialog_glyphs.img";
  sheet.indices.assign(16 * 8, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 3; ++x) sheet.indices[y * 16 + x] = 1;
  }
  sheet.palette[1] = 0xFF0000FF;  // red 255, alpha 255: full coverage
  xrm::Page page{"dialog_glyphs.img", {{0.25f, 0.0f, 3.0f, ' '}}};
  for (int c = 0x21; c <= 0x7E; ++c) page.glyphs.push_back({0.0f, 0.0f, 4.0f, uint16_t(c)});
  xrm::Writer w;
  w.sheet(sheet);
  w.font({"dialog_13", 8.0f, {page}});
  w.font({"dialog_9", 6.0f, {page}});
  return w.bytes();
}

// The width of the text at scale 2.
inline int text_width(std::string_view text) {
  int width = 0;
  for (const char c : text) width += c == ' ' ? kBlankAdvance : kGlyphAdvance;
  return width;
}

}  // namespace dialog_fonts
