/*
 * Draws untransformed triangle primitives by giving the GPU one combined matrix and viewport
 * descriptor, so that vertices need not be projected on the CPU. takes_hardware_road decides
 * whether a draw qualifies; draw_hardware_transform then gathers indices, settles the lighting,
 * builds the descriptor and submits raw packed bytes, a staged plain list or a staged indexed
 * list. The order matters, since the lighting mode decides which matrices go into the descriptor
 * and which space the decoder must deliver. Working lists and the light cache belong to the
 * thread, while the switches are read once per process.
 */
#include "ge/hardware_road.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iostream>

#include "ge/draw_command.h"
#include "ge/draw_state.h"
#include "ge/ge_environment.h"
#include "ge/phase_timers.h"
#include "ge/staged_vertex.h"
#include "ge/vertex_format.h"
#include "gpu/gpu_backend.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

using Matrix4 = std::array<float, 16>;  // row-vector form, row by row

// Matching is exact, so "Off", "no" and an empty value are not off words. An empty value therefore
// turns on both switches that use this test.
bool is_off_word(std::string_view value) {
  return value == "0" || value == "false" || value == "FALSE" || value == "off" || value == "OFF";
}

bool packed_0115_enabled() {
  static const bool on = packed_0115_switch_from(value_view(env_value("TERVALO_DX12_PACKED_0115")));
  return on;
}

bool direct_nonindexed_enabled() {
  static const bool on =
      direct_nonindexed_switch_from(value_view(env_value("TERVALO_GE_DIRECT_NONINDEXED_DRAW")));
  return on;
}

uint32_t trace_ppl_start() {
  static const uint32_t n = trace_ppl_from(value_view(env_value("KESTRIN_TRACE_PPL")));
  return n;
}

// A GE 4x3 matrix extended to 4x4 with the last column 0, 0, 0, 1.
Matrix4 extend(const Matrix12& m) {
  return {m[0], m[1], m[2], 0.0f, m[3], m[4],  m[5],  0.0f,
          m[6], m[7], m[8], 0.0f, m[9], m[10], m[11], 1.0f};
}

// With row vectors the left matrix applies first, so multiply(world, view) goes from model space
// through world space to view space.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      out[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] +
                       a[4 * r + 3] * b[12 + c];
    }
  }
  return out;
}

constexpr Matrix12 kIdentity12 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The working lists of this thread's hardware draws: emptied per draw,
// capacity kept.
struct HardwareLists {
  std::vector<uint32_t> raw;
  std::vector<uint32_t> distinct;
  std::vector<uint32_t> positions;  // each PRIM vertex's slot in the staged list
  std::vector<GeStagedVertex> staged;
  std::vector<GeStagedVertex> flat;
  std::vector<uint32_t> indices;
};

HardwareLists& hardware_lists() {
  thread_local HardwareLists lists;
  return lists;
}

struct LightBlockCache {
  bool valid = false;
  uint64_t generation = 0;
  bool has_color = false;
  GeLightSet set;
};

// Generation 0 means the state cannot be matched, so that set is built in scratch and the cached
// one survives. has_color is part of the match because it shapes the set. The returned reference
// holds until the next call on this thread may overwrite it.
const GeLightSet& cached_light_set(const GeRegisters& registers, uint64_t generation, bool has_color) {
  thread_local LightBlockCache cache;
  thread_local GeLightSet scratch;
  if (generation != 0 && cache.valid && cache.generation == generation &&
      cache.has_color == has_color) {
    return cache.set;
  }
  if (generation == 0) {
    scratch = build_light_set(registers, has_color);
    return scratch;
  }
  cache.set = build_light_set(registers, has_color);
  cache.valid = true;
  cache.generation = generation;
  cache.has_color = has_color;
  return cache.set;
}

// Elements 6, 7, 8 of the world matrix (the image of (0, 0, 1)), reversed
// by register 0x51 bit 0, normalised; (0, 0, 1) when degenerate.
Vec3 packed_world_normal(const GeRegisters& registers, const GeMatrixState& matrices) {
  const Matrix12 world = matrix_floats(matrices.world);
  Vec3 n{world[6], world[7], world[8]};
  if (registers[0x51] & 1) n = -n;
  const float square = dot(n, n);
  // Testing the squared length catches a zero vector, NaN and overflow before the division. For
  // (0, 0, 2) the square is 4 and the factor 0.5, giving (0, 0, 1).
  if (!std::isfinite(square) || square <= 1e-30f) return {0.0f, 0.0f, 1.0f};
  return n * (1.0f / std::sqrt(square));
}

void advance(const HardwareDraw& d, GeDrawStats& stats) {
  advance_stream_addresses(d.format, d.vertex_address, d.index_address, d.count, stats);
}

uint64_t* phase_slot(GePhaseSlot slot) {
  return ge_phase_diag_switch() ? &ge_phase_slot(slot) : nullptr;
}

}  // namespace

bool hardware_transform_switch_from(std::optional<std::string_view> value, bool settings_from_file,
                                    bool setting) {
  // A non-empty variable overrides the settings, and anything except "0" turns the switch on, even
  // "false". An empty one counts as unset here.
  if (value && !value->empty()) return *value != "0";
  return settings_from_file && setting;
}

bool hardware_transform_enabled() {
  static const bool on = [] {
    const HostSettings& settings = host_settings();
    return hardware_transform_switch_from(value_view(env_value("TERVALO_GE_GPU_HW_TRANSFORM")),
                                          settings.loaded && settings.file_found,
                                          settings.Rendering.HardwareTransform);
  }();
  return on;
}

bool hardware_lit_switch_from(std::optional<std::string_view> value) {
  // Unset means on, but a variable that is set and empty means off.
  return !value || (!value->empty() && *value != "0");
}

bool hardware_lit_enabled() {
  static const bool on = hardware_lit_switch_from(value_view(env_value("TERVALO_GE_GPU_HW_LIT")));
  return on;
}

bool hardware_cull_enabled() {
  static const bool on = env_switch("TERVALO_GE_GPU_HW_CULL");
  return on;
}

bool packed_0115_switch_from(std::optional<std::string_view> value) {
  return !value || !is_off_word(*value);
}

bool direct_nonindexed_switch_from(std::optional<std::string_view> value) {
  return value && !is_off_word(*value);
}

uint32_t trace_ppl_from(std::optional<std::string_view> value) {
  if (!value) return 0;
  const std::optional<uint64_t> n = parse_decimal_u64(*value);
  // A malformed number or one above 32 bits gives 0, which also means that no tracing happens.
  return n && *n <= 0xFFFFFFFFu ? static_cast<uint32_t>(*n) : 0;
}

// Pass world_identity when the decoder already delivers positions beyond model space, or the world
// matrix would be applied twice. The caller changes the view matrix in its own copy for the same
// reason.
GeNativeDraw build_native_transform(const GeRegisters& r, const GeMatrixState& matrices,
                                    bool world_identity, bool texture_generation) {
  GeNativeDraw d;
  const Matrix4 world = extend(world_identity ? kIdentity12 : matrix_floats(matrices.world));
  const Matrix4 view = extend(matrix_floats(matrices.view));
  const std::array<float, 16> p = matrix_floats(matrices.projection);
  const Matrix4 world_view = multiply(world, view);
  const Matrix4 clip = multiply(world_view, Matrix4(p));
  std::copy(clip.begin(), clip.end(), d.clip_matrix);
  // This is the third column of world times view, so its dot product with (x, y, z, 1) is the
  // view-space z.
  for (int row = 0; row < 4; ++row) d.view_depth[row] = world_view[4 * row + 2];
  for (int i = 0; i < 3; ++i) {
    d.viewport_scale[i] = float_register(r, 0x42 + i);
    d.viewport_center[i] = float_register(r, 0x45 + i);
  }
  // The low 16 bits are fixed point with four fraction bits: 0x6C00 is 27648, giving 1728.
  d.screen_offset[0] = static_cast<float>(r[0x4C] & 0xFFFF) / 16.0f;
  d.screen_offset[1] = static_cast<float>(r[0x4D] & 0xFFFF) / 16.0f;
  // Generated coordinates do not take the register scale and offset; the descriptor keeps its
  // defaults for them.
  if (!texture_generation) {
    d.uv_scale[0] = float_register(r, 0x48);
    d.uv_scale[1] = float_register(r, 0x49);
    d.uv_offset[0] = float_register(r, 0x4A);
    d.uv_offset[1] = float_register(r, 0x4B);
  }
  d.fog_end = float_register(r, 0xCD);
  d.fog_scale = float_register(r, 0xCE);
  d.depth_clip = r[0x1C] & 1;
  d.cull = hardware_cull_enabled() ? (r[0x1D] & 1) : 0;
  d.cull_winding = r[0x9B] & 1;
  return d;
}

void stamp_staged_vertex(GeStagedVertex& v, const GeDrawState& s, const GeNativeDraw& draw,
                         bool texture_cached) {
  // The colour is computed from the vertex's own colour and written over it, so a vertex must be
  // stamped just once.
  v.color = gpu_vertex_color(s, texture_cached, v.color);
  v.alpha_word = alpha_test_word(s);
  v.texfunc_word = 0;
  v.env_color = s.env_color;
  v.fog_word = fog_word(s);
  // Bit 0 is set for each stamped vertex. Culling and depth clipping without the winding bit give
  // 1 + 2 + 8 = 11.
  v.flags_word = 1u | (draw.cull ? 2u : 0u) | (draw.cull_winding ? 4u : 0u) |
                 (draw.depth_clip ? 8u : 0u);
}

bool takes_hardware_road(const HardwareDraw& d, bool owns) {
  if (!owns || !gpu_native_active() || !hardware_transform_enabled()) return false;
  if (d.format.through || d.type < 3 || d.type > 5 || d.snapshot.clear) return false;
  const bool lit = (d.registers[0x17] & 1) != 0;
  // A lit draw needs its own switch and a morph count of exactly 1; unlit draws may morph.
  if (lit && (!hardware_lit_enabled() || d.format.morph_count != 1)) return false;
  return d.format.position_format != 0;
}

void write_ppl_trace(std::ostream& out, const HardwareDraw& d, const GeLightSet& lights) {
  const Matrix12 world = matrix_floats(d.matrices.world);
  const Matrix12 view = matrix_floats(d.matrices.view);
  auto three = [&out](float a, float b, float c) { out << "(" << a << "," << b << "," << c << ")"; };
  // The number base sticks to the stream, so without std::dec the counts after vtype would print
  // in hexadecimal.
  out << "[ppl-trace] vtype=" << std::hex << d.format.vtype << std::dec << " prim=" << d.type
      << " count=" << d.count << " normal_type=" << d.format.normal_format << " cam=(0,0,0)"
      << " world_t=";
  three(world[9], world[10], world[11]);
  out << " world_r0=";
  three(world[0], world[1], world[2]);
  out << " view_r0=";
  three(view[0], view[1], view[2]);
  out << " view_t=";
  three(view[9], view[10], view[11]);
  out << " lights:";
  for (const GeLight& light : lights.lights) {
    if (!light.enabled) continue;
    out << " type" << light.type << "/comp" << light.computation << "/diff";
    three(light.diffuse_color[0], light.diffuse_color[1], light.diffuse_color[2]);
    out << "/att";
    three(light.attenuation.x, light.attenuation.y, light.attenuation.z);
  }
  out << " amb=";
  three(lights.ambient[0], lights.ambient[1], lights.ambient[2]);
  out << " mat_update=" << lights.material_update << " emissive=";
  three(lights.emissive[0], lights.emissive[1], lights.emissive[2]);
  out << "\n";
}

// Returns false only when the staged decode fails, with the reason left to the decoder in error
// and the stream addresses not advanced. Each successful exit advances them, so the next PRIM
// continues where this one ended.
bool draw_hardware_transform(const HardwareDraw& d, GeDrawStats& stats, std::string& error) {
  const GeRegisters& r = d.registers;
  const GeVertexFormat& format = d.format;
  const uint32_t count = d.count;
  // Used as a factor of 0 or 1, so the tallies below need no branch.
  const uint64_t traced = d.render_trace ? 1 : 0;

  // 1. The light set, rebuilt only when the lighting generation changed.
  const bool lit = (r[0x17] & 1) != 0;
  const GeLightSet* lights = lit ? &cached_light_set(r, d.lighting_generation, format.has_color()) : nullptr;

  // 2..3. Index gathering.
  HardwareLists& lists = hardware_lists();
  lists.raw.clear();
  lists.distinct.clear();
  lists.positions.clear();
  lists.staged.clear();
  lists.flat.clear();
  lists.indices.clear();
  const bool indexed = format.index_format != 0;
  bool compact = true;
  bool sequential = false;
  uint32_t first = 0;
  uint32_t smallest = 0;
  uint32_t range = count;
  if (indexed) {
    const GeIndexStream stream = GeIndexStream::open(d.runtime, d.index_address, format.index_format, count);
    lists.raw.resize(count);
    for (uint32_t k = 0; k < count; ++k) lists.raw[k] = stream.index_at(k);
    first = lists.raw[0];
    const auto [low, high] = std::minmax_element(lists.raw.begin(), lists.raw.end());
    smallest = *low;
    sequential = true;
    for (uint32_t k = 0; k < count; ++k) sequential = sequential && lists.raw[k] == first + k;
    // Computed in 64 bits because indices 0 and 0xFFFFFFFF together would wrap a 32-bit span to 0.
    const uint64_t span = uint64_t{*high} - smallest + 1;
    lists.positions.resize(count);
    // A narrow span is decoded whole, gaps included: indices 100 to 103 get slots 0 to 3. A wide
    // one keeps only the vertices in use: {1000, 0, 5} spans 1001, over the limit of 64 for three
    // indices, so distinct becomes {0, 5, 1000} and the slots are {2, 0, 1}.
    if (span <= 0x10000 && span <= std::max<uint64_t>(64, 2ull * count)) {
      range = static_cast<uint32_t>(span);
      for (uint32_t k = 0; k < count; ++k) lists.positions[k] = lists.raw[k] - smallest;
    } else {
      compact = false;
      lists.distinct = lists.raw;
      std::sort(lists.distinct.begin(), lists.distinct.end());
      lists.distinct.erase(std::unique(lists.distinct.begin(), lists.distinct.end()), lists.distinct.end());
      range = static_cast<uint32_t>(lists.distinct.size());
      for (uint32_t k = 0; k < count; ++k) {
        lists.positions[k] = static_cast<uint32_t>(
            std::lower_bound(lists.distinct.begin(), lists.distinct.end(), lists.raw[k]) -
            lists.distinct.begin());
      }
    }
  }
  // Later steps go through this mapping, since positions is empty for a non-indexed draw.
  auto position = [&](uint32_t k) { return indexed ? lists.positions[k] : k; };

  // 4. The packed candidate: vertex type 0x0115 exactly.
  const uint32_t mapping = r[0xC0] & 3;
  const bool packed = format.vtype == 0x0115 && format.vertex_size == 10 && !format.through &&
                      format.morph_count == 1 && !format.has_weights() && format.normal_format == 0 &&
                      mapping == 0;
  const uint8_t* raw_bytes = nullptr;
  // Raw bytes can be used only as one unbroken run of ten-byte vertices. With address 0x09000000
  // and smallest index 4 the run starts at 0x09000028. The end is checked in 64 bits so that it
  // cannot wrap. If raw_bytes stays null, both folding and the packed path are ruled out.
  if (packed && compact && range != 0) {
    const uint64_t start = uint64_t{d.vertex_address} + uint64_t{smallest} * 10;
    if (start + uint64_t{range} * 10 <= 0x1'0000'0000ull) {
      raw_bytes = d.runtime.memory.host_pointer_read(static_cast<uint32_t>(start), uint64_t{range} * 10);
    }
  }
  std::optional<Vec3> world_normal;
  if (packed && lit) world_normal = packed_world_normal(r, d.matrices);

  // 5. The effective state and whether the GPU holds the texture.
  const GeDrawState effective = effective_draw_state(d.snapshot);
  const bool texture_cached = effective.textured && gpu_texture_cached(effective);
  const bool white = force_white_vertex_enabled();
  const bool debug = geometry_debug_colors_enabled();

  // 6. Lighting: folded, on the CPU, or per pixel.
  const bool flat = (r[0x50] & 1) == 0;
  // Folded and cpu_lit exclude each other. Per-pixel lighting is a special case of cpu_lit,
  // because light_block is only set after cpu_lit is true.
  bool folded = false;
  bool cpu_lit = false;
  uint32_t light_block = 0;
  Color4 scale{1.0f, 1.0f, 1.0f, 1.0f};
  Color4 bias{};
  if (lit) {
    // Packed vertices carry no normal, so one world normal serves the whole draw and lighting may
    // reduce to a single colour scale and bias.
    if (raw_bytes != nullptr && world_normal && !white && !debug &&
        (!effective.textured || texture_cached)) {
      folded = constant_normal_lighting(*lights, *world_normal, &scale, &bias);
      if (!folded) {
        // Both values are copied into the descriptor whatever the outcome, so a failed fold must
        // leave them neutral.
        scale = {1.0f, 1.0f, 1.0f, 1.0f};
        bias = {};
      }
    }
    if (!folded) {
      cpu_lit = true;
      if (per_pixel_lighting_enabled() && raw_bytes == nullptr && !flat && !white && !debug) {
        const GpuLightBlock block = build_gpu_light_block(*lights, d.matrices);
        // A result of 0 leaves per_pixel false, and the draw falls back to lighting in the
        // decoder.
        light_block = gpu_upload_light_block(LightBlockView(&block.rows[0][0], 128));
      }
    }
  }
  const bool per_pixel = light_block != 0;
  // The view is replaced in a copy because the decoder still needs the real one. With world and
  // view both identity, the clip matrix is the projection alone, so per-pixel draws need staged
  // positions already in view space.
  GeMatrixState transform_matrices = d.matrices;
  if (per_pixel) {
    for (size_t i = 0; i < 12; ++i) transform_matrices.view[i] = std::bit_cast<uint32_t>(kIdentity12[i]);
    thread_local uint64_t per_pixel_draws = 0;
    ++per_pixel_draws;
    const uint64_t start = trace_ppl_start();
    // A start of 100 traces this thread's per-pixel draws 101 to 140; the 64-bit sum cannot wrap.
    if (start != 0 && per_pixel_draws > start && per_pixel_draws <= start + 40) {
      write_ppl_trace(std::cerr, d, *lights);
    }
  }

  // 7. The descriptor.
  GeNativeDraw draw = build_native_transform(r, transform_matrices, cpu_lit, mapping == 1 || mapping == 2);
  draw.lighting_slot = light_block;
  // A fan is submitted as a triangle list, so the packed path below must spell out its triangles.
  draw.primitive = d.type == 5 ? 3 : d.type;
  draw.color_adjust = folded ? 1 : 0;
  std::copy(scale.begin(), scale.end(), draw.color_mul);
  std::copy(bias.begin(), bias.end(), draw.color_add);
  draw.draw_count = std::max<uint32_t>(1, d.merged_prims);
  draw.tally_a = range;
  // Six indices over four vertices give 4 and 2. Gaps can make range larger than count, as with
  // indices 0, 10, 20 (range 21), and the test stops the subtraction from wrapping.
  draw.tally_b = count > range ? count - range : 0;

  // 8. The packed path.
  if (packed_0115_enabled() && raw_bytes != nullptr && !cpu_lit && !flat && !white && !debug &&
      (!effective.textured || texture_cached)) {
    // Indices 7, 8, 9 pick the same vertices as no index list would, because raw_bytes starts at
    // the smallest index.
    const bool identity = indexed && sequential && compact && first == smallest && range == count;
    bool direct = false;
    uint64_t triangles = 0;
    // A strip of any length can go without indices, a list only when it has no leftover vertices;
    // a fan has to be rewritten.
    if (direct_nonindexed_enabled() && range == count && (!indexed || identity) &&
        (d.type == 4 || (d.type == 3 && count % 3 == 0))) {
      direct = true;
      triangles = d.type == 4 ? (count >= 3 ? count - 2 : 0) : count / 3;
    } else if (d.type == 3) {
      for (uint32_t k = 0; k < count; ++k) lists.indices.push_back(position(k));
      // Drops an incomplete last triangle: seven vertices leave six indices.
      lists.indices.resize(lists.indices.size() / 3 * 3);
    } else if (d.type == 4) {
      for (uint32_t k = 0; k < count; ++k) lists.indices.push_back(position(k));
    } else {
      // Five vertices give (0,1,2), (0,2,3), (0,3,4). Writing k + 1 < count avoids count - 1,
      // which would wrap at 0.
      for (uint32_t k = 1; k + 1 < count; ++k) {
        lists.indices.insert(lists.indices.end(), {position(0), position(k), position(k + 1)});
      }
    }
    if (!direct) triangles = d.type == 4 ? (count >= 3 ? count - 2 : 0) : lists.indices.size() / 3;
    if (gpu_draw_packed_0115(effective, draw, {raw_bytes, uint64_t{range} * 10}, range, lists.indices)) {
      stats.clip_vertices += traced * range;
      stats.triangles += traced * triangles;
      advance(d, stats);
      return true;
    }
    // The backend declined the draw. The staged path appends to this same list, so packed indices
    // left here would be drawn again.
    lists.indices.clear();
  }

  // 9. The staged decode.
  {
    PhaseTimerScope timer(phase_slot(kPhaseVertexDecode));
    lists.staged.assign(range, GeStagedVertex{});
    GeStagedDecode decode;
    decode.contiguous = compact;
    decode.base_vertex = smallest;
    decode.unique_vertices = &lists.distinct;
    decode.host_bytes = raw_bytes;
    decode.runtime = &d.runtime;
    decode.vertex_address = d.vertex_address;
    decode.format = &format;
    // These are the draw's own matrices, not the copy with the identity view, because the decoder
    // does the steps that the descriptor leaves out.
    decode.matrices = &d.matrices;
    decode.registers = &r;
    decode.cpu_world = cpu_lit;
    decode.lights = lights;
    // Points into a local optional, so the decoder must not keep it beyond the call.
    decode.constant_normal = world_normal ? &*world_normal : nullptr;
    decode.texture_mapping_mode = mapping;
    decode.per_pixel = per_pixel;
    decode.output = &lists.staged;
    if (!decode_staged_vertices(decode, &error)) return false;
    // Counts decoded slots, not PRIM vertices: six indices over four vertices add 4.
    stats.clip_vertices += traced * range;
  }

  // 10. Stamping (flat-shaded copies are stamped as they are made).
  if (!flat) {
    for (GeStagedVertex& v : lists.staged) stamp_staged_vertex(v, effective, draw, texture_cached);
  }

  // 11. A non-indexed triangle list goes as it is.
  if (direct_nonindexed_enabled() && !indexed && d.type == 3 && count % 3 == 0 &&
      count == lists.staged.size()) {
    stats.triangles += traced * (count / 3);
    gpu_draw_native(effective, draw, lists.staged, {});
    advance(d, stats);
    return true;
  }

  // 12. The triangle list.
  for_each_triangle(d.type, count, [&](uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t i0 = position(a);
    const uint32_t i1 = position(b);
    const uint32_t i2 = position(c);
    if (!flat) {
      lists.indices.insert(lists.indices.end(), {i0, i1, i2});
    } else {
      const uint32_t n = static_cast<uint32_t>(lists.flat.size());
      // The third vertex colours the whole triangle. Its colour is read before any stamping, so
      // each copy below is stamped once from the raw value.
      const uint32_t provoking = lists.staged[i2].color;
      for (uint32_t i : {i0, i1, i2}) {
        GeStagedVertex copy = lists.staged[i];
        copy.color = provoking;
        stamp_staged_vertex(copy, effective, draw, texture_cached);
        lists.flat.push_back(copy);
      }
      // Flat triangles share no vertices, since neighbours may need different colours at the same
      // corner: a four-vertex strip becomes two triangles and six copies.
      lists.indices.insert(lists.indices.end(), {n, n + 1, n + 2});
      ++stats.flat;
    }
    stats.triangles += traced;
  });

  // 13. The draw.
  PhaseTimerScope timer(phase_slot(kPhaseAccumulation));
  GeNativeDraw list_draw = draw;
  // Strips and fans have been expanded above, so keeping type 4 would make the GPU read the list
  // as a strip.
  list_draw.primitive = 3;
  gpu_draw_native(effective, list_draw, flat ? lists.flat : lists.staged, lists.indices);
  advance(d, stats);
  return true;
}

}  // namespace tervalo
