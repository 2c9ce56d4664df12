#pragma once

// GE texture levels: the description of one level built from the texture
// registers, single-texel reads of every storage format (linear or
// swizzled), the CLUT lookup, the block-compressed formats, and the two
// conversions of the 16-bit colour formats that the framebuffer writers
// share.
//
// Colours are 32-bit words with red in bits 0..7, green 8..15, blue 16..23
// and alpha 24..31. No texel read fails: bytes that are not mapped, and the
// formats 11..15 that have no texels, read as 0xFFFFFFFF (opaque white).
//
// Thread rule: describe_texture_level runs on the thread that runs lists;
// the texel reads only read guest memory and the level, so pool workers may
// call them concurrently.

#include <cstdint>
#include <memory>
#include <vector>

#include "ge/ge_state.h"
#include "overrides/texture.h"

namespace tervalo {

class Runtime;
class RasterThreadPool;

struct GeTextureLevel {
  // A copy of a high-resolution surface's pixels (1280 x 720 texels in the
  // level's format), empty unless the draw path attached one.
  std::shared_ptr<const std::vector<uint8_t>> hd_pixels;
  // A replacement image, empty unless the draw path attached one.
  std::shared_ptr<const kestrin::overrides::Texture> replacement;
  const uint8_t* texels = nullptr;  // null when the range is not mapped
  const uint8_t* clut = nullptr;    // null when not mapped
  uint32_t address = 0;
  uint32_t clut_address = 0;
  uint32_t width = 0;         // texels, a power of two
  uint32_t height = 0;        // texels, a power of two
  uint32_t buffer_width = 1;  // row pitch in texels, at least 1
  int32_t format = 0;         // 0..15
  uint32_t clut_format = 0;   // 0 = 5650, 1 = 5551, 2 = 4444, 3 = 8888
  uint32_t clut_shift = 0;    // 0..31
  uint32_t clut_mask = 0;     // 0..255
  uint32_t clut_offset = 0;   // 0..496 in steps of 16
  uint32_t clut_max_index = 511;  // 255 for 32-bit entries
  uint32_t clut_entry_size = 2;   // 4 for 32-bit entries
  uint8_t swizzled = 0;
  uint8_t clamp_u = 0;
  uint8_t clamp_v = 0;
  uint8_t bilinear = 0;
  uint32_t level = 0;  // 0..7

  // Bytes of `texels` that may be read directly: the generous range
  // resolved with the level. Reads beyond it go through guest memory.
  uint64_t texel_bytes = 0;

  // The palette-index image of a 4- or 8-bit CLUT level: for each texel the
  // bytes (raw index, 0, 0, 255), not passed through the CLUT
  // transformation. False (nothing written) for other formats, levels
  // without texels, sizes outside 1..4096 or an output of the wrong size.
  bool decode_indices(uint8_t* out, uint64_t out_bytes) const;
};

// Describes level `level` (clamped to 7) from the texture registers of
// `state` and resolves the texel and CLUT host pointers.
GeTextureLevel describe_texture_level(Runtime& rt, const GeState& state, uint32_t level);

// The colour of texel (x, y), already wrapped or clamped into the level.
uint32_t fetch_texel(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y);

// The CLUT colour for a raw index, after shift, mask, offset and the wrap at
// the table's last entry.
uint32_t read_clut_color(Runtime& rt, const GeTextureLevel& level, uint32_t index);

// The colour of texel (x, y) of a DXT1, DXT3 or DXT5 level.
uint32_t decode_dxt_texel(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y);

// One entry of a DXT colour block: c0 and c1 are RGB565 words (red in bits
// 11..15), channels expanded by a plain shift. With the three-colour mode
// allowed (DXT1) and c1 >= c0, index 2 is the average and index 3
// transparent black.
uint32_t dxt_color(uint16_t c0, uint16_t c1, uint32_t index, uint32_t alpha, bool three_colour_allowed);

// Widens a 16-bit pixel of format 0 (565), 1 (5551) or 2 (4444) by bit
// replication; any other format gives 0xFFFFFFFF.
uint32_t expand_color16(uint32_t value, int32_t format);

// Packs a colour into format 0, 1 or 2 by truncation (5551: alpha bit set
// from 128); any other format gives 0.
uint16_t pack_color16(uint32_t color, int32_t format);

}  // namespace tervalo

namespace tervalo {

// Decodes the whole level into width x height RGBA8 texels, rows top to
// bottom (unreadable texels come out as 0xFFFFFFFF). False, writing nothing,
// for formats above 10, a width or height of 0 or above 4096, or an output
// that is not exactly width x height x 4 bytes. Large levels decode their
// rows on the raster thread pool (texture_decode_participants) unless
// TERVALO_GE_PARALLEL_TEXTURE_DECODE is set to "" or "0" (read once);
// `allow_pool` false keeps every row on the calling thread. The call returns
// once every row is written, so `out` may live on the caller's stack.
bool decode_texture_rgba(Runtime& rt, const GeTextureLevel& level, uint8_t* out, uint64_t out_bytes,
                         bool allow_pool = true);

// The same on a given pool, whatever the switch says (the benchmark compares
// pool sizes in one process).
bool decode_texture_rgba_on(RasterThreadPool& pool, Runtime& rt, const GeTextureLevel& level,
                            uint8_t* out, uint64_t out_bytes);

// How many participants decode a level of `texels` texels and `height` rows
// on a pool of `pool_threads` threads; 1 means the calling thread alone.
// `with_table` is a 4-bit level decoding through its 16 colours (it goes
// parallel from 0x8000 texels, one participant per 8192; other levels from
// 0x4000, one per 4096); at least 2 and at most the pool and the rows.
uint32_t texture_decode_participants(bool with_table, uint64_t texels, uint32_t height,
                                     uint32_t pool_threads);

// TERVALO_GE_PARALLEL_TEXTURE_DECODE, read once: on unless set to "" or "0".
bool parallel_texture_decode_enabled();

// The content hash that identifies a texture: 0 for no texture (address,
// width or height 0, format above 10, or bytes not mapped), never 0
// otherwise. Reads at most 16 windows of 64 bytes of a texture above 4096
// bytes.
uint64_t texture_content_hash(Runtime& rt, const GeTextureLevel& level);

// Decodes the level and asks the replacement assets for a texture with the
// same identity; empty when decoding fails or nothing replaces it.
std::shared_ptr<const kestrin::overrides::Texture> resolve_texture_override(const GeTextureLevel& level,
                                                                            Runtime& rt);

}  // namespace tervalo
