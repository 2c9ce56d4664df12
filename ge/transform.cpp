/*
 * Turns a draw's registers and matrices into a set-up, then uses it to carry vertices from model
 * space to clip space. The vertex is both input and output: colour and texture coordinates must
 * already be decoded into it, because lighting and texture mapping read them before overwriting
 * them. The one-vertex entry point simply builds a set-up and runs the same transform.
 */
#include "ge/transform.h"

#include <cmath>

namespace tervalo {
GeTransformSetup make_transform_setup(const GeVertexFormat& format, const GeRegisters& registers,
                                      const GeMatrixState& matrices, const GeLightSet* lights) {
  GeTransformSetup setup;
  setup.world = matrix_floats(matrices.world);
  setup.view = matrix_floats(matrices.view);
  setup.projection = matrix_floats(matrices.projection);
  setup.texgen = matrix_floats(matrices.texgen);
  setup.mode = registers[0xC0] & 3;
  if (setup.mode == 3) setup.mode = 0;
  setup.texgen_source = (registers[0xC0] >> 8) & 3;
  setup.lighting = (registers[0x17] & 1) != 0;
  setup.reverse_normals = (registers[0x51] & 1) != 0;
  setup.fog = (registers[0x1F] & 1) != 0;
  setup.has_texcoords = format.texcoord_format != 0;
  setup.fog_end = float_register(registers, 0xCD);
  setup.fog_slope = float_register(registers, 0xCE);
  // The register holds base-2 logarithms: 0x0809 gives a width of 1 << 9 = 512 and a height of 1
  // << 8 = 256.
  setup.width = static_cast<float>(1u << (registers[0xB8] & 0xF));
  setup.height = static_cast<float>(1u << ((registers[0xB8] >> 8) & 0xF));
  setup.scale_u = float_register(registers, 0x48);
  setup.scale_v = float_register(registers, 0x49);
  setup.offset_u = float_register(registers, 0x4A);
  setup.offset_v = float_register(registers, 0x4B);
  // These directions are read in mode 2 alone, so other modes leave them at their defaults.
  if (setup.mode == 2) {
    setup.map_u = light_direction(registers, registers[0xC1] & 3);
    setup.map_v = light_direction(registers, (registers[0xC1] >> 8) & 3);
  }
  if (setup.lighting) {
    setup.lights = lights ? *lights : build_light_set(registers, format.has_color());
  }
  return setup;
}

void transform_and_light(const GeTransformSetup& setup, Vec3 model_position, Vec3 model_normal,
                         RasterVertex* vertex) {
  RasterVertex& v = *vertex;
  const Vec3 world_position = transform_point(setup.world.data(), model_position);

  Vec3 world_normal{0.0f, 0.0f, 1.0f};
  // Environment mapping needs the world normal even with lighting off. Reversal comes before
  // normalising, so the fallback for a degenerate normal is not itself flipped.
  if (setup.lighting || setup.mode == 2) {
    world_normal = transform_direction(setup.world.data(), model_normal);
    if (setup.reverse_normals) world_normal = -world_normal;
    world_normal = normalize_or_z(world_normal);
    if (setup.lighting) {
      Vec3 normal = world_normal;
      v.color = light_vertex(v.color, world_position, normal, setup.lights, false);
    }
  }

  const Vec3 view_position = transform_point(setup.view.data(), world_position);
  v.fog = 1.0f;
  if (setup.fog) {
    const float fog = (view_position.z + setup.fog_end) * setup.fog_slope;
    // Infinity or NaN from the registers is replaced by 1. With fog_end 100 and slope 0.02, a view
    // z of -75 gives (-75 + 100) * 0.02 = 0.5; finite values are not clamped here.
    v.fog = std::isfinite(fog) ? fog : 1.0f;
  }
  const std::array<float, 4> clip = project_point(setup.projection.data(), view_position);
  v.x = clip[0];
  v.y = clip[1];
  v.z = clip[2];
  v.clip_w = clip[3];
  // No divide has happened yet, so inv_w holds 0 and the clip-space w is kept in clip_w.
  v.inv_w = 0.0f;
  v.q = 1.0f;

  if (setup.mode == 1) {
    Vec3 source;
    switch (setup.texgen_source) {
      case 0: source = model_position; break;
      // Reads the decoded coordinates, so the source must be picked before s and t are overwritten
      // below.
      case 1: source = {v.s, v.t, 0.0f}; break;
      case 2: source = normalize_or_zero(model_normal); break;
      default: source = model_normal; break;
    }
    const Vec3 r = transform_point(setup.texgen.data(), source);
    v.s = r.x * setup.width;
    v.t = r.y * setup.height;
    // The third component is kept as q, and s and t are not divided by it here.
    v.q = r.z;
  } else if (setup.mode == 2) {
    // Maps a dot product from -1..1 to 0..width: with a width of 256, a dot product of 0 gives
    // 128.
    v.s = (dot(setup.map_u, world_normal) + 1.0f) * 0.5f * setup.width;
    v.t = (dot(setup.map_v, world_normal) + 1.0f) * 0.5f * setup.height;
  } else if (setup.has_texcoords) {
    // With scale 1, offset 0.5 and width 256, an s of 0.25 becomes (0.25 + 0.5) * 256 = 192.
    // Without texture coordinates, s and t stay as they came in.
    v.s = (setup.scale_u * v.s + setup.offset_u) * setup.width;
    v.t = (setup.scale_v * v.t + setup.offset_v) * setup.height;
  }
}

bool transform_and_light_vertex(Vec3 model_position, Vec3 model_normal,
                                const GeVertexFormat& format, const GeRegisters& registers,
                                const GeMatrixState& matrices, RasterVertex* vertex,
                                const GeLightSet* lights) {
  transform_and_light(make_transform_setup(format, registers, matrices, lights), model_position,
                      model_normal, vertex);
  return true;
}

}  // namespace tervalo
