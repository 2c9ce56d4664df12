#pragma once

// The bundled demo's picture worked out from its rule, for the tests that
// compare its displayed frames: the gradient, the steered square, the eight
// button boxes in the colours of its data file and the badge.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uint32_t kDemoWidth = 480;
inline constexpr uint32_t kDemoHeight = 272;

// Row y of the gradient as a framebuffer word (bytes R, G, B, A).
uint32_t demo_gradient(int y);

// The badge at (440, 8): the demo's own 32x32 texture of 8x8 checks, or its
// mod's replacement of 64x64 in 2x2 blocks, one block per pixel: squares
// nested about the centre, orange and purple by turns every 8 blocks.
uint32_t own_badge(int x, int y);
uint32_t modded_badge(int x, int y);

// What the demo takes from PSP_GAME/USRDIR/DEMO.DAT: the first line, and
// from each of the next eight the lit colour of a box, RRGGBB, as the
// framebuffer word. Without all eight every box keeps the built-in
// 0xFF30FFFF and the title stays empty.
struct DemoDisc {
  std::string title;
  std::array<uint32_t, 8> lit;
};
DemoDisc read_demo_disc(const std::filesystem::path& root);

// The square and its motion: 1 right a frame until a direction is held,
// then 2 a frame along the held directions.
struct DemoSquare {
  int x = 224;
  int y = 120;
  int dx = 1;
  int dy = 0;
};

// One frame of the demo's loop with the pad's `held` buttons: false when
// SELECT+START ends the picture (nothing moves); else the square moves (wrapping
// at 449 and 241) and true.
bool demo_frame_step(DemoSquare& square, uint32_t held);

// The frame drawn with the square where it is and the boxes of `held`, as
// 480 x 272 framebuffer words.
std::vector<uint32_t> demo_picture(const DemoSquare& square, uint32_t held, const DemoDisc& disc,
                                   uint32_t (*badge)(int, int) = own_badge);

// The same picture as packed R, G, B bytes, as a pause capture holds it.
std::vector<uint8_t> demo_picture_rgb(const std::vector<uint32_t>& words);

}  // namespace test_support
