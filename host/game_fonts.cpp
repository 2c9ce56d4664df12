/*
 * Loads the game's two bitmap fonts from one container and blends their text into RGBA pixels.
 * load_game_fonts walks the chunks once: read_image unpacks images into sheets, while read_font
 * sets glyph pages aside. Only after the walk are pages matched with sheets by name, so the chunk
 * order does not matter. Drawing and measuring then read the one shared GameFonts record, whose
 * ready flag is raised last so that other threads do not start on a half-built one.
 */
#include "host/game_fonts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace tervalo {
namespace {

// The widest and tallest a font may claim: above this a line height is
// malformed (it would draw billions of rows).
constexpr float kMaxLineHeight = 4096.0f;

struct GlyphSheet {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // palette entries; byte 0 red, byte 3 alpha
};

// u and v are fractions of the sheet's size, and width is in sheet pixels. The pointer refers into
// GameFonts::sheets, so it holds only while that map entry lives; map nodes do not move when
// others are added.
struct GameGlyph {
  float u = 0;
  float v = 0;
  float width = 0;
  const GlyphSheet* sheet = nullptr;
};

struct GameFont {
  float line_height = 0;
  std::unordered_map<uint32_t, GameGlyph> glyphs;
};

struct RawGlyph {
  float u, v, width;
  uint32_t code;
};

// A page waits here because its image chunk may come after its font chunk.
struct Page {
  std::string image;  // normalised
  int font;
  std::vector<RawGlyph> glyphs;
};

struct GameFonts {
  std::map<std::string, GlyphSheet> sheets;
  GameFont fonts[2];  // large, small
};

// Set after a load has finished building the fonts; read by any thread.
std::atomic<bool>& fonts_ready_flag() {
  static std::atomic<bool> ready{false};
  return ready;
}

GameFonts& game_fonts() {
  static GameFonts fonts;
  return fonts;
}

// Little-endian reads; the caller has checked that the bytes lie in the file.
uint16_t u16_at(const std::vector<uint8_t>& d, uint64_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would otherwise
// shift into the sign bit of an int.
uint32_t u32_at(const std::vector<uint8_t>& d, uint64_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}
float f32_at(const std::vector<uint8_t>& d, uint64_t at) {
  const uint32_t bits = u32_at(d, at);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// A fixed field of `size` bytes that ends at its first NUL.
std::string fixed_name(const std::vector<uint8_t>& d, uint64_t at, size_t size) {
  const auto begin = d.begin() + static_cast<std::ptrdiff_t>(at);
  const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(size), uint8_t{0});
  return std::string(begin, end);
}

// 0 large, 1 small, -1 neither.
int font_of(const std::string& name) {
  if (name.size() >= 3 && name.find("_13") != std::string::npos) return 0;
  if (name.size() >= 2 && name.find("_9") != std::string::npos) return 1;
  return -1;
}

// Chunk layout: the name starts at byte 28 and ends with a NUL, then at the next multiple of 4
// come width, height, a 16-bit value that must be 0 and a byte that must be 5, then indices and
// palette. A failed check returns before the sheet is stored.
void read_image(const std::vector<uint8_t>& d, uint64_t chunk, GameFonts& out) {
  const uint64_t size = d.size();
  const uint64_t name_at = chunk + 28;
  if (name_at >= size) return;
  const auto nul = std::find(d.begin() + static_cast<std::ptrdiff_t>(name_at), d.end(), uint8_t{0});
  if (nul == d.end()) return;
  const uint64_t nul_at = static_cast<uint64_t>(nul - d.begin());
  const std::string name = normalise_resource_name(
      std::string_view(reinterpret_cast<const char*>(d.data() + name_at), nul_at - name_at));
  // The first multiple of 4 after the NUL, counted from the start of the file: a NUL at 41 or 43
  // gives 44, one at 44 gives 48.
  const uint64_t header = (nul_at + 1 + 3) & ~uint64_t{3};
  if (header + 8 > size) return;  // the image header must lie in the file
  const uint64_t width = u16_at(d, header);
  const uint64_t height = u16_at(d, header + 2);
  if (u16_at(d, header + 4) != 0 || d[header + 6] != 5) return;
  const uint64_t indices = header + 8;
  const uint64_t palette = indices + width * height;
  if (palette + 1024 > size) return;
  // The blocks cover whole 16-byte x 8-row tiles: a sheet whose last tiles
  // would run past the file is malformed.
  const uint64_t blocks = (width + 15) / 16 * ((height + 7) / 8) * 128;
  if (indices + blocks > size) return;

  GlyphSheet sheet;
  sheet.width = static_cast<uint32_t>(width);
  sheet.height = static_cast<uint32_t>(height);
  sheet.pixels.resize(width * height);
  const uint64_t blocks_per_row = (width + 15) / 16;
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      // Whole blocks come first, then the row and column inside one: in a sheet 32 pixels wide, x
      // = 17 and y = 9 give (1 x 2 + 1) x 128 + 1 x 16 + 1 = 401.
      const uint64_t at = ((y / 8) * blocks_per_row + x / 16) * 128 + (y % 8) * 16 + x % 16;
      sheet.pixels[y * width + x] = u32_at(d, palette + uint64_t{d[indices + at]} * 4);
    }
  }
  out.sheets[name] = std::move(sheet);
}

void read_font(const std::vector<uint8_t>& d, uint64_t chunk, GameFonts& out,
               std::vector<Page>& pages) {
  const uint64_t size = d.size();
  if (chunk + 124 > size) return;  // the font header must lie in the file
  const int font = font_of(fixed_name(d, chunk + 16, 100));
  const float line_height = f32_at(d, chunk + 116);
  // draw_game_font_text truncates this to a row count, so NaN, infinite and negative values must
  // stop here.
  if (!std::isfinite(line_height) || line_height < 0 || line_height > kMaxLineHeight) return;
  const uint32_t page_count = u32_at(d, chunk + 120);
  uint64_t page = chunk + 124;
  // Both counts come from the file, so the loops are also bounded by its size. A page cut off by
  // the end keeps the glyphs that fit.
  for (uint32_t p = 0; p < page_count && page + 124 <= size; ++p) {
    Page kept{normalise_resource_name(fixed_name(d, page, 100)), font, {}};
    const uint32_t count = u32_at(d, page + 120);
    uint64_t record = page + 124;
    for (uint32_t g = 0; g < count && record + 16 <= size; ++g, record += 16) {
      kept.glyphs.push_back(
          {f32_at(d, record), f32_at(d, record + 4), f32_at(d, record + 8), u16_at(d, record + 12)});
    }
    // Set once per page, so a font without pages leaves the height alone; when several fonts
    // match, the last one read wins.
    if (font >= 0) out.fonts[font].line_height = line_height;
    pages.push_back(std::move(kept));
    // Widened to 64 bits so that a huge count cannot wrap back into the file; 3 glyphs advance 124
    // + 48 = 172 bytes.
    page += 124 + uint64_t{count} * 16;
  }
}

bool glyph_fits(const RawGlyph& g, const GlyphSheet& sheet) {
  const auto unit = [](float f) { return std::isfinite(f) && f >= 0.0f && f <= 1.0f; };
  return unit(g.u) && unit(g.v) && std::isfinite(g.width) && g.width >= 0.0f &&
         g.width <= static_cast<float>(sheet.width);
}

const GameFont& font_for(int font) { return game_fonts().fonts[font == 0 ? 0 : 1]; }

int64_t missing_advance(const GameFont& font) {
  return static_cast<int64_t>(std::trunc(font.line_height / 3.0));
}

int clamp_int(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

}  // namespace

std::string normalise_resource_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool load_game_fonts(const std::filesystem::path& path) {
  GameFonts& fonts = game_fonts();
  fonts_ready_flag().store(false, std::memory_order_release);
  fonts = GameFonts{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::vector<Page> pages;
  uint64_t chunk = 8;
  while (chunk + 16 <= d.size()) {
    const uint32_t chunk_size = u32_at(d, chunk + 4);
    // The size counts the chunk's own 16-byte header. A smaller one, such as 0, could keep the
    // walk on the same spot for ever.
    if (chunk_size < 16 || chunk + chunk_size > d.size()) break;
    if (std::memcmp(d.data() + chunk, "RSCF", 4) == 0) {
      read_image(d, chunk, fonts);
    } else if (std::memcmp(d.data() + chunk, "FONT", 4) == 0) {
      read_font(d, chunk, fonts, pages);
    }
    chunk += chunk_size;
  }

  for (const Page& page : pages) {
    if (page.font < 0) continue;
    const auto sheet = fonts.sheets.find(page.image);
    if (sheet == fonts.sheets.end()) continue;
    for (const RawGlyph& g : page.glyphs) {
      if (!glyph_fits(g, sheet->second)) continue;
      // A code that appears twice keeps its last glyph. No sheet is added or removed from here
      // until the next load replaces sheets and glyphs together.
      fonts.fonts[page.font].glyphs[g.code] = GameGlyph{g.u, g.v, g.width, &sheet->second};
    }
  }
  const bool ready = !fonts.fonts[0].glyphs.empty() && !fonts.fonts[1].glyphs.empty();
  // The release pairs with the acquire in game_fonts_ready, so a thread that reads true also sees
  // the finished glyph tables.
  fonts_ready_flag().store(ready, std::memory_order_release);
  if (!ready) {
    std::fputs(("[game-font] " + path.string() + ": fonts not found\n").c_str(), stderr);
  }
  return ready;
}

bool game_fonts_ready() { return fonts_ready_flag().load(std::memory_order_acquire); }

void draw_game_font_text(uint8_t* pixels, int width, int height, int x, int y,
                         std::string_view text, int font_number, int scale, uint8_t r, uint8_t g,
                         uint8_t b) {
  if (!game_fonts_ready() || scale < 1) return;
  const GameFont& font = font_for(font_number);
  const int64_t lh = static_cast<int64_t>(std::trunc(font.line_height));
  const uint8_t colour[3] = {r, g, b};
  int64_t pen = x;
  for (const char ch : text) {
    // char may be signed; without the cast a byte such as 0xE9 would be looked up as a huge code
    // and not found.
    const auto found = font.glyphs.find(static_cast<uint8_t>(ch));
    if (found == font.glyphs.end()) {
      pen += scale * missing_advance(font);
      continue;
    }
    const GameGlyph& glyph = found->second;
    const GlyphSheet& sheet = *glyph.sheet;
    // Rounds the fraction to the nearest pixel: 256 x 0.1 = 25.6 starts at 26.
    const int64_t sx = static_cast<int64_t>(std::trunc(sheet.width * glyph.u + 0.5f));
    const int64_t sy = static_cast<int64_t>(std::trunc(sheet.height * glyph.v + 0.5f));
    const int64_t gw = static_cast<int64_t>(std::trunc(glyph.width));
    for (int64_t i = 0; i < lh; ++i) {
      if (sy + i >= sheet.height) break;
      for (int64_t j = 0; j < gw; ++j) {
        if (sx + j >= sheet.width) break;
        const uint32_t t = sheet.pixels[(sy + i) * sheet.width + sx + j];
        const uint32_t a = t >> 24;
        if (a == 0) continue;
        const uint32_t k = (t & 0xFF) * a / 255;
        // The square, clipped to the canvas.
        const int64_t left = std::max<int64_t>(pen + j * scale, 0);
        const int64_t right = std::min<int64_t>(pen + (j + 1) * scale, width);
        const int64_t top = std::max<int64_t>(y + i * scale, 0);
        const int64_t bottom = std::min<int64_t>(int64_t{y} + (i + 1) * scale, height);
        for (int64_t py = top; py < bottom; ++py) {
          for (int64_t px = left; px < right; ++px) {
            uint8_t* p = pixels + (py * width + px) * 4;
            // k is the coverage from 0 to 255: colour 200 over 100 at k = 128 gives (25600 +
            // 12700) / 255 = 150.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((colour[c] * k + p[c] * (255 - k)) / 255);
            p[3] = uint8_t(std::min<uint32_t>(255, p[3] * (255 - k) / 255 + k));
          }
        }
      }
    }
    pen += gw * scale;
  }
}

int game_font_scaled_height(int font, int scale) {
  return clamp_int(int64_t{scale} * static_cast<int64_t>(std::trunc(font_for(font).line_height)));
}

// Uses the same truncated advances as draw_game_font_text, summed in 64 bits so that only the
// final result is clamped.
int measure_game_font_text(int font_number, std::string_view text, int scale) {
  const GameFont& font = font_for(font_number);
  int64_t total = 0;
  for (const char ch : text) {
    const auto found = font.glyphs.find(static_cast<uint8_t>(ch));
    const int64_t advance = found == font.glyphs.end()
                                ? missing_advance(font)
                                : static_cast<int64_t>(std::trunc(found->second.width));
    total += int64_t{scale} * advance;
  }
  return clamp_int(total);
}

}  // namespace tervalo
