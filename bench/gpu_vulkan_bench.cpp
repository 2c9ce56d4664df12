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

#include "bench/raster_scene.h"
#include "ge/raster_thread_pool.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"

namespace {

using raster_scene::Draw;
using tervalo::GeDrawState;
using tervalo::GeStagedVertex;
using tervalo::RasterVertex;

struct GpuDraw {
  GeDrawState state;
  std::vector<GeStagedVertex> vertices;
};

GeStagedVertex staged(const RasterVertex& v, bool perspective) {
  GeStagedVertex out;
  out.x = v.x;
  out.y = v.y;
  out.z = v.z;
  out.w = perspective ? v.clip_w : 1.0f;
  out.color = v.color;
  out.u = v.s;
  out.v = v.t;
  return out;
}

struct SinkContext {
  const tervalo::GeRegisters* registers;
  const tervalo::RasterState* state;
  tervalo::GeDrawStats* stats;
  std::vector<GeStagedVertex>* out;
};

bool emit(void* context, const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
          uint32_t flat_color) {
  SinkContext& c = *static_cast<SinkContext*>(context);
  tervalo::RasterTriangle triangle;
  if (!tervalo::setup_triangle(*c.registers, *c.state, v0, v1, v2, flat_color, *c.stats, triangle)) {
    return false;
  }
  for (const RasterVertex* v : {&v0, &v1, &v2}) c.out->push_back(staged(*v, !c.state->through));
  return true;
}

GeDrawState draw_state(const tervalo::RasterState& r, uint32_t texture_index) {
  GeDrawState s;
  s.primitive = 3;
  s.fb_address = r.address;
  s.fb_width = 512;
  s.fb_format = r.format;
  s.through = r.through;
  s.textured = r.texture_enabled;
  s.tex_address = r.texture.address;
  s.tex_width = r.texture.width;
  s.tex_height = r.texture.height;
  s.tex_format = 3;
  s.tex_function = r.texture_function;
  s.tex_alpha = r.texture_alpha;
  s.mag_linear = s.min_linear = r.texture.bilinear;
  s.texture_key = 0x42454E4300000000ull + texture_index;  // "BENC" and the texture
  s.texture_key_2 = s.texture_key;
  s.plain_texture = 1;
  s.blend = r.blend_enabled;
  s.blend_src = r.blend_src;
  s.blend_dst = r.blend_dst;
  s.alpha_test = r.alpha_test;
  s.alpha_func = r.alpha_func;
  s.alpha_ref = r.alpha_ref;
  s.alpha_mask = r.alpha_mask;
  s.depth_test = r.depth_test_enabled;
  s.depth_write = r.depth_write;
  s.depth_func = r.depth_func;
  s.clear = r.clear_mode;
  s.clear_color = r.clear_color;
  s.clear_alpha = r.clear_stencil;
  s.clear_depth = r.clear_depth;
  return s;
}

// Two triangles per pair of corner vertices.
void add_rectangles(const Draw& draw, std::vector<GeStagedVertex>& out) {
  for (size_t i = 0; i + 1 < draw.vertices.size(); i += 2) {
    const RasterVertex& a = draw.vertices[i];
    const RasterVertex& b = draw.vertices[i + 1];
    auto corner = [&](float x, float y, float s, float t) {
      RasterVertex v = b;
      v.x = x, v.y = y, v.s = s, v.t = t;
      return staged(v, false);
    };
    out.push_back(corner(a.x, a.y, a.s, a.t));
    out.push_back(corner(b.x, a.y, b.s, a.t));
    out.push_back(corner(a.x, b.y, a.s, b.t));
    out.push_back(corner(b.x, a.y, b.s, a.t));
    out.push_back(corner(b.x, b.y, b.s, b.t));
    out.push_back(corner(a.x, b.y, a.s, b.t));
  }
}

// The frame as the facade receives it, and the distinct textures it samples.
std::vector<GpuDraw> gpu_frame(const raster_scene::Frame& frame, std::vector<uint32_t>* textures) {
  std::vector<GpuDraw> draws;
  tervalo::GeDrawStats stats;
  for (const Draw& d : frame.draws) {
    uint32_t index = 0;
    if (d.state.texture_enabled) {
      const auto found = std::find(textures->begin(), textures->end(), d.state.texture.address);
      index = static_cast<uint32_t>(found - textures->begin());
      if (found == textures->end()) textures->push_back(d.state.texture.address);
    }
    GpuDraw g{draw_state(d.state, index), {}};
    if (d.kind == Draw::kTriangles) {
      SinkContext context{&frame.ge.registers, &d.state, &stats, &g.vertices};
      for (size_t i = 0; i + 2 < d.vertices.size(); i += 3) {
        tervalo::clip_and_emit_triangle(frame.ge.registers, d.state, d.vertices[i],
                                        d.vertices[i + 1], d.vertices[i + 2], d.state.through,
                                        stats, {&emit, &context});
      }
    } else {
      add_rectangles(d, g.vertices);
    }
    g.state.vertex_count = static_cast<uint32_t>(g.vertices.size());
    draws.push_back(std::move(g));
  }
  return draws;
}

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
