#pragma once

// Draws that read or write what they also write: a full-screen sprite and a
// triangle pair textured from their own target a few rows away, and a clear
// and a triangle pair whose depth buffer lies inside their colour buffer.
// Each is drawn either the ordinary way (on the pool when it has threads,
// inside a batch when one is open) or in the serial order spelled out by
// hand: sprites and clears one row at a time from the top, triangles
// through raster_triangle_rows one after the other. The two must leave the
// same bytes. Used by tests/ge/raster_batch_test.cpp and by
// ge_raster_scene_tool, which runs them under several pool sizes.

#include <cstdint>
#include <optional>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/raster_state.h"

namespace raster_hazards {

using tervalo::GeDrawStats;
using tervalo::RasterState;
using tervalo::RasterTriangle;
using tervalo::RasterVertex;

constexpr uint32_t kRowBytes = raster_scene::kStride * 4;

// One scene: EDRAM filled with noise, an 8888 target of stride 512 at
// `raster_scene::kColor` + `target_row` rows.
struct HazardScene {
  tervalo::Runtime rt{0x2000000};
  tervalo::GeState ge;
  GeDrawStats stats;

  HazardScene() {
    raster_scene::set_viewport(ge);
    raster_scene::Random rng(17);
    raster_scene::fill_edram_noise(rt, rng);
  }

  RasterState target(uint32_t target_row) {
    RasterState s = raster_scene::target_state(rt, true);
    s.address = raster_scene::kColor + target_row * kRowBytes;
    s.color_pixels = rt.memory.host_pointer(s.address, uint64_t{kRowBytes} * 272);
    s.depth_stride = 0;
    s.depth_pixels = nullptr;
    return s;
  }

  // `s` textured, texel for texel, from the target's rows starting at
  // memory row `texture_row`.
  RasterState textured(RasterState s, uint32_t texture_row) {
    s.texture_enabled = true;
    s.texture_function = 3;
    s.texture = raster_scene::texture(rt, raster_scene::kColor + texture_row * kRowBytes, 3, 9,
                                      false, false, 0);
    return s;
  }

  // `s` with a depth buffer of stride 512 at memory row `depth_row` of the
  // colour rows (a depth row is half a colour row), tested and written.
  RasterState depth_inside(RasterState s, uint32_t depth_row) {
    s.depth_stride = raster_scene::kStride;
    s.depth_address = raster_scene::kColor + depth_row * kRowBytes;
    s.depth_pixels = rt.memory.host_pointer(s.depth_address, uint64_t{kRowBytes} * 136);
    s.depth_test_enabled = s.depth_write = true;
    s.depth_func = 7;  // greater or equal
    return s;
  }

  // A sprite over rows [y0, y1) and columns [0, 480), texture coordinates
  // equal to the screen position; serially one row after the other.
  void sprite(const RasterState& s, float y0, float y1, float z, uint32_t color, bool serial) {
    const auto corner = [&](float x, float y) {
      RasterVertex v;
      v.x = v.s = x;
      v.y = v.t = y;
      v.z = z;
      v.color = color;
      return v;
    };
    if (!serial) {
      const RasterVertex v[2] = {corner(0, y0), corner(480, y1)};
      tervalo::raster_rectangles(rt, ge, s, v, 2, stats);
      return;
    }
    for (float y = y0; y < y1; y += 1.0f) {
      tervalo::raster_rectangle(rt, ge, s, corner(0, y), corner(480, y + 1.0f), stats);
    }
  }

  // Two through-mode triangles over the box, colours from `seed`.
  void quad(const RasterState& s, float x0, float y0, float x1, float y1, uint32_t seed,
            bool serial) {
    raster_scene::Random rng(seed);
    const auto corner = [&](float x, float y) {
      RasterVertex v;
      v.x = v.s = x;
      v.y = v.t = y;
      v.z = rng.uniform(0.0f, 65535.0f);
      v.color = static_cast<uint32_t>(rng.next());
      return v;
    };
    const RasterVertex a = corner(x0, y0), b = corner(x1, y0), c = corner(x0, y1), d = corner(x1, y1);
    std::vector<RasterTriangle> list;
    tervalo::RasterTriangleList sink_list{&ge.registers, &s, &stats, &list};
    const tervalo::TriangleSink sink = tervalo::raster_triangle_sink(sink_list);
    tervalo::clip_and_emit_triangle(ge.registers, s, a, b, c, true, stats, sink);
    tervalo::clip_and_emit_triangle(ge.registers, s, b, d, c, true, stats, sink);
    if (!serial) {
      tervalo::raster_triangles(rt, ge, s, list, stats);
      return;
    }
    for (const RasterTriangle& tri : list) {
      tervalo::raster_triangle_rows(rt, ge, s, tri, tri.y_min, tri.y_max, stats);
    }
  }
};

struct HazardCase {
  const char* name;
  void (*draw)(HazardScene& scene, bool serial);
};

inline const HazardCase kHazardCases[] = {
    {"SpriteSamplesRowsEightBelow",
     [](HazardScene& s, bool serial) {
       s.sprite(s.textured(s.target(0), 8), 0, 272, 0, 0xFFFFFFFF, serial);
     }},
    {"SpriteSamplesRowsEightAbove",
     [](HazardScene& s, bool serial) {
       s.sprite(s.textured(s.target(8), 0), 0, 272, 0, 0xFFFFFFFF, serial);
     }},
    {"TrianglesSampleTheirOwnTarget",
     [](HazardScene& s, bool serial) {
       s.quad(s.textured(s.target(0), 5), 0, 0, 480, 272, 3, serial);
       s.quad(s.textured(s.target(6), 0), 20, 10, 400, 250, 4, serial);
     }},
    {"ClearWritesDepthInsideItsColour",
     [](HazardScene& s, bool serial) {
       RasterState clear = s.depth_inside(s.target(0), 100);
       clear.clear_mode = clear.clear_color = clear.clear_stencil = clear.clear_depth = true;
       s.sprite(clear, 0, 272, 4660.0f, 0x80402010, serial);
       s.sprite(clear, 30, 200, 22136.0f, 0x10204080, serial);
     }},
    {"TrianglesTestDepthInsideTheirColour",
     [](HazardScene& s, bool serial) {
       s.quad(s.depth_inside(s.target(0), 50), 0, 0, 480, 272, 5, serial);
       s.quad(s.depth_inside(s.target(0), 1), 10, 20, 470, 260, 6, serial);
     }},
};

// The EDRAM after `c`, drawn serially or the ordinary way (inside a raster
// batch when `batched`).
inline std::vector<uint8_t> render_hazard(const HazardCase& c, bool serial, bool batched) {
  HazardScene scene;
  {
    std::optional<tervalo::RasterBatchScope> batch;
    if (batched) batch.emplace(true);
    c.draw(scene, serial);
  }
  return scene.rt.memory.edram();
}

}  // namespace raster_hazards
