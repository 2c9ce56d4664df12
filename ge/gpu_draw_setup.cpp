/*
 * Turns the current registers into the snapshot that the GPU backend draws from. Palette, texture,
 * key, hash and target are settled in a fixed order, because each step reads fields that an
 * earlier one wrote into the same snapshot. A draw takes its colours either through an uploaded
 * palette or through a resolved texture, not both.
 */
#include "ge/gpu_draw_setup.h"

#include <array>
#include <bit>
#include <vector>

#include "ge/draw_state.h"
#include "ge/phase_timers.h"
#include "ge/replacement_counters.h"
#include "ge/texture_level.h"
#include "ge/texture_source.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

constexpr uint64_t kReplacementKey = 0xF89481F616C841C3ull;
constexpr uint64_t kPromptKey = 0xB9EC5A87F387F690ull;

// Sets the GPU palette of a CLUT4/CLUT8 draw the chooser moved there.
void choose_gpu_palette(Runtime& runtime, const GeState& state, GeDrawState& s) {
  // The palette hash must already be in the snapshot. Each early return leaves gpu_palette at 0,
  // so prepare_gpu_draw resolves the texture the ordinary way.
  if (!s.textured || s.clear || (s.tex_format != 4 && s.tex_format != 5) || s.clut_hash == 0) return;
  if (!use_gpu_palette(s)) return;
  const GeTextureLevel level = describe_texture_level(runtime, state, 0);
  if (level.texels == nullptr) return;
  std::vector<PaletteEntry> palette(s.tex_format == 4 ? 16 : 256);
  for (uint32_t k = 0; k < palette.size(); ++k) {
    const uint32_t c = read_clut_color(runtime, level, k);
    palette[k] = {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((c >> 16) & 0xFF) / 255.0f,
                  static_cast<float>(c >> 24) / 255.0f};
  }
  const uint32_t index = gpu_upload_palette(palette);
  // The index shares a word with the sampler flags and must fit 16 bits: index 5 with linear and
  // clamp_s set gives 0x30005.
  if (index == 0 || index > 0xFFFF) return;
  s.gpu_palette = 1;
  s.palette_control = index | (s.linear ? 0x10000u : 0u) | (s.clamp_s ? 0x20000u : 0u) |
                      (s.clamp_t ? 0x40000u : 0u);
}

uint64_t level_hash(Runtime& runtime, const GeState& state, const GeDrawState& s) {
  // A mipmapped draw with max_level 3 hashes levels 0 to 3; eight levels is the ceiling.
  const uint32_t levels =
      gpu_texture_is_framebuffer(s) || !s.mipmapped ? 1 : std::min<uint32_t>(s.max_level + 1, 8);
  uint64_t hash = 0xCBF29CE484222325ull;
  bool any = false;
  for (uint32_t k = 0; k < levels; ++k) {
    const uint64_t h = texture_content_hash(runtime, describe_texture_level(runtime, state, k));
    if (h == 0) continue;
    // The running hash feeds back into each step, so the result depends on level order as well as
    // on content.
    hash ^= h + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    any = true;
  }
  return any ? hash : 0;
}

void record_camera(Runtime& runtime, const GeState& state, const GeDrawState& s, uint32_t count) {
  const GeRegisters& r = state.registers;
  std::array<float, 12> view;
  for (size_t i = 0; i < view.size(); ++i) view[i] = std::bit_cast<float>(state.matrices.view[i]);
  std::array<float, 16> projection;
  for (size_t i = 0; i < projection.size(); ++i) {
    projection[i] = std::bit_cast<float>(state.matrices.projection[i]);
  }
  // Takes x and y of the scale and centre, skipping the z register 0x44. The offsets carry four
  // fraction bits: 0x8000 becomes 2048.
  const std::array<float, 6> viewport = {
      float_register(r, 0x42), float_register(r, 0x43), float_register(r, 0x45),
      float_register(r, 0x46), static_cast<float>(r[0x4C] & 0xFFFF) / 16.0f,
      static_cast<float>(r[0x4D] & 0xFFFF) / 16.0f};
  // The position stays (0, 0, 0) when the twelve bytes are not mapped.
  std::array<float, 3> camera{};
  if (runtime.memory.is_mapped(kGameCameraAddress, 12)) {
    for (uint32_t i = 0; i < 3; ++i) {
      camera[i] = std::bit_cast<float>(runtime.memory.read32_bytewise(kGameCameraAddress + 4 * i));
    }
  }
  gpu_record_camera(view, projection, viewport, camera, s, count);
}

}  // namespace

// XOR undoes itself, so marking a key twice with the same mask would normally restore the unmarked
// key; apply it once per refreshed key.
void mark_replacement_key(GeDrawState& state, bool prompt) {
  const uint64_t mask = prompt ? kPromptKey : kReplacementKey;
  state.texture_key ^= mask;
  state.texture_key_2 ^= mask;
  if (state.texture_key == 0) state.texture_key = 1;
  if (state.texture_key_2 == 0) state.texture_key_2 = 1;
}

GeDrawState prepare_gpu_draw(Runtime& runtime, const GeState& state, uint32_t type, uint32_t count,
                             uint64_t render_state_generation, std::optional<GeTextureLevel>* texture) {
  PhaseTimerScope timer(ge_phase_diag_switch() ? &ge_phase_slot(kPhaseSetup) : nullptr);
  GeDrawState s = snapshot_draw_state(state.registers, render_state_generation);
  s.primitive = type;
  s.vertex_count = count;
  s.clut_hash = palette_hash(runtime.memory, s);

  s.plain_texture = 0;
  s.gpu_palette = 0;
  s.palette_control = 0;
  choose_gpu_palette(runtime, state, s);

  // Clears what the caller's optional held before, so an earlier draw's texture cannot pass for
  // this one's.
  texture->reset();
  if (s.textured && !s.clear && !s.gpu_palette) {
    texture->emplace(describe_texture_level(runtime, state, 0));
    resolve_texture_source(runtime, **texture);
  }
  const kestrin::overrides::Texture* replacement = *texture ? (*texture)->replacement.get() : nullptr;
  if (replacement != nullptr) {
    // A replacement is drawn as a single level, and these fields are set before the key refresh
    // reads the snapshot.
    s.plain_texture = 1;
    s.mipmapped = 0;
    s.max_level = 0;
    s.constant_level = 0;
    s.level_mode = 1;
    s.level_bias = 0;
    ++ge_replacement_state().replacement_draws;
  }
  gpu_refresh_texture_key(s);
  // Runs after the refresh so that the mask lands on the final key, which the upload test below
  // then sees.
  if (replacement != nullptr) mark_replacement_key(s, replacement->prompt);

  s.level_hash = 0;
  // Hashing walks the texels of up to eight levels, so it is done only for a texture about to be
  // uploaded.
  if (s.textured && gpu_texture_needs_upload(s)) s.level_hash = level_hash(runtime, state, s);

  gpu_bind_framebuffer_target(s);

  if (!s.through && !s.clear && type >= 3 && type <= 5) record_camera(runtime, state, s, count);
  return s;
}

}  // namespace tervalo
