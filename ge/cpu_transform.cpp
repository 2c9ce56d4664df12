/*
 * Carries out one draw on the CPU: it decodes the registers into a raster state, transforms the
 * vertices and assembles primitives for the rasterizer. A non-null snapshot means the GPU backend
 * takes part, so triangles and sprites are submitted to it before the CPU raster call. The raster
 * state comes from a one-entry cache per thread and is copied, then completed with buffer pointers
 * and the texture for this draw. Vertices live in a reused list for the thread or, inside a raster
 * batch, in a list owned by the batch.
 */
#include "ge/cpu_transform.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "ge/cpu_road_submit.h"
#include "ge/draw_command.h"
#include "ge/hardware_road.h"
#include "ge/hd_surfaces.h"
#include "ge/model_road.h"
#include "ge/draw_vertices.h"
#include "ge/phase_timers.h"
#include "ge/texture_level.h"
#include "ge/texture_source.h"
#include "ge/vertex_decode.h"
#include "ge/vertex_format.h"
#include "runtime/environment.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// The key registers in key order.
constexpr std::array<uint8_t, 28> kKeyRegisters = {
    0x9D, 0xD2, 0x9C, 0xD4, 0xD5, 0xD3, 0x1E, 0xE8, 0xE9, 0x9F, 0x9E, 0x23, 0xDE, 0xE7,
    0xDF, 0x21, 0xE0, 0xE1, 0xDB, 0x22, 0xC9, 0xCA, 0x24, 0xDC, 0xDD, 0x12, 0x1F, 0xCF,
};

struct RasterStateCacheEntry {
  RasterStateKey key{};
  RasterState state;
  // Needed because an all-zero register set would otherwise match the initial key and return a
  // state that was never built.
  bool valid = false;
};

// The working list of this thread's draws: emptied per draw, capacity kept.
struct CpuRoadLists {
  std::vector<RasterVertex> vertices;
};

CpuRoadLists& road_lists() {
  thread_local CpuRoadLists lists;
  return lists;
}

}  // namespace

// The reference may point to this thread's scratch copy, which the next call with other registers
// or matrices overwrites.
const GeState& ge_state_of(const GeRegisters& registers, const GeMatrixState& matrices) {
  GeState& live = ge_state();
  // Compares addresses, not contents, which spares the copy when the caller passes the live state
  // itself.
  if (&registers == &live.registers && &matrices == &live.matrices) return live;
  thread_local GeState scratch;
  // Only registers and matrices are filled in; other members of the scratch state do not follow
  // the live one.
  scratch.registers = registers;
  scratch.matrices = matrices;
  return scratch;
}

namespace {

uint64_t* phase_slot(GePhaseSlot slot) {
  return ge_phase_diag_switch() ? &ge_phase_slot(slot) : nullptr;
}

// Triangles of a draw while a native GPU path is active: clipped and set up
// now (reduced when the GPU owns the target), handed to the backend, then
// to the CPU rasterizer, which leaves a GPU-owned target alone.
void draw_triangles_for_gpu(Runtime& runtime, const GeState& ge, const GeRegisters& registers,
                            const RasterState& state, const std::vector<RasterVertex>& v, uint32_t type,
                            bool through, GeDrawStats& stats, const GeDrawState& snapshot, bool owns) {
  thread_local std::vector<RasterTriangle> triangles;
  triangles.clear();
  triangles.reserve(v.size() + 2);
  {
    PhaseTimerScope timer(phase_slot(kPhaseTrianglePrep));
    // The list keeps pointers to its arguments and to `triangles`, all of which outlive the sink
    // used below.
    RasterTriangleList list{&registers, &state, &stats, &triangles, owns};
    const TriangleSink sink = raster_triangle_sink(list);
    // The result is ignored: rejected triangles have already been taken off the list, and clipping
    // may add several for one input triangle.
    for_each_triangle(type, static_cast<uint32_t>(v.size()), [&](uint32_t a, uint32_t b, uint32_t c) {
      clip_and_emit_triangle(registers, state, v[a], v[b], v[c], through, stats, sink);
    });
  }
  {
    PhaseTimerScope timer(phase_slot(kPhaseAccumulation));
    submit_setup_triangles(snapshot, triangles);
  }
  // Comes after the submit. With `owns` set the triangles carry no bounds or edges, which is why
  // the rasterizer must leave that target alone.
  raster_triangles(runtime, ge, state, triangles, stats);
}

}  // namespace

// Each register read here must also be listed in kKeyRegisters; otherwise cached_raster_state
// would go on returning an old state after that register changed.
RasterState build_raster_state(const GeRegisters& r) {
  RasterState s;
  const int32_t stride = static_cast<int32_t>(r[0x9D] & 0x7FC);
  // No stride means no usable target, so the state goes back before `valid` is set.
  if (stride == 0) return s;
  s.format = r[0xD2] & 3;
  s.stride = stride;
  // Keeps the offset within 2 MB and aligned to 16 bytes, then places it at the video memory base.
  s.address = 0x04000000u | (r[0x9C] & 0x1FFFF0);
  s.bytes_per_pixel = s.format == kPixel8888 ? 4 : 2;
  s.scissor_x0 = static_cast<int32_t>(r[0xD4] & 0x3FF);
  s.scissor_y0 = static_cast<int32_t>((r[0xD4] >> 10) & 0x3FF);
  // A zero register selects the full target: stride 512 gives a right edge of 511 and a bottom
  // edge of 271, both inclusive.
  if ((r[0xD5] & 0xFFFFFF) == 0) {
    s.scissor_x1 = stride - 1;
    s.scissor_y1 = 271;
  } else {
    s.scissor_x1 = static_cast<int32_t>(r[0xD5] & 0x3FF);
    s.scissor_y1 = static_cast<int32_t>((r[0xD5] >> 10) & 0x3FF);
  }
  // The shift pushes out all but the low 8 bits of 0xE9: 0xFF there and 0 in 0xE8 make 0xFF000000.
  s.write_mask = (r[0xE9] << 24) | (r[0xE8] & 0xFFFFFF);
  s.depth_stride = r[0x9F] & 0x7FC;
  s.depth_address = 0x04000000u | (r[0x9E] & 0x1FFFF0);
  s.depth_func = r[0xDE] & 7;
  s.texture_enabled = (r[0x1E] & 1) != 0;
  s.clear_mode = (r[0xD3] & 1) != 0;
  s.clear_color = (r[0xD3] >> 8) & 1;
  s.clear_stencil = (r[0xD3] >> 9) & 1;
  s.clear_depth = (r[0xD3] >> 10) & 1;
  s.depth_test_enabled = (r[0x23] & 1) != 0;
  // This bit works the other way round from the enable bits: set means no depth writes.
  s.depth_write = (r[0xE7] & 1) == 0;
  s.blend_enabled = (r[0x21] & 1) != 0;
  s.blend_equation = (r[0xDF] >> 8) & 7;
  s.blend_src = r[0xDF] & 0xF;
  s.blend_dst = (r[0xDF] >> 4) & 0xF;
  s.blend_fix_a = (r[0xE0] & 0xFFFFFF) | 0xFF000000u;
  s.blend_fix_b = (r[0xE1] & 0xFFFFFF) | 0xFF000000u;
  s.stencil_test = (r[0x24] & 1) != 0;
  s.stencil_func = r[0xDC] & 7;
  s.stencil_ref = (r[0xDC] >> 8) & 0xFF;
  s.stencil_mask = (r[0xDC] >> 16) & 0xFF;
  s.stencil_fail_op = r[0xDD] & 7;
  s.stencil_zfail_op = (r[0xDD] >> 8) & 7;
  s.stencil_zpass_op = (r[0xDD] >> 16) & 7;
  s.alpha_test = (r[0x22] & 1) != 0;
  s.alpha_func = r[0xDB] & 7;
  s.alpha_ref = (r[0xDB] >> 8) & 0xFF;
  s.alpha_mask = (r[0xDB] >> 16) & 0xFF;
  s.texture_function = r[0xC9] & 7;
  s.texture_env_color = (r[0xCA] & 0xFFFFFF) | 0xFF000000u;
  s.texture_alpha = (r[0xC9] >> 8) & 1;
  s.color_doubling = (r[0xC9] >> 16) & 1;
  const bool through = (r[0x12] >> 23) & 1;
  // Clear mode and through mode override the fog enable bit.
  s.fog_enabled = (r[0x1F] & 1) != 0 && !s.clear_mode && !through;
  s.fog_color = {static_cast<uint8_t>(r[0xCF]), static_cast<uint8_t>(r[0xCF] >> 8),
                 static_cast<uint8_t>(r[0xCF] >> 16), 0xFF};
  s.valid = true;
  return s;
}

RasterStateKey raster_state_key(const GeRegisters& registers) {
  RasterStateKey key;
  for (size_t i = 0; i < kKeyRegisters.size(); ++i) key[i] = registers[kKeyRegisters[i]];
  // Both registers are also in the key unmixed, so this hash cannot make two different states
  // compare equal.
  key[28] = (registers[0x9E] * 0x9E3779B9u) ^ registers[0x9C];
  return key;
}

void cached_raster_state(RasterState* out, const GeRegisters& registers) {
  thread_local RasterStateCacheEntry entry;
  const RasterStateKey key = raster_state_key(registers);
  if (!entry.valid || entry.key != key) {
    entry.key = key;
    entry.state = build_raster_state(registers);
    entry.valid = true;
  }
  *out = entry.state;
}

// The count runs over the whole process, so `limit` caps the total number of lines and not those
// of one draw or state.
bool stencil_report(const RasterState& state, std::ostream& out, uint32_t limit) {
  static uint32_t reports = 0;
  if (!state.stencil_test || reports >= limit) return false;
  ++reports;
  out << "[stencil] fmt=" << state.format << " fn=" << unsigned{state.stencil_func}
      << " ref=" << unsigned{state.stencil_ref} << " mask=" << unsigned{state.stencil_mask}
      << " ops=" << unsigned{state.stencil_fail_op} << "," << unsigned{state.stencil_zfail_op} << ","
      << unsigned{state.stencil_zpass_op} << "\n";
  return true;
}

// Returns false only when the vertices cannot be transformed, and nothing has been rasterized by
// then. `snapshot` may be changed by the squeeze. `texture` is optional and must describe level 0
// of the current registers.
bool draw_on_cpu(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                 const GeVertexFormat& format, uint32_t vertex_address, uint32_t index_address,
                 uint32_t count, uint32_t type, GeDrawStats& stats, std::string& error,
                 bool render_trace, GeDrawState* snapshot, bool owns, const DrawPose* pose,
                 const GeTextureLevel* texture) {
  raster_gpu_owns_target = &ge_gpu_owns_target;
  // The raster calls take a whole GeState, while this function is given registers and matrices
  // separately.
  const GeState& ge = ge_state_of(registers, matrices);
  const bool through = format.through != 0;

  // 1. Raster state, texture level and buffer views.
  RasterState state;
  {
    PhaseTimerScope timer(phase_slot(kPhaseSetup));
    cached_raster_state(&state, registers);
    state.through = through;
    if (state.stencil_test && env_exists("TERVALO_STENCIL_DIAG")) stencil_report(state, std::cerr);
    if (state.valid) {
      if (state.texture_enabled) {
        const uint32_t level = constant_texture_level(registers);
        // The caller's description covers level 0 only, so other levels are described and resolved
        // here.
        if (level == 0 && texture != nullptr) {
          state.texture = *texture;  // described from the same registers, already resolved
        } else {
          state.texture = describe_texture_level(runtime, ge, level);
          resolve_texture_source(runtime, state.texture);
        }
      }
      if (gpu_native_active() && state.stride == 512) {
        std::vector<uint8_t>& mask = ui_masks()[state.address & 0x1FFFFF];
        // Allocated and zeroed on first use for this address, then kept, so later draws to the
        // same target share one mask.
        if (mask.empty()) mask.assign(0x80000, 0);
        state.ui_mask = mask.data();
      }
      // The scissor's bottom edge is inclusive. Stride 512 with 4 bytes per pixel and a bottom of
      // 271 asks for 272 rows, or 557056 bytes. The squeeze below changes x only, so this size
      // still holds afterwards.
      const uint64_t rows = static_cast<uint64_t>(state.scissor_y1) + 1;
      state.color_pixels = runtime.memory.host_pointer(
          state.address, static_cast<uint64_t>(state.stride) * state.bytes_per_pixel * rows);
      if (state.depth_stride != 0) {
        state.depth_pixels =
            runtime.memory.host_pointer(state.depth_address, uint64_t{state.depth_stride} * 2 * rows);
      }
    }
  }

  // 2. Replacement models take untransformed single-target draws.
  if (snapshot == nullptr && !format.has_weights() && format.morph_count == 1 && !through &&
      draw_replacement_model(runtime, registers, matrices, format, state, vertex_address,
                             index_address, (type << 16) | count, count, stats, render_trace, pose)) {
    // Ends the draw before any vertex is transformed here. The packed word passed above holds the
    // type over the count: type 3 with 36 vertices is 0x00030024.
    return true;
  }

  // 3. Transform every vertex of the draw.
  CpuRoadLists& lists = road_lists();
  // Inside a raster batch a triangle draw's vertices go to a list that stays
  // with the batch until its flush. With a native GPU path triangles are
  // clipped and set up at the draw, so that the GPU receives them in draw
  // order.
  const bool triangle_type = type >= 3 && type <= 5;
  std::vector<RasterVertex>* batch_vertices =
      triangle_type && snapshot == nullptr ? raster_batch_vertex_list() : nullptr;
  // A batch is flushed after this function returns, so its vertices cannot stay in the list that
  // the next draw reuses.
  std::vector<RasterVertex>& v = batch_vertices != nullptr ? *batch_vertices : lists.vertices;
  {
    PhaseTimerScope timer(phase_slot(kPhaseVertexDecode));
    if (!transform_draw_vertices(runtime, registers, matrices, format, vertex_address, index_address,
                                 count, v, stats, error)) {
      return false;
    }
  }

  // 4. The wide-view squeeze of through-mode draws.
  if (through && snapshot != nullptr && !v.empty()) {
    gpu_noop_hook(*snapshot);
    const WidescreenHud hud = gpu_widescreen_hud(*snapshot);
    const bool framebuffer_texture = state.texture_enabled && gpu_texture_is_framebuffer(*snapshot);
    // The draw's width matters only when there is a squeeze to apply.
    float x_min = v[0].x;
    float x_max = v[0].x;
    // At a factor of 1 the width stays 0, which does no harm because squeeze_applies refuses that
    // factor before it looks at the width.
    if (hud.scale != 1.0f) {
      for (const RasterVertex& vertex : v) {
        x_min = std::min(x_min, vertex.x);
        x_max = std::max(x_max, vertex.x);
      }
    }
    if (squeeze_applies(type, hud, x_max - x_min, state, framebuffer_texture)) {
      // Done before staging and assembly so that the measurement, the backend and the CPU
      // rasterizer all see the same positions and scissor.
      squeeze_through_draw(hud, v, state, *snapshot);
    }
  }

  // 5. The staging measurement.
  if (stage_vertices_enabled() && snapshot != nullptr && gpu_native_active() && triangle_type &&
      !state.clear_mode) {
    PhaseTimerScope timer(phase_slot(kPhaseStage));
    gpu_count_host_draw(*snapshot, staging_vertices(*snapshot, v));
  }

  // 6. Primitive assembly and the raster calls.
  const size_t n = v.size();
  // Used as a factor, so the counters stay put when tracing is off.
  const uint64_t traced = render_trace ? 1 : 0;
  switch (type) {
    case 0:
      for (size_t k = 0; k < n; ++k) {
        raster_point(runtime, ge, state, v[k], through, stats);
        stats.points += traced;
      }
      break;
    case 1:
    case 2: {
      // Type 1 takes separate pairs and type 2 a connected strip: four vertices give 0-1 and 2-3,
      // or 0-1, 1-2 and 2-3.
      const size_t step = type == 1 ? 2 : 1;
      for (size_t k = 0; k + 1 < n; k += step) {
        raster_line(runtime, ge, state, v[k], v[k + 1], through, stats);
        stats.lines += traced;
      }
      break;
    }
    case 3:
    case 4:
    case 5: {
      if (snapshot != nullptr) {
        draw_triangles_for_gpu(runtime, ge, registers, state, v, type, through, stats, *snapshot, owns);
      } else {
        raster_primitives(runtime, ge, registers, state, v.data(), n, type, through, stats);
      }
      // Counts primitives as drawn, before clipping and culling. Seven vertices are 2 triangles in
      // type 3 and 5 in the others; the n >= 3 test keeps the unsigned subtraction from wrapping.
      const size_t primitives = type == 3 ? n / 3 : (n >= 3 ? n - 2 : 0);
      stats.triangles += traced * primitives;
      break;
    }
    default:  // 6, sprites
      if (snapshot != nullptr) submit_sprites(*snapshot, v);
      // Runs with or without a snapshot, and after the submit when there is one.
      raster_rectangles(runtime, ge, state, v.data(), n, stats);
      stats.rectangles += traced * (n / 2);
      break;
  }

  // 8. The addresses after the draw.
  advance_stream_addresses(format, vertex_address, index_address, count, stats);
  // A failed transform returned earlier, so the stream addresses are not advanced for it.
  return true;
}

}  // namespace tervalo
