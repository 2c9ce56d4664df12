#pragma once

// The GPU side of a draw's set-up, run only while a native GPU path is
// active: the render-state snapshot with its palette hash, the GPU palette,
// the replacement texture and the backend's texture key, the level hash,
// the target bind and the camera record.
//
// Thread rule: the thread that runs display lists.

#include <cstdint>
#include <optional>

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/texture_level.h"
#include "gpu/ge_records.h"

namespace tervalo {

class Runtime;

// Where the camera position of the supported game lies in guest memory.
inline constexpr uint32_t kGameCameraAddress = 0x08BC87E0;

// The key words of a replacement texture's backend entry: XORed with the
// replacement constant (another one for button prompts); a word that
// becomes 0 is 1.
void mark_replacement_key(GeDrawState& state, bool prompt);

// Builds the snapshot of a draw of `count` vertices of type `type` and
// makes the set-up calls of the backend in their order. `texture` receives
// level 0 as describe_texture_level gives it with its source resolved (its
// `replacement` the replacement texture for the upload, if any), or nothing
// when the draw resolves no texture (untextured, clear mode, GPU palette).
GeDrawState prepare_gpu_draw(Runtime& runtime, const GeState& state, uint32_t type, uint32_t count,
                             uint64_t render_state_generation, std::optional<GeTextureLevel>* texture);

}  // namespace tervalo
