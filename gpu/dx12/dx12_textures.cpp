/*
 * Derives a draw state's cache key, hashes texture content and sizes mip chains, from the
 * arguments alone. The key decides which entry a draw uses; the hash tells whether that entry
 * still holds the same pixels. The size lets create_texture refuse a buffer of the wrong length
 * before any row is copied from it.
 */
#include "gpu/dx12/dx12_textures.h"

#include <algorithm>

namespace tervalo {

uint64_t dx12_combine(uint64_t h, uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

uint64_t dx12_texture_key(const GeDrawState& s) {
  if (s.texture_key != 0) return s.texture_key;
  uint32_t n = 1;
  if (s.mipmapped && s.level_address[0] != 0) n = std::min<uint32_t>(s.max_level + 1, 8);
  if (n == 0) n = 8;  // max_level + 1 wrapped
  uint64_t h = dx12_combine(0xcbf29ce484222325ull, n);
  const auto or_base = [](uint32_t value, uint32_t base) { return value != 0 ? value : base; };
  for (uint32_t i = 0; i < n; ++i) {
    h = dx12_combine(h, or_base(s.level_address[i], s.tex_address));
    h = dx12_combine(h, or_base(s.level_buffer_width[i], s.tex_buffer_width));
    h = dx12_combine(h, or_base(s.level_width[i], s.tex_width));
    h = dx12_combine(h, or_base(s.level_height[i], s.tex_height));
  }
  h = dx12_combine(h, s.tex_format);
  if (s.gpu_palette) {
    // The step of dx12_combine with its constant sum already folded in. The palette fields stay
    // out, so states differing only in them share a key.
    h = h ^ (0x9e3779ba1968f3faull + (h << 6) + (h >> 2));
  } else {
    for (uint32_t v : {s.clut_address, s.clut_format, s.clut_shift, s.clut_mask, s.clut_start,
                       s.clut_hash}) {
      h = dx12_combine(h, v);
    }
  }
  for (uint32_t v : {uint32_t{s.swizzled}, uint32_t{s.min_linear}, uint32_t{s.mag_linear},
                     uint32_t{s.mipmapped}, uint32_t{s.mip_linear}, s.max_level, s.level_mode,
                     static_cast<uint32_t>(s.level_bias), s.constant_level, uint32_t{s.clamp_s},
                     uint32_t{s.clamp_t}}) {
    h = dx12_combine(h, v);
  }
  return h;
}

uint64_t dx12_content_hash(std::span<const uint8_t> bytes) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<uint64_t> dx12_mip_chain_bytes(uint32_t width, uint32_t height, uint32_t levels) {
  uint64_t total = 0;
  uint64_t w = width;
  uint64_t h = height;
  for (uint32_t i = 0; i < levels; ++i) {
    const uint64_t level = w * h * 4;  // at most 2^66 / 2^2: checked below
    // Dividing back exposes a wrapped product: 2^31 x 2^31 x 4 is 2^64, which wraps to 0 and no
    // longer yields h. A zero width skips the division.
    if (w != 0 && level / w / 4 != h) return std::nullopt;
    if (total > UINT64_MAX - level) return std::nullopt;
    total += level;
    w = std::max<uint64_t>(1, w / 2);
    h = std::max<uint64_t>(1, h / 2);
  }
  return total;
}

}  // namespace tervalo
