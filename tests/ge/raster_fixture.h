#pragma once

// A runtime with an 8888 target of stride 512 at the start of EDRAM and a
// depth buffer behind it (the layout of bench/raster_scene.h), with small
// builders for screen-space vertices, through-mode triangles and pixel
// reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/raster_state.h"

namespace raster_test {

using tervalo::GeDrawStats;
using tervalo::RasterState;
using tervalo::RasterTriangle;
using tervalo::RasterVertex;

inline RasterVertex vertex(float x, float y, float z = 0.0f, uint32_t color = 0xFFFFFFFF) {
  RasterVertex v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.color = color;
  return v;
}

// A clip-space vertex.
inline RasterVertex clip_vertex(float x, float y, float z, float w) {
  RasterVertex v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.clip_w = w;
  return v;
}

struct Pixel {
  int x;
  int y;
  bool operator==(const Pixel&) const = default;
};

class RasterTest : public ::testing::Test {
 public:
  RasterTest() : rt_(std::make_unique<tervalo::Runtime>(0x2000000)) {
    raster_scene::set_viewport(ge_);
    state_ = raster_scene::target_state(*rt_, true);
  }

  tervalo::Runtime& rt() { return *rt_; }
  tervalo::GeState& ge() { return ge_; }
  RasterState& state() { return state_; }
  GeDrawStats& stats() { return stats_; }

  // Sets up and rasterizes through-mode triangles given as vertex triples.
  void draw_triangles(const std::vector<RasterVertex>& v) { draw_triangles(state_, v); }
  void draw_triangles(const RasterState& s, const std::vector<RasterVertex>& v) {
    std::vector<RasterTriangle> list;
    tervalo::RasterTriangleList sink_list{&ge_.registers, &s, &stats_, &list};
    const tervalo::TriangleSink sink = tervalo::raster_triangle_sink(sink_list);
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      tervalo::clip_and_emit_triangle(ge_.registers, s, v[i], v[i + 1], v[i + 2], true, stats_, sink);
    }
    tervalo::raster_triangles(*rt_, ge_, s, list, stats_);
  }

  uint32_t pixel(int x, int y) const {
    return rt_->memory.read32(raster_scene::kColor + 4 * (y * raster_scene::kStride + x));
  }
  uint16_t depth(int x, int y) const {
    return rt_->memory.read16(raster_scene::kDepth + 2 * (y * raster_scene::kStride + x));
  }
  // Pixels of the visible 480 x 272 area whose colour is not 0, row order.
  std::vector<Pixel> lit_pixels() const {
    std::vector<Pixel> out;
    for (int y = 0; y < 272; ++y) {
      for (int x = 0; x < 480; ++x) {
        if (pixel(x, y) != 0) out.push_back({x, y});
      }
    }
    return out;
  }

 private:
  std::unique_ptr<tervalo::Runtime> rt_;
  tervalo::GeState ge_;
  RasterState state_;
  GeDrawStats stats_;
};

}  // namespace raster_test
