// High-resolution capture costs: the busy frame of bench/raster_scene.h with
// the HD capture on (every primitive also drawn into the 1280 x 720 surface)
// and fxaa_rgb on one 1280 x 720 image on the calling thread. Each run
// reports the median and the 95th percentile in milliseconds. There is no
// target; compare BM_BusyFrameHd with BM_BusyFrame of raster_bench at the
// same TERVALO_RASTER_THREADS.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/hd_surfaces.h"
#include "ge/raster_thread_pool.h"

namespace {

void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, (ms.size() * 95) / 100)];
}

void BM_BusyFrameHd(benchmark::State& state) {
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true, raster_scene::FrameShape{});
  tervalo::RasterThreadPool::instance();
  tervalo::set_hd_capture_active(true);
  std::vector<double> ms;
  for (auto _ : state) {
    tervalo::GeDrawStats stats;
    const auto start = std::chrono::steady_clock::now();
    raster_scene::render_frame(rt, frame, stats);
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  tervalo::set_hd_capture_active(false);
  tervalo::hd_surfaces().clear();
  tervalo::hd_depth_buffers().clear();
  report(state, ms);
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}
BENCHMARK(BM_BusyFrameHd)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_FxaaRgb1280x720(benchmark::State& state) {
  std::vector<uint8_t> image(1280 * 720 * 3);
  uint32_t seed = 1;
  for (uint8_t& byte : image) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tervalo::fxaa_rgb(image, 1280, 720));
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  report(state, ms);
}
BENCHMARK(BM_FxaaRgb1280x720)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
