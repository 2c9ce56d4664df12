#pragma once

// The sampling description of a draw state and its cache key. Pure
// functions; the cache itself is Dx12GeState::sampler_slot.

#include <cstdint>

#include "gpu/dx12/dx12_api.h"
#include "gpu/ge_records.h"

namespace tervalo {

// Filter ANISOTROPIC (0x55) when the anisotropy setting (clamped to 1..16) is
// at least 2 and the state is mipmapped, else minification 0x10, magnification
// 0x04 and mip 0x01 bits; WRAP or CLAMP per axis, W CLAMP; LOD bias
// level_bias / 16; LOD 0 to max(1, max_level + 1), or pinned to
// constant_level in constant mode.
Dx12SamplerDesc dx12_sampler_desc(const GeDrawState& state, uint32_t anisotropic_setting);
// The filter combined with the clamps, level mode, bias, constant level and
// maximum level.
uint64_t dx12_sampler_key(const GeDrawState& state, uint32_t filter);

}  // namespace tervalo
