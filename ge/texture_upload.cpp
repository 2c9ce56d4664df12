/*
 * Gives the GPU backend the pixels of a draw's texture, from one of two sources. With a usable
 * replacement, its pixels go up as a single level, followed by its normal map if there is one;
 * without a replacement, the guest levels are decoded into one buffer and sent together. Whatever
 * cannot be prepared ends in an empty raw upload. The replacement object is shared and const, so
 * its pixels are copied before the copy is moved to the backend.
 */
#include "ge/texture_upload.h"

#include <algorithm>
#include <vector>

#include "ge/phase_timers.h"
#include "ge/replacement_counters.h"
#include "ge/texture_level.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

using kestrin::overrides::Texture;

// The replacement's pixels, with the guest texture's alpha sampled at the
// matching guest texel when the replacement keeps it.
std::vector<uint8_t> replacement_pixels(Runtime& runtime, const GeTextureLevel& guest,
                                        const Texture& replacement) {
  std::vector<uint8_t> pixels = replacement.pixels;
  if (!replacement.keep_guest_alpha) return pixels;
  const uint32_t w = replacement.width;
  const uint32_t h = replacement.height;
  for (uint32_t y = 0; y < h; ++y) {
    // Samples at the centre of the replacement pixel. With a guest 64 texels high and a
    // replacement 256 high, y = 5 gives 5.5 * 64 / 256 = 1.375, so guest row 1. The std::min below
    // keeps the index inside the guest level, which must not be empty or height - 1 would wrap.
    const auto ty = static_cast<uint32_t>((y + 0.5) * guest.height / h);
    for (uint32_t x = 0; x < w; ++x) {
      const auto tx = static_cast<uint32_t>((x + 0.5) * guest.width / w);
      const uint32_t texel = fetch_texel(runtime, guest, std::min(tx, guest.width - 1),
                                         std::min(ty, guest.height - 1));
      pixels[(uint64_t{y} * w + x) * 4 + 3] = static_cast<uint8_t>(texel >> 24);
    }
  }
  return pixels;
}

void upload_replacement(Runtime& runtime, const GeDrawState& snapshot, const GeTextureLevel& guest,
                        const Texture& replacement) {
  std::vector<uint8_t> pixels = replacement_pixels(runtime, guest, replacement);
  // When the backend does not take the image, the counters stay as they were and the normal map is
  // not sent either.
  if (!gpu_upload_texture_levels(snapshot, replacement.width, replacement.height, 1,
                                 std::move(pixels))) {
    return;
  }
  GeReplacementCounters& counters = ge_replacement_state();
  ++counters.replacement_uploads;
  if (replacement.keep_guest_alpha) ++counters.original_alpha_uploads;
  counters.largest_width = std::max(counters.largest_width, replacement.width);
  counters.largest_height = std::max(counters.largest_height, replacement.height);
  const std::shared_ptr<const Texture>& normal = replacement.normal_map;
  if (normal && !normal->pixels.empty()) {
    std::vector<uint8_t> normal_pixels = normal->pixels;
    gpu_upload_texture_rgba(snapshot, normal->width, normal->height, std::move(normal_pixels));
  }
}

// The decoded levels back to back; false when a level cannot be sized or
// decoded.
bool decode_levels(Runtime& runtime, const GeState& state, const GeDrawState& snapshot,
                   uint32_t levels, std::vector<uint8_t>& buffer) {
  std::vector<GeTextureLevel> described;
  uint64_t total = 0;
  for (uint32_t k = 0; k < levels; ++k) {
    GeTextureLevel level = describe_texture_level(runtime, state, k);
    // All levels are described and checked before the buffer grows, so one bad level fails the
    // whole set without a large allocation.
    if (level.width == 0 || level.height == 0 || level.width > kMaxUploadLevelSide ||
        level.height > kMaxUploadLevelSide) {
      return false;
    }
    // Widened to 64 bits before multiplying. A 64 x 64 level followed by a 32 x 32 one gives 16384
    // + 4096 = 20480 bytes.
    total += uint64_t{level.width} * level.height * 4;
    described.push_back(std::move(level));
  }
  buffer.resize(total);
  uint64_t offset = 0;
  const bool indices = snapshot.gpu_palette != 0;
  for (const GeTextureLevel& level : described) {
    const uint64_t bytes = uint64_t{level.width} * level.height * 4;
    // Under a GPU palette, formats 4 and 5 are stored as indices, while other formats are still
    // decoded to RGBA. Both routes get the same room of four bytes per texel, so the offsets of
    // later levels do not depend on the route.
    const bool ok = indices && (level.format == 4 || level.format == 5)
                        ? level.decode_indices(buffer.data() + offset, bytes)
                        : decode_texture_rgba(runtime, level, buffer.data() + offset, bytes);
    if (!ok) return false;
    offset += bytes;
  }
  return true;
}

}  // namespace

void upload_draw_texture(Runtime& runtime, const GeState& state, const GeDrawState& snapshot,
                         const std::shared_ptr<const Texture>& replacement) {
  if (!snapshot.textured) return;
  if (!gpu_texture_entry(snapshot) || gpu_query_stub(snapshot)) return;
  // Created after the early returns, so skipped draws are not timed; a null slot is passed when
  // the phase switch is off.
  PhaseTimerScope timer(ge_phase_diag_switch() ? &ge_phase_slot(kPhaseTextureUpload) : nullptr);
  // A max_level of 3 asks for 4 levels, and the count is capped at 8.
  const uint32_t levels = gpu_texture_is_framebuffer(snapshot) || !snapshot.mipmapped
                              ? 1
                              : std::min<uint32_t>(snapshot.max_level + 1, 8);
  if (replacement) {
    GeTextureLevel guest = describe_texture_level(runtime, state, 0);
    // The pixel count must match the stated size exactly. A replacement that fails this test does
    // not fall back to decoding the guest levels; it goes on to the empty upload at the end.
    if (guest.width != 0 && guest.height != 0 && replacement->width != 0 &&
        replacement->height != 0 &&
        replacement->pixels.size() == uint64_t{replacement->width} * replacement->height * 4) {
      upload_replacement(runtime, snapshot, guest, *replacement);
      return;
    }
  } else {
    std::vector<uint8_t> buffer;
    if (decode_levels(runtime, state, snapshot, levels, buffer)) {
      gpu_upload_texture_levels(snapshot, snapshot.level_width[0], snapshot.level_height[0], levels,
                                std::move(buffer));
      return;
    }
  }
  gpu_upload_texture_raw(snapshot, 0, 0, {});
}

}  // namespace tervalo
