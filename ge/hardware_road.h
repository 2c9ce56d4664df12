#pragma once

// The hardware-transform road: triangle draws whose vertices the GPU
// backend transforms, lights and rasterises. The draw's indices are
// gathered (a compact span or the sorted distinct indices), its lighting is
// folded into a colour scale and bias, done on the CPU or handed over as a
// per-pixel lighting block; vertex type 0x0115 may go raw to the backend,
// everything else is decoded into GeStagedVertex records, stamped with the
// draw state and drawn as an indexed triangle list.
//
// Thread rule: the thread that runs display lists. The working lists and the
// light-set cache are per thread; a pooled decode uses the raster thread
// pool inside the call.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ge/ge_draw_stats.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "gpu/ge_records.h"

namespace tervalo {

class Runtime;
struct GeVertexFormat;

// ---- Switches (each read once from the environment) ----

// TERVALO_GE_GPU_HW_TRANSFORM when set and not empty (on unless "0"), else
// the settings: on when they came from a file and Rendering.HardwareTransform
// is true.
bool hardware_transform_switch_from(std::optional<std::string_view> value, bool settings_from_file,
                                    bool setting);
bool hardware_transform_enabled();
// TERVALO_GE_GPU_HW_LIT: on when unset, off when empty or "0".
bool hardware_lit_switch_from(std::optional<std::string_view> value);
bool hardware_lit_enabled();
// TERVALO_GE_GPU_HW_CULL: set, not empty and not "0".
bool hardware_cull_enabled();
// TERVALO_DX12_PACKED_0115: off for "0", "false", "FALSE", "off", "OFF";
// on otherwise, also when unset.
bool packed_0115_switch_from(std::optional<std::string_view> value);
// TERVALO_GE_DIRECT_NONINDEXED_DRAW: on for any value but those five; off
// when unset.
bool direct_nonindexed_switch_from(std::optional<std::string_view> value);
// KESTRIN_TRACE_PPL: the number of per-pixel draws to pass before tracing
// 40; 0 (unset, or not a decimal) traces none.
uint32_t trace_ppl_from(std::optional<std::string_view> value);

// ---- The descriptor and the stamp ----

// The transform of a hardware draw: clip = (x, y, z, 1) x clip_matrix for
// world x view x projection (world the identity when `world_identity`),
// the view-depth row, viewport, screen offset, texture scale and offset
// (1, 1 and 0, 0 when `texture_generation`), fog, depth clip and culling.
// Every other field has its fresh value.
GeNativeDraw build_native_transform(const GeRegisters& registers, const GeMatrixState& matrices,
                                    bool world_identity, bool texture_generation);

// Writes the draw-state words of a staged vertex: its colour as
// gpu_vertex_color gives it (`texture_cached`: the GPU holds the texture),
// the alpha-test word, the reserved
// word 0, the environment colour, the fog word and the flags (1 | 2 culling
// | 4 cull direction | 8 depth clip).
void stamp_staged_vertex(GeStagedVertex& vertex, const GeDrawState& effective,
                         const GeNativeDraw& draw, bool texture_cached);

// The triangles of `count` vertices of type 3, 4 or 5 as position triples
// in the order the road emits them.
template <typename Emit>
void for_each_triangle(uint32_t type, uint32_t count, Emit emit) {
  if (type == 3) {
    for (uint32_t k = 0; k + 2 < count; k += 3) emit(k, k + 1, k + 2);
  } else if (type == 4) {
    for (uint32_t n = 2; n < count; ++n) {
      if (n % 2 == 0) emit(n - 2, n - 1, n); else emit(n - 1, n - 2, n);
    }
  } else if (type == 5) {
    for (uint32_t n = 2; n < count; ++n) emit(0, n - 1, n);
  }
}

// ---- The road ----

struct HardwareDraw {
  Runtime& runtime;
  const GeRegisters& registers;
  const GeMatrixState& matrices;
  const GeVertexFormat& format;
  const GeDrawState& snapshot;
  uint32_t vertex_address = 0;
  uint32_t index_address = 0;
  uint32_t count = 0;
  uint32_t type = 3;
  uint32_t merged_prims = 1;
  uint64_t lighting_generation = 0;
  bool render_trace = false;
};

// Whether a draw takes the road: the GPU owns its target, the native path is
// still active, the hardware-transform switch is on, a triangle type
// outside through and clear mode, and lighting allows it (unlit, or the
// hardware-lighting switch on and one morph target).
bool takes_hardware_road(const HardwareDraw& draw, bool owns);

// Draws on the road. True with the addresses advanced in `stats`; false
// with the decoder's text (or "parallel hardware vertex decode failed").
bool draw_hardware_transform(const HardwareDraw& draw, GeDrawStats& stats, std::string& error);

// The "[ppl-trace] " line of a per-pixel draw (with its line end).
void write_ppl_trace(std::ostream& out, const HardwareDraw& draw, const GeLightSet& lights);

}  // namespace tervalo
