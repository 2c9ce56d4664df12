#pragma once

// Where a texture level's pixels come from: the game's own texels or a
// replacement texture from the override folder. The draw path calls
// resolve_texture_source once per textured draw, right after describing
// the level (the CPU road takes the level 0 the GPU set-up resolved). The
// answer is remembered per level description together with copies of the
// guest bytes the level reads (overrides/texture_source_cache.h), so a
// texture whose bytes have not changed is not decoded, hashed or looked up
// again.
//
// Thread rule: the thread that runs display lists (the emulation thread, or
// the GE worker under TERVALO_GE_ASYNC).

#include <cstdint>

#include "ge/texture_level.h"

namespace tervalo {

class Runtime;

// The bytes from the level's first texel up to and including the last byte
// of the last texel it can read: rows of buffer_width texels (CLUT4 packs
// two to a byte), the GE's 16-byte x 8-row blocks when swizzled, 4 x 4
// blocks of 8 (DXT1) or 16 (DXT3, DXT5) bytes for the compressed formats,
// which ignore swizzling. 0 for formats above 10 or an empty level.
uint32_t texture_source_length(const GeTextureLevel& level);

// The CLUT bytes a CLUT level (formats 4 to 7) can use: (highest index + 1)
// x entry size; 0 for the other formats.
uint32_t texture_clut_length(const GeTextureLevel& level);

// While texture overrides are active (KESTRIN_OVERRIDE_ROOT with a textures
// folder, or a discovery dump), fills the level's replacement slot with the
// replacement texture for its content, or empties it when there is none.
// A level wider or higher than 4096 texels is left as it is. Levels whose
// bytes are not all mapped are looked up at every call, uncached. The
// instance of the cache follows the modern controls' active input
// (overrides/override_links.h). Errors of the lookup never reach here; only
// running out of memory throws.
void resolve_texture_source(Runtime& runtime, GeTextureLevel& level);

}  // namespace tervalo
