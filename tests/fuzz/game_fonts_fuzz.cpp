// Fuzz target for the game-font reader: any FONTS.XRM must load (or not)
// without reading past the file, and drawing and measuring every character
// of both fonts afterwards must stay inside the sheets and the canvas. The reader takes a
// path, so each input goes through one scratch file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/game_fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("game_fonts_fuzz_" + std::to_string(getpid()) + ".xrm");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tervalo::load_game_fonts(path);
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  constexpr int kWidth = 48;
  constexpr int kHeight = 24;
  std::vector<uint8_t> canvas(kWidth * kHeight * 4, 0x40);
  for (const int font : {0, 1}) {
    for (const int scale : {1, 2}) {
      tervalo::measure_game_font_text(font, every_byte, scale);
      tervalo::game_font_scaled_height(font, scale);
      // Every glyph's sheet pixels are read, also where its square falls
      // outside the canvas.
      tervalo::draw_game_font_text(canvas.data(), kWidth, kHeight, -3, -2, every_byte, font, scale,
                                   9, 8, 7);
    }
  }
  return 0;
}
