// The Direct3D 12 renderer's full-screen programs as glslang compiles them,
// timed on Mesa's software Vulkan driver through the full-screen harness:
// the cloud march at 480 x 272 with DownscaleDiv 2 (history 240 x 136),
// full resolution against sparse (a 120 x 68 march plus the temporal
// resolve; target: sparse at most 0.35 x full), and the bloom passes of a
// 1920 x 1080 picture (five 960 x 540 passes and the 1920 x 1080 composite).
// Each draw includes its constant writes, two tiny texture uploads and the
// read-back. Run with LP_NUM_THREADS=1 for the work ratio: the driver
// shares a picture among its threads by 64 x 64 tiles, so a 120 x 68 march
// keeps only four of them busy.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <string>

#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"
#include "tests/gpu/dx12_post_harness.h"

namespace tervalo {

namespace {

using dx12_harness::PostDraw;
using dx12_harness::PostHarness;

uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }

// A camera on the ground looking up and ahead into a three-layer sky.
std::vector<uint32_t> sky_state() {
  std::vector<uint32_t> v(40, 0);
  const float values[] = {1, 0, 0, 0, 0, 0.6f, 0.45f, 0, 0, 0.8f, 0.5f, 1, 0, 0, 100};
  for (size_t i = 0; i < std::size(values); ++i) v[i] = word(values[i]);
  v[15] = 0x10803;
  for (size_t i = 16; i < 19; ++i) v[i] = word(0.4f);
  v[20] = word(0.38f);
  v[21] = word(-0.28f);
  v[22] = word(0.88f);
  v[23] = word(0.88f);
  for (size_t i = 24; i < 31; ++i) v[i] = word(0.8f);
  v[36] = word(1.0f);
  return v;
}

std::vector<uint32_t> temporal(uint32_t width, uint32_t height, bool full) {
  std::vector<uint32_t> t(20, 0);
  t[12] = word(1.0f / width);
  t[13] = word(1.0f / height);
  t[16] = word(full ? 1.0f : 0.0f);
  t[17] = word(2.0f);
  return t;
}

PostDraw program(std::span<const uint32_t> vertex, const char* vertex_entry,
                 std::span<const uint32_t> pixel, const char* pixel_entry) {
  PostDraw d;
  d.vertex = vertex;
  d.vertex_entry = vertex_entry;
  d.pixel = pixel;
  d.pixel_entry = pixel_entry;
  return d;
}

void BM_CloudFullMarch(benchmark::State& st) {
  PostHarness history(240, 136);
  PostDraw d = program(dx12_presentvs_spirv(), "PresentVS", dx12_cloudmarchps_spirv(),
                       "CloudMarchPS");
  d.b0 = sky_state();
  d.b2 = temporal(240, 136, true);
  for (auto _ : st) benchmark::DoNotOptimize(history.draw(d).rgba.data());
}
BENCHMARK(BM_CloudFullMarch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloudSparseMarchAndResolve(benchmark::State& st) {
  PostHarness history(240, 136), march(120, 68);
  PostDraw m = program(dx12_presentvs_spirv(), "PresentVS", dx12_cloudmarchps_spirv(),
                       "CloudMarchPS");
  m.b0 = sky_state();
  m.b2 = temporal(240, 136, false);
  PostDraw r = program(dx12_presentvs_spirv(), "PresentVS", dx12_cloudresolveps_spirv(),
                       "CloudTemporalResolvePS");
  r.b0 = m.b0;
  r.b2 = m.b2;
  r.b2[3] = word(1.0f);
  for (size_t i = 0; i < 11; ++i) {
    if (i % 4 != 3) r.b2[i] = r.b0[i];
  }
  r.t0.linear = true;
  for (auto _ : st) {
    if (st.range(0) & 1) benchmark::DoNotOptimize(march.draw(m).rgba.data());
    if (st.range(0) & 2) benchmark::DoNotOptimize(history.draw(r).rgba.data());
  }
}
// 3: both; 1: the sparse march alone; 2: the resolve alone.
BENCHMARK(BM_CloudSparseMarchAndResolve)
    ->Arg(3)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Bloom1080p(benchmark::State& st) {
  PostHarness half(960, 540), full(1920, 1080);
  PostDraw pass = program(dx12_postvs_spirv(), "PostVS", dx12_bloomps_spirv(), "BloomPS");
  pass.b1.assign(16, word(1.0f));
  pass.b1[15] = 1;  // the four-tap blur
  pass.t0.linear = true;
  for (auto _ : st) {
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(half.draw(pass).rgba.data());
    benchmark::DoNotOptimize(full.draw(pass).rgba.data());
  }
}
BENCHMARK(BM_Bloom1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervalo

int main(int argc, char** argv) {
  tervalo::RenderingSettings& r = tervalo::host_settings().Rendering;
  r.Backend = tervalo::RenderBackend::Vulkan;
  r.MSAA = 1;  // the harness draws into the renderer's one-sample render pass
  std::string error;
  if (!tervalo::gpu_initialize(&error)) {
    std::fprintf(stderr, "dx12_cloud_bench: no Vulkan device: %s\n", error.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tervalo::gpu_shutdown();
  return 0;
}
