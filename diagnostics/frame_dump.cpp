#include "diagnostics/frame_dump.h"

#include <fstream>
#include <string>

#include "runtime/error.h"

namespace tervalo {

void write_ppm_rgb(const std::filesystem::path& path, const DisplayFramebuffer& framebuffer,
                   const std::vector<uint8_t>& rgb) {
  const uint64_t expected = uint64_t{framebuffer.width} * framebuffer.height * 3;
  if (rgb.size() != expected) {
    throw Error("PPM image size does not match its pixels: " + std::to_string(framebuffer.width) + "x" +
                std::to_string(framebuffer.height) + " needs " + std::to_string(expected) +
                " bytes, got " + std::to_string(rgb.size()));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string header =
      "P6\n" + std::to_string(framebuffer.width) + " " + std::to_string(framebuffer.height) + "\n255\n";
  if (out) out.write(header.data(), static_cast<std::streamsize>(header.size()));
  if (out) out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  if (out) out.close();
  if (!out) throw Error("Cannot write PPM image " + path.string());
}

}  // namespace tervalo
