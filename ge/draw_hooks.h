#pragma once

// Where the interpreter hands its drawing and bounding-box commands: by
// default draw_primitive (draw_command.h) and test_bounding_box
// (bounding_box.h); tests put recorders in their place.
//
// Thread rule: set while no list runs; called on the thread that runs lists.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"
#include "runtime/runtime.h"

namespace tervalo {

using GeRegisters = std::array<uint32_t, 256>;

struct GeBoundingBoxResult {
  uint8_t inside = 0;
  uint32_t next_vertex_address = 0;
  uint32_t next_index_address = 0;
};

// One PRIM: the (possibly merged) argument, a zeroed statistics record to
// fill (next_vertex_address and next_index_address included), the error text
// on failure, the number of PRIM words the draw covers (1 when nothing was
// merged), the three generation counters, the render-trace flag and the
// address of the PRIM word. True: drawn or skipped; false: the list fails.
using GeDrawFunction = std::function<bool(
    Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
    uint32_t vertex_address, uint32_t index_address, uint32_t argument, GeDrawStats& stats,
    std::string& error, uint32_t prim_words, uint64_t render_state_generation,
    uint64_t transform_generation, uint64_t lighting_generation, bool render_trace,
    uint32_t prim_address)>;

// One BBOX over `vertex_count` vertices. True with the result filled, false
// with the error text.
using GeBoundingBoxFunction = std::function<bool(
    Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
    uint32_t vertex_address, uint32_t index_address, uint32_t vertex_count,
    GeBoundingBoxResult& result, std::string& error)>;

struct GeDrawHooks {
  GeDrawFunction draw;
  GeBoundingBoxFunction bounding_box;
  GeDrawHooks();  // the draw path
};

// The one instance; a test restores the draw path with `ge_draw_hooks() = {};`.
GeDrawHooks& ge_draw_hooks();

}  // namespace tervalo
