/*
 * Writes RGB pixels as binary PPM files and builds letterboxed 1280x720 pictures. The two
 * functions share no state and work on the caller's buffers, so a picture from the second can go
 * to the first if the framebuffer passed along says 1280x720.
 */
#include "diagnostics/frame_dump.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/error.h"

namespace tervalo {

void write_ppm_rgb(const std::filesystem::path& path, const DisplayFramebuffer& framebuffer,
                   const std::vector<uint8_t>& rgb) {
  // Widening the first factor keeps the whole product in 64 bits, so large sides cannot wrap round
  // to a matching size.
  if (rgb.size() != uint64_t{framebuffer.width} * framebuffer.height * 3) {
    throw Error("RGB framebuffer payload has an unexpected size");
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Could not create frame dump " + path.string());
  const std::string header = "P6\n" + std::to_string(framebuffer.width) + " " +
                             std::to_string(framebuffer.height) + "\n255\n";
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // Closing first pushes out the buffered bytes, so the test below also catches a failure at that
  // point.
  out.close();
  if (!out) throw Error("Could not finish frame dump " + path.string());
}

std::vector<uint8_t> presentation_720p_rgb(const std::vector<uint8_t>& rgb, uint32_t width,
                                           uint32_t height) {
  assert(width != 0 && height != 0 && rgb.size() == uint64_t{width} * height * 3);
  constexpr uint32_t kWidth = 1280;
  constexpr uint32_t kHeight = 720;
  // The smaller ratio makes both sides fit: 640x480 gives min(1.5, 2.0) = 1.5, a 960x720 picture
  // with left = 160 and top = 0.
  const double scale = std::min(720.0 / height, 1280.0 / width);
  const uint32_t out_width = static_cast<uint32_t>(width * scale);
  const uint32_t out_height = static_cast<uint32_t>(height * scale);
  const uint32_t left = (kWidth - out_width) / 2;
  const uint32_t top = (kHeight - out_height) / 2;
  std::vector<uint8_t> image(size_t{kWidth} * kHeight * 3, 0);
  for (uint32_t i = 0; i < out_height; ++i) {
    // Dividing before multiplying by the width yields a whole source row; the other order could
    // start in the middle of one. If the scaled height truncates to 0, the loop never divides and
    // the picture stays black.
    const uint8_t* source_row = rgb.data() + uint64_t{i} * height / out_height * width * 3;
    uint8_t* row = image.data() + (size_t{i + top} * kWidth + left) * 3;
    for (uint32_t c = 0; c < out_width; ++c) {
      std::memcpy(row + size_t{c} * 3, source_row + uint64_t{c} * width / out_width * 3, 3);
    }
  }
  return image;
}

}  // namespace tervalo
