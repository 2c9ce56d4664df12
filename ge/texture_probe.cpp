/*
 * Records the texture state of drawing that lands on one chosen cursor position. The cursor and
 * the armed flag are atomics, so pixels elsewhere are dismissed without a lock; a matching one is
 * decoded, identified and stored in a current map under a mutex. Rotation moves that map to a
 * previous one, which readers can copy or visit.
 */
#include "ge/texture_probe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

#include "ge/hd_surfaces.h"
#include "ge/texture_level.h"
#include "overrides/texture_identity.h"

namespace tervalo {

namespace detail {
std::atomic<bool> texture_probe_armed_flag{false};
}

namespace {

constexpr float kHdScaleX = 1280.0f / 480.0f;
constexpr float kHdScaleY = 720.0f / 272.0f;

std::atomic<uint32_t> g_cursor_x{240};
std::atomic<uint32_t> g_cursor_y{136};

std::mutex& probe_mutex() {
  static std::mutex mutex;
  return mutex;
}
TextureProbes& current() {
  static TextureProbes probes;
  return probes;
}
TextureProbes& previous() {
  static TextureProbes probes;
  return probes;
}

}  // namespace


std::array<uint32_t, 2> texture_probe_cursor() {
  return {g_cursor_x.load(std::memory_order_relaxed), g_cursor_y.load(std::memory_order_relaxed)};
}

void set_texture_inspect_probe(bool armed, uint32_t x, uint32_t y) {
  // Limits the cursor to the 480 x 272 screen.
  g_cursor_x.store(std::min(x, 479u), std::memory_order_relaxed);
  g_cursor_y.store(std::min(y, 271u), std::memory_order_relaxed);
  detail::texture_probe_armed_flag.store(armed, std::memory_order_relaxed);
}

void set_texture_probe_armed(bool armed) { detail::texture_probe_armed_flag.store(armed, std::memory_order_relaxed); }

bool decode_probe_texture(Runtime& rt, const GeTextureLevel& level, std::vector<uint8_t>& pixels) {
  try {
    // Inside the try because the allocation can throw; any failure ends with `pixels` empty and
    // false returned.
    pixels.assign(uint64_t{level.width} * level.height * 4, 0);
    if (decode_texture_rgba(rt, level, pixels.data(), pixels.size(), /*allow_pool=*/false)) {
      return true;
    }
  } catch (const std::exception&) {
  }
  pixels.clear();
  return false;
}

void record_texture_probe(Runtime& rt, const RasterState& state, int32_t x, int32_t y) {
  if (!texture_probe_armed()) return;
  if (hd_capture_active() && !state.hd) return;
  if (state.clear_mode || (state.write_mask & 0x00FFFFFF) == 0x00FFFFFF) return;
  const auto [cx, cy] = texture_probe_cursor();
  // Adding a half aims at the centre of the enlarged pixel: cursor (240, 136) becomes (641, 361).
  const int32_t want_x = state.hd ? static_cast<int32_t>((cx + 0.5f) * kHdScaleX)
                                  : static_cast<int32_t>(cx);
  const int32_t want_y = state.hd ? static_cast<int32_t>((cy + 0.5f) * kHdScaleY)
                                  : static_cast<int32_t>(cy);
  if (x != want_x || y != want_y) return;

  TextureProbeSample sample;
  // An untextured hit is stored too, replacing any earlier texture under the same key.
  sample.present = state.texture_enabled;
  if (state.texture_enabled) {
    const GeTextureLevel& level = state.texture;
    sample.address = level.address;
    sample.width = level.width;
    sample.height = level.height;
    sample.mip = level.level;
    sample.linear = level.bilinear != 0;
    sample.hd_surface = level.hd_pixels != nullptr;
    if (level.replacement) {
      sample.replacement_width = level.replacement->width;
      sample.replacement_height = level.replacement->height;
    }
    std::vector<uint8_t> pixels;
    if (decode_probe_texture(rt, level, pixels)) {
      try {
        sample.id = kestrin::overrides::texture_identity_v1(level.width, level.height, pixels);
      } catch (const std::exception&) {
        sample.id.clear();
      }
    }
  }
  // Locked only after the slow decoding. Later hits on the same address bits and layer overwrite
  // earlier ones.
  std::lock_guard lock(probe_mutex());
  current()[state.address & 0x1FFFFF][state.through ? kProbeOverlay : kProbeScene] =
      std::move(sample);
}

TextureProbes texture_probes() {
  std::lock_guard lock(probe_mutex());
  return current();
}

void replace_texture_probes(TextureProbes probes) {
  std::lock_guard lock(probe_mutex());
  current() = std::move(probes);
}

void rotate_texture_probes() {
  std::lock_guard lock(probe_mutex());
  previous() = std::move(current());
  // A moved-from map has no guaranteed contents, so it is emptied explicitly.
  current().clear();
}

TextureProbes previous_texture_probes() {
  std::lock_guard lock(probe_mutex());
  return previous();
}

void with_previous_texture_probes(const std::function<void(const TextureProbes&)>& read) {
  std::lock_guard lock(probe_mutex());
  // The callback runs with the mutex held: it must not call other probe functions that lock it,
  // nor keep the reference.
  read(previous());
}

}  // namespace tervalo
