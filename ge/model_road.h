#pragma once

// The replacement-model road of the CPU-transform road: when the
// replacement assets hold a model for a draw, its render parts are drawn
// through the software clipper and rasterizer instead of the guest
// geometry.

#include <cstdint>
#include <optional>

#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"
#include "ge/raster_state.h"
#include "ge/vertex_format.h"
#include "overrides/override_links.h"

namespace tervalo {

class Runtime;

// The command pose of a draw, and whether this draw claimed it (moved its
// batch state from 0 to 1).
struct DrawPose {
  std::optional<kestrin::overrides::CommandPose> command;
  bool claimed = false;
};

// The command pose of a draw through the override links, claimed when it
// has a batch state (sequentially consistent compare-exchange 0 -> 1).
DrawPose consume_and_claim_pose(Runtime& runtime, uint32_t prim_address, uint32_t vertex_address,
                                uint32_t index_address, uint32_t argument);

// True when the draw's pose batch already had its replacement drawn: the
// draw is skipped.
bool pose_batch_drawn(const DrawPose& pose);

// Draws the replacement model of a draw when there is one, then advances
// the stream addresses. A draw that claimed a pose with a snapshot gets its
// guest mesh's skinned model deformed by the pose (in world space; the
// batch state becomes 2 once drawn); a draw without a command pose gets
// its static replacement (`find_model_override` with the vertex and index
// addresses and the PRIM argument) or, for a triangle strip, the model of
// the converted world geometry. Each
// render part gets its own copies of the registers and of `state`, set up
// from the part's render flags, and is rasterized (and flushed out of a
// raster batch) before the next. False when no model replaces the draw:
// the caller draws the guest geometry (also after a failed deformation, of
// which the first 16 of the process are logged).
bool draw_replacement_model(Runtime& runtime, const GeRegisters& registers,
                            const GeMatrixState& matrices, const GeVertexFormat& format,
                            const RasterState& state, uint32_t vertex_address,
                            uint32_t index_address, uint32_t primitive, uint32_t count,
                            GeDrawStats& stats, bool render_trace, const DrawPose* pose);

}  // namespace tervalo
