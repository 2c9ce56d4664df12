// The Vulkan renderer's start and stop on the machine's Vulkan driver (Mesa's
// software driver when VK_ICD_FILENAMES names it): loader, instance, device,
// long-lived objects and the default texture, then everything released.

#include <benchmark/benchmark.h>

#include <string>

#include "gpu/gpu_backend.h"

namespace tervalo {
namespace {

bool start_vulkan(benchmark::State& state) {
  host_settings().Rendering.Backend = RenderBackend::Vulkan;
  std::string error;
  if (gpu_initialize(&error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

void BM_VulkanBringUp(benchmark::State& state) {
  for (auto _ : state) {
    if (!start_vulkan(state)) return;
    state.PauseTiming();
    gpu_shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VulkanBringUp)->Unit(benchmark::kMillisecond);

void BM_VulkanShutdown(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!start_vulkan(state)) return;
    state.ResumeTiming();
    gpu_shutdown();
  }
}
BENCHMARK(BM_VulkanShutdown)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervalo

BENCHMARK_MAIN();
