/*
 * Fills the frame's pass table with thin adapters over the shadow, cloud and bloom code, and holds
 * the pointer through which callers read that table. The adapters take what they need from the
 * shared frame state and the host settings. The sun step leaves its caster list in the state and
 * the shadow step draws from that list, so the sun block has to be built before the shadow pass
 * runs.
 */
#include "gpu/dx12/dx12_frame_passes.h"

#include <algorithm>
#include <cstring>

#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_clouds.h"
#include "gpu/dx12/dx12_shadows.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

std::vector<uint32_t> casters_of(const Dx12GeState& s) {
  return dx12_shadow_casters(s.batches, s.light_blocks, s.display_framebuffer_address);
}

// The block is written even when no direction is found; `sun` is then left untouched.
bool build_sun(Dx12GeState& s, std::span<uint8_t> block, float sun[3]) {
  const auto direction = dx12_sun_and_casters(s.batches, s.light_blocks,
                                              s.display_framebuffer_address, shadow_flip(),
                                              &s.shadow_casters);
  // A found direction alone does not switch shadows on: the last argument also needs the shadow
  // resources to be ready.
  const Dx12SunBlock values =
      build_sun_block(direction, shadow_settings(), direction.has_value() && s.shadow.ready);
  // Bounded by the smaller of the two sizes, so a short block is not overrun and bytes past the
  // values keep what the caller put there.
  std::memcpy(block.data(), values.data(), std::min(block.size(), sizeof(values)));
  if (!direction) return false;
  std::copy(direction->begin(), direction->end(), sun);
  return true;
}

bool shadows_enabled() { return shadow_settings().enabled; }
bool shadows_ready(Dx12GeState& s) { return s.shadow.ready; }
// Works the list out afresh instead of reading `shadow_casters`, so the count does not depend on
// the sun step having run.
uint32_t count_casters(const Dx12GeState& s) {
  return static_cast<uint32_t>(casters_of(s).size());
}

void shadow_pass(Dx12GeState& s, const std::array<float, 24>& sun_block,
                 const Dx12DrawBatch& draw_batch) {
  s.run_shadow_pass(sun_block, s.shadow_casters, draw_batch);
}

// Width and height stay 0 when there is no camera or its target is not found. `cloud` is still
// assigned then, so it holds nothing from an earlier frame.
uint32_t prepare_clouds(Dx12GeState& s, Dx12CloudState& cloud) {
  const Dx12CameraCandidate* camera = s.select_cloud_camera();
  uint32_t width = 0, height = 0;
  if (camera != nullptr) {
    if (const FramebufferTarget* target = s.find_target(camera->target_address)) {
      width = target->logical_width;
      height = target->logical_height;
    }
  }
  cloud = build_cloud_state(host_settings().VolumetricClouds, camera, width, height,
                            s.frame_counter);
  return camera != nullptr ? camera->target_address : 0;
}

bool cloud_pass(Dx12GeState& s, FramebufferTarget& target, const Dx12CloudState& cloud) {
  return s.run_cloud_pass(target, cloud);
}

bool bloom_enabled() { return bloom_settings().enabled; }
void bloom_pass(Dx12GeState& s, FramebufferTarget& target) { s.run_bloom_pass(target); }

// Initialised by position: the order must follow the struct's fields. Entries of the same type,
// such as the two settings checks, could be swapped without a compile error.
constexpr Dx12FramePasses kBuiltIn = {build_sun,   shadows_enabled, shadows_ready,
                                      count_casters, shadow_pass,   prepare_clouds,
                                      cloud_pass,  bloom_enabled,   bloom_pass};
const Dx12FramePasses* g_passes = &kBuiltIn;

}  // namespace

const Dx12FramePasses& dx12_frame_passes() { return *g_passes; }

void dx12_set_frame_passes(const Dx12FramePasses* passes) {
  // Keeps the pointer, not a copy, so a replacement table must outlive its use.
  g_passes = passes != nullptr ? passes : &kBuiltIn;
}

}  // namespace tervalo
