#include "gpu/dx12/dx12_frame_passes.h"

namespace tervalo {
namespace {

bool build_sun_block(Dx12GeState&, std::span<uint8_t>, float[3]) { return false; }
bool shadows_enabled() { return false; }
bool shadows_ready(Dx12GeState&) { return false; }
uint32_t count_casters(const Dx12GeState&) { return 0; }
void shadow_pass(Dx12GeState&) {}
uint32_t prepare_clouds(Dx12GeState&) { return 0; }
void cloud_pass(Dx12GeState&, FramebufferTarget&) {}
bool bloom_enabled() { return false; }
void bloom_pass(Dx12GeState&, FramebufferTarget&) {}

constexpr Dx12FramePasses kBuiltIn = {build_sun_block, shadows_enabled, shadows_ready,
                                      count_casters,   shadow_pass,     prepare_clouds,
                                      cloud_pass,      bloom_enabled,   bloom_pass};
const Dx12FramePasses* g_passes = &kBuiltIn;

}  // namespace

const Dx12FramePasses& dx12_frame_passes() { return *g_passes; }

void dx12_set_frame_passes(const Dx12FramePasses* passes) {
  g_passes = passes != nullptr ? passes : &kBuiltIn;
}

}  // namespace tervalo
