#pragma once

// The replacement-model road of the CPU-transform road: when the
// replacement assets hold a model for a draw, its render parts are drawn
// through the software clipper and rasterizer instead of the guest
// geometry.

#include <cstdint>

#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"
#include "ge/raster_state.h"
#include "ge/vertex_format.h"

namespace tervalo {

class Runtime;

// Draws the static replacement of the draw (`find_model_override` through
// the override links with the vertex and index addresses and the PRIM
// argument) when there is one, then advances the stream addresses; each
// render part gets its own copies of the registers and of `state`, set up
// from the part's render flags, and is rasterized (and flushed out of a
// raster batch) before the next. False when no model replaces the draw:
// the caller draws the guest geometry.
bool draw_replacement_model(Runtime& runtime, const GeRegisters& registers,
                            const GeMatrixState& matrices, const GeVertexFormat& format,
                            const RasterState& state, uint32_t vertex_address,
                            uint32_t index_address, uint32_t primitive, uint32_t count,
                            GeDrawStats& stats, bool render_trace);

}  // namespace tervalo
