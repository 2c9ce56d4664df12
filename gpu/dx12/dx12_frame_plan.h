#pragma once

// The decisions of the Direct3D 12 frame, as pure functions over the frame's
// recording: the upload arena's layout, the scissor at render size, the
// cloud and bloom triggers, the status sums of a drawn batch, the switch that
// names the traced vblank and the texts of the trace lines. The executor
// (gpu/dx12/dx12_frame.cpp) carries them out through the layer.

#include <cstdint>
#include <string>

#include "gpu/dx12/dx12_batch.h"
#include "gpu/ge_records.h"

namespace tervalo {

// Where the frame's geometry sits in the slot's upload arena: GPU vertices
// at 0, packed 0115 bytes right after them, indices at the next multiple of
// 4. Computed in 64 bits.
struct Dx12ArenaLayout {
  uint64_t vertex_bytes = 0;
  uint64_t packed_offset = 0;
  uint64_t packed_bytes = 0;
  uint64_t index_offset = 0;
  uint64_t index_bytes = 0;
  // The bytes uploaded: index offset + index bytes.
  uint64_t end() const { return index_offset + index_bytes; }
};
Dx12ArenaLayout dx12_arena_layout(uint64_t vertices, uint64_t packed_bytes, uint64_t indices);
// The frame is dropped (and counted) unless its arena ends below this.
inline constexpr uint64_t kDx12ArenaDropBytes = 0x4000004;
inline bool dx12_arena_fits(const Dx12ArenaLayout& layout) {
  return layout.end() < kDx12ArenaDropBytes;
}

// The scissor of a batch at render size W x H for a target of logical size
// w x h (each taken as at least 1), clamped to the render size; `empty`
// when nothing is left to draw.
struct Dx12Scissor {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty = false;
  bool operator==(const Dx12Scissor&) const = default;
};
Dx12Scissor dx12_scissor(const GeDrawState& state, uint32_t render_width, uint32_t render_height,
                         uint32_t logical_width, uint32_t logical_height);

// The five flags of one frame's replay that the triggers read.
struct Dx12ReplayFlags {
  bool opaque_on_cloud_target = false;
  bool clouds_injected = false;
  bool hardware_on_display = false;
  bool bloom_done = false;
  bool drew_on_display = false;
};
// The cloud trigger for a batch on the selected cloud target: a non-clear
// depth-tested, depth-writing batch marks opaque geometry seen; a non-clear
// depth-tested batch without depth writes after it is the trigger. The
// caller injects only when clouds are not injected yet.
bool dx12_cloud_trigger(Dx12ReplayFlags& flags, const Dx12Batch& batch);
// The bloom trigger: bloom not done and enabled, a hardware batch already
// drawn on the display target, and this batch a non-clear through-mode one
// on the display target, which is the bound target.
bool dx12_bloom_trigger(const Dx12ReplayFlags& flags, const Dx12Batch& batch, bool on_display,
                        bool display_is_bound, bool bloom_enabled);

// Adds a drawn batch to the status totals; `textured` when it was drawn
// with a texture (slot nonzero).
void dx12_add_batch_totals(GeBackendStatus& status, const Dx12Batch& batch, bool textured);

// KESTRIN_TRACE_BATCHES: a decimal unsigned number; anything else is 0 (never).
uint64_t dx12_parse_trace_batches(const char* text);

// The trace texts, each ending in a newline where it goes to standard error.
std::string dx12_batch_trace_header(uint64_t vblank, uint32_t display, size_t batches);
std::string dx12_batch_trace_line(size_t index, const Dx12Batch& batch);
struct Dx12ShadowsLine {
  uint64_t vblank = 0;
  bool ready = false, active = false;
  uint32_t casters = 0, lit_batches = 0, blocks = 0;
  uint32_t display = 0;
  float sun[3] = {};
};
std::string dx12_shadows_line(const Dx12ShadowsLine& line);
std::string dx12_cloud_trace_line(uint64_t frame, uint32_t selected, uint32_t display,
                                  size_t batches);
// Without a newline: it goes to the timestamped log.
std::string dx12_cloud_batch_line(size_t index, const Dx12Batch& batch);

}  // namespace tervalo
