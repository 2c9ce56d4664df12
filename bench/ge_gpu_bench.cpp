// The display-list busy frame of bench/raster_scene_lists.h run through the
// whole GE (interpreter, draw command, roads) on the software renderer and
// on the Vulkan renderer.
//
// BM_SoftwareLists renders it with the software rasterizer (run with
// TERVALO_RASTER_THREADS=16). BM_VulkanLists/<width>/<height> runs the same
// list with the Vulkan renderer active and ends the frame (flush, queue
// wait, read-back). The road is the process's: the CPU-transform road by
// default, the hardware-transform road with TERVALO_GE_GPU_HW_TRANSFORM=1
// (the switch is read once per process, so the bench runs once per road).
// TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER=1 gives the GPU the target, as a
// Vulkan start from the settings file does.
//
// Counters: median_ms per frame; list_cpu_us_per_draw, the CPU time of the
// thread running the list (not the frame end) per draw. Report ratios, not
// absolute GPU times: BM_VulkanLists median over BM_SoftwareLists median
// (targets: at most 2 at 480 x 272, at most 16 at 1920 x 1080), and the
// hardware road's list_cpu_us_per_draw over the CPU road's (target: at
// most 0.7).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/raster_scene_lists.h"
#include "ge/raster_thread_pool.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"

namespace {

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_SoftwareLists(benchmark::State& state) {
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true);
  const raster_scene::ListFrame list = raster_scene::build_frame_list(rt, frame);
  tervalo::RasterThreadPool::instance();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!raster_scene::run_frame_list(rt, list)) {
      state.SkipWithError(rt.stop_reason().c_str());
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_ms"] = median(ms);
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}
BENCHMARK(BM_SoftwareLists)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_VulkanLists(benchmark::State& state) {
  tervalo::RenderingSettings& r = tervalo::host_settings().Rendering;
  r.Backend = tervalo::RenderBackend::Vulkan;
  r.InternalResolutionMode = tervalo::InternalResolutionMode::Custom;
  r.InternalWidth = static_cast<uint32_t>(state.range(0));
  r.InternalHeight = static_cast<uint32_t>(state.range(1));
  r.MSAA = 1;
  std::string error;
  if (!tervalo::gpu_initialize(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tervalo::gpu_set_display_framebuffer(raster_scene::kColor);
  {
    tervalo::Runtime rt(0x2000000);
    const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true);
    const raster_scene::ListFrame list = raster_scene::build_frame_list(rt, frame);
    uint64_t vblank = 0;
    // One frame before timing uploads the textures and builds the pipelines.
    if (!raster_scene::run_frame_list(rt, list) || !tervalo::gpu_end_frame(++vblank)) {
      state.SkipWithError("the first frame failed");
      tervalo::gpu_shutdown();
      return;
    }
    std::vector<double> ms;
    std::vector<double> cpu_us;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_us();
      const bool ran = raster_scene::run_frame_list(rt, list);
      cpu_us.push_back(thread_cpu_us() - cpu_start);
      if (!ran || !tervalo::gpu_end_frame(++vblank)) {
        state.SkipWithError("a frame failed");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (!ms.empty()) {
      state.counters["median_ms"] = median(ms);
      state.counters["list_cpu_us_per_draw"] = median(cpu_us) / static_cast<double>(list.draws);
      state.counters["draws"] = static_cast<double>(list.draws);
      state.counters["native_draws"] = static_cast<double>(tervalo::gpu_backend_status().native_draws);
    }
  }
  tervalo::gpu_shutdown();
  tervalo::host_settings() = tervalo::HostSettings{};
}
BENCHMARK(BM_VulkanLists)
    ->Args({480, 272})
    ->Args({1920, 1080})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
