#pragma once

// The game's own bitmap fonts, read from its font container FONTS.XRM, so
// that host-drawn dialogs look like the game. Two fonts are kept: the large
// one (font number 0, the font whose name contains "_13") and the small one
// (any other number, a name containing "_9"). Text is 8-bit; each byte is
// looked up by its value.
//
// The container is read only as far as needed: "RSCF" chunks are images
// (8-bit palette indices in 16-byte x 8-row blocks, then a 256-entry
// palette), "FONT" chunks give a font's line height and pages of glyphs, each
// page naming the image its glyphs lie in. Everything else is skipped. The
// reader never reads past the end of the file: malformed chunks, pages and
// glyphs are skipped or end the walk, and no error is raised.
//
// Thread rule: load_game_fonts runs on the main thread before display lists
// run, and never while they run. The other calls only read the loaded fonts:
// any thread may make them once game_fonts_ready() (an atomic, set after the
// load) answers true.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervalo {

// Reads the container, replacing whatever an earlier load kept, and returns
// game_fonts_ready(). A file that cannot be opened gives false with no log
// line; a container without glyphs for both fonts logs
// "[game-font] <path>: fonts not found".
bool load_game_fonts(const std::filesystem::path& path);

// True after a load that gave both fonts at least one glyph.
bool game_fonts_ready();

// Blends text in the colour (r, g, b) into an RGBA canvas of width x height
// pixels, top-left corner at (x, y). Each glyph is drawn trunc(line height)
// rows tall from its sheet corner, every sheet pixel a scale x scale square
// weighted by the sheet's red channel times its alpha; squares outside the
// canvas are skipped. A byte without a glyph advances a third of the line
// height. Nothing is drawn before a successful load or for scale < 1.
void draw_game_font_text(uint8_t* pixels, int width, int height, int x, int y,
                         std::string_view text, int font, int scale, uint8_t r, uint8_t g,
                         uint8_t b);

// scale x trunc(line height) of the font.
int game_font_scaled_height(int font, int scale);

// The width draw_game_font_text advances over the text; 0 for an empty text.
// Works whether or not the fonts are ready.
int measure_game_font_text(int font, std::string_view text, int scale);

// The name a sheet is kept under: everything after the last '/' or '\',
// lower-cased.
std::string normalise_resource_name(std::string_view name);

}  // namespace tervalo
