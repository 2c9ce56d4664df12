#pragma once

// The guest description of one texture level, passed by the draw path with
// the level's decoded pixels. Plain data; any thread.

#include <cstdint>

namespace kestrin::overrides {

struct GuestTextureInfo {
  uint32_t address = 0;       // guest address of the level's texels
  int32_t format = 0;         // GE texture format 0..10 (4 CLUT4, 5 CLUT8)
  uint32_t buffer_width = 0;  // the level's buffer width in texels, at least 1
  uint32_t level = 0;         // mip level 0..7
  uint32_t clut_address = 0;  // guest address of the CLUT
  bool swizzled = false;      // stored in the GE's swizzled block layout
  // The texels as the guest stores them, for CLUT4 ((buffer width + 1) / 2
  // x height bytes) and CLUT8 (buffer width x height bytes) levels whose
  // range is mapped; null with a count of 0 otherwise. Points into guest
  // memory: valid only during the call it is passed to.
  const uint8_t* raw_texels = nullptr;
  uint64_t raw_texel_bytes = 0;
};

}  // namespace kestrin::overrides
