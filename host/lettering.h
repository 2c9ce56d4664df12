#pragma once

// The built-in lettering: a 5x7 upper-case pixel font drawn as filled
// squares, for the toolbar, the output menu and the host dialogs, on the SDL
// renderer and in RGBA canvases; the canvas fills and button box of the
// dialog screens; word wrapping for overlay text.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/rgba_canvas.h"

struct SDL_Renderer;

namespace tervalo {

// Seven rows, top to bottom; bits 4..0 of a row are its five columns from
// left to right. A set bit is ink.
using Glyph = std::array<uint8_t, 7>;

// The glyph of a character, upper-cased first. The table holds exactly
// ! ' ( ) , - . / 0..9 : = ? A..Z; every other character is the empty glyph.
Glyph lettering_glyph(char c);

// A cell is 6 columns (5 ink, 1 gap) by 7 rows of scale x scale squares.
inline constexpr int kLetteringAdvance = 6;

// Draws text on the renderer: every ink pixel (row r, column c) of each
// character is the filled rectangle (x + c*scale, y + r*scale, scale, scale);
// the pen advances 6*scale per character, blank or not. Opaque, alpha ignored.
void draw_lettering(SDL_Renderer* renderer, int x, int y, std::string_view text, uint32_t colour,
                    int scale);
// The same pixels in a canvas, every square clipped to it; all four colour
// bytes are written.
void draw_lettering_canvas(RgbaCanvas& canvas, int x, int y, std::string_view text,
                           uint32_t colour, int scale);

struct OutputRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Fills a rectangle on the renderer with the colour's R, G, B, opaque.
void fill_output_rect(SDL_Renderer* renderer, int x, int y, int width, int height, uint32_t colour);
void fill_output_rect(SDL_Renderer* renderer, const OutputRect& rect, uint32_t colour);

// Writes the colour's four bytes into every pixel of the rectangle clipped to
// the canvas; an empty or wholly outside rectangle writes nothing.
void fill_canvas_rect(RgbaCanvas& canvas, int x, int y, int width, int height, uint32_t colour);

// A dialog button: filled 1A 84 C4 FF when selected, else 0E 46 70 FF, with a
// 2-pixel border in 78 C8 F0 FF.
void draw_canvas_button_box(RgbaCanvas& canvas, int x, int y, int width, int height, bool selected);

// Text in the game's font (large or small) at scale 2, centred on centre_x,
// its top at top_y, in the colour's R, G, B.
void draw_canvas_centred_text(RgbaCanvas& canvas, int centre_x, int top_y, std::string_view text,
                              bool large_font, uint32_t colour);

// Breaks text into lines of at most `width` characters: carriage returns are
// dropped, a line feed ends a line (kept even when empty), a tab becomes a
// blank, everything is upper-cased. A full line breaks at its last blank when
// that lies past width / 2 (the blank is dropped), else it is cut where it
// is. A trailing empty line is not kept; an empty result is one empty line.
std::vector<std::string> wrap_overlay_text(std::string_view text, size_t width);

}  // namespace tervalo
