#pragma once

// Frame images for people to look at: binary PPM captures read back, and
// PNG copies written with FFmpeg's PNG encoder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Reads a binary PPM ("P6", width, height, 255, then R, G, B bytes); false
// for anything else, a short file included.
bool read_ppm(const std::filesystem::path& path, uint32_t* width, uint32_t* height,
              std::vector<uint8_t>* rgb);

// Writes packed RGB (width x height x 3 bytes) as a PNG file. False with
// the reason in `err` when the encoder or the file fails.
bool write_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& rgb, std::string* err);

}  // namespace test_support
