#pragma once

// The BBOX command: whether a set of vertices (normally the corners of an
// object's bounding box) may be visible, so that a following BJUMP can skip
// the object. The vertices are decoded and transformed as on the CPU road
// and tested per clip plane (outside through mode) or against the drawing
// region (in through mode).
//
// Thread rule: runs on the thread that runs display lists.

#include <cstdint>
#include <string>

#include "ge/draw_hooks.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"

namespace tervalo {

class Runtime;

// Tests `count` vertices at `vertex_address` (through the index stream when
// the vertex type has one). True with `result` filled: `inside` 1 when the
// vertices may be visible — in through mode when one lies in the drawing
// region; otherwise unless all of them lie beyond one clip plane (x and y
// against w, and z too when register 0x1C bit 0 is set; a comparison with
// NaN counts as beyond) — and the addresses advanced as a draw of `count`
// would (by the stride, vertex size x morph count). A count of 0 gives
// `inside` 0 and unchanged addresses. False with `error`:
//   the vertex type's decoder text ("GE vertex type has no valid position format");
//   "GE BBOX index stream lies outside guest memory";
//   the vertex decoder's text ("GE vertex lies outside guest memory at 0x........").
bool test_bounding_box(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                       uint32_t vertex_address, uint32_t index_address, uint32_t count,
                       GeBoundingBoxResult& result, std::string& error);

}  // namespace tervalo
