#pragma once

// Frame images for review: the binary PPM writer that the frame dumps, the
// controller-step captures and the renderer's tests share, and the 1280x720
// presentation image that stands in for a headless window. Any thread; the
// caller owns the file.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/display_state.h"

namespace tervalo {

// Writes `rgb` (R, G, B bytes, rows from the top, width x 3 bytes a row) to
// `path` as a binary PPM: "P6\n", the width, a blank, the height, "\n255\n",
// then the pixels. The header takes the framebuffer's width and height; the
// path's missing parent directories are made; the file is created or
// truncated. Throws:
//   tervalo::Error "RGB framebuffer payload has an unexpected size" (nothing
//     is written or made);
//   std::filesystem::filesystem_error of create_directories;
//   tervalo::Error "Could not create frame dump <path>" when the file cannot
//     be opened, "Could not finish frame dump <path>" when writing or closing
//     it fails (the file is then left incomplete).
void write_ppm_rgb(const std::filesystem::path& path, const DisplayFramebuffer& framebuffer,
                   const std::vector<uint8_t>& rgb);

// The width x height RGB image scaled by nearest neighbour into a black
// 1280 x 720 RGB image, aspect ratio kept: scale = min(720 / height, 1280 /
// width), the scaled size truncated, centred (offsets rounded down); output
// pixel (c, i) of the scaled picture takes source column c x width / output
// width and row i x height / output height. REQUIRES: rgb holds width x
// height x 3 bytes, width and height not 0.
std::vector<uint8_t> presentation_720p_rgb(const std::vector<uint8_t>& rgb, uint32_t width,
                                           uint32_t height);

}  // namespace tervalo
