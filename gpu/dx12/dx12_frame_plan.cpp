/*
 * Computes the frame's decisions from plain values and batch records, without touching the
 * graphics API. The arena and scissor functions turn counts and logical coordinates into offsets
 * and render pixels. The triggers are asked batch by batch in draw order and depend on replay
 * flags that the caller carries through the frame. The remaining functions add drawn batches to
 * the status counters, parse the trace switch and format the trace text.
 */
#include "gpu/dx12/dx12_frame_plan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace tervalo {
namespace {

// Multiplies in 64 bits before dividing, rounds down and caps at the render size. From logical 480
// to render 960, 100 gives 200, while 500 gives 1000 and is capped to 960. `logical` must not be
// 0.
int32_t scaled(uint64_t value, uint32_t render, uint32_t logical) {
  const uint64_t result = value * render / logical;
  return static_cast<int32_t>(std::min<uint64_t>(result, render));
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

Dx12ArenaLayout dx12_arena_layout(uint64_t vertices, uint64_t packed_bytes, uint64_t indices) {
  Dx12ArenaLayout layout;
  layout.vertex_bytes = vertices * sizeof(Dx12GpuVertex);
  layout.packed_offset = layout.vertex_bytes;
  layout.packed_bytes = packed_bytes;
  // Rounds up to a multiple of 4 for the 4-byte indices: an end at 101 becomes 104, and 104 stays
  // 104.
  layout.index_offset = (layout.packed_offset + packed_bytes + 3) / 4 * 4;
  layout.index_bytes = indices * 4;
  return layout;
}

Dx12Scissor dx12_scissor(const GeDrawState& state, uint32_t render_width, uint32_t render_height,
                         uint32_t logical_width, uint32_t logical_height) {
  // Keeps the divisor in `scaled` from being 0.
  const uint32_t w = std::max<uint32_t>(1, logical_width);
  const uint32_t h = std::max<uint32_t>(1, logical_height);
  Dx12Scissor scissor;
  scissor.left = scaled(state.scissor_x1, render_width, w);
  scissor.top = scaled(state.scissor_y1, render_height, h);
  // The second corner is inclusive, so 1 is added to get an exclusive edge: 0 to 479 on a 480-wide
  // target rendered at 960 becomes 0 to 960. Widening to 64 bits first keeps the addition from
  // wrapping.
  scissor.right = scaled(uint64_t{state.scissor_x2} + 1, render_width, w);
  scissor.bottom = scaled(uint64_t{state.scissor_y2} + 1, render_height, h);
  // Covers reversed corners, a rectangle wholly past the edge (both sides cap to the same value)
  // and one lost to rounding: at half size, column 10 alone gives left 5 and right 5.
  scissor.empty = scissor.left >= scissor.right || scissor.top >= scissor.bottom;
  return scissor;
}

bool dx12_cloud_trigger(Dx12ReplayFlags& flags, const Dx12Batch& batch) {
  const GeDrawState& s = batch.state;
  // Such batches neither trigger nor reset the flag, so opaque geometry seen earlier still counts.
  if (s.clear || !s.depth_test) return false;
  if (s.depth_write) {
    flags.opaque_on_cloud_target = true;
    return false;
  }
  // Stays true for later matching batches too, since nothing here clears the flag; each frame has
  // to start with fresh flags.
  return flags.opaque_on_cloud_target;
}

// Changes no flag: the answer can be true again for the next batch until the caller sets
// `bloom_done`.
bool dx12_bloom_trigger(const Dx12ReplayFlags& flags, const Dx12Batch& batch, bool on_display,
                        bool display_is_bound, bool bloom_enabled) {
  return !flags.bloom_done && flags.hardware_on_display && bloom_enabled && on_display &&
         display_is_bound && batch.state.through && !batch.state.clear;
}

// Draw counters grow by the batch's `draw_count`, since one batch can stand for several draws; the
// triangle and vertex sums use its element count once.
void dx12_add_batch_totals(GeBackendStatus& status, const Dx12Batch& batch, bool textured) {
  const GeDrawState& s = batch.state;
  const uint64_t n = batch.draw_count;
  if (s.depth_test) status.depth_tested_draws += n;
  if (s.depth_write) status.depth_writing_draws += n;
  if (s.alpha_test) status.alpha_tested_draws += n;
  switch (batch.blend_class()) {
    case 1: status.standard_blended_draws += n; break;
    case 2: status.fixed_replace_blended_draws += n; break;
    case 3: status.additive_blended_draws += n; break;
    default: break;
  }
  if (s.fog) status.fogged_draws += n;
  if (!textured) return;
  const bool strip = batch.hardware && batch.native.primitive == 4;
  const uint64_t elements = batch.indexed ? batch.index_count : batch.vertex_count;
  // A strip of 6 elements makes 4 triangles, a list of 6 makes 2. The check for at least 2 keeps
  // the unsigned subtraction from wrapping on a tiny strip.
  status.textured_triangles += strip ? (elements >= 2 ? elements - 2 : 0) : elements / 3;
  status.textured_vertices += elements;
  switch (s.tex_function) {
    case 0: status.modulate_texture_draws += n; break;
    case 1: status.decal_texture_draws += n; break;
    case 2: status.blend_texture_draws += n; break;
    case 3: status.replace_texture_draws += n; break;
    case 4: status.add_texture_draws += n; break;
    default: status.unsupported_texture_function_draws += n; break;
  }
  if (s.color_doubling) status.double_color_texture_draws += n;
  if (s.mipmapped) {
    status.mipmapped_draws += n;
    // Nested so that linear mip draws are a subset of the mipmapped ones.
    if (s.mip_linear) status.mip_linear_draws += n;
  }
}

uint64_t dx12_parse_trace_batches(const char* text) {
  // strtoull would accept leading spaces and a sign, so the first character must be a digit; this
  // also turns away null and empty text.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The whole text must be consumed: "120" gives 120, "120x" gives 0.
  return *end == '\0' ? value : 0;
}

std::string dx12_batch_trace_header(uint64_t vblank, uint32_t display, size_t batches) {
  return "[batch-trace] vblank=" + std::to_string(vblank) + " display=0x" + hex(display) +
         " batches=" + std::to_string(batches) + "\n";
}

// The target is masked to bits 4 to 20, so addresses that differ only outside them print alike:
// 0x04088000 shows as 0x88000.
std::string dx12_batch_trace_line(size_t index, const Dx12Batch& batch) {
  const GeDrawState& s = batch.state;
  const uint32_t verts = batch.indexed ? batch.index_count : batch.vertex_count;
  return "[batch-trace] i=" + std::to_string(index) + " target=0x" +
         hex(s.fb_address & 0x1FFFF0) + " hw=" + flag(batch.hardware) +
         " through=" + flag(s.through) + " clear=" + flag(s.clear) +
         " ztest=" + flag(s.depth_test) + " zwrite=" + flag(s.depth_write) +
         " blend=" + std::to_string(batch.blend_class()) + " tex=" + flag(s.textured) +
         " lit=" + std::to_string(batch.native.lighting_slot) + " verts=" +
         std::to_string(verts) + " fb_tex=" + flag(batch.samples_target) + "\n";
}

std::string dx12_shadows_line(const Dx12ShadowsLine& line) {
  char sun[96];
  // %g prints at most six significant digits, so three values with their commas fit well within
  // the buffer.
  std::snprintf(sun, sizeof sun, "%g,%g,%g", static_cast<double>(line.sun[0]),
                static_cast<double>(line.sun[1]), static_cast<double>(line.sun[2]));
  return "[shadows] vblank=" + std::to_string(line.vblank) + " ready=" + flag(line.ready) +
         " active=" + flag(line.active) + " casters=" + std::to_string(line.casters) +
         " lit_batches=" + std::to_string(line.lit_batches) +
         " blocks=" + std::to_string(line.blocks) + " display=0x" + hex(line.display) +
         " sun=(" + sun + ")\n";
}

std::string dx12_cloud_trace_line(uint64_t frame, uint32_t selected, uint32_t display,
                                  size_t batches) {
  return "CLOUD_TRACE build=temporal-fading-v4 frame=" + std::to_string(frame) +
         " selected=0x" + hex(selected) + " display=0x" + hex(display) +
         " batches=" + std::to_string(batches) + "\n";
}

// `blend` is the plain on/off state here, whereas the batch trace line prints the blend class
// under the same label.
std::string dx12_cloud_batch_line(size_t index, const Dx12Batch& batch) {
  const GeDrawState& s = batch.state;
  return "CLOUD_BATCH i=" + std::to_string(index) + " target=0x" +
         hex(s.fb_address & 0x1FFFF0) + " clear=" + flag(s.clear) +
         " depth_test=" + flag(s.depth_test) + " depth_write=" + flag(s.depth_write) +
         " blend=" + flag(s.blend) + " alpha_test=" + flag(s.alpha_test) +
         " feedback=" + flag(batch.samples_target);
}

}  // namespace tervalo
