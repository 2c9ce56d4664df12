#pragma once

// Decoding of one vertex from guest memory: the component decoders, morph
// blending, skinning, and the software road's decoders that produce a
// RasterVertex (through-mode screen position, or clip space via
// transform_and_light_vertex).
//
// Component decoders read through GuestMemory's accessors, whose errors
// apply; the vertex decoders check the whole vertex once first.
// Thread rule: reentrant; guest memory must not change meanwhile.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "ge/raster_vertex.h"
#include "ge/transform.h"
#include "ge/vertex_format.h"

namespace tervalo {

class GuestMemory;
class Runtime;

// (u, v): 8-bit values / 128, 16-bit / 32768, or floats; with `raw` the
// integers as floats (texel units of through mode). Format 0 gives (0, 0).
std::pair<float, float> decode_texcoord(const GuestMemory& memory, uint32_t address,
                                        uint32_t format, bool raw);
// Three signed values (8-bit / 128, 16-bit / 32768) or floats; (0, 0, 0)
// for any other format.
Vec3 decode_vec3(const GuestMemory& memory, uint32_t address, uint32_t format);
// The colour at `address` as ABGR8888; formats below 4 give 0.
uint32_t decode_vertex_color(const GuestMemory& memory, uint32_t address, uint32_t format);
// ABGR8888 from a 565, 5551 or 4444 halfword or an 8888 word.
inline uint32_t expand_vertex_color(uint32_t raw, uint32_t format) {
  auto five = [](uint32_t c) { return (c << 3) | (c >> 2); };
  switch (format) {
    case 4: {
      const uint32_t g = (raw >> 5) & 0x3F;
      return five(raw & 0x1F) | ((g << 2) | (g >> 4)) << 8 | five((raw >> 11) & 0x1F) << 16 |
             0xFF000000u;
    }
    case 5:
      return five(raw & 0x1F) | five((raw >> 5) & 0x1F) << 8 | five((raw >> 10) & 0x1F) << 16 |
             ((raw & 0x8000) ? 0xFF000000u : 0u);
    case 6:
      return (raw & 0xF) * 17 | ((raw >> 4) & 0xF) * 17 << 8 | ((raw >> 8) & 0xF) * 17 << 16 |
             ((raw >> 12) & 0xF) * 17 << 24;
    case 7:
      return raw;
    default:
      return 0;
  }
}

// The texture coordinates and colour of a vertex of type 0x0115 from its 10
// bytes into `vertex`; returns its model position.
inline Vec3 decode_vertex_0115(const uint8_t* bytes, RasterVertex* vertex) {
  vertex->s = bytes[0] * 0x1p-7f;
  vertex->t = bytes[1] * 0x1p-7f;
  vertex->color = expand_vertex_color(bytes[2] | bytes[3] << 8, 5);
  int16_t p[3];
  std::memcpy(p, bytes + 4, 6);
  return {p[0] * 0x1p-15f, p[1] * 0x1p-15f, p[2] * 0x1p-15f};
}

// The vertex colour, morph-blended; the material ambient colour with the
// material alpha when the format has no colour.
uint32_t blend_vertex_color(const GuestMemory& memory, uint32_t vertex_address,
                            const GeVertexFormat& format, const GeMatrixState& matrices,
                            const GeRegisters& registers);
// Σ weight i × bone matrix i over the vertex's weights (exact zeros skipped);
// the identity without weights.
Matrix12 skinning_matrix(const GuestMemory& memory, uint32_t vertex_address,
                         const GeVertexFormat& format, const GeMatrixState& matrices);

// Morph-blended components (target 0 alone with one morph target).
std::pair<float, float> blended_texcoord(const GuestMemory& memory, uint32_t vertex_address,
                                         const GeVertexFormat& format,
                                         const GeMatrixState& matrices);
Vec3 blended_vec3(const GuestMemory& memory, uint32_t vertex_address, uint32_t offset,
                  uint32_t format, const GeVertexFormat& layout, const GeMatrixState& matrices);

// "GE vertex lies outside guest memory at 0x........".
std::string vertex_outside_memory_message(uint32_t address);

// The software road's decoder. REQUIRES: `vertex` holds the RasterVertex
// defaults. False with the message above when the vertex's `stride` bytes
// are not all mapped; `vertex` is then not to be used. `lights` as for
// transform_and_light_vertex.
bool transform_vertex(const Runtime& runtime, uint32_t vertex_address,
                      const GeVertexFormat& format, const GeRegisters& registers,
                      const GeMatrixState& matrices, RasterVertex* vertex, std::string* error,
                      const GeLightSet* lights = nullptr);

// The same for vertex type 0x0115 outside through mode with lighting off and
// texture mapping mode 0 or 3; the result equals transform_vertex's.
bool transform_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                           const GeVertexFormat& format, const GeRegisters& registers,
                           const GeMatrixState& matrices, RasterVertex* vertex,
                           std::string* error);

// The two decoders with the draw's transform set-up, made once per draw by
// make_transform_setup from the same format, registers and matrices (and
// the draw's light set); the results equal the forms above. Through mode
// reads nothing of the set-up.
bool transform_vertex(const Runtime& runtime, uint32_t vertex_address,
                      const GeVertexFormat& format, const GeRegisters& registers,
                      const GeMatrixState& matrices, const GeTransformSetup& setup,
                      RasterVertex* vertex, std::string* error);
bool transform_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                           const GeTransformSetup& setup, RasterVertex* vertex,
                           std::string* error);

}  // namespace tervalo
