// Display benchmarks:
// - read_framebuffer_rgba of a full 480x272 frame in each pixel format
//   (target: at most 1 ms, a sixteenth of a vblank);
// - the precise sleep's lateness over 600 frames of a 59.94 Hz loop whose
//   host work is spun on the CPU each frame (target: 99th percentile at most
//   0.2 ms on an idle machine). The percentiles are reported as counters in
//   microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/frame_limiter.h"
#include "host/framebuffer_readers.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kEdram = 0x04000000;

void BM_ReadFramebufferRgba(benchmark::State& state) {
  const uint32_t format = static_cast<uint32_t>(state.range(0));
  static tervalo::Runtime runtime(0x2000000);
  // A frame of varied pixels so no format reads constants.
  for (uint32_t i = 0; i < 512 * 272; ++i) runtime.memory.write32(kEdram + 4 * i, i * 2654435761u);
  const tervalo::DisplayFramebuffer fb{kEdram, 480, 272, 512, format};
  for (auto _ : state) {
    std::vector<uint8_t> rgba = tervalo::read_framebuffer_rgba(runtime, fb);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetItemsProcessed(state.iterations() * 480 * 272);
}
BENCHMARK(BM_ReadFramebufferRgba)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond);

// Spins the CPU for about `ns` of host time, as a frame of guest work would.
void spin_for(int64_t ns) {
  const int64_t until = tervalo::steady_now_ns() + ns;
  volatile uint64_t sink = 0;
  while (tervalo::steady_now_ns() < until) sink = sink + 1;
}

void BM_PreciseSleepLateness(benchmark::State& state) {
  constexpr int kFrames = 600;
  constexpr int64_t kFrameNs = 16'683'000;
  std::vector<double> late_us;
  for (auto _ : state) {
    late_us.clear();
    const int64_t start = tervalo::steady_now_ns();
    for (int frame = 1; frame <= kFrames; ++frame) {
      spin_for(4'000'000 + (frame % 7) * 1'000'000);  // 4..10 ms of work
      const int64_t deadline = start + frame * kFrameNs;
      tervalo::sleep_until_precise(deadline);
      late_us.push_back((tervalo::steady_now_ns() - deadline) / 1000.0);
    }
  }
  std::sort(late_us.begin(), late_us.end());
  const auto at = [&](double q) { return late_us[static_cast<size_t>(q * (late_us.size() - 1))]; };
  state.counters["p50_late_us"] = at(0.50);
  state.counters["p99_late_us"] = at(0.99);
  state.counters["max_late_us"] = late_us.back();
}
BENCHMARK(BM_PreciseSleepLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
