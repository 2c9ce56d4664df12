/*
 * Turns guest vertices into the records the GPU backends draw from, one at a time or a whole draw
 * at once. A draw is split by position k, and position k writes only output slot k, so ranges can
 * run on pool threads without locks. Each position goes either to a general decoder, which handles
 * weights, texture generation and per-pixel output, or to a short path for vertex type 0x0115.
 * Both end in the same record writer. The first failure stops a serial decode at once; in a pooled
 * decode it raises a shared flag that the other participants poll.
 */
#include "ge/staged_vertex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ge/ge_environment.h"
#include "ge/raster_thread_pool.h"
#include "ge/vertex_decode.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Fields the decoders do not compute get the same constants on both paths.
void write_record(GeStagedVertex* out, Vec3 position, uint32_t color, float u, float v, float q,
                  Vec3 normal) {
  GeStagedVertex& r = *out;
  r.x = position.x;
  r.y = position.y;
  r.z = position.z;
  r.w = 1.0f;
  r.color = color;
  r.u = u;
  r.v = v;
  r.alpha_word = 0xFF000100;
  r.texfunc_word = 0;
  r.env_color = 0;
  r.fog_factor = 1.0f;
  r.fog_word = 0;
  r.q = q;
  r.flags_word = 0;
  r.normal[0] = normal.x;
  r.normal[1] = normal.y;
  r.normal[2] = normal.z;
}

// The sign flip, chosen by bit 0 of register 0x51, comes before normalising, so a result
// substituted by normalize_or_z is not flipped.
Vec3 world_normal_of(const Matrix12& world, Vec3 normal, const GeRegisters& registers) {
  Vec3 n = transform_direction(world.data(), normal);
  if (registers[0x51] & 1) n = -n;
  return normalize_or_z(n);
}

// Does no mapping check of its own: stage_vertex must have checked the whole stride first.
// Skinning, texture generation and the world transform run in that order, each reading what the
// earlier one left in position and normal.
bool stage_vertex_general(const Runtime& runtime, uint32_t address, const GeVertexFormat& format,
                          const GeMatrixState& matrices, const GeRegisters& registers,
                          bool cpu_world, const GeLightSet* lights, uint32_t mode,
                          GeStagedVertex* out, bool per_pixel) {
  const GuestMemory& memory = runtime.memory;
  auto [u, v] = blended_texcoord(memory, address, format, matrices);
  uint32_t color = blend_vertex_color(memory, address, format, matrices, registers);
  Vec3 position =
      blended_vec3(memory, address, format.position_offset, format.position_format, format,
                   matrices);
  const uint32_t source = (registers[0xC0] >> 8) & 3;
  // The normal is decoded only when something reads it: CPU world space, mode 2, or mode 1 with
  // source 2 or 3. With 0xC0 holding 0x0201, mode is 1 and source is 2, so it is needed.
  const bool need_normal = cpu_world || mode == 2 || (mode == 1 && source >= 2);
  // Stands in when the format has no normal; it is still skinned and transformed like a decoded
  // one.
  Vec3 normal{0.0f, 0.0f, 1.0f};
  if (need_normal && format.normal_format != 0) {
    normal = blended_vec3(memory, address, format.normal_offset, format.normal_format, format,
                          matrices);
  }
  if (format.has_weights()) {
    const Matrix12 m = skinning_matrix(memory, address, format, matrices);
    position = transform_point(m.data(), position);
    if (need_normal) normal = transform_direction(m.data(), normal);
  }

  const Matrix12 world = matrix_floats(matrices.world);
  float q = 1.0f;
  if (mode == 1) {
    Vec3 s;
    // Position and normal are in model space here, after skinning. Sources 2 and 3 differ only in
    // whether the normal is normalised first.
    switch (source) {
      case 0: s = position; break;
      case 1: s = {u, v, 0.0f}; break;
      case 2: s = normalize_or_zero(normal); break;
      default: s = normal; break;
    }
    const Matrix12 texgen = matrix_floats(matrices.texgen);
    const Vec3 r = transform_point(texgen.data(), s);
    u = r.x;
    v = r.y;
    // The third component is handed on as q; u and v are not divided by it here.
    q = r.z;
  } else if (mode == 2) {
    const Vec3 n = world_normal_of(world, normal, registers);
    const Vec3 l0 = light_direction(registers, registers[0xC1] & 3);
    const Vec3 l1 = light_direction(registers, (registers[0xC1] >> 8) & 3);
    // Maps a dot product from -1..1 to 0..1 for unit vectors: -1 gives 0, 0 gives 0.5 and 1 gives
    // 1.
    u = (dot(l0, n) + 1.0f) * 0.5f;
    v = (dot(l1, n) + 1.0f) * 0.5f;
  }

  Vec3 out_normal;
  // Without CPU world space the record keeps the model-space position and the unlit colour.
  if (cpu_world) {
    const Vec3 world_position = transform_point(world.data(), position);
    const Vec3 world_normal = world_normal_of(world, normal, registers);
    if (per_pixel) {
      const Matrix12 view = matrix_floats(matrices.view);
      // The view matrix applies to the world position, not the model one. The colour stays unlit
      // on this branch.
      position = transform_point(view.data(), world_position);
      if (format.normal_format != 0) {
        out_normal = normalize_or_z(transform_direction(view.data(), world_normal));
      }
    } else {
      Vec3 n = world_normal;
      // Lighting takes the world-space position and normal; the given light set wins over the
      // registers.
      color = lights ? light_vertex(color, world_position, n, *lights, false)
                     : light_vertex_from_registers(color, format.has_color(), world_position,
                                                   world_normal, registers);
      position = world_position;
    }
  }
  write_record(out, position, color, u, v, q, out_normal);
  return true;
}

// A missing, unparsable or out-of-range value gives the fallback and is not clamped: a worker
// limit of 64 yields 6, not 32.
uint32_t decimal_within(std::optional<std::string_view> value, uint64_t low, uint64_t high,
                        uint32_t fallback) {
  if (!value) return fallback;
  std::optional<uint64_t> n = parse_decimal_u64(*value);
  if (!n || *n < low || *n > high) return fallback;
  return static_cast<uint32_t>(*n);
}

// The view points into the caller's string, so that string must outlive every use of the view.
std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

bool decode_serially(GeStagedDecode& draw, uint32_t count, std::string* error) {
  for (uint32_t k = 0; k < count; ++k) {
    if (!stage_vertex_at(draw, k, error)) return false;
  }
  return true;
}

void stage_range_job(void* context, uint32_t participant, int32_t first, int32_t last) {
  stage_vertex_range(*static_cast<GeStagedDecode*>(context), participant, first, last);
}

}  // namespace

std::string staged_vertex_outside_memory_message(uint32_t address) {
  return "GE hardware-transform vertex lies outside guest memory at " + format_hex32(address);
}

bool stage_vertex(const Runtime& runtime, uint32_t vertex_address, const GeVertexFormat& format,
                  const GeMatrixState& matrices, const GeRegisters& registers, bool cpu_world,
                  const GeLightSet* lights, uint32_t texture_mapping_mode, GeStagedVertex* out,
                  std::string* error, bool per_pixel) {
  // Covers the full stride, because the general decoder has no way to report an unmapped read.
  if (!runtime.memory.is_mapped(vertex_address, format.stride)) {
    *error = staged_vertex_outside_memory_message(vertex_address);
    return false;
  }
  // vtype 0x0115 carries no weights, normal, morph targets or through bit.
  if (format.vtype == 0x0115 && texture_mapping_mode == 0 && !per_pixel) {
    return stage_vertex_0115(runtime, vertex_address, format, matrices, registers, cpu_world,
                             lights, out, error, nullptr, nullptr);
  }
  // After the mask, mode 3 matches neither texture branch, so u and v pass through as in mode 0.
  return stage_vertex_general(runtime, vertex_address, format, matrices, registers, cpu_world,
                              lights, texture_mapping_mode & 3, out, per_pixel);
}

bool stage_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                       const GeVertexFormat& format, const GeMatrixState& matrices,
                       const GeRegisters& registers, bool cpu_world, const GeLightSet* lights,
                       GeStagedVertex* out, std::string* error, const uint8_t* host_bytes,
                       const Vec3* constant_normal) {
  // The 10 bytes are u, v, a 16-bit colour and three 16-bit coordinates: 1 + 1 + 2 + 6.
  uint8_t copy[10];
  const uint8_t* bytes = host_bytes;
  if (!bytes) {
    const GuestMemory& memory = runtime.memory;
    // A null pointer here does not yet mean failure: the bytes may be mapped but not contiguous on
    // the host, so the mapping is checked before copying.
    bytes = memory.host_pointer_read(vertex_address, format.stride);
    if (!bytes) {
      if (!memory.is_mapped(vertex_address, 10)) {
        *error = staged_vertex_outside_memory_message(vertex_address);
        return false;
      }
      memory.copy_out(vertex_address, copy);  // across two EDRAM views
      bytes = copy;
    }
  }
  // Texture bytes are unsigned with 128 as 1.0, so 255 gives 1.9921875.
  const float u = bytes[0] * 0x1p-7f;
  const float v = bytes[1] * 0x1p-7f;
  uint32_t color = expand_vertex_color(bytes[2] | bytes[3] << 8, 5);
  // Coordinates are signed with 32768 as 1.0: 16384 gives 0.5 and -32768 gives -1.0. memcpy is
  // used because the source pointer may be unaligned.
  int16_t p[3];
  std::memcpy(p, bytes + 4, 6);
  Vec3 position{p[0] * 0x1p-15f, p[1] * 0x1p-15f, p[2] * 0x1p-15f};
  if (cpu_world) {
    const Matrix12 world = matrix_floats(matrices.world);
    // This type has no normal, so all vertices of a draw share one world normal, which a caller
    // can compute once. A supplied one must equal this expression for the results to match
    // stage_vertex.
    Vec3 normal = constant_normal ? *constant_normal
                                  : world_normal_of(world, {0.0f, 0.0f, 1.0f}, registers);
    position = transform_point(world.data(), position);
    // Normalised once more inside, as on the general path, so that both
    // paths give the same bits.
    color = lights ? light_vertex(color, position, normal, *lights, false)
                   : light_vertex_from_registers(color, true, position, normal, registers);
  }
  write_record(out, position, color, u, v, 1.0f, {});
  return true;
}

bool stage_vertex_at(GeStagedDecode& draw, uint32_t k, std::string* error) {
  // With base_vertex 10, position 3 is vertex 13 when contiguous; otherwise unique_vertices must
  // be set and hold an entry for k.
  const uint32_t n = draw.contiguous ? draw.base_vertex + k : (*draw.unique_vertices)[k];
  const GeVertexFormat& format = *draw.format;
  const uint32_t address = draw.vertex_address + n * format.stride;
  GeStagedVertex* slot = &(*draw.output)[k];
  // Host bytes are indexed by k, not by vertex number, so the pointer must already stand at the
  // draw's first vertex. The product is 64-bit so that it cannot wrap.
  if (draw.host_bytes) {
    return stage_vertex_0115(*draw.runtime, address, format, *draw.matrices, *draw.registers,
                             draw.cpu_world, draw.cpu_world ? draw.lights : nullptr, slot, error,
                             draw.host_bytes + uint64_t{k} * format.stride,
                             draw.constant_normal);
  }
  return stage_vertex(*draw.runtime, address, format, *draw.matrices, *draw.registers,
                      draw.cpu_world, draw.lights, draw.texture_mapping_mode, slot, error,
                      draw.per_pixel);
}

void stage_vertex_range(GeStagedDecode& draw, uint32_t participant, int32_t first,
                        int32_t last) {
  // Participants whose numbers differ by 32 would share a string; the parsed worker limit of 32
  // matches the slot count.
  std::string& error = draw.errors[participant % GeStagedDecode::kErrorSlots];
  for (int32_t k = first; k <= last; ++k) {
    // Relaxed order is enough because the flag only says stop, and no error text is read through
    // it here. Others may finish a vertex after a failure, so output is partly filled.
    if (draw.failed.load(std::memory_order_relaxed)) return;
    if (!stage_vertex_at(draw, static_cast<uint32_t>(k), &error)) {
      draw.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

ParallelVertexDecodeSettings parallel_vertex_decode_settings_from(
    std::optional<std::string_view> decode, std::optional<std::string_view> threshold,
    std::optional<std::string_view> max_workers) {
  ParallelVertexDecodeSettings settings;
  // Only these exact spellings, an empty value or an unset variable disable the pool; "False" or
  // "no" enables it.
  settings.enabled = decode && !decode->empty() && *decode != "0" && *decode != "false" &&
                     *decode != "FALSE" && *decode != "off" && *decode != "OFF";
  settings.threshold = decimal_within(threshold, 0, 1048576, 256);
  settings.max_workers = decimal_within(max_workers, 1, 32, 6);
  return settings;
}

const ParallelVertexDecodeSettings& parallel_vertex_decode_settings() {
  // Initialised on the first call, so later changes to the environment have no effect.
  static const ParallelVertexDecodeSettings settings = parallel_vertex_decode_settings_from(
      view_of(env_value("TERVALO_GE_PARALLEL_VERTEX_DECODE")),
      view_of(env_value("TERVALO_GE_PARALLEL_VERTEX_THRESHOLD")),
      view_of(env_value("TERVALO_GE_PARALLEL_VERTEX_MAX_WORKERS")));
  return settings;
}

uint32_t staged_decode_threshold(const ParallelVertexDecodeSettings& settings, bool heavy) {
  // 256 becomes 128 for a heavy draw, while 100 becomes 64 rather than 50.
  return heavy ? std::max<uint32_t>(settings.threshold / 2, 64) : settings.threshold;
}

uint32_t staged_decode_participants(const ParallelVertexDecodeSettings& settings,
                                    uint32_t pool_threads, uint32_t count, bool heavy) {
  if (!settings.enabled || pool_threads < 2 || count < staged_decode_threshold(settings, heavy)) {
    return 1;
  }
  const uint32_t unit = heavy ? 64 : 128;
  // Rounds up: 300 light vertices make 3 blocks of up to 128, and 300 heavy ones make 5 of up to
  // 64.
  const uint32_t blocks = (count + unit - 1) / unit;
  // With 8 threads and a limit of 6, those 300 light vertices get 3 participants. The floor of 2
  // holds even for a worker limit of 1.
  const uint32_t p = std::max(std::min({pool_threads, settings.max_workers, blocks}), 2u);
  // Caps the floor again, so a single vertex admitted by a threshold of 0 yields 1 and decodes
  // serially.
  return std::min({p, pool_threads, count});
}

bool decode_staged_vertices(GeStagedDecode& draw, const ParallelVertexDecodeSettings& settings,
                            RasterThreadPool& pool, std::string* error) {
  const uint32_t count = static_cast<uint32_t>(draw.output->size());
  if (count == 0) return true;
  const bool heavy = draw.cpu_world || draw.format->has_weights();
  const uint32_t p = staged_decode_participants(settings, pool.thread_count(), count, heavy);
  if (p < 2) return decode_serially(draw, count, error);
  // Must precede the run: a flag left from an earlier decode would stop every participant at its
  // first vertex.
  draw.failed.store(false);
  for (std::string& slot : draw.errors) slot.clear();
  // The range is inclusive, so the empty draw has to return earlier or count - 1 would wrap.
  pool.run(&stage_range_job, &draw, 0, static_cast<int32_t>(count - 1), p);
  if (!draw.failed.load()) return true;
  // Slots are searched in participant order, so the reported vertex need not be the lowest failing
  // one.
  for (const std::string& slot : draw.errors) {
    if (!slot.empty()) {
      *error = slot;
      return false;
    }
  }
  *error = "parallel hardware vertex decode failed";
  return false;
}

bool decode_staged_vertices(GeStagedDecode& draw, std::string* error) {
  const ParallelVertexDecodeSettings& settings = parallel_vertex_decode_settings();
  // With the switch off the pool is not even created.
  if (!settings.enabled) {
    return decode_serially(draw, static_cast<uint32_t>(draw.output->size()), error);
  }
  return decode_staged_vertices(draw, settings, RasterThreadPool::instance(), error);
}

}  // namespace tervalo
