#pragma once

// The three JSON-lines traces of draws, each switched on by naming a file:
//   KESTRIN_TRACE_RENDER_RESOURCES  draws inside a registered guest mesh
//                                    (at most 8 lines per mesh)
//   KESTRIN_TRACE_WORLD_DRAWS       every draw of one vblank
//                                    (KESTRIN_TRACE_WORLD_VBLANK; samples of
//                                    32 vertices, all with _FULL)
//   KESTRIN_TRACE_MODEL_TRANSFORMS  draws of mesh parts with their matrices
// A file is opened (truncated) at its first line; one that cannot be opened
// receives nothing. Switches are read once.
//
// Thread rule: called by the draw path on the thread that runs GE lists; the
// vblank number is set by the render report hub between lists.

#include <array>
#include <cstdint>
#include <string>

#include "ge/draw_hooks.h"
#include "ge/ge_state.h"
#include "ge/vertex_format.h"

namespace tervalo {

class Runtime;

// "[v,v,...]": a non-finite value as null, a finite one with 9 significant
// digits.
std::string write_json_float12(const float* values, size_t count);

// The vblank number the render report hub was last given.
void set_world_trace_vblank(uint64_t vblank);
uint64_t world_trace_vblank();

void trace_draw_resource(uint32_t vertex_address, uint32_t index_address, uint32_t vtype,
                         uint32_t primitive, uint32_t decoded_stride);
void trace_world_draw(Runtime& runtime, const GeRegisters& registers,
                      const GeMatrixState& matrices, const GeVertexFormat& format,
                      uint32_t vertex_address, uint32_t index_address, uint32_t primitive);
void trace_model_transform(Runtime& runtime, uint32_t vertex_address, uint32_t index_address,
                           uint32_t vtype, uint32_t primitive, const std::array<float, 12>& world,
                           const std::array<float, 12>& view,
                           const std::array<float, 16>& projection);

// True when any of the three traces is switched on (read once); the draw
// path skips all three otherwise.
bool draw_traces_enabled();

// Tests: reads the switches again, closes the files and zeroes the counts.
void reset_draw_traces();

}  // namespace tervalo
