// The per-frame CPU cost of the Direct3D 12 renderer's effects on their
// pure core: what a frame with shadows does, the one walk giving the caster
// list and the sun direction, the sun block, and the shadow draw plan from
// that list, over 4,095 lit batches each with its own light block (target
// at most 50 µs a frame); and the cloud camera recording per draw (target
// at most 100 ns).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu/dx12/dx12_clouds.h"
#include "gpu/dx12/dx12_shadows.h"

namespace tervalo {
namespace {

void BM_SunShadowPlanning(benchmark::State& st) {
  constexpr uint32_t kBlocks = 4095;
  std::vector<uint8_t> blocks(size_t{kBlocks} * kDx12LightBlockBytes, 0);
  std::vector<Dx12Batch> batches(kBlocks);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    uint8_t* block = blocks.data() + size_t{i} * kDx12LightBlockBytes;
    for (uint32_t light = 0; light < 4; ++light) {
      const float vector[4] = {0.3f + light * 0.1f, 0.8f, 0.1f * (i % 7), float(light % 2)};
      const float diffuse[4] = {1.0f, 0.9f, 0.8f, 1.0f};
      std::memcpy(block + (7 + 6 * light) * 16, vector, 16);
      std::memcpy(block + (11 + 6 * light) * 16, diffuse, 16);
    }
    Dx12Batch& b = batches[i];
    b.hardware = true;
    b.native.lighting_slot = i + 1;
    b.state.depth_write = 1;
    b.state.fb_address = 0x04088000;
    b.native.uv_scale[0] = float(i % 3);
  }
  const ShadowSettings settings;
  std::vector<uint32_t> casters;
  for (auto _ : st) {
    const auto sun = dx12_sun_and_casters(batches, blocks, 0x88000, false, &casters);
    const Dx12SunBlock block = build_sun_block(sun, settings, true);
    const auto draws = plan_shadow_draws(batches, casters, [](const Dx12Batch&) { return false; });
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(draws.data());
  }
  st.counters["batches"] = kBlocks;
}
BENCHMARK(BM_SunShadowPlanning)->Unit(benchmark::kMicrosecond);

void BM_CloudCameraRecording(benchmark::State& st) {
  std::vector<Dx12CameraCandidate> candidates;
  candidates.reserve(kDx12MaxCloudCameras);
  std::array<float, 12> view{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -10};
  const std::array<float, 16> projection{1, 0, 0, 0, 0, 1.7f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
  const std::array<float, 6> viewport{240, -136, 2048, 2048, 1808, 1912};
  GeDrawState state;
  state.fb_address = 0x04088000;
  state.depth_test = 1;
  state.depth_func = 4;
  uint32_t n = 0;
  for (auto _ : st) {
    // A frame of a few cameras, the world's drawn most.
    view[11] = float((n++ & 7) < 6 ? 0 : n & 3);
    record_cloud_camera(candidates, view, projection, viewport, {1, 2, 3}, state, 30);
    if ((n & 1023) == 0) candidates.clear();
  }
  benchmark::DoNotOptimize(candidates.data());
}
BENCHMARK(BM_CloudCameraRecording)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tervalo

BENCHMARK_MAIN();
