// The raster thread pool's dispatch cost, the CPU its idle workers burn, the
// single-thread vertex throughput of the software road, and a frame's
// vertices through the road's draw transform, serial and pooled.
//
//   build/bench/raster_pool_bench
//
// Figures to read: "Dispatch/.../spinning" and ".../asleep" (time per
// dispatch, 16 threads), the "idle_cpu_ms" counter (CPU time the workers burn
// after one dispatch until they sleep, summed over the workers), the
// "allocations" counter (heap allocations per dispatch), and items_per_second
// of the vertex and draw benchmarks (12,000 vertices per iteration, one busy
// frame).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ge/draw_vertices.h"
#include "ge/lighting.h"
#include "ge/raster_thread_pool.h"
#include "ge/vertex_decode.h"
#include "runtime/runtime.h"

// Heap allocations of the whole process, to show that a dispatch makes none.
// The replaced operators pair malloc with free; g++ cannot see that they
// replace each other and would warn at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<uint64_t> allocations{0};
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tervalo {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kThreads = 16;

RasterThreadPool& bench_pool() {
  static RasterThreadPool pool(kThreads);
  return pool;
}

void empty_job(void*, uint32_t, int32_t, int32_t) {}

void wait_until_asleep(const RasterThreadPool& pool) {
  while (pool.sleeping_workers() != pool.thread_count() - 1) std::this_thread::sleep_for(1ms);
}

// Back-to-back dispatches: the workers are spinning when each job arrives.
void BM_DispatchSpinning(benchmark::State& state) {
  RasterThreadPool& pool = bench_pool();
  const int32_t rows = static_cast<int32_t>(state.range(0));
  pool.run(empty_job, nullptr, 0, rows - 1, kThreads);
  const uint64_t before = allocations.load();
  for (auto _ : state) pool.run(empty_job, nullptr, 0, rows - 1, kThreads);
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DispatchSpinning)->Name("Dispatch/spinning")->Arg(2)->Arg(272);

// One dispatch after every worker has gone to sleep.
void BM_DispatchAsleep(benchmark::State& state) {
  RasterThreadPool& pool = bench_pool();
  const int32_t rows = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    wait_until_asleep(pool);
    const auto start = std::chrono::steady_clock::now();
    pool.run(empty_job, nullptr, 0, rows - 1, kThreads);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_DispatchAsleep)
    ->Name("Dispatch/asleep")
    ->Arg(2)
    ->Arg(272)
    ->UseManualTime()
    ->Iterations(200);

// The CPU time the idle workers burn per frame: one dispatch, then the rest
// of a 16.7 ms frame idle. Measured as process CPU time minus the frame's
// own thread, which only sleeps.
void BM_IdleWorkerCpuPerFrame(benchmark::State& state) {
  RasterThreadPool& pool = bench_pool();
  double burned = 0;
  for (auto _ : state) {
    wait_until_asleep(pool);
    const std::clock_t start = std::clock();
    pool.run(empty_job, nullptr, 0, 271, kThreads);
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
    burned += static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
  }
  state.counters["idle_cpu_ms"] =
      benchmark::Counter(burned, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdleWorkerCpuPerFrame)->Iterations(30)->Unit(benchmark::kMillisecond);

// ---- vertex throughput on one thread ----------------------------------------

constexpr uint32_t kFrameVertices = 12000;
constexpr uint32_t kVertexBase = 0x08400000;

struct VertexScene {
  Runtime runtime{32 << 20};
  GeRegisters registers{};
  GeMatrixState matrices;
  GeVertexFormat format;

  explicit VertexScene(uint32_t vtype) {
    std::string error;
    decode_vertex_type(vtype, &format, &error);
    reset_ge_matrices(matrices);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < kFrameVertices * format.stride; ++i) {
      seed = seed * 1664525u + 1013904223u;
      runtime.memory.write8(kVertexBase + i, static_cast<uint8_t>(seed >> 24));
    }
    if (format.position_format == 3) {
      // Float vertices: every word a value in -1..1 (random bytes would be
      // NaNs and denormals, which no game sends).
      for (uint32_t a = 0; a + 4 <= kFrameVertices * format.stride; a += 4) {
        seed = seed * 1664525u + 1013904223u;
        const float value = static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f;
        runtime.memory.write32(kVertexBase + a, std::bit_cast<uint32_t>(value));
      }
    }
    auto set_float = [this](uint32_t command, float value) {
      registers[command] = std::bit_cast<uint32_t>(value) >> 8;
    };
    const float world[12] = {0.9f, 0.1f, 0, -0.1f, 0.9f, 0, 0, 0, 1, 1, 2, 3};
    const float projection[16] = {1.2f, 0, 0, 0, 0, 2.1f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -2, 0};
    for (int e = 0; e < 12; ++e) matrices.world[e] = std::bit_cast<uint32_t>(world[e]);
    for (int e = 0; e < 16; ++e) matrices.projection[e] = std::bit_cast<uint32_t>(projection[e]);
    for (int e = 0; e < 96; ++e) {
      matrices.bones[e] = std::bit_cast<uint32_t>(e % 4 == 0 ? 1.0f : 0.01f * (e % 7));
    }
    matrices.view[11] = std::bit_cast<uint32_t>(-10.0f);
    registers[0x1F] = 1;  // fog
    set_float(0xCD, 20.0f);
    set_float(0xCE, 0.05f);
    set_float(0x48, 1.0f);
    set_float(0x49, 1.0f);
    registers[0xB8] = 8 | 8 << 8;
  }

  // Lighting on with four lights: directional, point, spot and a specular
  // directional one.
  void light_four() {
    auto set_float = [this](uint32_t command, float value) {
      registers[command] = std::bit_cast<uint32_t>(value) >> 8;
    };
    registers[0x17] = 1;
    registers[0x53] = 2;
    registers[0x55] = 0x404040;
    registers[0x56] = 0xC0C0C0;
    registers[0x57] = 0xFFFFFF;
    registers[0x58] = 0xFF;
    registers[0x5C] = 0x202020;
    registers[0x5D] = 0xFF;
    set_float(0x5B, 8.0f);
    const uint32_t kinds[4] = {0x000, 0x100, 0x200, 0x001};
    for (uint32_t i = 0; i < 4; ++i) {
      registers[0x18 + i] = 1;
      registers[0x5F + i] = kinds[i];
      set_float(0x63 + 3 * i, 0.5f + i);
      set_float(0x64 + 3 * i, 1.0f);
      set_float(0x65 + 3 * i, 2.0f);
      set_float(0x7B + 3 * i, 1.0f);
      set_float(0x7C + 3 * i, 0.1f);
      set_float(0x71 + 3 * i, 1.0f);
      set_float(0x8B + i, 0.2f);
      set_float(0x87 + i, 2.0f);
      registers[0x8F + 3 * i] = 0x101010;
      registers[0x90 + 3 * i] = 0x806040;
      registers[0x91 + 3 * i] = 0x404040;
    }
  }
};

// One frame's vertices with the transform set-up (matrices, switches, light
// set) made once per frame as the road makes it once per draw, or made again
// for every vertex by the one-vertex decoders.
template <bool kFastPath, bool kSetupPerVertex>
void run_frame(benchmark::State& state, VertexScene& scene) {
  std::string error;
  for (auto _ : state) {
    const GeTransformSetup setup =
        make_transform_setup(scene.format, scene.registers, scene.matrices);
    for (uint32_t n = 0; n < kFrameVertices; ++n) {
      RasterVertex v;
      const uint32_t address = kVertexBase + n * scene.format.stride;
      if (kSetupPerVertex) {
        transform_vertex(scene.runtime, address, scene.format, scene.registers, scene.matrices,
                         &v, &error);
      } else if (kFastPath) {
        transform_vertex_0115(scene.runtime, address, setup, &v, &error);
      } else {
        transform_vertex(scene.runtime, address, scene.format, scene.registers, scene.matrices,
                         setup, &v, &error);
      }
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrameVertices);
}

void BM_Vertex0115Unlit(benchmark::State& state) {
  VertexScene scene(0x0115);
  run_frame<true, false>(state, scene);
}
BENCHMARK(BM_Vertex0115Unlit)->Unit(benchmark::kMicrosecond);

void BM_VertexLitFourLights(benchmark::State& state) {
  VertexScene scene(0x0135);  // 0x0115 with an 8-bit normal
  scene.light_four();
  run_frame<false, false>(state, scene);
}
BENCHMARK(BM_VertexLitFourLights)->Unit(benchmark::kMicrosecond);

void BM_VertexLitFourLightsSetPerVertex(benchmark::State& state) {
  VertexScene scene(0x0135);
  scene.light_four();
  run_frame<false, true>(state, scene);
}
BENCHMARK(BM_VertexLitFourLightsSetPerVertex)->Unit(benchmark::kMicrosecond);

void BM_VertexSkinnedEightWeights(benchmark::State& state) {
  VertexScene scene(0x1C335);  // eight 8-bit weights, 0x0115 with an 8-bit normal
  run_frame<false, false>(state, scene);
}
BENCHMARK(BM_VertexSkinnedEightWeights)->Unit(benchmark::kMicrosecond);

// ---- a frame's draws through the software road's transform ------------------

// The 12,000 vertices of a busy frame as draws through
// transform_draw_vertices (the argument: 40 draws of 300 vertices, or 4 of
// 3,000), serially on a one-thread pool or on the 16-thread pool, which
// takes the draws that are large enough for it.
template <bool kPooled>
void run_draws(benchmark::State& state, VertexScene& scene) {
  static RasterThreadPool serial(1);
  RasterThreadPool& pool = kPooled ? bench_pool() : serial;
  const uint32_t kDraws = static_cast<uint32_t>(state.range(0));
  const uint32_t kDrawVertices = kFrameVertices / kDraws;
  std::vector<RasterVertex> vertices;
  std::string error;
  for (auto _ : state) {
    for (uint32_t d = 0; d < kDraws; ++d) {
      GeDrawStats stats;
      transform_draw_vertices(scene.runtime, scene.registers, scene.matrices, scene.format,
                              kVertexBase + d * kDrawVertices * scene.format.stride, 0,
                              kDrawVertices, vertices, stats, error, pool);
      benchmark::DoNotOptimize(vertices.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrameVertices);
}

void BM_Draws0115(benchmark::State& state) {
  VertexScene scene(0x0115);
  run_draws<false>(state, scene);
}
BENCHMARK(BM_Draws0115)->Arg(40)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_Draws0115Pooled(benchmark::State& state) {
  VertexScene scene(0x0115);
  run_draws<true>(state, scene);
}
BENCHMARK(BM_Draws0115Pooled)->Arg(40)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_DrawsFloat(benchmark::State& state) {
  VertexScene scene(0x019F);  // float texture coordinates and positions, 8888 colour
  run_draws<false>(state, scene);
}
BENCHMARK(BM_DrawsFloat)->Arg(40)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_DrawsFloatPooled(benchmark::State& state) {
  VertexScene scene(0x019F);
  run_draws<true>(state, scene);
}
BENCHMARK(BM_DrawsFloatPooled)->Arg(40)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervalo

BENCHMARK_MAIN();
