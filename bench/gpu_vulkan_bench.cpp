// The Vulkan renderer against the software renderer on the busy frame of
// bench/raster_scene.h. Each triangle draw is clipped and set up by the GE's
// own functions (clip_and_emit_triangle, setup_triangle) and handed over as
// screen-space GeStagedVertex with one GeDrawState per draw, as the CPU road
// hands draws to the facade; the sprites and the clear go as rectangles.
// Textures are uploaded once, before timing.
//
// BM_SoftwareFrame renders the frame with the software rasterizer (run with
// TERVALO_RASTER_THREADS=16); BM_VulkanFrame/<width>/<height>/<msaa> submits
// it and ends the frame (flush, queue wait, read-back) on the Vulkan
// renderer, with VK_ICD_FILENAMES naming the driver to measure. Counters:
// median_ms per frame, and record_us_per_draw, the host time of one
// gpu_submit_triangles call (recording only; the queue wait is at the frame
// end). Report ratios: BM_VulkanFrame median over BM_SoftwareFrame median
// (targets: at most 2 at 480 x 272, at most 16 at 1920 x 1080), and
// record_us_per_draw (target: at most 20).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/raster_scene_gpu.h"
#include "ge/raster_thread_pool.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"

namespace {

using raster_scene::GpuDraw;
using raster_scene::gpu_frame;

void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_SoftwareFrame(benchmark::State& state) {
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true);
  tervalo::RasterThreadPool::instance();
  std::vector<double> ms;
  for (auto _ : state) {
    tervalo::GeDrawStats stats;
    const auto start = std::chrono::steady_clock::now();
    raster_scene::render_frame(rt, frame, stats);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  report(state, ms);
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}
BENCHMARK(BM_SoftwareFrame)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_VulkanFrame(benchmark::State& state) {
  tervalo::RenderingSettings& r = tervalo::host_settings().Rendering;
  r.Backend = tervalo::RenderBackend::Vulkan;
  r.InternalResolutionMode = tervalo::InternalResolutionMode::Custom;
  r.InternalWidth = static_cast<uint32_t>(state.range(0));
  r.InternalHeight = static_cast<uint32_t>(state.range(1));
  r.MSAA = static_cast<uint32_t>(state.range(2));
  std::string error;
  if (!tervalo::gpu_initialize(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, false);
  std::vector<uint32_t> textures;
  const std::vector<GpuDraw> draws = gpu_frame(frame, &textures);
  for (const GpuDraw& d : draws) {
    if (!d.state.textured || d.state.clear) continue;
    const std::vector<uint8_t> pixels(size_t{d.state.tex_width} * d.state.tex_height * 4, 0xA0);
    tervalo::gpu_upload_texture_raw(d.state, d.state.tex_width, d.state.tex_height, pixels);
  }
  tervalo::gpu_set_display_framebuffer(raster_scene::kColor);
  // One frame before timing builds the pipelines and the target.
  for (const GpuDraw& d : draws) tervalo::gpu_submit_triangles(d.state, d.vertices);
  uint64_t vblank = 0;
  if (!tervalo::gpu_end_frame(++vblank)) {
    state.SkipWithError(tervalo::gpu_backend_status().message.c_str());
    return;
  }
  std::vector<double> ms;
  double record_us = 0;
  uint64_t recorded = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const GpuDraw& d : draws) {
      const auto before = std::chrono::steady_clock::now();
      tervalo::gpu_submit_triangles(d.state, d.vertices);
      record_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                       .count();
      ++recorded;
    }
    if (!tervalo::gpu_end_frame(++vblank)) {
      state.SkipWithError(tervalo::gpu_backend_status().message.c_str());
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  if (!ms.empty()) {
    report(state, ms);
    state.counters["record_us_per_draw"] = record_us / static_cast<double>(recorded);
    state.counters["draws"] = static_cast<double>(draws.size());
  }
  tervalo::gpu_shutdown();
}
BENCHMARK(BM_VulkanFrame)
    ->Args({480, 272, 1})
    ->Args({480, 272, 4})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
