#pragma once

// Frame images for review: the binary PPM writer that the frame dumps, the
// controller-step captures and the renderer's tests share. Any thread; the
// caller owns the file.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/display_state.h"

namespace tervalo {

// Writes `rgb` (R, G, B bytes, rows from the top, width x 3 bytes a row) to
// `path` as a binary PPM: "P6\n", the width, a blank, the height, "\n255\n",
// then the pixels. The header takes the framebuffer's width and height; the
// file is created or truncated. Throws tervalo::Error, the file then being
// left incomplete or untouched:
//   "PPM image size does not match its pixels: <w>x<h> needs <n> bytes, got <m>"
//     (nothing is written);
//   "Cannot write PPM image <path>" when the file cannot be opened or written.
void write_ppm_rgb(const std::filesystem::path& path, const DisplayFramebuffer& framebuffer,
                   const std::vector<uint8_t>& rgb);

}  // namespace tervalo
