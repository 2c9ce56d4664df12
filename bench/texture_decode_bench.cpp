// Texture benchmarks:
// - decode_texture_rgba of whole levels in all eleven formats, linear and
//   swizzled, 256 x 256 and 512 x 512, on pools of 1 and 16 threads, as
//   texels per second (targets: at least 100 MTexels/s on one thread for
//   8888, 5551 and CLUT8; at least six times that on 16 threads at 512 x 512);
// - fetch_texel in a bilinear pattern: four neighbouring texels per sample
//   along a slanted line through a 256 x 256 level.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ge/raster_thread_pool.h"
#include "ge/texture_level.h"
#include "runtime/runtime.h"

namespace {

using tervalo::GeState;
using tervalo::GeTextureLevel;
using tervalo::RasterThreadPool;
using tervalo::Runtime;

constexpr uint32_t kTex = 0x08900000;
constexpr uint32_t kClut = 0x08A00000;

// A runtime whose texture area (1 MiB, enough for 512 x 512 x 4) and CLUT
// hold varied bytes, so no format reads constants.
Runtime& runtime() {
  static Runtime* rt = [] {
    auto* made = new Runtime(0x2000000);
    uint32_t seed = 2463534242u;
    for (uint32_t a = kTex; a < kTex + 0x110000; a += 4) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      made->memory.write32(a, seed);
    }
    for (uint32_t i = 0; i < 256; ++i) made->memory.write32(kClut + 4 * i, 0xFF000000u | i * 0x010305u);
    return made;
  }();
  return *rt;
}

RasterThreadPool& pool(uint32_t threads) {
  static RasterThreadPool one(1);
  static RasterThreadPool sixteen(16);
  return threads == 1 ? one : sixteen;
}

GeTextureLevel describe(uint32_t format, uint32_t log2_size, bool swizzled) {
  const uint32_t size = 1u << log2_size;
  GeState s;
  s.registers[0xA0] = kTex & 0xFFFFF0;
  s.registers[0xA8] = ((kTex >> 24) << 16) | size;
  s.registers[0xB8] = (log2_size << 8) | log2_size;
  s.registers[0xB0] = kClut & 0xFFFFF0;
  s.registers[0xB1] = (kClut >> 24) << 16;
  s.registers[0xC5] = 0xFF00 | 3;  // 8888 entries, mask 0xFF
  s.registers[0xC3] = format;
  s.registers[0xC2] = swizzled ? 1 : 0;
  return tervalo::describe_texture_level(runtime(), s, 0);
}

// Arguments: format, log2 size, swizzled, pool threads.
void BM_DecodeTextureRgba(benchmark::State& state) {
  const auto format = static_cast<uint32_t>(state.range(0));
  const auto log2_size = static_cast<uint32_t>(state.range(1));
  const GeTextureLevel level = describe(format, log2_size, state.range(2) != 0);
  RasterThreadPool& p = pool(static_cast<uint32_t>(state.range(3)));
  std::vector<uint8_t> out(uint64_t{level.width} * level.height * 4);
  for (auto _ : state) {
    if (!tervalo::decode_texture_rgba_on(p, runtime(), level, out.data(), out.size())) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double texels = double(level.width) * level.height;
  state.counters["MTexels/s"] =
      benchmark::Counter(texels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeTextureRgba)
    ->ArgNames({"format", "log2size", "swizzled", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {8, 9}, {0, 1}, {1, 16}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Argument: format.
void BM_FetchTexelBilinear(benchmark::State& state) {
  const GeTextureLevel level = describe(static_cast<uint32_t>(state.range(0)), 8, false);
  constexpr uint32_t kSamples = 4096;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kSamples; ++i) {
      const uint32_t x = (i * 3 / 16) & 255, y = (i / 16) & 255;
      const uint32_t x1 = (x + 1) & 255, y1 = (y + 1) & 255;
      sum += tervalo::fetch_texel(runtime(), level, x, y) + tervalo::fetch_texel(runtime(), level, x1, y) +
             tervalo::fetch_texel(runtime(), level, x, y1) + tervalo::fetch_texel(runtime(), level, x1, y1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["MTexels/s"] =
      benchmark::Counter(4.0 * kSamples * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchTexelBilinear)->ArgName("format")->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
