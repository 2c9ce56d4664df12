/*
 * Reads vertices from guest memory, undoes their packed formats and fills a RasterVertex. The
 * general path checks the memory range, decodes texture coordinates and colour, and then splits:
 * through-mode vertices take their position as it stands and are finished, while others are
 * morphed, then skinned, then passed to transform_and_light. A shorter path handles one fixed
 * 10-byte layout. Both paths take a ready set-up, which must come from the same registers and
 * matrices as the draw, and both have an overload that builds it per call. Failure is reported by
 * returning false with a message in the error string.
 */
#include "ge/vertex_decode.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "ge/transform.h"
#include "runtime/error.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

float read_float(const GuestMemory& memory, uint32_t address) {
  return std::bit_cast<float>(memory.read32(address));
}

// A blended channel sum truncated toward zero into 0..255 (NaN gives 0).
uint32_t truncated_byte(float sum) {
  // Written as a negated comparison because NaN fails every ordered comparison: it ends here
  // instead of reaching the cast, where converting it would be undefined.
  if (!(sum >= 1.0f)) return 0;
  if (sum >= 255.0f) return 255;
  return static_cast<uint32_t>(sum);
}

float morph_weight(const GeMatrixState& matrices, uint32_t target) {
  return std::bit_cast<float>(matrices.morph_weights[target]);
}

// Tells whether the transform will look at the normal: for lighting, for mode 2, or for mode 1
// with source 2 or 3. The mode and source are decoded exactly as in make_transform_setup, and the
// two must stay in step, or the transform would work with the default (0, 0, 1) in place of the
// vertex's own normal.
bool uses_normal(const GeRegisters& registers) {
  uint32_t mode = registers[0xC0] & 3;
  if (mode == 3) mode = 0;
  const uint32_t source = (registers[0xC0] >> 8) & 3;
  return (registers[0x17] & 1) != 0 || mode == 2 || (mode == 1 && source >= 2);
}

}  // namespace

// Integer coordinates are unsigned and scaled so that the top bit is worth 1.0: 0x80 in format 1
// and 0x8000 in format 2 both give 1.0. With raw set they keep their integer value, as through
// mode wants. Floats are returned unchanged either way.
std::pair<float, float> decode_texcoord(const GuestMemory& memory, uint32_t address,
                                        uint32_t format, bool raw) {
  switch (format) {
    case 1: {
      const float u = memory.read8(address);
      const float v = memory.read8(address + 1);
      if (raw) return {u, v};
      return {u * 0x1p-7f, v * 0x1p-7f};
    }
    case 2: {
      const float u = memory.read16(address);
      const float v = memory.read16(address + 2);
      if (raw) return {u, v};
      return {u * 0x1p-15f, v * 0x1p-15f};
    }
    case 3:
      return {read_float(memory, address), read_float(memory, address + 4)};
    default:
      return {0.0f, 0.0f};
  }
}

// Integer components are signed here, unlike texture coordinates: the byte 0x40 gives 0.5 and 0x80
// gives -1.0.
Vec3 decode_vec3(const GuestMemory& memory, uint32_t address, uint32_t format) {
  switch (format) {
    case 1:
      return {static_cast<int8_t>(memory.read8(address)) * 0x1p-7f,
              static_cast<int8_t>(memory.read8(address + 1)) * 0x1p-7f,
              static_cast<int8_t>(memory.read8(address + 2)) * 0x1p-7f};
    case 2:
      return {static_cast<int16_t>(memory.read16(address)) * 0x1p-15f,
              static_cast<int16_t>(memory.read16(address + 2)) * 0x1p-15f,
              static_cast<int16_t>(memory.read16(address + 4)) * 0x1p-15f};
    case 3:
      return {read_float(memory, address), read_float(memory, address + 4),
              read_float(memory, address + 8)};
    default:
      return {};
  }
}

uint32_t decode_vertex_color(const GuestMemory& memory, uint32_t address, uint32_t format) {
  // Formats below 4 carry no colour; blend_vertex_color deals with them before calling. Format 7
  // is read as 32 bits, formats 4 to 6 as 16.
  if (format < 4) return 0;
  return expand_vertex_color(format == 7 ? memory.read32(address) : memory.read16(address),
                             format);
}

uint32_t blend_vertex_color(const GuestMemory& memory, uint32_t vertex_address,
                            const GeVertexFormat& format, const GeMatrixState& matrices,
                            const GeRegisters& registers) {
  if (format.color_format < 4) {
    // Without a vertex colour, the alpha comes from register 0x58 and the other three channels
    // from 0x55: 0x80 and 0x3366FF combine to 0x803366FF.
    return (registers[0x58] & 0xFF) << 24 | (registers[0x55] & 0xFFFFFF);
  }
  // With a single target the colour is taken as decoded, and its morph weight is not applied.
  if (format.morph_count == 1) {
    return decode_vertex_color(memory, vertex_address + format.color_offset,
                               format.color_format);
  }
  float sums[4] = {};
  for (uint32_t t = 0; t < format.morph_count; ++t) {
    const uint32_t color = decode_vertex_color(
        memory, vertex_address + t * format.vertex_size + format.color_offset,
        format.color_format);
    const float w = morph_weight(matrices, t);
    // Channels are summed separately as floats. Two targets with weights of 0.5 and channel values
    // of 200 and 101 give 150.5, stored as 150. Nothing makes the weights add up to 1, so the sums
    // can leave the byte range and are clamped at the end.
    for (int c = 0; c < 4; ++c) sums[c] += w * static_cast<float>((color >> (8 * c)) & 0xFF);
  }
  return truncated_byte(sums[0]) | truncated_byte(sums[1]) << 8 |
         truncated_byte(sums[2]) << 16 | truncated_byte(sums[3]) << 24;
}

Matrix12 skinning_matrix(const GuestMemory& memory, uint32_t vertex_address,
                         const GeVertexFormat& format, const GeMatrixState& matrices) {
  Matrix12 m{};
  if (!format.has_weights()) {
    // The first nine elements are the 3 x 3 part and the last three the translation, so ones at 0,
    // 4 and 8 make the identity.
    m[0] = m[4] = m[8] = 1.0f;
    return m;
  }
  const uint32_t size = weight_bytes(format.weight_format);
  for (uint32_t i = 0; i < format.weight_count; ++i) {
    const uint32_t address = vertex_address + format.weight_offset + i * size;
    float w;
    switch (format.weight_format) {
      // As with texture coordinates, integer weights are unsigned and 0x80 in format 1 means 1.0.
      // They are not normalised, so weights that do not add up to 1 scale the result.
      case 1: w = memory.read8(address) * 0x1p-7f; break;
      case 2: w = memory.read16(address) * 0x1p-15f; break;
      default: w = read_float(memory, address); break;
    }
    // Besides saving work, this keeps an unused bone matrix out of the sum: zero times an infinity
    // or NaN in it would spread NaN into the result.
    if (w == 0.0f) continue;
    for (uint32_t e = 0; e < 12; ++e) {
      // Weight i belongs to bone i, whose twelve elements start at 12 * i.
      m[e] += w * std::bit_cast<float>(matrices.bones[12 * i + e]);
    }
  }
  return m;
}

std::pair<float, float> blended_texcoord(const GuestMemory& memory, uint32_t vertex_address,
                                         const GeVertexFormat& format,
                                         const GeMatrixState& matrices) {
  if (format.morph_count == 1) {
    return decode_texcoord(memory, vertex_address + format.texcoord_offset,
                           format.texcoord_format, false);
  }
  // Morph targets lie vertex_size bytes apart, and the weighted coordinates are added up without
  // clamping.
  float u = 0.0f, v = 0.0f;
  for (uint32_t t = 0; t < format.morph_count; ++t) {
    const auto [tu, tv] =
        decode_texcoord(memory, vertex_address + t * format.vertex_size + format.texcoord_offset,
                        format.texcoord_format, false);
    const float w = morph_weight(matrices, t);
    u += w * tu;
    v += w * tv;
  }
  return {u, v};
}

// Serves both positions and normals; the caller picks one by its offset and component format. As
// with colours, a single target is returned unweighted.
Vec3 blended_vec3(const GuestMemory& memory, uint32_t vertex_address, uint32_t offset,
                  uint32_t format, const GeVertexFormat& layout, const GeMatrixState& matrices) {
  if (layout.morph_count == 1) return decode_vec3(memory, vertex_address + offset, format);
  Vec3 sum;
  for (uint32_t t = 0; t < layout.morph_count; ++t) {
    const Vec3 c = decode_vec3(memory, vertex_address + t * layout.vertex_size + offset, format);
    const float w = morph_weight(matrices, t);
    sum = sum + Vec3{w * c.x, w * c.y, w * c.z};
  }
  return sum;
}

std::string vertex_outside_memory_message(uint32_t address) {
  return "GE vertex lies outside guest memory at " + format_hex32(address);
}

bool transform_vertex(const Runtime& runtime, uint32_t vertex_address,
                      const GeVertexFormat& format, const GeRegisters& registers,
                      const GeMatrixState& matrices, const GeTransformSetup& setup,
                      RasterVertex* vertex, std::string* error) {
  const GuestMemory& memory = runtime.memory;
  // One check of the whole stride comes before any read or any write to the vertex, so a failed
  // call leaves the vertex untouched.
  if (!memory.is_mapped(vertex_address, format.stride)) {
    *error = vertex_outside_memory_message(vertex_address);
    return false;
  }
  RasterVertex& v = *vertex;
  // Through mode reads the first target alone, and its coordinates stay unscaled.
  if (format.morph_count == 1 || format.through) {
    std::tie(v.s, v.t) = decode_texcoord(memory, vertex_address + format.texcoord_offset,
                                         format.texcoord_format, format.through != 0);
  } else {
    std::tie(v.s, v.t) = blended_texcoord(memory, vertex_address, format, matrices);
  }
  // Must be done before transform_and_light, which takes this colour as the input to lighting.
  v.color = blend_vertex_color(memory, vertex_address, format, matrices, registers);

  if (format.through) {
    const uint32_t at = vertex_address + format.position_offset;
    if (format.position_format == 2) {
      // In format 2, x and y are signed but z is not: the bits 0xFFFF mean -1 in x and 65535 in z.
      v.x = static_cast<int16_t>(memory.read16(at));
      v.y = static_cast<int16_t>(memory.read16(at + 2));
      v.z = memory.read16(at + 4);
    } else if (format.position_format == 3) {
      v.x = read_float(memory, at);
      v.y = read_float(memory, at + 4);
      const float z = read_float(memory, at + 8);
      v.z = z >= 65535.0f ? 65535.0f : (z > 0.0f ? z : 0.0f);  // NaN gives 0
    } else {
      v.x = v.y = v.z = 0.0f;
    }
    // There is no perspective and no fog in this mode, so these are fixed at 1 and the set-up is
    // never read.
    v.clip_w = 1.0f;
    v.inv_w = 1.0f;
    v.fog = 1.0f;
    return true;
  }

  const bool need_normal = uses_normal(registers);
  Vec3 position = blended_vec3(memory, vertex_address, format.position_offset,
                               format.position_format, format, matrices);
  Vec3 normal{0.0f, 0.0f, 1.0f};
  // The (0, 0, 1) above stands in when the format has no normal.
  if (need_normal && format.normal_format != 0) {
    normal = blended_vec3(memory, vertex_address, format.normal_offset, format.normal_format,
                          format, matrices);
  }
  // Skinning works on the morphed position and normal, so it has to follow the blending. The
  // default normal is turned by the bones as well.
  if (format.has_weights()) {
    const Matrix12 m = skinning_matrix(memory, vertex_address, format, matrices);
    position = transform_point(m.data(), position);
    if (need_normal) normal = transform_direction(m.data(), normal);
  }
  transform_and_light(setup, position, normal, vertex);
  return true;
}

bool transform_vertex(const Runtime& runtime, uint32_t vertex_address,
                      const GeVertexFormat& format, const GeRegisters& registers,
                      const GeMatrixState& matrices, RasterVertex* vertex, std::string* error,
                      const GeLightSet* lights) {
  if (format.through) {
    // Through mode transforms nothing: no set-up to build.
    static const GeTransformSetup unused;
    return transform_vertex(runtime, vertex_address, format, registers, matrices, unused, vertex,
                            error);
  }
  // The temporary set-up lives until the call returns, which is long enough because it is just
  // read during the call.
  return transform_vertex(runtime, vertex_address, format, registers, matrices,
                          make_transform_setup(format, registers, matrices, lights), vertex,
                          error);
}

bool transform_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                           const GeTransformSetup& setup, RasterVertex* vertex,
                           std::string* error) {
  const GuestMemory& memory = runtime.memory;
  uint8_t bytes[10];
  // The direct pointer is tried first. When there is none but the range is mapped, the bytes are
  // gathered by a copy, and both ways fill the same local buffer so the decoder sees no
  // difference.
  if (const uint8_t* host = memory.host_pointer_read(vertex_address, 10)) {
    std::memcpy(bytes, host, 10);
  } else if (memory.is_mapped(vertex_address, 10)) {
    memory.copy_out(vertex_address, bytes);  // across two EDRAM views
  } else {
    *error = vertex_outside_memory_message(vertex_address);
    return false;
  }
  // The decode runs as an argument, so it has finished with the vertex before the transform starts
  // reading from it. This path passes (0, 0, 1) as the normal even when lighting is on.
  transform_and_light(setup, decode_vertex_0115(bytes, vertex), {0.0f, 0.0f, 1.0f}, vertex);
  return true;
}

bool transform_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                           const GeVertexFormat& format, const GeRegisters& registers,
                           const GeMatrixState& matrices, RasterVertex* vertex,
                           std::string* error) {
  // No light set is passed, so with lighting on it is built again for this vertex; for many
  // vertices, the overload taking a set-up avoids that.
  return transform_vertex_0115(runtime, vertex_address,
                               make_transform_setup(format, registers, matrices), vertex, error);
}

}  // namespace tervalo
