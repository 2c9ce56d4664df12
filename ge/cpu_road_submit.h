#pragma once

// What the CPU-transform road hands the GPU backend: the set-up triangles
// and sprites as screen-space GeStagedVertex triangles, the horizontal
// squeeze of through-mode draws for the backend's wide view, and the
// staging measurement of TERVALO_GE_GPU_STAGE_VERTICES.
//
// Thread rule: the thread that runs display lists.

#include <span>
#include <vector>

#include "ge/raster_state.h"
#include "gpu/backend.h"
#include "gpu/ge_records.h"

namespace tervalo {

// The triangles of the list as GeStagedVertex triples to gpu_submit_triangles
// with the effective state: flat colours where flat, forced white, debug or
// placeholder colours as the GPU colour rules say. Nothing when no native
// path is active or the list is empty.
void submit_setup_triangles(const GeDrawState& snapshot, const std::vector<RasterTriangle>& triangles);

// The sprites of a draw, pairs (a, b) of `vertices` (an odd last vertex
// is left out), each as the triangles A B C, A C D in b's colour (left alone
// in clear mode), unusable q values as 1, in one gpu_submit_triangles call
// per sprite. Nothing without a native path.
void submit_sprites(const GeDrawState& snapshot, std::span<const RasterVertex> vertices);

// Whether a through-mode draw is squeezed for the wide view of `hud`: types
// 3..6, a finite factor above 0 other than 1, not clear mode, narrower than 432 pixels
// (span x ratio), not depth-tested without depth writes, and not textured
// from a GPU-held render target.
bool squeeze_applies(uint32_t type, const WidescreenHud& hud, float span, const RasterState& state,
                     bool texture_is_framebuffer);

// Squeezes the vertices' x and the scissor towards the centre by the factor,
// and writes the scissor and the squeezed flag into the snapshot.
void squeeze_through_draw(const WidescreenHud& hud, std::vector<RasterVertex>& vertices,
                          RasterState& state, GeDrawState& snapshot);

// TERVALO_GE_GPU_STAGE_VERTICES: set, not empty and not "0"; read once.
bool stage_vertices_enabled();

// One GeStagedVertex per transformed vertex for gpu_count_host_draw.
std::vector<GeStagedVertex> staging_vertices(const GeDrawState& snapshot,
                                             const std::vector<RasterVertex>& vertices);

}  // namespace tervalo
