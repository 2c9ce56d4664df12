#pragma once

// The frame's three extra passes, called at their trigger points: the sun
// shadow map, the volumetric clouds and the bloom. Each is one small
// function here, so that the passes' own files can fill them; until then
// they find no sun, select no cloud camera, report bloom off and draw
// nothing. Tests replace them through dx12_set_frame_passes.

#include <cstdint>
#include <span>

namespace tervalo {

struct Dx12GeState;
struct FramebufferTarget;

struct Dx12FramePasses {
  // Fills the zeroed 512-byte sun block; true when a sun direction was found
  // (written to `sun`).
  bool (*build_sun_block)(Dx12GeState& state, std::span<uint8_t> block, float sun[3]);
  // Whether shadows are enabled, and whether their resources are ready.
  bool (*shadows_enabled)();
  bool (*shadows_ready)(Dx12GeState& state);
  // Batches passing the caster test.
  uint32_t (*count_casters)(const Dx12GeState& state);
  // Renders the shadow map; leaves the full viewport and a triangle list.
  void (*shadow_pass)(Dx12GeState& state);
  // Selects the cloud camera and builds the cloud constants: the selected
  // target's address, 0 without a camera.
  uint32_t (*prepare_clouds)(Dx12GeState& state);
  // Draws the clouds into the bound cloud target.
  void (*cloud_pass)(Dx12GeState& state, FramebufferTarget& target);
  bool (*bloom_enabled)();
  // Blooms the display target; it may leave it in any state.
  void (*bloom_pass)(Dx12GeState& state, FramebufferTarget& target);
};

// The passes the frame calls.
const Dx12FramePasses& dx12_frame_passes();
// Replaces them (null restores the built-in ones). A test seam.
void dx12_set_frame_passes(const Dx12FramePasses* passes);

}  // namespace tervalo
