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
// BM_Dx12PlanFrame/<road> records the same frame and ends it with
// dx12_end_frame (the planner and its executor on the double, display on
// the frame's target, no read-back): frame_end_ns_per_batch (the frame end
// over the batches), ns_per_planned_batch (the same without the geometry
// copy into the arena, timed apart; target at most 500 ns), record_plan_us
// (recording plus frame end) and software_ratio, record_plan_us over the software
// renderer's frame of the same scene measured here (run with
// TERVALO_RASTER_THREADS=16; target at most 0.1).
// BM_Dx12TextureEntryHit: dx12_texture_entry answering a hit with 8,192
// entries cached (target under 1 us). BM_Dx12SameContentUpload: a 64 x 64
// texture created again with the same bytes (its hash and the hit).
// BM_Dx12Eviction: a new texture into a full cache of 8,192 entries, each
// one evicting the least recently used by a full scan (target under 50 us).
// BM_Dx12ContentHash: FNV-1a-64 over 1 MiB (target at least 1 GB/s).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/raster_scene_gpu.h"
#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_renderer.h"
#include "ge/raster_thread_pool.h"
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

// The busy frame as one road hands it to the entry points, its textures
// uploaded once.
class RoadFrame {
 public:
  RoadFrame(tervalo::Runtime& rt, bool hardware)
      : hardware_(hardware), frame_(raster_scene::build_frame(rt, 2024, false)) {
    std::vector<uint32_t> textures;
    draws_ = raster_scene::gpu_frame(frame_, &textures);
    // The hardware road's triangle draws: the frame's clip-space vertices.
    clip_.resize(frame_.draws.size());
    for (size_t i = 0; i < frame_.draws.size(); ++i) {
      if (frame_.draws[i].kind != raster_scene::Draw::kTriangles) continue;
      for (const tervalo::RasterVertex& v : frame_.draws[i].vertices) {
        clip_[i].push_back(raster_scene::staged(v, true));
      }
    }
    for (const GpuDraw& d : draws_) {
      if (!d.state.textured || d.state.clear) continue;
      tervalo::dx12_upload_texture_raw(
          d.state, d.state.tex_width, d.state.tex_height,
          std::vector<uint8_t>(size_t{d.state.tex_width} * d.state.tex_height * 4, 0xA0));
    }
  }
  bool hardware_draw(size_t i) const { return hardware_ && !clip_[i].empty(); }
  uint64_t vertices() const {
    uint64_t n = 0;
    for (size_t i = 0; i < draws_.size(); ++i) {
      n += hardware_draw(i) ? clip_[i].size() : draws_[i].vertices.size();
    }
    return n;
  }
  size_t draws() const { return draws_.size(); }
  uint32_t target() const { return draws_.empty() ? 0 : draws_.front().state.fb_address; }
  void record() const {
    const tervalo::GeNativeDraw native;
    for (size_t i = 0; i < draws_.size(); ++i) {
      if (hardware_draw(i)) {
        tervalo::dx12_draw_native(draws_[i].state, native, clip_[i], {});
      } else {
        tervalo::dx12_submit_triangles(draws_[i].state, draws_[i].vertices);
      }
    }
  }

 private:
  bool hardware_;
  raster_scene::Frame frame_;
  std::vector<GpuDraw> draws_;
  std::vector<std::vector<tervalo::GeStagedVertex>> clip_;
};

void BM_Dx12RecordFrame(benchmark::State& state) {
  DoubleDevice device;
  if (!device.ok(state)) return;
  tervalo::Runtime rt(0x2000000);
  const RoadFrame road(rt, state.range(0) == 1);
  const uint64_t vertices = road.vertices();
  double seconds = 0;
  size_t batches = 0;
  for (auto _ : state) {
    dx12_state().clear_recording();
    const auto start = std::chrono::steady_clock::now();
    road.record();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    batches = dx12_state().batches.size();
  }
  const double draws = static_cast<double>(road.draws());
  const double frame_us = seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["us_per_draw"] = frame_us / draws;
  state.counters["ns_per_vertex"] = frame_us * 1e3 / static_cast<double>(vertices);
  state.counters["target_ratio"] = frame_us / (draws + 0.005 * static_cast<double>(vertices));
  state.counters["draws"] = draws;
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_Dx12RecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The software renderer's frame of the same scene: the median of 30, in µs.
double software_frame_us() {
  static const double median = [] {
    tervalo::Runtime rt(0x2000000);
    const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, true);
    tervalo::RasterThreadPool::instance();
    std::vector<double> us;
    for (int i = 0; i < 30; ++i) {
      tervalo::GeDrawStats stats;
      const auto start = std::chrono::steady_clock::now();
      raster_scene::render_frame(rt, frame, stats);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                             start)
                       .count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  }();
  return median;
}

void BM_Dx12PlanFrame(benchmark::State& state) {
  const double software_us = software_frame_us();
  DoubleDevice device;
  if (!device.ok(state)) return;
  tervalo::Runtime rt(0x2000000);
  const RoadFrame road(rt, state.range(0) == 1);
  tervalo::dx12_set_display_framebuffer(road.target());
  // The same geometry copied once more, to tell the copy from the planning.
  std::vector<uint8_t> arena(tervalo::kDx12GeometryArenaBytes);
  double record_seconds = 0, plan_seconds = 0, copy_seconds = 0;
  size_t batches = 0;
  uint64_t vblank = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    road.record();
    const auto recorded = std::chrono::steady_clock::now();
    const std::vector<tervalo::Dx12GpuVertex>& listed = dx12_state().vertices;
    std::memcpy(arena.data(), listed.data(), listed.size() * sizeof(tervalo::Dx12GpuVertex));
    benchmark::DoNotOptimize(arena.data());
    const auto copied = std::chrono::steady_clock::now();
    batches = dx12_state().batches.size();
    tervalo::dx12_end_frame(vblank++);
    const auto planned = std::chrono::steady_clock::now();
    record_seconds += std::chrono::duration<double>(recorded - start).count();
    copy_seconds += std::chrono::duration<double>(copied - recorded).count();
    plan_seconds += std::chrono::duration<double>(planned - copied).count();
  }
  const double frames = static_cast<double>(state.iterations());
  const double record_plan_us = (record_seconds + plan_seconds) * 1e6 / frames;
  const double per_batch = 1e9 / frames / static_cast<double>(std::max<size_t>(1, batches));
  state.counters["frame_end_ns_per_batch"] = plan_seconds * per_batch;
  state.counters["ns_per_planned_batch"] =
      std::max(0.0, plan_seconds - copy_seconds) * per_batch;
  state.counters["record_plan_us"] = record_plan_us;
  state.counters["software_us"] = software_us;
  state.counters["software_ratio"] = record_plan_us / software_us;
  state.counters["batches"] = static_cast<double>(batches);
  state.counters["threads"] = tervalo::RasterThreadPool::instance().thread_count();
}
BENCHMARK(BM_Dx12PlanFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
