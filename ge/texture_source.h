#pragma once

// Where a texture level's pixels come from: the game's own texels or a
// replacement texture from the override folder. The draw path calls
// resolve_texture_source on every textured CPU draw, right after describing
// the level.
//
// Thread rule: the thread that runs display lists (the emulation thread, or
// the GE worker under TERVALO_GE_ASYNC).

#include "ge/texture_level.h"

namespace tervalo {

class Runtime;

// While texture overrides are active (KESTRIN_OVERRIDE_ROOT with a textures
// folder, or a discovery dump), fills the level's replacement slot with the
// replacement texture for its content, or empties it when there is none. A
// level wider or higher than 4096 texels is left as it is. Never throws.
void resolve_texture_source(Runtime& runtime, GeTextureLevel& level);

}  // namespace tervalo
