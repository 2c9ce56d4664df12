#pragma once

// Turns a parsed MSH file into render geometry: one part per drawn segment
// of every shown model (flags 0, type not 6), each vertex carried from its
// model through the parent chain into the root space (scale, then rotation,
// then translation at every step). Static surfaces only: animated, cloth and
// weighted geometry, unknown render types and detail or environment images
// are refused.
//
// Emission order, which skinning relies on to pair built and source
// vertices: models in file order, segments in order (those with triangles),
// triangles in order (not degenerate ones), three vertices per triangle in
// corner order. Vertices are never shared between triangles.
//
// Messages:
//   "Animated and cloth MSH features need a separate adapter"
//   "Duplicate model node"                "Skinned MSH requires bone mapping"
//   "Invalid material"                    "Unsupported MSH material render type"
//   "MSH detail/environment maps need a shader adapter"
//   "Override triangle budget exceeded"   (above 1,000,000 corners)
//   "Override model hierarchy too deep"   (emitted corners x chain length above 64,000,000)
//   "Normalmapped MSH requires a normal/bump image"
//   "Unexpected MSH secondary image"      "Unsupported MSH specular exponent"
//   "Gloss MSH requires a diffuse alpha mask"
//   "Unsupported MSH specular color range"
//   "Invalid vertex index"                "Invalid triangle geometry"
//   "Invalid color count"                 "Invalid normal count"
//   "Invalid source normal"               "Invalid UV count"
//   "Cyclic model hierarchy"              "Singular model scale"
//   "Missing model parent"                "Invalid transformed normal"
//   "Invalid transformed position"        "No visible MSH triangles"
// Nothing is logged. Any thread: no state between calls.

#include <array>
#include <cstdint>
#include <string>

#include "overrides/model.h"
#include "overrides/msh_file.h"

namespace kestrin::overrides {

inline constexpr uint64_t kModelMaxCorners = 1000000;
inline constexpr uint64_t kModelMaxHierarchyWork = 64000000;

// On success replaces out's parts and both counters, empties its source,
// clears *error and returns true. On failure sets *error and leaves *out
// untouched. Checks what the reader guarantees again, so any parse tree
// may be given. Never throws.
bool build_override_model(const MshFile& file, Model* out, std::string* error);

// Whether the builder drops this triangle of `segment` as degenerate (its
// face normal, from the source positions, is too short). REQUIRES: every
// index below segment.positions.size().
bool msh_triangle_dropped(const MshSegment& segment, const std::array<uint32_t, 3>& corner);

}  // namespace kestrin::overrides
