// The host mixer: the cost of mixing two channels of different block sizes,
// and the latency of the device cushion.
//   BM_MixTwoChannels   one second of audio per iteration: a 440 Hz channel in
//                       2048-frame blocks and a 1 kHz channel in 256-frame
//                       blocks, each block handed over when the one before it
//                       starts (as blocking outputs do), pumped once a vblank,
//                       drained to SDL's dummy device.
//     host_s_per_audio_s  host seconds per second of 44100 Hz audio
//   BM_CushionLatency   20 s of one channel through the mixer, the frame
//                       limiter and a device paced by a fake clock (a frame
//                       takes 2 ms of host work, the limiter sleeps the rest).
//     queued_ms           mean audio queued at the device just after a pump:
//                         the cushion's latency
//     lowest_ms           the least queued just before a pump: what a late
//                         host frame can take without a gap

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/frame_limiter.h"
#include "media/host_audio.h"
#include "media/host_audio_device.h"
#include "tests/media/paced_device.h"

namespace {

constexpr uint64_t kVblankUs = 16683;

// A sine of `frequency` Hz at a quarter of full scale on one side.
std::vector<int16_t> tone_block(uint32_t frames, double frequency, bool left, uint64_t first) {
  std::vector<int16_t> samples(2 * frames, 0);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / 44100.0;
    samples[2 * i + (left ? 0 : 1)] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * frequency * t));
  }
  return samples;
}

struct Channel {
  uint32_t index;
  uint32_t frames;  // a block
  std::vector<int16_t> block;
  uint64_t next = 0;  // blocks handed over
  uint64_t start_us(uint64_t k) const { return k * frames * 1000000 / 44100; }
};

void BM_MixTwoChannels(benchmark::State& state) {
  Channel channels[] = {{0, 2048, tone_block(2048, 440, true, 0)},
                        {1, 256, tone_block(256, 1000, false, 0)}};
  uint64_t vblank = 0;
  for (auto _ : state) {
    for (int v = 0; v < 60; ++v, ++vblank) {
      const uint64_t now = vblank * kVblankUs;
      for (Channel& c : channels) {
        // A block is handed over once the block before it has started.
        while (c.next == 0 || c.start_us(c.next - 1) <= now) {
          tervalo::submit_host_audio(c.block, c.frames, true, 0x8000, 0x8000, 44100, c.index,
                                     c.start_us(c.next), now);
          ++c.next;
        }
      }
      tervalo::pump_host_audio(now);
    }
  }
  state.counters["host_s_per_audio_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 60 * kVblankUs / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  tervalo::shutdown_host_audio();
}
BENCHMARK(BM_MixTwoChannels)->Unit(benchmark::kMillisecond);

void BM_CushionLatency(benchmark::State& state) {
  media_test::StepClock clock;
  media_test::PacedDevice::clock = &clock;
  tervalo::host_audio_device_factory() = &media_test::PacedDevice::open;
  double queued_sum = 0;
  uint64_t samples = 0;
  uint64_t lowest = UINT64_MAX;
  for (auto _ : state) {
    tervalo::PaceAnchor anchor;
    tervalo::FrameTimeCounters counters;
    Channel channel{0, 512, tone_block(512, 1000, true, 0)};
    for (uint64_t v = 0; v < 1200; ++v) {
      const uint64_t now = v * kVblankUs;
      while (channel.start_us(channel.next) <= now + 11610) {
        tervalo::submit_host_audio(channel.block, 512, true, 0x8000, 0x8000, 44100, 0,
                                   channel.start_us(channel.next), now);
        ++channel.next;
      }
      media_test::PacedDevice* device = media_test::PacedDevice::current;
      const uint64_t before = device != nullptr ? device->queued_bytes() / 4 : 0;
      tervalo::pump_host_audio(now);
      device = media_test::PacedDevice::current;
      if (v >= 120 && device != nullptr) {  // after two seconds of settling
        queued_sum += static_cast<double>(device->queued);
        lowest = std::min(lowest, before);
        ++samples;
      }
      clock.now += 2'000'000;
      tervalo::limit_frame_rate(anchor, clock, now, counters);
    }
    tervalo::shutdown_host_audio();
  }
  tervalo::host_audio_device_factory() = &tervalo::open_sdl_audio_device;
  state.counters["queued_ms"] = samples != 0 ? queued_sum / static_cast<double>(samples) / 44.1 : 0;
  state.counters["lowest_ms"] = samples != 0 ? static_cast<double>(lowest) / 44.1 : 0;
}
BENCHMARK(BM_CushionLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  setenv("TERVALO_AUDIO", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
