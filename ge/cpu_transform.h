#pragma once

// The CPU-transform road: the draw's RasterState (kept per thread while its
// key registers stay the same), the transform and lighting of every vertex
// on the CPU, primitive assembly, clipping and set-up, and the calls of the
// software rasterizer. Without a native GPU path nothing goes to a backend.
//
// Thread rule: runs on the thread that runs display lists; the state cache
// and the working lists are per thread. The rasterizer may use the raster
// thread pool inside its calls.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "ge/ge_draw_stats.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/raster_state.h"
#include "gpu/ge_records.h"

namespace tervalo {

class Runtime;
struct DrawPose;
struct GeTextureLevel;
struct GeVertexFormat;

// The GeState the texture and raster stages read for these registers and
// matrices: the live state when they are its own, else this thread's
// scratch copy of them.
const GeState& ge_state_of(const GeRegisters& registers, const GeMatrixState& matrices);

// The RasterState of these registers without the per-draw members
// (through, texture, views, UI mask). A framebuffer width of 0 gives the
// default, invalid state.
RasterState build_raster_state(const GeRegisters& registers);

// The 28 key registers of the cache (their whole words) and the target hash
// (register 0x9E x 0x9E3779B9) XOR register 0x9C.
using RasterStateKey = std::array<uint32_t, 29>;
RasterStateKey raster_state_key(const GeRegisters& registers);

// build_raster_state behind this thread's one-entry cache: rebuilt when the
// key differs from the entry's; `out` receives a copy.
void cached_raster_state(RasterState* out, const GeRegisters& registers);

// One draw on the CPU road. `format` is the decoded vertex type; `count`
// vertices of primitive type `type` (0..6; sprites only in through mode).
// The index stream, when there is one, is mapped (the caller checked).
// True when drawn, with the addresses advanced in `stats`; false with the
// decoder's text when a vertex cannot be read (nothing is drawn then).
// `snapshot` is the draw's GPU snapshot when a native GPU path was active at
// the start of the draw (else null): the triangles and sprites then go to
// the backend too, through-mode draws are squeezed for its wide view, and
// triangles are clipped and set up at the draw, with the reduced set-up when
// the GPU owns the target (`owns`). The rasterizer asks ge_gpu_owns_target
// itself. `pose` is the draw's command pose for the replacement-model road.
// `texture` is the level 0 the GPU set-up described and resolved for this
// draw (prepare_gpu_draw), else null; the road takes it in place of its own
// when it textures from level 0.
bool draw_on_cpu(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                 const GeVertexFormat& format, uint32_t vertex_address, uint32_t index_address,
                 uint32_t count, uint32_t type, GeDrawStats& stats, std::string& error,
                 bool render_trace, GeDrawState* snapshot = nullptr, bool owns = false,
                 const DrawPose* pose = nullptr, const GeTextureLevel* texture = nullptr);

// The stencil report of TERVALO_STENCIL_DIAG: "[stencil] fmt=F fn=N ref=R
// mask=M ops=A,B,C\n" for a state whose stencil test is on, the first
// `limit` times in this process; true when it wrote.
bool stencil_report(const RasterState& state, std::ostream& out, uint32_t limit = 64);

}  // namespace tervalo
