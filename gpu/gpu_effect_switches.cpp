/*
 * Keeps the three effect switches in one function-local static, which the setters write and
 * callers reach by reference.
 */
#include "gpu/gpu_backend.h"

namespace tervalo {

GpuEffectSwitches& gpu_effect_switches() {
  static GpuEffectSwitches switches;
  return switches;
}

void gpu_set_shadows_enabled(bool on) { gpu_effect_switches().shadows = on; }

void gpu_set_bloom_enabled(bool on) { gpu_effect_switches().bloom = on; }

void gpu_set_smooth_fog(bool on) { gpu_effect_switches().smooth_fog = on; }

}  // namespace tervalo
