// Memory safety of the rasterizer: a depth buffer whose host view ends at
// the end of EDRAM under a wider colour stride, and bad input (NaN,
// infinite and huge coordinates, w near 0, degenerate primitives) through
// every primitive type. Also built with AddressSanitizer and
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::vertex;
using tervalo::RasterState;
using tervalo::RasterVertex;

constexpr uint32_t kEdramEnd = 0x04200000;
constexpr uint32_t kDepthStride = 256;
// The depth view covers depth_stride x 2 x 272 bytes and ends at the last
// byte of EDRAM.
constexpr uint32_t kDepthAtEnd = kEdramEnd - kDepthStride * 2 * 272;

struct Result {
  std::vector<uint8_t> edram;
  uint64_t tested = 0;
  uint64_t written = 0;
};

// Clears colour and depth, then draws `triangles` (through mode, depth
// tested and written) with a depth stride of 256 under a colour stride of
// 512, with or without host views.
Result draw_with_short_depth_stride(bool views, const std::vector<RasterVertex>& triangles) {
  tervalo::Runtime rt(0x2000000);
  tervalo::GeState ge;
  raster_scene::set_viewport(ge);
  RasterState s = raster_scene::target_state(rt, false);
  s.depth_stride = kDepthStride;
  s.depth_address = kDepthAtEnd;
  if (views) {
    s.color_pixels = rt.memory.host_pointer(s.address, 512 * 4 * 272);
    s.depth_pixels = rt.memory.host_pointer(kDepthAtEnd, kDepthStride * 2 * 272);
  }
  tervalo::GeDrawStats stats;
  RasterState clear = s;
  clear.clear_mode = clear.clear_color = clear.clear_stencil = clear.clear_depth = true;
  tervalo::raster_rectangle(rt, ge, clear, vertex(0, 0, 100.0f), vertex(480, 272, 100.0f, 0xFF112233),
                            stats);
  s.depth_test_enabled = true;
  s.depth_write = true;
  s.depth_func = 7;
  std::vector<raster_test::RasterTriangle> list;
  tervalo::RasterTriangleList sink{&ge.registers, &s, &stats, &list};
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    tervalo::clip_and_emit_triangle(ge.registers, s, triangles[i], triangles[i + 1], triangles[i + 2], true,
                                    stats, tervalo::raster_triangle_sink(sink));
  }
  tervalo::raster_triangles(rt, ge, s, list, stats);
  Result out;
  out.edram.resize(tervalo::GuestMemory::kEdramSize);
  rt.memory.copy_out(tervalo::GuestMemory::kEdramStart, out.edram);
  out.tested = stats.tested;
  out.written = stats.written;
  return out;
}

void expect_same_with_and_without_views(const std::vector<RasterVertex>& triangles) {
  const Result with = draw_with_short_depth_stride(true, triangles);
  const Result without = draw_with_short_depth_stride(false, triangles);
  EXPECT_TRUE(with.edram == without.edram);
  EXPECT_EQ(with.tested, without.tested);
  EXPECT_EQ(with.written, without.written);
  EXPECT_GT(with.written, 480u * 272u);
}

TEST(RasterDepthView, LastRowRightHalfEqualsTheRunWithoutViews) {
  const uint32_t c = 0xFF00FF00;
  expect_same_with_and_without_views({vertex(240, 271, 5000.0f, c), vertex(480, 271, 5000.0f, c),
                                      vertex(480, 272, 5000.0f, c)});
}

TEST(RasterDepthView, PooledTriangleOverTheLastRowsEqualsTheRunWithoutViews) {
  // Large enough for the pool: about 20,000 pixels over 150 rows.
  const uint32_t c = 0xFF0000FF;
  expect_same_with_and_without_views({vertex(240, 122, 9000.0f, c), vertex(480, 122, 9000.0f, c),
                                      vertex(480, 272, 9000.0f, c), vertex(240, 122, 9000.0f, c),
                                      vertex(480, 272, 9000.0f, c), vertex(240, 272, 9000.0f, c)});
}

// ---- bad input ----

class RasterBadInput : public raster_test::RasterTest {
 public:
  static constexpr uint32_t kGuard = raster_scene::kDepth + 512 * 2 * 272;
  static constexpr uint32_t kGuardBytes = 0x10000;

  RasterBadInput() {
    for (uint32_t a = kGuard; a < kGuard + kGuardBytes; a += 4) rt().memory.write32(a, 0xA5A5A5A5);
  }
  bool guard_intact() {
    for (uint32_t a = kGuard; a < kGuard + kGuardBytes; a += 4) {
      if (rt().memory.read32(a) != 0xA5A5A5A5) return false;
    }
    return true;
  }
};

TEST_F(RasterBadInput, EveryPrimitiveSurvivesEveryBadVertex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float x, y, z, w;
  };
  const Case cases[] = {
      {"nan x", nan, 0.1f, 0.1f, 1.0f},      {"nan w", 0.1f, 0.1f, 0.1f, nan},
      {"inf x", inf, 0.1f, 0.1f, 1.0f},      {"-inf y", 0.1f, -inf, 0.1f, 1.0f},
      {"inf w", 0.1f, 0.1f, 0.1f, inf},      {"huge x", 1e30f, 0.2f, 0.1f, 1.0f},
      {"huge negative", -1e30f, -1e30f, 0.1f, 1.0f},
      {"huge w", 1e30f, 1e30f, 1e30f, 1e30f}, {"w near 0", 0.0f, 0.0f, 0.0f, 1e-30f},
      {"w 0", 0.5f, 0.5f, 0.0f, 0.0f},        {"w negative", 0.5f, 0.5f, 0.5f, -1.0f},
      {"huge z", 0.1f, 0.1f, 1e30f, 1.0f},    {"max float", 3.4e38f, 3.4e38f, 0.0f, 3.4e38f},
  };
  const RasterVertex good_a = raster_test::clip_vertex(-0.5f, -0.5f, 0.0f, 1.0f);
  const RasterVertex good_b = raster_test::clip_vertex(0.5f, -0.5f, 0.0f, 1.0f);
  // Also inside a raster batch, where clipping and set-up run at the flush
  // on the pool.
  for (int run = 0; run < 4; ++run) {
    const bool textured = (run & 1) != 0;
    std::optional<tervalo::RasterBatchScope> batch;
    if (run >= 2) batch.emplace(true);
    state().texture_enabled = textured;
    state().texture = raster_scene::texture(rt(), raster_scene::k8888Texture, 3, 6, false, true, 0);
    state().depth_test_enabled = true;
    state().depth_write = true;
    state().depth_func = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RasterVertex bad = raster_test::clip_vertex(c.x, c.y, c.z, c.w);
      bad.s = c.x;
      bad.t = c.y;
      bad.q = c.w;
      bad.inv_w = c.w;
      // Clip-space triangles in every vertex position, and degenerate ones.
      const RasterVertex triples[][3] = {{bad, good_a, good_b}, {good_a, bad, good_b},
                                         {good_a, good_b, bad}, {bad, bad, bad},
                                         {good_a, good_a, good_b}};
      for (const auto& t : triples) {
        std::vector<raster_test::RasterTriangle> list;
        tervalo::RasterTriangleList sink{&ge().registers, &state(), &stats(), &list};
        for (bool through : {false, true}) {
          tervalo::clip_and_emit_triangle(ge().registers, state(), t[0], t[1], t[2], through, stats(),
                                          tervalo::raster_triangle_sink(sink));
        }
        tervalo::raster_triangles(rt(), ge(), state(), list, stats());
        for (uint32_t type : {3u, 4u, 5u}) {
          for (bool through : {false, true}) {
            tervalo::raster_primitives(rt(), ge(), ge().registers, state(), t, 3, type, through,
                                       stats());
          }
        }
        tervalo::raster_flush();  // `t` ends here
      }
      // Screen-space primitives with the same values as pixel positions.
      RasterVertex screen = bad;
      const RasterVertex origin = vertex(0, 0);
      tervalo::raster_rectangle(rt(), ge(), state(), origin, screen, stats());
      tervalo::raster_rectangle(rt(), ge(), state(), screen, screen, stats());
      for (bool clipped : {false, true}) {
        tervalo::raster_line(rt(), ge(), state(), origin, screen, clipped, stats());
        tervalo::raster_line(rt(), ge(), state(), screen, good_a, clipped, stats());
        tervalo::raster_point(rt(), ge(), state(), screen, clipped, stats());
      }
      // Clear-mode sprites reaching to the value.
      RasterState clear = state();
      clear.clear_mode = clear.clear_color = clear.clear_depth = clear.clear_stencil = true;
      tervalo::raster_rectangle(rt(), ge(), clear, origin, screen, stats());
    }
  }
  EXPECT_TRUE(guard_intact());
}

}  // namespace
