#pragma once

// A replacement texture as the draw path reads it: RGBA8 pixels row by row,
// with the optional normal map and the flags that change how it is drawn.
// Immutable once published; shared between the draw path and the asset
// loader, so any thread may read it.

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrin::overrides {

struct Texture {
  uint32_t width = 0;   // at least 1 once loaded
  uint32_t height = 0;  // at least 1 once loaded
  std::vector<uint8_t> pixels;  // width x height x 4 bytes, R, G, B, A
  bool keep_guest_alpha = false;  // draw with the guest texture's alpha
  std::shared_ptr<const Texture> normal_map;  // may be empty
  bool prompt = false;  // a generated button-prompt image
};

}  // namespace kestrin::overrides
