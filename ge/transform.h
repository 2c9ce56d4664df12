#pragma once

// The software road's vertex transform: world, lighting, view, fog,
// projection, and the generation and scaling of texture coordinates. The
// perspective divide and the viewport follow after clipping.
//
// Thread rule: reentrant; reads only its arguments.

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "ge/raster_vertex.h"
#include "ge/vertex_format.h"

namespace tervalo {

// Carries a decoded vertex (model position after morphing and skinning, model
// normal or (0, 0, 1), texture coordinates in s and t, colour) to clip space
// and fills the rest of `vertex`. Of `format` only the texture coordinate and
// colour formats are read. `lights`, when given, is the light set of these
// registers for the vertex's format, built once per draw; otherwise the set
// is built for this vertex (the same result). Always true.
bool transform_and_light_vertex(Vec3 model_position, Vec3 model_normal,
                                const GeVertexFormat& format, const GeRegisters& registers,
                                const GeMatrixState& matrices, RasterVertex* vertex,
                                const GeLightSet* lights = nullptr);

}  // namespace tervalo
