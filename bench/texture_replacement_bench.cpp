// Texture replacement benchmarks, one thread:
// - each texture identity of a 256 x 256 image against a bare libavutil
//   SHA-256 of the same bytes (target: at least 0.9x its throughput);
// - decode_override_image of PNG files at 256 x 256 and 1024 x 1024 (flat
//   blocks, a gradient, noise; compressed by FFmpeg's PNG encoder) against
//   a bare decode and conversion of the same bytes in memory with the same
//   decoder settings (target: at most 1.25x its time);
// - first sight of a 256 x 256 CLUT8 texture while overrides are on and no
//   file replaces it: GE decode, identity, six probes, store (target: at
//   most 3 ms, a fifth of a vblank);
// - the texture source cache's hit path: a frame of 300 binds over 64
//   levels of 32 KiB of guest bytes (target: at most 1 ms, a sixteenth of a
//   vblank), beside the bare byte compares of the same frame;
// - the discovery dump: a new 256 x 256 texture (target: at most 2 ms) and
//   a line already written (target: at most 2 us);
// - one eviction of each cache: the source cache at 8,192 entries and the
//   lookup's results at 16,384 (reported);
// - button prompts: a copy of a 256 x 256 "pspbuttons" atlas with 40
//   labelled 32 x 32 cells painted as key caps in the small test font
//   (target: at most 5 ms, a third of a vblank).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
#include <libswscale/swscale.h>
}

#include "ge/texture_level.h"
#include "ge/texture_source.h"
#include "overrides/button_prompts.h"
#include "overrides/image_decoder.h"
#include "overrides/texture_discovery.h"
#include "overrides/texture_identity.h"
#include "overrides/texture_override_state.h"
#include "overrides/texture_overrides.h"
#include "overrides/texture_source_cache.h"
#include "runtime/runtime.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/prompt_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using image_files::Bytes;

Bytes varied_pixels(uint32_t width, uint32_t height, int kind) {
  Bytes pixels(uint64_t{width} * height * 4);
  uint32_t seed = 2463534242u;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(uint64_t{y} * width + x) * 4];
      if (kind == 0) {  // flat 32 x 32 blocks
        p[0] = static_cast<uint8_t>((x / 32) * 40);
        p[1] = static_cast<uint8_t>((y / 32) * 40);
        p[2] = 90;
        p[3] = 255;
      } else if (kind == 1) {  // gradient
        p[0] = static_cast<uint8_t>(x * 255 / width);
        p[1] = static_cast<uint8_t>(y * 255 / height);
        p[2] = static_cast<uint8_t>((x + y) * 127 / width);
        p[3] = 255;
      } else {  // noise
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        p[0] = static_cast<uint8_t>(seed);
        p[1] = static_cast<uint8_t>(seed >> 8);
        p[2] = static_cast<uint8_t>(seed >> 16);
        p[3] = static_cast<uint8_t>(seed >> 24);
      }
    }
  }
  return pixels;
}

// -------- identities against a bare SHA-256 --------

void bare_sha(const Bytes& bytes) {
  AVSHA* sha = av_sha_alloc();
  av_sha_init(sha, 256);
  av_sha_update(sha, bytes.data(), static_cast<unsigned>(bytes.size()));
  uint8_t digest[32];
  av_sha_final(sha, digest);
  av_free(sha);
  benchmark::DoNotOptimize(digest);
}

// Argument: bytes hashed (the identity's whole input).
void BM_BareSha256(benchmark::State& state) {
  const Bytes bytes(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) bare_sha(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BareSha256)->Arg(8 + 256 * 256 * 4)->Arg(8 + 256 * 256 * 3)->Arg(16 + 256 * 256);

void BM_IdentityV1(benchmark::State& state) {
  const Bytes pixels = varied_pixels(256, 256, 2);
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::overrides::texture_identity_v1(256, 256, pixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 + 256 * 256 * 4));
}
BENCHMARK(BM_IdentityV1);

void BM_IdentityRgb(benchmark::State& state) {
  const Bytes pixels = varied_pixels(256, 256, 2);
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::overrides::texture_identity_rgb(256, 256, pixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 + 256 * 256 * 3));
}
BENCHMARK(BM_IdentityRgb);

void BM_IdentityIndexed(benchmark::State& state) {
  const Bytes raw(256 * 256, 0x33);
  kestrin::overrides::GuestTextureInfo info;
  info.format = 5;
  info.buffer_width = 256;
  info.raw_texels = raw.data();
  info.raw_texel_bytes = raw.size();
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::overrides::texture_identity_indexed(256, 256, info));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 + 256 * 256));
}
BENCHMARK(BM_IdentityIndexed);

// -------- image decoding against a bare decode --------

// A PNG of the pixels, compressed by FFmpeg's encoder.
Bytes encode_png(uint32_t width, uint32_t height, const Bytes& pixels) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = static_cast<int>(width);
  context->height = static_cast<int>(height);
  context->pix_fmt = AV_PIX_FMT_RGBA;
  context->time_base = {1, 25};
  avcodec_open2(context, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = context->width;
  frame->height = context->height;
  av_frame_get_buffer(frame, 0);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(frame->data[0] + y * frame->linesize[0], &pixels[uint64_t{y} * width * 4], width * 4);
  }
  AVPacket* packet = av_packet_alloc();
  avcodec_send_frame(context, frame);
  avcodec_receive_packet(context, packet);
  Bytes bytes(packet->data, packet->data + packet->size);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return bytes;
}

struct PngCase {
  fs::path path;
  Bytes bytes;
};

// Arguments: side, kind (0 flat, 1 gradient, 2 noise).
const PngCase& png_case(uint32_t side, int kind) {
  static std::map<std::pair<uint32_t, int>, PngCase> cases;
  PngCase& c = cases[{side, kind}];
  if (c.bytes.empty()) {
    c.bytes = encode_png(side, side, varied_pixels(side, side, kind));
    c.path = fs::temp_directory_path() /
             ("texture_replacement_bench_" + std::to_string(side) + "_" + std::to_string(kind) + ".png");
    image_files::write_file(c.path, c.bytes);
  }
  return c;
}

void BM_BareDecode(benchmark::State& state) {
  const PngCase& c = png_case(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // The decoder as decode_override_image configures it.
    context->thread_count = 1;
    context->max_pixels = 4096 * 4096;
    context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(c.bytes.size()));
    std::memcpy(packet->data, c.bytes.data(), c.bytes.size());
    AVFrame* frame = av_frame_alloc();
    avcodec_send_packet(context, packet);
    avcodec_receive_frame(context, frame);
    SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                        frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                                        nullptr, nullptr);
    std::vector<uint8_t> out(uint64_t{static_cast<uint32_t>(frame->width)} * frame->height * 4);
    uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {frame->width * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    benchmark::DoNotOptimize(out.data());
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  state.counters["file_bytes"] = static_cast<double>(c.bytes.size());
}

void BM_DecodeOverrideImage(benchmark::State& state) {
  const PngCase& c = png_case(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
  kestrin::overrides::Texture texture;
  std::string error;
  for (auto _ : state) {
    if (!kestrin::overrides::decode_override_image(c.path, &texture, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(texture.pixels.data());
  }
  state.counters["file_bytes"] = static_cast<double>(c.bytes.size());
}

void decode_arguments(benchmark::internal::Benchmark* b) {
  for (int side : {256, 1024}) {
    for (int kind : {0, 1, 2}) b->Args({side, kind});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_BareDecode)->Apply(decode_arguments);
BENCHMARK(BM_DecodeOverrideImage)->Apply(decode_arguments);

// -------- first sight of a texture without a file --------

constexpr uint32_t kTex = 0x08900000;
constexpr uint32_t kClut = 0x08A00000;

void BM_FirstSightClut8WithoutFile(benchmark::State& state) {
  static const fs::path root = fs::temp_directory_path() / "texture_replacement_bench_mods";
  fs::create_directories(root / "textures");
  setenv("KESTRIN_OVERRIDE_ROOT", root.c_str(), 1);
  kestrin::overrides::reset_texture_override_state();
  tervalo::Runtime rt(0x2000000);
  for (uint32_t i = 0; i < 256 * 256; ++i) rt.memory.write8(kTex + i, static_cast<uint8_t>(i * 31 + (i >> 8)));
  for (uint32_t i = 0; i < 256; ++i) rt.memory.write32(kClut + 4 * i, 0xFF000000u | i * 0x010305u);
  tervalo::GeState s;
  s.registers[0xA0] = kTex & 0xFFFFF0;
  s.registers[0xA8] = ((kTex >> 24) << 16) | 256;
  s.registers[0xB8] = (8 << 8) | 8;
  s.registers[0xB0] = kClut & 0xFFFFF0;
  s.registers[0xB1] = (kClut >> 24) << 16;
  s.registers[0xC5] = 0xFF00 | 3;
  s.registers[0xC3] = 5;
  const tervalo::GeTextureLevel level = tervalo::describe_texture_level(rt, s, 0);
  uint32_t generation = 0;
  for (auto _ : state) {
    rt.memory.write32(kClut, ++generation);  // a new palette: a texture not seen before
    benchmark::DoNotOptimize(tervalo::resolve_texture_override(level, rt));
  }
  kestrin::overrides::reset_texture_override_state();
  unsetenv("KESTRIN_OVERRIDE_ROOT");
}
BENCHMARK(BM_FirstSightClut8WithoutFile)->Unit(benchmark::kMillisecond);

// -------- the texture source cache --------

constexpr uint32_t kLevels = 64;
constexpr uint32_t kLevelBytes = 32 * 1024;  // 8888, 64 x 128
constexpr int kBindsPerFrame = 300;

// 64 distinct 8888 levels of 64 x 128 texels, one after another from kTex.
std::vector<tervalo::GeTextureLevel> cache_levels(tervalo::Runtime& rt) {
  std::vector<tervalo::GeTextureLevel> levels;
  for (uint32_t i = 0; i < kLevels; ++i) {
    const uint32_t address = kTex + i * kLevelBytes;
    for (uint32_t b = 0; b < kLevelBytes; b += 4) rt.memory.write32(address + b, i * 0x9E3779B9u + b);
    tervalo::GeState s;
    s.registers[0xA0] = address & 0xFFFFF0;
    s.registers[0xA8] = ((address >> 24) << 16) | 64;
    s.registers[0xB8] = (7 << 8) | 6;
    s.registers[0xC3] = 3;
    levels.push_back(tervalo::describe_texture_level(rt, s, 0));
  }
  return levels;
}

void BM_SourceCacheHitFrame(benchmark::State& state) {
  static const fs::path root = fs::temp_directory_path() / "texture_replacement_bench_mods";
  fs::create_directories(root / "textures");
  setenv("KESTRIN_OVERRIDE_ROOT", root.c_str(), 1);
  kestrin::overrides::reset_texture_override_state();
  kestrin::overrides::reset_texture_source_caches();
  tervalo::Runtime rt(0x2000000);
  std::vector<tervalo::GeTextureLevel> levels = cache_levels(rt);
  for (tervalo::GeTextureLevel& level : levels) tervalo::resolve_texture_source(rt, level);  // the misses
  for (auto _ : state) {
    for (int bind = 0; bind < kBindsPerFrame; ++bind) tervalo::resolve_texture_source(rt, levels[bind % kLevels]);
  }
  const kestrin::overrides::TextureSourceCache& cache = kestrin::overrides::texture_source_cache(false);
  state.counters["hits"] = static_cast<double>(cache.hits);
  state.counters["misses"] = static_cast<double>(cache.misses);
  kestrin::overrides::reset_texture_source_caches();
  kestrin::overrides::reset_texture_override_state();
  unsetenv("KESTRIN_OVERRIDE_ROOT");
}
BENCHMARK(BM_SourceCacheHitFrame)->Unit(benchmark::kMillisecond);

// The byte compares alone: each bind's 32 KiB against a copy.
void BM_BareCompareFrame(benchmark::State& state) {
  tervalo::Runtime rt(0x2000000);
  const std::vector<tervalo::GeTextureLevel> levels = cache_levels(rt);
  std::vector<Bytes> copies;
  for (const tervalo::GeTextureLevel& level : levels) copies.emplace_back(level.texels, level.texels + kLevelBytes);
  for (auto _ : state) {
    int equal = 0;
    for (int bind = 0; bind < kBindsPerFrame; ++bind) {
      equal += std::memcmp(copies[bind % kLevels].data(), levels[bind % kLevels].texels, kLevelBytes) == 0;
    }
    benchmark::DoNotOptimize(equal);
  }
}
BENCHMARK(BM_BareCompareFrame)->Unit(benchmark::kMillisecond);

// -------- the discovery dump --------

// A state dumping into an empty folder of its own.
kestrin::overrides::TextureOverrideState fresh_dump_state() {
  kestrin::overrides::TextureOverrideState overrides;
  overrides.dump_directory = fs::temp_directory_path() / "texture_replacement_bench_dump";
  fs::remove_all(overrides.dump_directory);
  return overrides;
}

void BM_DiscoveryNewTexture(benchmark::State& state) {
  kestrin::overrides::TextureOverrideState overrides = fresh_dump_state();
  const Bytes pixels = varied_pixels(256, 256, 2);
  kestrin::overrides::GuestTextureInfo info;
  uint64_t texture = 0;
  for (auto _ : state) {
    char id[80];
    std::snprintf(id, sizeof id, "tex-v1-%064llx", static_cast<unsigned long long>(++texture));
    kestrin::overrides::record_texture_discovery(overrides, id, 256, 256, pixels, &info);
  }
  fs::remove_all(overrides.dump_directory);
}
BENCHMARK(BM_DiscoveryNewTexture)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_DiscoveryLineAlreadyWritten(benchmark::State& state) {
  kestrin::overrides::TextureOverrideState overrides = fresh_dump_state();
  const Bytes pixels = varied_pixels(256, 256, 2);
  kestrin::overrides::GuestTextureInfo info;
  info.address = kTex;
  const std::string id = kestrin::overrides::texture_identity_v1(256, 256, pixels);
  for (uint32_t i = 0; i < 16000; ++i) {
    info.address = kTex + 16 * i;
    overrides.dumped_lines.insert(kestrin::overrides::texture_discovery_line(id, 256, 256, &info));
  }
  kestrin::overrides::record_texture_discovery(overrides, id, 256, 256, pixels, &info);
  for (auto _ : state) kestrin::overrides::record_texture_discovery(overrides, id, 256, 256, pixels, &info);
  fs::remove_all(overrides.dump_directory);
}
BENCHMARK(BM_DiscoveryLineAlreadyWritten)->Unit(benchmark::kMicrosecond);

// -------- evictions --------

// The miss that finds 8,192 entries and evicts 2,048 of them.
void BM_SourceCacheEviction(benchmark::State& state) {
  const Bytes texels(256, 7);
  const auto none = [] { return std::shared_ptr<const kestrin::overrides::Texture>(); };
  kestrin::overrides::TextureSourceKey key;
  for (auto _ : state) {
    state.PauseTiming();
    kestrin::overrides::TextureSourceCache cache;
    for (uint32_t i = 0; i < 8192; ++i) {
      key.address = kTex + 16 * i;
      cache.find_or_decode(key, texels, {}, none);
    }
    key.address = kTex + 16 * 8192;
    state.ResumeTiming();
    cache.find_or_decode(key, texels, {}, none);
    state.PauseTiming();
    benchmark::DoNotOptimize(cache.entries.size());
    cache = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SourceCacheEviction)->Unit(benchmark::kMillisecond);

// The lookup miss that finds 16,384 results and evicts 4,096 (no override
// folder: the miss itself is the identity of a 4 x 4 texture).
void BM_ResultCacheEviction(benchmark::State& state) {
  Bytes pixels(4 * 4 * 4, 3);
  uint32_t texture = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kestrin::overrides::TextureOverrideState overrides;
    for (uint32_t i = 0; i < 16384; ++i) {
      char id[80];
      std::snprintf(id, sizeof id, "tex-v1-%064x", i);
      overrides.results.emplace(id, nullptr);
      overrides.last_use[id] = ++overrides.use_counter;
    }
    std::memcpy(pixels.data(), &++texture, 4);
    state.ResumeTiming();
    benchmark::DoNotOptimize(kestrin::overrides::find_texture_override(
        overrides, kestrin::overrides::host_texture_files(), 4, 4, pixels, nullptr));
    state.PauseTiming();
    overrides = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ResultCacheEviction)->Unit(benchmark::kMillisecond);

}  // namespace

// The 23 glyph names of the two tables in 32 x 32 cells of a 256 x 256
// atlas, then 17 of them again in the next cells (a second atlas, as a
// name appears once in an atlas): 40 labelled cells.
void BM_PaintPromptAtlas(benchmark::State& state) {
  test_support::ScopedTempDir dir;
  if (!prompt_fixture::bind_host_links(dir.path() / "FONTS.XRM")) {
    state.SkipWithError("test fonts did not load");
    return;
  }
  static constexpr const char* kGlyphs[] = {
      "big_x",          "button_x",       "big_circle", "button_circle", "big_square",   "button_square",
      "big_triangle",   "button_triangle", "button_l1", "button_r1",     "button_select", "button_start",
      "d_pad_up_Small", "d_pad_dn_Small", "analog",     "analog_Small",  "d_pad",        "d_pad_up",
      "d_pad_dn",       "d_pad_lf",       "d_pad_rt",   "d_pad_lf_Small", "d_pad_rt_Small"};
  kestrin::overrides::ButtonAtlas atlases[2];
  for (int k = 0; k < 40; ++k) {
    const float x = static_cast<float>(k % 8) / 8, y = static_cast<float>(k / 8) / 8;
    atlases[k / 23][kGlyphs[k % 23]] = {x, y, x + 0.125f, y + 0.125f};
  }
  kestrin::overrides::Texture base;
  base.width = base.height = 256;
  base.pixels.assign(256 * 256 * 4, 0x80);
  for (auto _ : state) {
    kestrin::overrides::Texture copy = base;
    for (const auto& atlas : atlases) kestrin::overrides::paint_button_atlas(copy, atlas);
    benchmark::DoNotOptimize(copy.pixels.data());
  }
  kestrin::overrides::override_links() = {};
}
BENCHMARK(BM_PaintPromptAtlas)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
