// The Direct3D 12 renderer's recording half and texture cache on the core,
// with the layer's recording double (no GPU time): what the entry points
// cost the GE thread.
//
// BM_Dx12RecordFrame/<road> hands the busy frame of bench/raster_scene.h
// over as each road does: road 0 (CPU transform) every draw through
// dx12_submit_triangles in screen space; road 1 (hardware transform) the
// triangle draws through dx12_draw_native with their clip-space vertices
// and the clear and sprites as road 0. Counters: us_per_draw (host time of
// one entry-point call), ns_per_vertex, target_ratio (measured frame time
// over the target of 1 us a draw plus 5 ns a vertex; at most 1), and
// batches (left after merging).
// BM_Dx12TextureEntryHit: dx12_texture_entry answering a hit with 8,192
// entries cached (target under 1 us). BM_Dx12SameContentUpload: a 64 x 64
// texture created again with the same bytes (its hash and the hit).
// BM_Dx12Eviction: a new texture into a full cache of 8,192 entries, each
// one evicting the least recently used by a full scan (target under 50 us).
// BM_Dx12ContentHash: FNV-1a-64 over 1 MiB (target at least 1 GB/s).

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/raster_scene_gpu.h"
#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"
#include "tests/gpu/dx12_recording_api.h"

namespace {

using raster_scene::GpuDraw;
using tervalo::dx12_state;
using tervalo::GeDrawState;

constexpr uint32_t kEntries = 8192;

// The native path on the double, calls not recorded.
class DoubleDevice {
 public:
  DoubleDevice() {
    api_.record = false;
    tervalo::dx12_install_api(&api_);
    tervalo::host_settings() = tervalo::HostSettings{};
    tervalo::RenderingSettings& r = tervalo::host_settings().Rendering;
    r.Backend = tervalo::RenderBackend::DirectX12;
    r.DX12GEColor = true;
    r.TextureCacheEntries = kEntries;
    std::string error;
    ok_ = tervalo::dx12_initialize(&error) && dx12_state().native_initialised;
    error_ = error;
  }
  ~DoubleDevice() {
    tervalo::dx12_shutdown();
    tervalo::dx12_install_api(nullptr);
  }
  bool ok(benchmark::State& state) const {
    if (!ok_) state.SkipWithError(error_.c_str());
    return ok_;
  }

 private:
  tervalo::test_support::RecordingDx12Api api_;
  bool ok_ = false;
  std::string error_;
};

GeDrawState texture_state(uint32_t index) {
  GeDrawState state;
  state.textured = 1;
  state.tex_format = 3;
  state.tex_address = 0x08800000 + index * 0x40;
  state.tex_width = state.tex_height = state.tex_buffer_width = 1;
  return state;
}

void BM_Dx12RecordFrame(benchmark::State& state) {
  DoubleDevice device;
  if (!device.ok(state)) return;
  const bool hardware = state.range(0) == 1;
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, false);
  std::vector<uint32_t> textures;
  const std::vector<GpuDraw> draws = raster_scene::gpu_frame(frame, &textures);
  // The hardware road's triangle draws: the frame's clip-space vertices.
  std::vector<std::vector<tervalo::GeStagedVertex>> clip(frame.draws.size());
  for (size_t i = 0; i < frame.draws.size(); ++i) {
    if (frame.draws[i].kind != raster_scene::Draw::kTriangles) continue;
    for (const tervalo::RasterVertex& v : frame.draws[i].vertices) {
      clip[i].push_back(raster_scene::staged(v, true));
    }
  }
  for (const GpuDraw& d : draws) {
    if (!d.state.textured || d.state.clear) continue;
    tervalo::dx12_upload_texture_raw(
        d.state, d.state.tex_width, d.state.tex_height,
        std::vector<uint8_t>(size_t{d.state.tex_width} * d.state.tex_height * 4, 0xA0));
  }
  tervalo::GeNativeDraw native;
  uint64_t vertices = 0;
  for (size_t i = 0; i < draws.size(); ++i) {
    vertices += hardware && !clip[i].empty() ? clip[i].size() : draws[i].vertices.size();
  }
  double seconds = 0;
  size_t batches = 0;
  for (auto _ : state) {
    dx12_state().clear_recording();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < draws.size(); ++i) {
      if (hardware && !clip[i].empty()) {
        tervalo::dx12_draw_native(draws[i].state, native, clip[i], {});
      } else {
        tervalo::dx12_submit_triangles(draws[i].state, draws[i].vertices);
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    batches = dx12_state().batches.size();
  }
  const double frames = static_cast<double>(state.iterations());
  const double frame_us = seconds * 1e6 / frames;
  state.counters["us_per_draw"] = frame_us / static_cast<double>(draws.size());
  state.counters["ns_per_vertex"] = frame_us * 1e3 / static_cast<double>(vertices);
  state.counters["target_ratio"] =
      frame_us / (static_cast<double>(draws.size()) + 0.005 * static_cast<double>(vertices));
  state.counters["draws"] = static_cast<double>(draws.size());
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_Dx12RecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Fills the cache with `count` 1 x 1 textures made in frame 1.
void fill_cache(uint32_t count) {
  dx12_state().frame_counter = 1;
  for (uint32_t i = 0; i < count; ++i) {
    tervalo::dx12_upload_texture_raw(texture_state(i), 1, 1, std::vector<uint8_t>(4, uint8_t(i)));
  }
}

void BM_Dx12TextureEntryHit(benchmark::State& state) {
  DoubleDevice device;
  if (!device.ok(state)) return;
  fill_cache(kEntries);
  uint32_t i = 0;
  for (auto _ : state) {
    // A different entry each time: the one-entry memo does not answer.
    benchmark::DoNotOptimize(tervalo::dx12_texture_entry(texture_state(i)));
    i = (i + 7919) % kEntries;
  }
  state.counters["entries"] = static_cast<double>(dx12_state().textures.size());
}
BENCHMARK(BM_Dx12TextureEntryHit);

void BM_Dx12SameContentUpload(benchmark::State& state) {
  DoubleDevice device;
  if (!device.ok(state)) return;
  fill_cache(kEntries - 1);
  GeDrawState texture = texture_state(kEntries);
  texture.tex_width = texture.tex_height = 64;
  const std::vector<uint8_t> pixels(64 * 64 * 4, 0x5A);
  tervalo::dx12_upload_texture_raw(texture, 64, 64, pixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tervalo::dx12_upload_texture_raw(texture, 64, 64, pixels));
  }
  state.counters["hits"] = static_cast<double>(dx12_state().status.tex_hits);
}
BENCHMARK(BM_Dx12SameContentUpload);

void BM_Dx12Eviction(benchmark::State& state) {
  DoubleDevice device;
  if (!device.ok(state)) return;
  fill_cache(kEntries);
  uint32_t next = kEntries;
  for (auto _ : state) {
    ++dx12_state().frame_counter;
    tervalo::dx12_upload_texture_raw(texture_state(next), 1, 1,
                                     std::vector<uint8_t>(4, uint8_t(next)));
    ++next;
  }
  state.counters["evictions"] = static_cast<double>(dx12_state().status.tex_evictions);
  state.counters["entries"] = static_cast<double>(dx12_state().textures.size());
}
BENCHMARK(BM_Dx12Eviction);

void BM_Dx12ContentHash(benchmark::State& state) {
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(tervalo::dx12_content_hash(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Dx12ContentHash);

}  // namespace

BENCHMARK_MAIN();
