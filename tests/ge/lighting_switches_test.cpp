// Runs with KESTRIN_PER_PIXEL_LIGHTING=normals, KESTRIN_SHADOWS=debug and
// KESTRIN_TRACE_LIGHTS=1 set before the process starts (see CMakeLists.txt):
// the switches and the strings are read once, on first use.

#include <gtest/gtest.h>

#include "ge/lighting.h"
#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

TEST(LightingSwitches, StartFromTheEnvironmentAndFollowTheSetters) {
  EXPECT_TRUE(per_pixel_lighting_enabled());
  EXPECT_TRUE(shadow_lighting_enabled());
  const GeMatrixState m = identity_matrices();
  GeLightSet set;
  EXPECT_EQ(kLightBlockCameraEye | kLightBlockShowNormals | kLightBlockShadows |
                kLightBlockShadowDebug,
            bits(build_gpu_light_block(set, m).rows[6][1]));
  set_shadow_lighting(false);
  set_per_pixel_lighting(false);
  EXPECT_FALSE(per_pixel_lighting_enabled());
  EXPECT_EQ(kLightBlockCameraEye | kLightBlockShowNormals | kLightBlockShadowDebug,
            bits(build_gpu_light_block(set, m).rows[6][1]));
  // As the environment set them, for the next test or repetition.
  set_shadow_lighting(true);
  set_per_pixel_lighting(true);
}

TEST(LightingSwitches, TraceWritesANewConfigurationOnce) {
  GeRegisters r{};
  set_register(r, 0x17, 1);
  set_register(r, 0x18, 1);
  set_float_register(r, 0x65, 2.0f);
  const GeLightSet set = build_light_set(r, true);
  const GeMatrixState m = identity_matrices();
  reset_light_trace();
  testing::internal::CaptureStderr();
  build_gpu_light_block(set, m);
  build_gpu_light_block(set, m);
  EXPECT_EQ(
      "[light-set] L0 type=0 comp=0 vec=(0,0,1) diff=(0,0,0) amb=(0,0,0)"
      " global_amb=(0,0,0) camera=(0,0,0) world_t=(0,0,0)\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace tervalo
