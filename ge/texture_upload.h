#pragma once

// The upload of a draw's texture to the GPU backend, run for every draw
// while a native GPU path is active: the decoded levels (palette indices
// under a GPU palette), or a replacement image (with the guest texture's
// alpha when it asks for it) and its normal map. A texture that cannot be
// sized or decoded uploads nothing, and the draw uses whatever the backend
// holds for it.
//
// Thread rule: the thread that runs display lists.

#include <cstdint>
#include <memory>

#include "ge/ge_state.h"
#include "gpu/ge_records.h"
#include "overrides/texture.h"

namespace tervalo {

class Runtime;

// The largest level side the upload decodes; a level with a side of 0 or
// above it fails before anything is allocated.
inline constexpr uint32_t kMaxUploadLevelSide = 4096;

// Uploads the snapshot's texture when texturing is on, the backend wants
// the texels (gpu_texture_entry) and gpu_query_stub is false. `replacement`
// is the level-0 replacement the draw resolved, empty when none. The time
// goes to the texture-upload slot of the GE phase timers.
void upload_draw_texture(Runtime& runtime, const GeState& state, const GeDrawState& snapshot,
                         const std::shared_ptr<const kestrin::overrides::Texture>& replacement);

}  // namespace tervalo
