/*
 * Draws overlay text and filled rectangles on either an SDL renderer or an RGBA canvas in memory,
 * and wraps text into lines for it. Both lettering functions share for_each_ink_square, which
 * turns characters into square positions through lettering_glyph; they differ only in how a square
 * is filled. Canvas drawing ends in fill_canvas_rect, which does the clipping, except for the
 * centred text, which goes through the game font. Colours are packed with red in the lowest byte;
 * the renderer paths force full opacity, while the canvas fill stores the fourth byte as given.
 */
#include "host/lettering.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "host/game_fonts.h"

namespace tervalo {
namespace {

// Rows run from top to bottom. Bit 0x10 is the leftmost of five columns and 0x01 the rightmost, so
// a row of 0x12 inks columns 0 and 3.
struct GlyphEntry {
  char c;
  Glyph rows;
};

// The 47 characters of the built-in lettering.
constexpr GlyphEntry kGlyphs[] = {
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};
static_assert(std::size(kGlyphs) == 47);

// The cast matters: std::toupper is undefined for a negative value, which a plain char above 0x7F
// can be.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Calls square(px, py) for the top-left corner of every ink square of text.
// Positions are worked out in 64 bits; a square beyond the int range cannot
// be drawn anywhere and is left out.
template <typename Square>
void for_each_ink_square(int x, int y, std::string_view text, int scale, Square&& square) {
  constexpr int64_t kLow = std::numeric_limits<int>::min();
  // Lowered by scale so that a square's far edge, px + scale, still fits in an int.
  const int64_t high = int64_t{std::numeric_limits<int>::max()} - scale;
  int64_t pen = x;
  for (const char c : text) {
    const Glyph glyph = lettering_glyph(c);
    for (int r = 0; r < 7; ++r) {
      for (int col = 0; col < 5; ++col) {
        if ((glyph[r] & (0x10 >> col)) == 0) continue;
        // With the pen at 10 and scale 2, column 3 lands at 16.
        const int64_t px = pen + int64_t{col} * scale;
        const int64_t py = y + int64_t{r} * scale;
        if (px >= kLow && px <= high && py >= kLow && py <= high) {
          square(static_cast<int>(px), static_cast<int>(py));
        }
      }
    }
    // Characters without a glyph advance the pen too, so they show as gaps. Nothing here starts a
    // new row; a caller draws each line separately.
    pen += int64_t{kLetteringAdvance} * scale;
  }
}

}  // namespace

// Lower case shares the capitals' shapes. A character outside the table, the space included, gets
// an all-zero glyph, which inks nothing.
Glyph lettering_glyph(char c) {
  const char u = upper(c);
  for (const GlyphEntry& entry : kGlyphs) {
    if (entry.c == u) return entry.rows;
  }
  return Glyph{};
}

void draw_lettering(SDL_Renderer* renderer, int x, int y, std::string_view text, uint32_t colour,
                    int scale) {
  // Set once for all squares, and left set on the renderer afterwards. A colour of 0x00FF8040
  // gives red 0x40, green 0x80 and blue 0xFF.
  SDL_SetRenderDrawColor(renderer, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 255);
  for_each_ink_square(x, y, text, scale, [&](int px, int py) {
    const SDL_Rect rect{px, py, scale, scale};
    SDL_RenderFillRect(renderer, &rect);
  });
}

void draw_lettering_canvas(RgbaCanvas& canvas, int x, int y, std::string_view text,
                           uint32_t colour, int scale) {
  for_each_ink_square(x, y, text, scale, [&](int px, int py) {
    fill_canvas_rect(canvas, px, py, scale, scale, colour);
  });
}

void fill_output_rect(SDL_Renderer* renderer, int x, int y, int width, int height, uint32_t colour) {
  SDL_SetRenderDrawColor(renderer, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 255);
  const SDL_Rect rect{x, y, width, height};
  SDL_RenderFillRect(renderer, &rect);
}

void fill_output_rect(SDL_Renderer* renderer, const OutputRect& rect, uint32_t colour) {
  fill_output_rect(renderer, rect.x, rect.y, rect.width, rect.height, colour);
}

void fill_canvas_rect(RgbaCanvas& canvas, int x, int y, int width, int height, uint32_t colour) {
  // 64-bit edges: a rectangle far outside must not overflow into the canvas.
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  // The rectangle is cut to the canvas: x -5 with width 20 fills columns 0 to 14. A rectangle that
  // is empty or wholly outside leaves nothing between the edges and returns below.
  const int64_t right = std::min<int64_t>(int64_t{x} + width, canvas.width);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, canvas.height);
  if (left >= right || top >= bottom) return;
  // Split by shifts, so the bytes land in red, green, blue, alpha order on any byte order. They
  // replace the old pixel without blending.
  const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
  for (int64_t py = top; py < bottom; ++py) {
    // Rows are packed without padding, four bytes a pixel, so pixels must hold width * height * 4
    // bytes. On a canvas 480 wide, row 2, column 3 starts at (960 + 3) * 4 = 3852.
    uint8_t* p = canvas.pixels.data() + (py * canvas.width + left) * 4;
    for (int64_t px = left; px < right; ++px, p += 4) std::copy(bytes, bytes + 4, p);
  }
}

void draw_canvas_button_box(RgbaCanvas& canvas, int x, int y, int width, int height, bool selected) {
  fill_canvas_rect(canvas, x, y, width, height,
                   selected ? rgba_colour(0x1A, 0x84, 0xC4) : rgba_colour(0x0E, 0x46, 0x70));
  const uint32_t border = rgba_colour(0x78, 0xC8, 0xF0);
  // The border is painted after the body because it lies inside the box, over its outer two
  // pixels. With y 10 and height 20 the bottom strip covers rows 28 and 29.
  fill_canvas_rect(canvas, x, y, width, 2, border);
  fill_canvas_rect(canvas, x, y + height - 2, width, 2, border);
  fill_canvas_rect(canvas, x, y, 2, height, border);
  fill_canvas_rect(canvas, x + width - 2, y, 2, height, border);
}

void draw_canvas_centred_text(RgbaCanvas& canvas, int centre_x, int top_y, std::string_view text,
                              bool large_font, uint32_t colour) {
  const int font = large_font ? 0 : 1;
  // Measured with the same font and the same 2 as the drawing call, or the text would sit off
  // centre. A width of 101 around centre 240 starts at 190.
  const int width = measure_game_font_text(font, text, 2);
  draw_game_font_text(canvas.pixels.data(), canvas.width, canvas.height, centre_x - width / 2,
                      top_y, text, font, 2, colour & 0xFF, (colour >> 8) & 0xFF,
                      (colour >> 16) & 0xFF);
}

// Breaks as soon as a line reaches the limit, so no line is longer than it. With width 10,
// "overlay text" fills up at "OVERLAY TE"; the blank at 7 lies past the middle, which gives
// "OVERLAY" and "TEXT". A width of 0 acts as 1.
std::vector<std::string> wrap_overlay_text(std::string_view text, size_t width) {
  const size_t limit = std::max<size_t>(width, 1);
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      line.clear();
      continue;
    }
    line += c == '\t' ? ' ' : upper(c);
    if (line.size() < limit) continue;
    const size_t blank = line.rfind(' ');
    // A blank in the first half would leave a very short line, so the text is cut mid-word
    // instead. When the blank is used, it is dropped and the rest starts the next line.
    if (blank != std::string::npos && blank > limit / 2) {
      lines.push_back(line.substr(0, blank));
      line.erase(0, blank + 1);
    } else {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  // Empty text still yields one empty line, so the result always has a first element. A final
  // newline adds no extra line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace tervalo
