// Writes the game-font fuzzer's seeds into the folder given as the only
// argument: a complete container with both fonts, and variants that reach
// the reader's refusals (a cut image, a cut font header, a glyph off its
// sheet, a line height out of range).

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/fonts_xrm_writer.h"

namespace {

struct Parts {
  xrm::Sheet sheet;
  xrm::Font large{"menu_13", 5.0f, {{"glyphs.img", {{0.25f, 0.0f, 3.0f, 'A'}, {0.5f, 0.0f, 4.0f, 'B'}}}}};
  xrm::Font small{"small_9", 4.0f, {{"glyphs.img", {{0.0f, 0.5f, 2.0f, 'a'}}}}};
  Parts() {
    sheet.name = "GRAPHICS/GLYPHS.IMG";
    sheet.width = 16;
    sheet.height = 8;
    sheet.indices.resize(16 * 8);
    for (size_t i = 0; i < sheet.indices.size(); ++i) sheet.indices[i] = uint8_t(i % 3);
    sheet.palette[1] = 0xFF0000C8;
    sheet.palette[2] = 0x800000FF;
  }
  std::string bytes() const {
    xrm::Writer w;
    w.sheet(sheet);
    w.font(large);
    w.font(small);
    return w.bytes();
  }
};

void save(const std::filesystem::path& dir, const char* name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: game_fonts_seed_writer <folder>\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  save(dir, "complete.xrm", Parts().bytes());

  Parts off_sheet;
  off_sheet.large.pages[0].glyphs[0].u = 1.5f;
  save(dir, "glyph_off_sheet.xrm", off_sheet.bytes());

  Parts tall;
  tall.small.line_height = NAN;
  save(dir, "line_height_nan.xrm", tall.bytes());

  {
    Parts p;
    xrm::Writer w;
    w.font(p.large);
    w.font(p.small);
    const size_t sheet = w.sheet(p.sheet);
    w.patch32(sheet + 4, 16);
    w.truncate(w.bytes().size() - 100);
    save(dir, "image_cut.xrm", w.bytes());
  }
  {
    Parts p;
    xrm::Writer w;
    w.sheet(p.sheet);
    w.font(p.small);
    const size_t font = w.font(p.large);
    w.patch32(font + 4, 16);
    w.truncate(font + 60);
    save(dir, "font_header_cut.xrm", w.bytes());
  }
  return 0;
}
