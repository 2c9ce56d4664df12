#pragma once

// The frame's three extra passes, called at their trigger points: the sun
// shadow map, the volumetric clouds and the bloom. The built-in entries
// reach the passes' own files (dx12_shadows.h, dx12_bloom.h,
// dx12_clouds.h); tests replace them through dx12_set_frame_passes.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace tervalo {

struct Dx12Batch;
struct Dx12CloudState;
struct Dx12GeState;
struct FramebufferTarget;

// Draws one batch's range with the frame's vertex buffer; strip or list.
using Dx12DrawBatch = std::function<void(const Dx12Batch&, bool strip)>;

struct Dx12FramePasses {
  // Fills the zeroed 512-byte sun block; true when a sun direction was found
  // (written to `sun`).
  bool (*build_sun_block)(Dx12GeState& state, std::span<uint8_t> block, float sun[3]);
  // Whether shadows are enabled, and whether their resources are ready.
  bool (*shadows_enabled)();
  bool (*shadows_ready)(Dx12GeState& state);
  // Batches passing the caster test.
  uint32_t (*count_casters)(const Dx12GeState& state);
  // Renders the casters into the shadow map through the light matrix, rows
  // 0..2 of the sun block's 24 floats; leaves the full viewport.
  void (*shadow_pass)(Dx12GeState& state, const std::array<float, 24>& sun_block,
                      const Dx12DrawBatch& draw_batch);
  // Selects the cloud camera and builds the cloud constants into `cloud`:
  // the selected target's address, 0 without a camera.
  uint32_t (*prepare_clouds)(Dx12GeState& state, Dx12CloudState& cloud);
  // Draws the clouds into `target`; true when it was drawn, the target then
  // bound with its depth view.
  bool (*cloud_pass)(Dx12GeState& state, FramebufferTarget& target, const Dx12CloudState& cloud);
  bool (*bloom_enabled)();
  // Blooms the display target; it may leave it in any state.
  void (*bloom_pass)(Dx12GeState& state, FramebufferTarget& target);
};

// The passes the frame calls.
const Dx12FramePasses& dx12_frame_passes();
// Replaces them (null restores the built-in ones). A test seam.
void dx12_set_frame_passes(const Dx12FramePasses* passes);

}  // namespace tervalo
