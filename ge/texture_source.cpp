/*
 * Works out which guest bytes a texture level reads and uses them to find its replacement texture.
 * resolve_texture_source sizes the texel and CLUT ranges, asks guest memory for host pointers to
 * them, and hands the cache a key, both byte ranges and a callback that performs the override
 * lookup.
 */
#include "ge/texture_source.h"

#include <algorithm>
#include <span>

#include "overrides/override_links.h"
#include "overrides/texture_override_state.h"
#include "overrides/texture_source_cache.h"
#include "runtime/runtime.h"

namespace tervalo {

namespace {

kestrin::overrides::TextureSourceKey source_key(const GeTextureLevel& level) {
  kestrin::overrides::TextureSourceKey key;
  key.address = level.address;
  key.width = level.width;
  key.height = level.height;
  key.buffer_width = level.buffer_width;
  key.format = static_cast<uint32_t>(level.format);
  // Any non-zero swizzle value becomes 1, so two levels that differ just in how the flag is
  // spelled get the same key.
  key.swizzled = level.swizzled != 0 ? 1 : 0;
  key.clut_address = level.clut_address;
  key.clut_format = level.clut_format;
  key.clut_shift = level.clut_shift;
  key.clut_mask = level.clut_mask;
  key.clut_offset = level.clut_offset;
  key.clut_highest_index = level.clut_max_index;
  key.clut_entry_size = level.clut_entry_size;
  key.level = level.level;
  return key;
}

}  // namespace

uint32_t texture_source_length(const GeTextureLevel& level) {
  const uint32_t w = level.width;
  const uint32_t h = level.height;
  const uint32_t b = level.buffer_width;
  if (w == 0 || h == 0) return 0;
  switch (level.format) {
    case 8:
    case 9:
    case 10: {
      const uint32_t per_row = std::max(1u, (b + 3) / 4);
      // Index of the block holding the last texel. A 16 x 16 level of format 8 with a buffer width
      // of 16 has 4 blocks per row, so last = 4 * 3 + 3 = 15 and the length is 15 * 8 + 8 = 128.
      const uint32_t last = per_row * ((h - 1) / 4) + (w - 1) / 4;
      return level.format == 8 ? last * 8 + 8 : (last + 1) * 16;
    }
    default:
      break;
  }
  uint32_t c = 0;
  switch (level.format) {
    case 0: case 1: case 2: case 6: c = 2; break;
    case 3: case 7: c = 4; break;
    case 4: case 5: c = 1; break;
    default: return 0;
  }
  const uint32_t row = level.format == 4 ? (b + 1) / 2 : c * b;
  const uint32_t last = level.format == 4 ? (w - 1) / 2 : c * (w - 1);
  if (level.swizzled == 0) return (h - 1) * row + last + c;
  const uint32_t blocks_per_row = (row + 15) / 16;
  const uint32_t y = h - 1;
  // Example for format 5, 32 x 10 texels, buffer width 32: 2 blocks per row, y = 9, last = 31. The
  // last texel is in block 2 * 1 + 1 = 3, row 1, byte 15, so the length is (3 * 8 + 1) * 16 + 15 +
  // 1 = 416.
  return ((blocks_per_row * (y / 8) + last / 16) * 8 + y % 8) * 16 + last % 16 + c;
}

uint32_t texture_clut_length(const GeTextureLevel& level) {
  if (level.format < 4 || level.format > 7) return 0;
  return (level.clut_max_index + 1) * level.clut_entry_size;
}

void resolve_texture_source(Runtime& runtime, GeTextureLevel& level) {
  if (!kestrin::overrides::texture_overrides_active()) return;
  if (level.width > 4096 || level.height > 4096) return;
  const uint32_t texel_length = texture_source_length(level);
  const uint32_t clut_length = texture_clut_length(level);
  const uint8_t* texels =
      texel_length == 0 ? nullptr : runtime.memory.host_pointer_read(level.address, texel_length);
  const uint8_t* clut = clut_length == 0 ? nullptr : runtime.memory.host_pointer_read(level.clut_address, clut_length);
  // The cache needs the real bytes, so a level of zero length or with an unreadable range goes
  // straight to the lookup.
  if (texels == nullptr || (clut_length != 0 && clut == nullptr)) {
    level.replacement = resolve_texture_override(level, runtime);
    return;
  }
  const bool mouse_active = kestrin::overrides::modern_controls_mouse_active_link();
  kestrin::overrides::TextureSourceCache& cache = kestrin::overrides::texture_source_cache(mouse_active);
  level.replacement = cache.find_or_decode(source_key(level), std::span(texels, texel_length),
                                           std::span(clut, clut_length),
                                           [&] { return resolve_texture_override(level, runtime); });
}

}  // namespace tervalo
