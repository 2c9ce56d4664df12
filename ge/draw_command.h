#pragma once

// The PRIM command: the count and type of a draw, its index stream, the
// address advance, the per-draw counters and diagnostics, and the choice of
// road. With a native GPU path the draw first takes its render-state
// snapshot and makes the backend's set-up calls (gpu_draw_setup.h) and the
// texture upload (texture_upload.h); triangle draws on a GPU-owned target
// may then take the hardware-transform road (hardware_road.h). Every other
// draw, and every draw without a native GPU path, takes the CPU-transform
// road (cpu_transform.h).
//
// Thread rule: draw_primitive runs on the thread that runs display lists;
// the read-once switches are thread-safe statics.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ge/ge_draw_stats.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"

namespace tervalo {

class Runtime;
struct GeVertexFormat;

// Executes one (possibly merged) PRIM. `argument`: count in bits 0..15,
// type in bits 16..18. True when the draw was drawn or skipped, with
// stats.next_vertex_address and next_index_address holding the addresses
// after it; false with `error` set (the interpreter then fails the list):
//   the vertex decoder's text ("GE vertex type has no valid position format",
//   "GE vertex lies outside guest memory at 0x........");
//   "GE index stream lies outside guest memory" when the index bytes of the
//   draw are not all mapped (the statistics keep the incoming addresses);
//   on the hardware road the staged decoder's text ("GE hardware-transform
//   vertex lies outside guest memory at 0x........", or "parallel hardware
//   vertex decode failed").
// `transform_generation` is accepted and not used.
bool draw_primitive(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                    uint32_t vertex_address, uint32_t index_address, uint32_t argument,
                    GeDrawStats& stats, std::string& error, uint32_t merged_prims,
                    uint64_t render_state_generation, uint64_t transform_generation,
                    uint64_t lighting_generation, bool render_trace, uint32_t prim_address);

// The addresses after a draw of `count` vertices: with an index stream the
// index address grows by index size x count, otherwise the vertex address by
// the stride (vertex size x morph count) x count, in 32-bit arithmetic.
void advance_stream_addresses(const GeVertexFormat& format, uint32_t vertex_address,
                              uint32_t index_address, uint32_t count, GeDrawStats& stats);
// 1, 2 or 4 bytes for index formats 1, 2 and 3; 0 without an index stream.
inline uint32_t index_size(uint32_t index_format) {
  return index_format == 3 ? 4 : index_format;
}

// ---- Register accessors ----------------------------------------------------

// Address of texture level k (clamped to 7).
uint32_t texture_level_address(const GeRegisters& registers, uint32_t level);
uint32_t clut_address(const GeRegisters& registers);
// The level a draw samples when the level is constant: 0 unless register
// 0xC6 bit 2 is set, the maximum level is not 0 and register 0xC8 & 3 is 1;
// then floor(bias / 16, + 0.5 unless register 0xC6 bit 1 is set) within
// 0..maximum level, bias being the signed byte in register 0xC8 bits 16..23.
uint32_t constant_texture_level(const GeRegisters& registers);

// ---- Ownership of the target -------------------------------------------

// Whether the GPU backend owns or displays the draw's framebuffer, so the
// CPU rasterizer must leave its triangles and sprites alone. False whenever
// no native GPU path is active, whatever the switches say.
bool ge_gpu_owns_target(const GeRegisters& registers);

// What the ownership test looks at, for ge_gpu_owns_target_from.
struct GpuOwnershipInputs {
  bool native_active = false;
  bool skip_software = false;   // TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER or the settings
  bool skip_owned = true;       // TERVALO_GE_GPU_SKIP_OWNED_RASTER
  bool skip_displayed = true;   // TERVALO_GE_GPU_SKIP_DISPLAYED_RASTER
  bool direct_present = false;  // the backend presents through its own swap chain
  uint32_t presented_framebuffer = 0;
  uint32_t display_framebuffer = 0;
};
bool ge_gpu_owns_target_from(const GpuOwnershipInputs& inputs, const GeRegisters& registers);

// The switch rules. The skip-software switch: nothing when unset or empty
// (the settings decide), else on unless the value begins with '0'. The
// skip-owned and skip-displayed switches: on when unset, off when empty or
// beginning with '0'.
std::optional<bool> skip_software_raster_switch(std::optional<std::string_view> value);
bool skip_raster_switch(std::optional<std::string_view> value);

// ---- Diagnostics ---------------------------------------------------------------

// The vertex-type census of TERVALO_GE_VTYPE_DIAG: draws and vertices per
// (vertex type, primitive, lighting bit).
struct VtypeCensus {
  struct Counts {
    uint64_t draws = 0;
    uint64_t vertices = 0;
  };
  std::map<uint64_t, Counts> entries;  // key ((vtype << 8) | prim) << 8 | lit
  uint64_t total_draws = 0;

  // Counts one draw; every 200,000th draw writes the census line to `out`:
  // "[vtype-census] total_draws=N" then " vtype=<hex>/prim<p>[/lit]:d<n>:v<n>"
  // per entry in key order, then "\n".
  void record(uint32_t vtype, uint32_t primitive, bool lit, uint32_t count, std::ostream& out);
};

// The process-wide census (touched only by the thread that runs lists).
VtypeCensus& vtype_census();

}  // namespace tervalo
