#pragma once

// An RGBA canvas: the overlay image the host dialogs compose and the GPU
// draws over the picture. Rows from the top, 4 bytes per pixel in the order
// R, G, B, A.

#include <cstdint>
#include <vector>

namespace tervalo {

struct RgbaCanvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4 bytes

  RgbaCanvas() = default;
  RgbaCanvas(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
};

// A colour word: bytes from least to most significant are R, G, B, A.
inline constexpr uint32_t rgba_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

}  // namespace tervalo
