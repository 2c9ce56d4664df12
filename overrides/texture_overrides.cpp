#include "overrides/texture_overrides.h"

namespace kestrin::overrides {

std::shared_ptr<const Texture> find_texture_override(uint32_t, uint32_t, const uint8_t*,
                                                     const GuestTextureInfo&) {
  return nullptr;
}

}  // namespace kestrin::overrides
