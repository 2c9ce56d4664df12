#pragma once

// The texture-inspect probe: while armed, the fragment stage records which
// texture was drawn under one cursor pixel of each render target, separately
// for scene draws and through-mode (overlay) draws. The render report hub
// moves the records into a previous-frame copy once per vertical blank.
//
// Thread rule: the records are written by raster pool participants and read
// by the hub, under the probe mutex; the armed flag and cursor are set on the
// main thread between lists.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ge/raster_state.h"

namespace tervalo {

struct TextureProbeSample {
  std::string id;  // "tex-v1-..." of the decoded level; empty when decoding failed
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t replacement_width = 0;
  uint32_t replacement_height = 0;
  uint32_t mip = 0;
  bool linear = false;
  bool hd_surface = false;
  bool present = false;  // texturing was on
};

// Per target address AND 0x1FFFFF: the scene sample, then the overlay one.
using TextureProbes = std::map<uint32_t, std::array<TextureProbeSample, 2>>;

inline constexpr uint32_t kProbeScene = 0;
inline constexpr uint32_t kProbeOverlay = 1;

namespace detail {
extern std::atomic<bool> texture_probe_armed_flag;
}
// Inline: the fragment stage asks for every written pixel.
inline bool texture_probe_armed() {
  return detail::texture_probe_armed_flag.load(std::memory_order_relaxed);
}
// x and y in native pixels (0..479, 0..271).
std::array<uint32_t, 2> texture_probe_cursor();
// Arms or disarms the probe; the cursor becomes (min(x, 479), min(y, 271)).
void set_texture_inspect_probe(bool armed, uint32_t x, uint32_t y);
// The render report's per-vblank switch: the flag alone.
void set_texture_probe_armed(bool armed);

// Called by the fragment stage for every written pixel.
void record_texture_probe(Runtime& rt, const RasterState& state, int32_t x, int32_t y);
// Decodes the level into `pixels` (sized width x height x 4) on the calling
// thread, never on the raster pool (the probe already runs inside a pool
// job); false, with `pixels` empty, when decoding fails.
bool decode_probe_texture(Runtime& rt, const GeTextureLevel& level, std::vector<uint8_t>& pixels);

// A copy of the current records (tests and the report).
TextureProbes texture_probes();
// Tests: puts `probes` in place of the current records.
void replace_texture_probes(TextureProbes probes);
// Moves the current records into the previous-frame copy and empties them.
void rotate_texture_probes();
TextureProbes previous_texture_probes();
// Calls `read` with the previous-frame records while holding the probe
// mutex, so a reader sees one whole vblank without copying it.
void with_previous_texture_probes(const std::function<void(const TextureProbes&)>& read);

}  // namespace tervalo
