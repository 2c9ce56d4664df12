/*
 * Takes one PRIM from its argument word to a drawn, skipped or failed draw. draw_primitive decodes
 * the vertex type, takes the command pose and, with a native GPU path, a state snapshot, then
 * passes its early exits before it picks the hardware or the CPU road. The exits that skip a draw
 * still advance the stream addresses, so that the next PRIM reads from the right place. Ownership
 * combines switches fixed at first use with framebuffer addresses fetched for each draw. The
 * register helpers here also serve the snapshot builder.
 */
#include "ge/draw_command.h"

#include "ge/draw_traces.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "ge/cpu_transform.h"
#include "ge/gpu_draw_setup.h"
#include "ge/hardware_road.h"
#include "ge/material_audit_link.h"
#include "ge/model_road.h"
#include "ge/texture_upload.h"
#include "ge/phase_timers.h"
#include "ge/vertex_format.h"
#include "gpu/gpu_backend.h"
#include "ge/ge_environment.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// Restores this thread's render-trace flag at every exit of a draw.
class RenderTraceFlagScope {
 public:
  // The old value is saved before the body overwrites it, because members are initialised first; a
  // nested scope therefore puts back the outer flag and not 0.
  explicit RenderTraceFlagScope(bool flag) : saved_(render_trace_flag) { render_trace_flag = flag ? 1 : 0; }
  ~RenderTraceFlagScope() { render_trace_flag = saved_; }
  RenderTraceFlagScope(const RenderTraceFlagScope&) = delete;
  RenderTraceFlagScope& operator=(const RenderTraceFlagScope&) = delete;

 private:
  uint8_t saved_;
};

bool skip_software_switch() {
  // The lambda runs on the first call only; later changes to the environment or the settings do
  // not reach this process's answer.
  static const bool on = [] {
    const std::optional<bool> env =
        skip_software_raster_switch(value_view(env_value("TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER")));
    if (env) return *env;
    const HostSettings& settings = host_settings();
    // Without a settings file that was both found and loaded the answer is false, so a default
    // backend value alone cannot turn software rasterising off.
    if (!settings.loaded || !settings.file_found) return false;
    const RenderBackend backend = settings.Rendering.Backend;
    // Vulkan is enough by itself, while DirectX12 also needs DX12GEColor.
    return backend == RenderBackend::Vulkan ||
           (backend == RenderBackend::DirectX12 && settings.Rendering.DX12GEColor);
  }();
  return on;
}

bool skip_owned_switch() {
  static const bool on = skip_raster_switch(value_view(env_value("TERVALO_GE_GPU_SKIP_OWNED_RASTER")));
  return on;
}

bool skip_displayed_switch() {
  static const bool on = skip_raster_switch(value_view(env_value("TERVALO_GE_GPU_SKIP_DISPLAYED_RASTER")));
  return on;
}

bool vtype_diag_switch() {
  static const bool on = env_exists("TERVALO_GE_VTYPE_DIAG");
  return on;
}

}  // namespace

void advance_stream_addresses(const GeVertexFormat& format, uint32_t vertex_address,
                              uint32_t index_address, uint32_t count, GeDrawStats& stats) {
  // Only the stream that sets the pace moves; the other field keeps what the caller stored. Six
  // vertices with 2-byte indices add 12 to the index address and leave the vertex address field
  // alone.
  const uint32_t size = index_size(format.index_format);
  if (size != 0) {
    stats.next_index_address = index_address + size * count;
  } else {
    stats.next_vertex_address = vertex_address + format.stride * count;
  }
}

uint32_t texture_level_address(const GeRegisters& registers, uint32_t level) {
  const uint32_t k = std::min<uint32_t>(level, 7);
  // Bits 16..19 of the second register become address bits 24..27, and the low four address bits
  // are dropped. With 0x040200 in 0xA8 and 0x123456 in 0xA0, level 0 lies at 0x04123450.
  return ((registers[0xA8 + k] & 0xF0000) << 8) | (registers[0xA0 + k] & 0xFFFFF0);
}

uint32_t clut_address(const GeRegisters& registers) {
  // Same packing as a texture level; a result of 0 makes palette_hash return 0.
  return ((registers[0xB1] & 0xF0000) << 8) | (registers[0xB0] & 0xFFFFF0);
}

uint32_t constant_texture_level(const GeRegisters& registers) {
  const uint32_t max_level = (registers[0xC2] >> 16) & 7;
  if ((registers[0xC6] & 4) == 0 || max_level == 0 || (registers[0xC8] & 3) != 1) return 0;
  // The cast through int8_t gives the bias its sign: 0xF8 is -8, not 248.
  const int32_t bias = static_cast<int8_t>((registers[0xC8] >> 16) & 0xFF);
  const float round = (registers[0xC6] & 2) ? 0.0f : 0.5f;
  const float level = std::floor(static_cast<float>(bias) / 16.0f + round);
  // A bias of 24 is 1.5 levels: 2 with the added half, 1 without. The clamp comes before the
  // conversion, since turning a negative float into an unsigned integer is undefined; a bias of
  // -16 ends at level 0.
  return static_cast<uint32_t>(std::clamp(level, 0.0f, static_cast<float>(max_level)));
}

std::optional<bool> skip_software_raster_switch(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  // Only the first character counts, so "off" turns the switch on. The empty test above must come
  // first, because front() on an empty view is undefined.
  return value->front() != '0';
}

bool skip_raster_switch(std::optional<std::string_view> value) {
  if (!value) return true;
  return !value->empty() && value->front() != '0';
}

bool ge_gpu_owns_target_from(const GpuOwnershipInputs& in, const GeRegisters& registers) {
  if (!in.native_active) return false;
  if (in.skip_software) return true;
  // The target is compared in this masked form, without the 0x04000000 that build_draw_state adds,
  // so both framebuffer inputs have to arrive in the same form to match.
  const uint32_t target = registers[0x9C] & 0x1FFFF0;
  // A framebuffer input of 0 matches nothing, not even a target of 0; such a draw is owned only
  // through skip_software.
  if (in.skip_owned && in.presented_framebuffer != 0 && in.presented_framebuffer == target) return true;
  if (in.skip_displayed && in.direct_present && in.display_framebuffer != 0) {
    return in.display_framebuffer == target;
  }
  return false;
}

bool ge_gpu_owns_target(const GeRegisters& registers) {
  if (!gpu_native_active()) return false;
  GpuOwnershipInputs in;
  in.native_active = true;
  in.skip_software = skip_software_switch();
  in.skip_owned = skip_owned_switch();
  in.skip_displayed = skip_displayed_switch();
  in.direct_present = gpu_direct_present_active();
  in.presented_framebuffer = gpu_presented_framebuffer();
  in.display_framebuffer = gpu_display_framebuffer();
  return ge_gpu_owns_target_from(in, registers);
}

void VtypeCensus::record(uint32_t vtype, uint32_t primitive, bool lit, uint32_t count, std::ostream& out) {
  // The lighting bit is bit 0, the primitive bits 8..15 and the vertex type starts at bit 16: type
  // 0x120, primitive 4, lit gives 0x1200401. The primitive must fit in 8 bits or it would run into
  // the type.
  const uint64_t key = ((uint64_t{vtype} << 8 | primitive) << 8) | (lit ? 1 : 0);
  Counts& counts = entries[key];
  ++counts.draws;
  counts.vertices += count;
  ++total_draws;
  // Nothing is reset after a line, so each line holds totals since the start of the census.
  if (total_draws % 200000 != 0) return;
  out << "[vtype-census] total_draws=" << total_draws;
  for (const auto& [k, c] : entries) {
    // std::hex stays in force on a stream, so it is undone at once to keep the counts decimal.
    out << " vtype=" << std::hex << (k >> 16) << std::dec << "/prim" << ((k >> 8) & 0xFF);
    if (k & 1) out << "/lit";
    out << ":d" << c.draws << ":v" << c.vertices;
  }
  out << "\n";
}

VtypeCensus& vtype_census() {
  static VtypeCensus census;
  return census;
}

bool draw_primitive(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                    uint32_t vertex_address, uint32_t index_address, uint32_t argument,
                    GeDrawStats& stats, std::string& error, uint32_t merged_prims,
                    uint64_t render_state_generation, uint64_t transform_generation,
                    uint64_t lighting_generation, bool render_trace, uint32_t prim_address) {
  (void)transform_generation;

  // 1..2. Flag, incoming addresses, count and type.
  RenderTraceFlagScope flag(render_trace);
  // Set before the first return, so that a zero count, a bad vertex type or an unmapped index
  // stream leaves the incoming addresses, and so that advance_stream_addresses needs to change
  // only one of them.
  stats.next_vertex_address = vertex_address;
  stats.next_index_address = index_address;
  if (render_trace) ++stats.traced_draws;
  const uint32_t count = argument & 0xFFFF;
  const uint32_t type = (argument >> 16) & 7;
  // Leaves before the vertex type is looked at and before a pose is consumed, so an empty draw
  // succeeds even with an invalid type.
  if (count == 0) return true;

  // 3. The vertex type.
  GeVertexFormat format;
  if (!cached_vertex_format(registers[0x12] & 0xFFFFFF, &format, &error)) return false;
  if (material_audit_link != nullptr) material_audit_link(registers, count);

  // 4. The command pose and its claim, the world-draw, resource and model
  // traces and the phase counters.
  const DrawPose pose = consume_and_claim_pose(runtime, prim_address, vertex_address, index_address, argument);
  if (draw_traces_enabled()) {
    trace_world_draw(runtime, registers, matrices, format, vertex_address, index_address, argument);
    trace_draw_resource(vertex_address, index_address, format.vtype, argument, format.stride);
    trace_model_transform(runtime, vertex_address, index_address, format.vtype, argument,
                          matrix_floats(matrices.world), matrix_floats(matrices.view),
                          matrix_floats(matrices.projection));
  }
  if (ge_phase_diag_switch()) {
    ge_phase_slot(kPhaseDraws) += 1;
    ge_phase_slot(kPhaseVertices) += count;
  }

  // 5..11. With a native GPU path: the snapshot and the backend's set-up.
  const bool gpu = gpu_native_active();
  const GeState& state = ge_state_of(registers, matrices);
  GeDrawState snapshot;
  std::optional<GeTextureLevel> texture;
  if (gpu) snapshot = prepare_gpu_draw(runtime, state, type, count, render_state_generation, &texture);

  // 12. The other draws of a pose batch whose replacement was drawn.
  if (pose_batch_drawn(pose)) {
    // This comes before the index check, so a batch draw already replaced advances even when its
    // indices are not mapped.
    advance_stream_addresses(format, vertex_address, index_address, count, stats);
    return true;
  }

  // 13. Index bounds.
  const uint32_t isize = index_size(format.index_format);
  // Which vertices an indexed draw reaches depends on the index values, so only the index bytes
  // can be checked here.
  if (isize != 0 && !runtime.memory.is_mapped(index_address, uint64_t{isize} * count)) {
    error = "GE index stream lies outside guest memory";
    return false;
  }

  // 14. Types that are not drawn.
  const bool through = format.through != 0;
  // Type 7 is skipped in both modes, type 6 only outside through mode.
  if (type == 7 || (type == 6 && !through)) {
    if (render_trace) ++stats.unsupported;
    advance_stream_addresses(format, vertex_address, index_address, count, stats);
    // Leaves no stale text beside a successful return.
    error.clear();
    return true;
  }

  // 15. Trace counters.
  const bool lit = (registers[0x17] & 1) != 0;
  if (render_trace) {
    // These counters grow by vertices, not draws, and one vertex may count in several of them.
    // Lighting and generated coordinates do not count in through mode.
    if (format.has_weights()) stats.skin += count;
    if (format.morph_count > 1) stats.morph += count;
    if (!through && lit) stats.lit += count;
    const uint32_t mapping = registers[0xC0] & 3;
    if (!through && (mapping == 1 || mapping == 2)) stats.uvgen += count;
  }

  // 16. Ownership (false without a GPU path) and, with one, the upload.
  const bool owns = gpu && ge_gpu_owns_target(registers);
  // Done for each GPU draw that gets this far, whoever owns the target, and before either road
  // starts.
  if (gpu) upload_draw_texture(runtime, state, snapshot, texture ? texture->replacement : nullptr);

  // 17. The vertex-type census.
  if (vtype_diag_switch()) vtype_census().record(format.vtype, type, lit, count, std::cerr);

  // 18. The hardware-transform road ends the draw itself.
  if (gpu) {
    const HardwareDraw hardware{runtime,        registers,   matrices, format, snapshot,
                                vertex_address, index_address, count,  type,   merged_prims,
                                lighting_generation, render_trace};
    // The result is final: when this road fails, the CPU road is not tried.
    if (takes_hardware_road(hardware, owns)) return draw_hardware_transform(hardware, stats, error);
  }

  // 19. The CPU-transform road.
  return draw_on_cpu(runtime, registers, matrices, format, vertex_address, index_address, count, type,
                     stats, error, render_trace, gpu ? &snapshot : nullptr, owns, &pose,
                     texture ? &*texture : nullptr);
}

}  // namespace tervalo
