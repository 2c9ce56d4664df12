#pragma once

// The transform of a CPU-road draw's vertices: every PRIM vertex, through
// the index stream, decoded, transformed and lit into a RasterVertex, with
// the draw's transform set-up and light set made once. A large draw is
// spread over the raster thread pool in ranges of consecutive vertices; the
// output, the statistics and the error are those of the serial loop
// whatever the pool's size.
//
// Thread rule: runs on the thread that runs display lists. Pool participants
// read the shared inputs and guest memory (which must not change meanwhile),
// write disjoint output slots and their own failure records.

#include <cstdint>
#include <string>
#include <vector>

#include "ge/ge_draw_stats.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/raster_vertex.h"
#include "ge/vertex_format.h"

namespace tervalo {

class RasterThreadPool;
class Runtime;

// The fewest vertices a participant of a pooled transform takes, and so
// the smallest pooled draw (two participants). Vertices of type 0x115 read
// straight from one host view cost about a third of the others: 300 of
// them run slower on a 16-thread pool than on the calling thread, while 300
// float vertices gain (bench/raster_pool_bench, BM_Draws0115Pooled/40
// against BM_Draws0115/40, and the same for BM_DrawsFloat).
inline constexpr uint32_t kPooledTransformVertices = 64;
inline constexpr uint32_t kPooledHostViewVertices = 256;

// Participants of the transform of `count` vertices on a pool of
// `pool_threads` threads: one per kPooledTransformVertices vertices, or per
// kPooledHostViewVertices for 0x115 vertices read from one host view, at
// most the pool's size; below 2 the draw runs serially.
uint32_t draw_transform_participants(uint32_t pool_threads, uint32_t count, bool from_host_view);

// Fills `out` with the `count` vertices of the draw at `vertex_address`
// (vertex k is number index_at(k) of the index stream at `index_address`,
// which the caller checked to be mapped), transformed with
// transform_vertex_0115 when the vertex type is exactly 0x115 outside
// through mode with lighting off and texture mapping mode 0 or 3, else with
// transform_vertex. Each vertex is then counted with count_clip_vertex and,
// in through mode, count_screen_vertex, in order. False with the decoder's
// text of the first vertex (in draw order) that cannot be read; the
// vertices before it are counted, `out` is not to be used. An exception of
// a decoder reaches the caller as from the serial loop.
bool transform_draw_vertices(const Runtime& runtime, const GeRegisters& registers,
                             const GeMatrixState& matrices, const GeVertexFormat& format,
                             uint32_t vertex_address, uint32_t index_address, uint32_t count,
                             std::vector<RasterVertex>& out, GeDrawStats& stats,
                             std::string& error);
// The same on `pool` (the process's raster pool above).
bool transform_draw_vertices(const Runtime& runtime, const GeRegisters& registers,
                             const GeMatrixState& matrices, const GeVertexFormat& format,
                             uint32_t vertex_address, uint32_t index_address, uint32_t count,
                             std::vector<RasterVertex>& out, GeDrawStats& stats, std::string& error,
                             RasterThreadPool& pool);

}  // namespace tervalo
