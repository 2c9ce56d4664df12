// The Direct3D 12 side of the facade's texture operations, host-draw
// counting and widescreen HUD parameters.

#include <algorithm>
#include <cmath>

#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"

namespace tervalo {

// For an address inside a render target the answer is whether that target has a colour resource,
// and the cache is not consulted. A cache hit also marks the entry as used, which keeps it from
// eviction during this frame.
bool dx12_texture_cached(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || !state.textured) return false;
  if (const FramebufferTarget* target = s.texture_target(state)) return bool(target->color);
  Dx12TextureEntry* entry = s.find_texture_entry(dx12_texture_key(state));
  if (entry == nullptr || !entry->texture) return false;
  s.touch_texture(*entry);
  return true;
}

// True means the cache has no entry for the state or one with other content. False covers a hit, a
// render target and a state that cannot be cached, so it does not prove that an entry exists.
bool dx12_texture_entry(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || !state.textured || state.tex_format > 10 || state.tex_width == 0 ||
      state.tex_height == 0) {
    return false;
  }
  if (s.texture_target(state) != nullptr) {
    ++s.status.tex_hits;
    return false;
  }
  ++s.status.tex_requests;
  Dx12TextureEntry* entry = s.find_texture_entry(dx12_texture_key(state));
  if (entry == nullptr) return true;
  entry->validated_frame = s.frame_counter;
  s.touch_texture(*entry);
  // A level_hash of 0 was not computed and cannot show a change, so the entry counts as a hit.
  if (state.level_hash != 0 && state.level_hash != entry->state.level_hash) return true;
  ++s.status.tex_hits;
  return false;
}

// An entry counts as current only in the frame that validated it: one validated in frame 9 needs
// an upload again in frame 10. Unlike dx12_texture_cached, this does not mark the entry as used.
bool dx12_texture_needs_upload(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || !state.textured || state.tex_width == 0 || state.tex_height == 0 ||
      s.texture_target(state) != nullptr) {
    return false;
  }
  const Dx12TextureEntry* entry = s.find_texture_entry(dx12_texture_key(state));
  return entry == nullptr || entry->validated_frame != s.frame_counter;
}

bool dx12_upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                             std::span<const uint8_t> bytes) {
  if (!dx12_state().native_initialised || bytes.empty()) return false;
  // The bytes are copied because create_texture takes ownership. With one level they must number
  // exactly width x height x 4.
  return dx12_state().create_texture(state, width, height, 1,
                                     std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The caller's vector is given up even when the result is false.
bool dx12_upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                                uint32_t levels, std::vector<uint8_t>&& bytes) {
  return dx12_state().create_texture(state, width, height, levels, std::move(bytes));
}

bool dx12_count_host_draw(const GeDrawState&, std::span<const GeStagedVertex> vertices) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised) return false;
  ++s.status.host_draws;
  s.status.host_vertices += vertices.size();
  s.status.host_vertex_bytes += uint64_t{sizeof(GeStagedVertex)} * vertices.size();
  return true;
}

WidescreenHud dx12_widescreen_hud(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  const HostSettings& settings = host_settings();
  if (!s.native_initialised || !settings.loaded || !settings.Widescreen.Enabled) return {};
  const PixelSize output = display_size(settings.Display);
  const float scale = overlay_ui_scale_for_aspect(static_cast<int>(output.width),
                                                  static_cast<int>(output.height));
  // The negated comparison also rejects zero and negative scales; a scale of about 1 needs no
  // correction.
  if (!std::isfinite(scale) || !(scale > 0.0f) || std::fabs(scale - 1.0f) < 0.00001f) return {};
  const FramebufferTarget* target = s.find_target(state.fb_address);
  // At least 1, because the width is a divisor below. A 512-wide target gives centre 256 and
  // factor 0.9375.
  const float width =
      target != nullptr ? static_cast<float>(std::max<uint32_t>(1, target->logical_width)) : 480.0f;
  return {scale, width * 0.5f, 480.0f / width};
}

}  // namespace tervalo
