// Software rasterizer benchmarks: the busy 480 x 272 frame of
// bench/raster_scene.h (clear, 3,000 opaque textured perspective
// triangles in 30 draws, 1,000 blended ones in 10 draws, 100 sprites) and a
// small frame (a clear, 4 textured triangles of 500 to 5,000 pixels, 2
// sprites). Each run renders 50 frames and reports the median and the 95th
// percentile in milliseconds and the fragments tested per frame.
//
// The pool size is read once per process: run one process per thread
// count, e.g. TERVALO_RASTER_THREADS=16 build/bench/raster_bench. With two
// or more threads a frame's draws share pool dispatches (a raster batch,
// as list runs do); with one thread each draw runs on its own.
// Targets: the busy frame under 4 ms at 16 threads and at least 8 times
// faster than at 1 thread; the small frame at 16 threads within 1.1 times
// its 1-thread time.
//
// BM_BusyFrameLists draws the busy frame from a display list through
// run_ge_list (bench/raster_scene_lists.h), so the interpreter, the draw
// command, vertex decode and transform count too; the same targets apply.
// With TERVALO_GE_PHASE_DIAG set it also reports two serial stages of the
// draw path per frame: vertex_ms (vertex decode and transform) and prep_ms
// (primitive assembly, clipping and set-up); the timers cost a little.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/raster_scene.h"
#include "bench/raster_scene_lists.h"
#include "ge/phase_timers.h"
#include "ge/raster_thread_pool.h"

namespace {

void run_frames(benchmark::State& state, const raster_scene::FrameShape& shape) {
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true, shape);
  tervalo::RasterThreadPool::instance();  // start the workers before timing
  std::vector<double> ms;
  uint64_t tested = 0;
  for (auto _ : state) {
    tervalo::GeDrawStats stats;
    const auto start = std::chrono::steady_clock::now();
    raster_scene::render_frame(rt, frame, stats);
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    tested = stats.tested;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, (ms.size() * 95) / 100)];
  state.counters["fragments"] = static_cast<double>(tested);
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}

void BM_BusyFrame(benchmark::State& state) { run_frames(state, raster_scene::FrameShape{}); }
BENCHMARK(BM_BusyFrame)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SmallFrame(benchmark::State& state) {
  raster_scene::FrameShape shape;
  shape.opaque = 4;
  shape.opaque_draws = 1;
  shape.opaque_min = 500.0f;
  shape.opaque_max = 5000.0f;
  shape.blended = 0;
  shape.blended_draws = 0;
  shape.sprites = 2;
  run_frames(state, shape);
}
BENCHMARK(BM_SmallFrame)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_BusyFrameLists(benchmark::State& state) {
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true);
  const raster_scene::ListFrame list = raster_scene::build_frame_list(rt, frame);
  tervalo::RasterThreadPool::instance();  // start the workers before timing
  std::vector<double> ms;
  tervalo::reset_ge_phase_timers();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!raster_scene::run_frame_list(rt, list)) {
      state.SkipWithError(rt.stop_reason().c_str());
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, (ms.size() * 95) / 100)];
  state.counters["draws"] = static_cast<double>(list.draws);
  if (tervalo::ge_phase_diag_switch()) {
    const tervalo::GePhaseTimers timers = tervalo::ge_phase_timers();
    const double frames = static_cast<double>(ms.size());
    auto per_frame_ms = [&](tervalo::GePhaseSlot slot) {
      return static_cast<double>(timers.slots[slot]) / 1e6 / frames;
    };
    state.counters["vertex_ms"] = per_frame_ms(tervalo::kPhaseVertexDecode);
    state.counters["prep_ms"] = per_frame_ms(tervalo::kPhaseTrianglePrep);
  }
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}
BENCHMARK(BM_BusyFrameLists)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
