/*
 * Computes in plain code the picture a demo program is expected to show, so that tests can compare
 * against it. read_demo_disc supplies the title and lit colours, demo_frame_step advances the
 * square by one frame, and demo_picture paints the result. Pixels are 32-bit words with red in the
 * lowest byte, which demo_picture_rgb unpacks into byte triples.
 */
#include "tests/support/demo_picture.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_support.h"

namespace test_support {

uint32_t demo_gradient(int y) {
  return 0xFF000000u | ((96u + y / 2u) << 16) | ((y / 2u) << 8) | (y / 4u);
}

uint32_t own_badge(int x, int y) { return ((x ^ y) & 8) ? 0xFFF0F0F0u : 0xFF303030u; }

uint32_t modded_badge(int x, int y) {
  // This draws concentric square rings 4 pixels wide: at the edge 31 / 8 = 3 is odd, at the centre
  // 1 / 8 = 0 is even.
  return (std::max(std::abs(2 * x - 31), std::abs(2 * y - 31)) / 8) & 1 ? 0xFF2090F0u : 0xFFA02070u;
}

DemoDisc read_demo_disc(const std::filesystem::path& root) {
  DemoDisc disc{"", {}};
  disc.lit.fill(0xFF30FFFFu);
  std::istringstream text(read_file(root / "PSP_GAME" / "USRDIR" / "DEMO.DAT"));
  std::string title;
  // A short or incomplete file yields the default disc as a whole, never a mix of read and default
  // colours.
  if (!std::getline(text, title)) return disc;
  std::array<uint32_t, 8> lit{};
  for (uint32_t& colour : lit) {
    std::string line;
    if (!std::getline(text, line) || line.size() < 6) return disc;
    const uint32_t rgb = static_cast<uint32_t>(std::stoul(line.substr(0, 6), nullptr, 16));
    // Swaps RRGGBB into red-lowest order: FF8000 becomes 0xFF0080FF.
    colour = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;
  }
  if (!title.empty() && title.back() == '\r') title.pop_back();
  return {title, lit};
}

bool demo_frame_step(DemoSquare& square, uint32_t held) {
  if ((held & 0x9) == 0x9) return false;  // SELECT and START together
  // With no direction held the square keeps its last velocity; opposite directions cancel to 0.
  if (held & 0xF0) {
    square.dx = ((held & 0x20) ? 2 : 0) - ((held & 0x80) ? 2 : 0);
    square.dy = ((held & 0x40) ? 2 : 0) - ((held & 0x10) ? 2 : 0);
  }
  // Adding 449 keeps the remainder from going negative: 0 - 2 wraps to 447.
  square.x = (square.x + square.dx + 449) % 449;
  square.y = (square.y + square.dy + 241) % 241;
  return true;
}

std::vector<uint32_t> demo_picture(const DemoSquare& square, uint32_t held, const DemoDisc& disc,
                                   uint32_t (*badge)(int, int)) {
  std::vector<uint32_t> picture(kDemoWidth * kDemoHeight);
  for (uint32_t row = 0; row < kDemoHeight; ++row) {
    std::fill_n(picture.begin() + row * kDemoWidth, kDemoWidth, demo_gradient(static_cast<int>(row)));
  }
  // There is no clipping, so the position must stay within the ranges demo_frame_step keeps. Boxes
  // and badge are painted later and cover the square.
  for (int row = square.y; row < square.y + 32; ++row) {
    for (int col = square.x; col < square.x + 32; ++col) picture[row * kDemoWidth + col] = 0xFF20E0F0u;
  }
  // The order must match disc.lit, as both are indexed by i.
  const uint32_t boxes[8] = {0x10, 0x20, 0x40, 0x80, 0x4000, 0x2000, 0x8000, 0x1000};
  for (int i = 0; i < 8; ++i) {
    for (int row = 244; row < 260; ++row) {
      for (int col = 16 + 32 * i; col < 40 + 32 * i; ++col) {
        picture[row * kDemoWidth + col] = (held & boxes[i]) ? disc.lit[i] : 0xFF404040u;
      }
    }
  }
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) picture[(8 + row) * kDemoWidth + 440 + col] = badge(col, row);
  }
  return picture;
}

std::vector<uint8_t> demo_picture_rgb(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> rgb;
  rgb.reserve(words.size() * 3);
  for (uint32_t w : words) {
    rgb.insert(rgb.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)});
  }
  return rgb;
}

}  // namespace test_support
