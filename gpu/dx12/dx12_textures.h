#pragma once

// The texture cache's rules that need no device: the texture key of a draw
// state, the content hash, the byte size of a mip chain and the
// texture-cache entry. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/dx12/dx12_api.h"
#include "gpu/ge_records.h"

namespace tervalo {

// h XOR (v + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2)), modulo 2^64.
uint64_t dx12_combine(uint64_t h, uint64_t v);

// The 64-bit key under which a state's texture is cached: the stored
// texture_key when non-zero; else the level count (1, or max_level + 1 up to
// 8 for a mipmapped state with a first level address), each level's address,
// buffer width, width and height (0 read as the level-0 value), the format,
// the palette fields (one fixed value for a GPU palette) and the sampling
// fields, combined from 0xcbf29ce484222325.
uint64_t dx12_texture_key(const GeDrawState& state);

// FNV-1a-64 of the bytes, offset basis 0x14650fb0739d0383.
uint64_t dx12_content_hash(std::span<const uint8_t> bytes);

// Bytes of `levels` RGBA8 levels from width x height, each further level
// halved (never below 1); none when the sum does not fit 64 bits.
std::optional<uint64_t> dx12_mip_chain_bytes(uint32_t width, uint32_t height, uint32_t levels);

// One texture of the cache.
struct Dx12TextureEntry {
  GeDrawState state;  // the state it was made or last confirmed for
  Dx12Ref texture;    // COPY_DEST until uploaded, then PIXEL_SHADER_RESOURCE
  uint32_t width = 0, height = 0;
  uint32_t levels = 1;
  uint32_t srv_pair = 0;  // texture view, then the normal-map view
  uint32_t sampler_slot = 0;
  uint64_t content_hash = 0;
  uint64_t validated_frame = 0;
  uint64_t last_used_frame = 0;  // the eviction order
  std::vector<uint8_t> pixels;   // all levels, tightly packed
  Dx12Ref normal_map;
  bool has_normal_map = false;
  uint32_t use_index = 0;  // its place in Dx12GeState::texture_uses
};

// The eviction scan's view of an entry, kept in a dense array.
struct Dx12TextureUse {
  uint64_t key = 0;
  uint64_t last_used_frame = 0;
};

}  // namespace tervalo
