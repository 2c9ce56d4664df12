/*
 * Converts the displayed PSP framebuffer from guest memory into tightly packed 8-bit RGB or RGBA
 * rows. Both public readers run the same template, which checks the geometry, the format and the
 * mapping before it allocates or reads, then decodes pixel by pixel. Bad input ends in an Error,
 * not a partial image.
 */
#include "host/framebuffer_readers.h"

#include <string>

namespace tervalo {
namespace {

// The high bits are repeated in the low ones so that the full range is reached: 31 becomes 248 | 7
// = 255, and 16 becomes 128 | 4 = 132.
inline uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
inline uint8_t widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
inline uint8_t widen4(uint32_t v) { return static_cast<uint8_t>(v * 17); }

struct Rgba {
  uint8_t r, g, b, a;
};

// Red sits in the lowest bits of all four formats: 0x001F in format 0 gives 255, 0, 0. Format 0
// stores no alpha and gets 255. The default case sees only format 3, because
// framebuffer_bytes_per_pixel has already thrown for higher values.
inline Rgba decode(uint32_t format, uint32_t p) {
  switch (format) {
    case 0:
      return {widen5(p & 0x1F), widen6((p >> 5) & 0x3F), widen5((p >> 11) & 0x1F), 255};
    case 1:
      return {widen5(p & 0x1F), widen5((p >> 5) & 0x1F), widen5((p >> 10) & 0x1F),
              static_cast<uint8_t>((p & 0x8000) != 0 ? 255 : 0)};
    case 2:
      return {widen4(p & 0xF), widen4((p >> 4) & 0xF), widen4((p >> 8) & 0xF),
              widen4((p >> 12) & 0xF)};
    default:
      return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
              static_cast<uint8_t>(p >> 24)};
  }
}

template <size_t kChannels>
std::vector<uint8_t> read_framebuffer(const Runtime& runtime, const DisplayFramebuffer& fb) {
  // Must come before the span, where height - 1 would wrap around at zero.
  if (fb.width == 0 || fb.height == 0) throw Error("PSP framebuffer dimensions must be non-zero");
  if (fb.stride < fb.width) throw Error("PSP framebuffer stride is smaller than its width");
  const uint32_t bytes = framebuffer_bytes_per_pixel(fb.format);
  // The last row counts only up to its width: 480 x 272 with stride 512 at 2 bytes needs 2 * (271
  // * 512 + 480) = 278,464 bytes. The 64-bit product keeps large values from wrapping.
  const uint64_t span = uint64_t{bytes} * (uint64_t{fb.height - 1} * fb.stride + fb.width);
  if (!runtime.memory.is_mapped(fb.address, span)) {
    throw Error("PSP framebuffer lies outside EDRAM/RAM at " + format_hex32(fb.address));
  }
  std::vector<uint8_t> out(size_t{fb.width} * fb.height * kChannels);
  uint8_t* o = out.data();
  const GuestMemory& memory = runtime.memory;
  for (uint32_t y = 0; y < fb.height; ++y) {
    uint32_t address = fb.address + y * fb.stride * bytes;
    for (uint32_t x = 0; x < fb.width; ++x, address += bytes) {
      const uint32_t p = bytes == 4 ? memory.read32(address) : memory.read16(address);
      const Rgba c = decode(fb.format, p);
      o[0] = c.r;
      o[1] = c.g;
      o[2] = c.b;
      if constexpr (kChannels == 4) o[3] = c.a;
      o += kChannels;
    }
  }
  return out;
}

}  // namespace

uint32_t framebuffer_bytes_per_pixel(uint32_t format) {
  if (format <= 2) return 2;
  if (format == 3) return 4;
  throw Error("Unsupported PSP framebuffer pixel format " + std::to_string(format));
}

std::vector<uint8_t> read_framebuffer_rgb(const Runtime& runtime, const DisplayFramebuffer& fb) {
  return read_framebuffer<3>(runtime, fb);
}

std::vector<uint8_t> read_framebuffer_rgba(const Runtime& runtime, const DisplayFramebuffer& fb) {
  return read_framebuffer<4>(runtime, fb);
}

}  // namespace tervalo
