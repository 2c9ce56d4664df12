#pragma once

// The render-state snapshot a draw hands to the GPU backend (GeDrawState,
// gpu/ge_records.h): built from the GE registers and kept per thread for
// the render-state generation it was built for, the palette hash, the
// choice of the GPU palette, the clear-mode adjustments every GPU draw
// receives, and the colours that stand in for vertex colours (forced white,
// geometry debug colours, the placeholder of a texture the GPU lacks).
//
// Thread rule: the snapshot cache is per thread; use_gpu_palette's map is
// process-wide and touched only by the thread that runs lists.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "gpu/ge_records.h"

namespace tervalo {

class GuestMemory;

// The snapshot of the registers alone (no primitive, count, hashes, keys or
// palette): the scissor end (fb_width - 1, 271) when register 0xD5 is 0 in
// its low 24 bits; `through` from the vertex type's through-mode bit.
GeDrawState build_draw_state(const GeRegisters& registers);

// The stencil fields from registers 0x24, 0xDC and 0xDD (the render-state
// generation does not advance on them).
void read_stencil_state(const GeRegisters& registers, GeDrawState& state);

// The snapshot of a draw: this thread's cached one when `generation` is not
// 0 and equals the generation it was built for, else built (and cached when
// `generation` is not 0); either way with the current stencil fields.
GeDrawState snapshot_draw_state(const GeRegisters& registers, uint64_t generation);

// FNV-1a over the palette entries a CLUT texture (formats 4..7) can reach:
// from min(clut_start, 255) to min(first + clut_mask, 255), 32-bit
// little-endian words, a 2-byte tail as one 16-bit value. 0 for other
// formats, a zero palette address or a range that is not mapped.
uint32_t palette_hash(const GuestMemory& memory, const GeDrawState& state);

// Whether a CLUT texture is sampled through a GPU palette: a texture moves
// there on the fourth palette change seen for it and stays there.
class GpuPaletteChooser {
 public:
  bool choose(const GeDrawState& state);

 private:
  struct Entry {
    uint32_t changes = 0;
    uint32_t last_hash = 0;
  };
  std::unordered_map<uint64_t, Entry> entries_;
};

// The process's choice: false when KESTRIN_GPU_PALETTE is exactly "0"
// (read once), else the process-wide chooser's answer.
bool use_gpu_palette(const GeDrawState& state);
// The KESTRIN_GPU_PALETTE rule: off only for exactly "0".
bool gpu_palette_switch_from(std::optional<std::string_view> value);

// The state every GPU backend draw receives: in clear mode without
// texturing, alpha test, fog, depth test and stencil test, depth writes as
// clear_depth and the write mask from the clear flags.
GeDrawState effective_draw_state(const GeDrawState& state);

// The draw-state words of a vertex sent to the GPU: alpha-test enable |
// function << 8 | reference << 16 | mask << 24, and the fog colour with
// 0xFF000000 when fog is on.
uint32_t alpha_test_word(const GeDrawState& state);
uint32_t fog_word(const GeDrawState& state);

// TERVALO_GE_GPU_FORCE_WHITE_VERTEX and TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS,
// each read once as a switch (env_switch).
bool force_white_vertex_enabled();
bool geometry_debug_colors_enabled();

// The one colour of every vertex of a draw under the debug colours.
uint32_t geometry_debug_color(const GeDrawState& state);
// The colour that stands for a texture the GPU does not hold (alpha 0xFF).
uint32_t texture_placeholder_color(const GeDrawState& state, uint32_t vertex_color);
// The colour a vertex of a draw goes to the GPU with: 0xFFFFFFFF under
// forced white, else the draw's debug colour under the debug colours, else,
// when `effective` is textured and the GPU does not hold its texture
// (`texture_held` false), the placeholder for `color`; otherwise `color`.
uint32_t gpu_vertex_color(const GeDrawState& effective, bool texture_held, uint32_t color);

// Tests: forget this thread's cached snapshot.
void reset_draw_state_cache();

}  // namespace tervalo
