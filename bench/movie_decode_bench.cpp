// Movie decoding cost: a 20-second 480x272 H.264 MPEG-PS movie (a moving test
// pattern, made at build time by the ffmpeg tool) decoded through a video
// DecodeStream to RGBA, each frame copied into guest memory row by row at a
// stride of 512 pixels, as sceMpegAvcDecode does. One iteration is the whole
// movie.
//   frames/s       frames decoded and copied per second of host time
//   x_realtime     that rate over the movie's 29.97 frames per second
//                  (the target is at least 10, 3.3 ms a frame)

#include <benchmark/benchmark.h>

#include <vector>

#include "media/decode_stream.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 272;
constexpr uint32_t kStride = 512;
constexpr uint32_t kFrameBuffer = 0x04000000;  // EDRAM, where the game's frame buffers live

void BM_MovieDecodeToGuest(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  auto stream = kestrin::make_decode_stream();
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
  uint64_t frames = 0;
  for (auto _ : state) {
    if (!kestrin::open_video_stream(*stream, BENCH_MOVIE, {kWidth, kHeight})) {
      state.SkipWithError("cannot open the benchmark movie");
      return;
    }
    while (kestrin::read_video_stream(*stream, frame) == frame.size()) {
      for (uint32_t y = 0; y < kHeight; ++y) {
        runtime.memory.copy_in(kFrameBuffer + y * kStride * 4,
                               std::span<const uint8_t>(frame.data() + size_t{y} * kWidth * 4, kWidth * 4));
      }
      ++frames;
    }
    kestrin::close_video_stream(*stream);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 29.97, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecodeToGuest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
