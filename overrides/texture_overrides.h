#pragma once

// Texture replacement lookup. The draw path decodes a guest texture, then
// asks here whether a replacement exists for its identity. No replacement
// textures are loaded yet, so every lookup answers "none".
// Any thread.

#include <cstdint>
#include <memory>

#include "overrides/texture.h"

namespace kestrin::overrides {

// The guest texture behind decoded pixels.
struct GuestTextureInfo {
  uint32_t address = 0;
  int32_t format = 0;
  uint32_t buffer_width = 0;
  uint32_t level = 0;
  uint32_t clut_address = 0;
  bool swizzled = false;
  const uint8_t* raw_texels = nullptr;  // 4- and 8-bit palette textures only
  uint64_t raw_texel_bytes = 0;
};

// The replacement for a texture of `width` x `height` RGBA8 `pixels`, or
// empty when there is none.
std::shared_ptr<const Texture> find_texture_override(uint32_t width, uint32_t height,
                                                     const uint8_t* pixels,
                                                     const GuestTextureInfo& info);

}  // namespace kestrin::overrides
