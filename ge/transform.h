#pragma once

// The software road's vertex transform: world, lighting, view, fog,
// projection, and the generation and scaling of texture coordinates. The
// perspective divide and the viewport follow after clipping.
//
// Thread rule: reentrant; reads only its arguments.

#include <array>
#include <cstdint>

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "ge/raster_vertex.h"
#include "ge/vertex_format.h"

namespace tervalo {

// What the transform of one vertex reads of the registers and matrices,
// taken once per draw: the matrices as floats, the switches, the fog and
// texture-scale registers and the light set. A draw's vertices all see the
// same registers, so a set-up serves every vertex of it.
struct GeTransformSetup {
  Matrix12 world{};
  Matrix12 view{};
  std::array<float, 16> projection{};
  Matrix12 texgen{};
  uint32_t mode = 0;             // texture mapping mode, 3 read as 0
  uint32_t texgen_source = 0;    // register 0xC0 bits 8..9
  bool lighting = false;         // register 0x17 bit 0
  bool reverse_normals = false;  // register 0x51 bit 0
  bool fog = false;              // register 0x1F bit 0
  bool has_texcoords = false;
  float fog_end = 0.0f;    // float register 0xCD
  float fog_slope = 0.0f;  // float register 0xCE
  float width = 1.0f;      // size of texture level 0
  float height = 1.0f;
  float scale_u = 0.0f;  // float registers 0x48..0x4B
  float scale_v = 0.0f;
  float offset_u = 0.0f;
  float offset_v = 0.0f;
  Vec3 map_u;  // the light directions of environment mapping (mode 2)
  Vec3 map_v;
  GeLightSet lights;  // built when lighting is on
};

// The set-up of these registers and matrices for vertices of `format`;
// `lights`, when given, is the light set of these registers for the format
// (copied), otherwise it is built here.
GeTransformSetup make_transform_setup(const GeVertexFormat& format, const GeRegisters& registers,
                                      const GeMatrixState& matrices,
                                      const GeLightSet* lights = nullptr);

// transform_and_light_vertex with the draw's set-up: the same bits.
void transform_and_light(const GeTransformSetup& setup, Vec3 model_position, Vec3 model_normal,
                         RasterVertex* vertex);

// Carries a decoded vertex (model position after morphing and skinning, model
// normal or (0, 0, 1), texture coordinates in s and t, colour) to clip space
// and fills the rest of `vertex`. Of `format` only the texture coordinate and
// colour formats are read. `lights`, when given, is the light set of these
// registers for the vertex's format, built once per draw; otherwise the set
// is built for this vertex (the same result). Always true. A draw's loop
// uses make_transform_setup and transform_and_light instead.
bool transform_and_light_vertex(Vec3 model_position, Vec3 model_normal,
                                const GeVertexFormat& format, const GeRegisters& registers,
                                const GeMatrixState& matrices, RasterVertex* vertex,
                                const GeLightSet* lights = nullptr);

}  // namespace tervalo
