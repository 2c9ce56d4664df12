#include "ge/transform.h"

#include <cmath>

namespace tervalo {

bool transform_and_light_vertex(Vec3 model_position, Vec3 model_normal,
                                const GeVertexFormat& format, const GeRegisters& registers,
                                const GeMatrixState& matrices, RasterVertex* vertex,
                                const GeLightSet* lights) {
  RasterVertex& v = *vertex;
  uint32_t mode = registers[0xC0] & 3;
  if (mode == 3) mode = 0;
  const bool lighting = (registers[0x17] & 1) != 0;
  const Matrix12 world = matrix_floats(matrices.world);
  const Vec3 world_position = transform_point(world.data(), model_position);

  Vec3 world_normal{0.0f, 0.0f, 1.0f};
  if (lighting || mode == 2) {
    world_normal = transform_direction(world.data(), model_normal);
    if (registers[0x51] & 1) world_normal = -world_normal;
    world_normal = normalize_or_z(world_normal);
    if (lighting) {
      if (lights) {
        Vec3 normal = world_normal;
        v.color = light_vertex(v.color, world_position, normal, *lights, false);
      } else {
        v.color = light_vertex_from_registers(v.color, format.has_color(), world_position,
                                              world_normal, registers);
      }
    }
  }

  const Matrix12 view = matrix_floats(matrices.view);
  const Vec3 view_position = transform_point(view.data(), world_position);
  v.fog = 1.0f;
  if (registers[0x1F] & 1) {
    const float fog = (view_position.z + float_register(registers, 0xCD)) *
                      float_register(registers, 0xCE);
    v.fog = std::isfinite(fog) ? fog : 1.0f;
  }
  const std::array<float, 16> projection = matrix_floats(matrices.projection);
  const std::array<float, 4> clip = project_point(projection.data(), view_position);
  v.x = clip[0];
  v.y = clip[1];
  v.z = clip[2];
  v.clip_w = clip[3];
  v.inv_w = 0.0f;
  v.q = 1.0f;

  const float width = static_cast<float>(1u << (registers[0xB8] & 0xF));
  const float height = static_cast<float>(1u << ((registers[0xB8] >> 8) & 0xF));
  if (mode == 1) {
    Vec3 source;
    switch ((registers[0xC0] >> 8) & 3) {
      case 0: source = model_position; break;
      case 1: source = {v.s, v.t, 0.0f}; break;
      case 2: source = normalize_or_zero(model_normal); break;
      default: source = model_normal; break;
    }
    const Matrix12 texgen = matrix_floats(matrices.texgen);
    const Vec3 r = transform_point(texgen.data(), source);
    v.s = r.x * width;
    v.t = r.y * height;
    v.q = r.z;
  } else if (mode == 2) {
    const Vec3 lu = light_direction(registers, registers[0xC1] & 3);
    const Vec3 lv = light_direction(registers, (registers[0xC1] >> 8) & 3);
    v.s = (dot(lu, world_normal) + 1.0f) * 0.5f * width;
    v.t = (dot(lv, world_normal) + 1.0f) * 0.5f * height;
  } else if (format.texcoord_format != 0) {
    v.s = (float_register(registers, 0x48) * v.s + float_register(registers, 0x4A)) * width;
    v.t = (float_register(registers, 0x49) * v.t + float_register(registers, 0x4B)) * height;
  }
  return true;
}

}  // namespace tervalo
