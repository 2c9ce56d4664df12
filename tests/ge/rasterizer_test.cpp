// The rasterizer: hand-computed micro images on a 512-stride 8888 target,
// analytic coverage, depth and texture-coordinate checks, and metamorphic
// comparisons (views, screen offset, pixel formats).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ge/hd_surfaces.h"
#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::Pixel;
using raster_test::vertex;
using tervalo::RasterState;
using tervalo::RasterVertex;

class RasterizerTest : public raster_test::RasterTest {
 public:
  // Additive blending of the fragment colour onto the target: red 1 per
  // fragment counts how often each pixel was drawn.
  void count_fragments() {
    state().blend_enabled = true;
    state().blend_src = 10;
    state().blend_dst = 10;
  }
  void rectangle(float x0, float y0, float x1, float y1, uint32_t color = 0xFFFFFFFF) {
    tervalo::raster_rectangle(rt(), ge(), state(), vertex(x0, y0, 0, color), vertex(x1, y1, 0, color),
                              stats());
  }
  // Writes the visible area as a binary PPM (red, green, blue) into the test's temporary directory,
  // for a person to look at.
  void write_ppm(const char* name) {
    const std::string path = ::testing::TempDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n480 272\n255\n");
    for (int y = 0; y < 272; ++y) {
      for (int x = 0; x < 480; ++x) {
        const uint32_t p = pixel(x, y);
        const uint8_t rgb[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                static_cast<uint8_t>(p >> 16)};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }
};

// The pixels (x, y) of the 8 x 8 corner with x + y <= most.
std::vector<Pixel> sum_at_most(int most) {
  std::vector<Pixel> out;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x + y <= most; ++x) out.push_back({x, y});
  }
  return out;
}

// Centres on the hypotenuse (x + y = 7) belong to the triangle on its other
// side: the top-left rule keeps a centre on an edge only for a left or a
// top edge. Centres on the left and top edges are kept.
TEST_F(RasterizerTest, TriangleCoversTheCentresInsideAndOnTopLeftEdgesInEitherWinding) {
  struct Corner {
    float at;  // (at, at), (at + 8, at), (at, at + 8)
    int most;
  };
  for (const Corner corner : {Corner{0.0f, 6}, Corner{0.5f, 7}}) {
    for (bool reversed : {false, true}) {
      rt().memory.zero(raster_scene::kColor, 512 * 16 * 4);
      const float o = corner.at;
      const RasterVertex a = vertex(o, o), b = vertex(o + 8, o), c = vertex(o, o + 8);
      draw_triangles(reversed ? std::vector<RasterVertex>{a, c, b} : std::vector<RasterVertex>{a, b, c});
      EXPECT_EQ(lit_pixels(), sum_at_most(corner.most)) << corner.at << " reversed " << reversed;
    }
  }
}

// A convex outline, corner by corner.
using Outline = std::vector<std::array<double, 2>>;

// Whether (x, y) lies inside the convex outline by more than `margin` (1),
// outside it by more than `margin` (-1), or near its border (0).
int side_of(const Outline& outline, double x, double y, double margin) {
  double area = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % outline.size()];
    area += a[0] * b[1] - b[0] * a[1];
  }
  bool inside = true;
  for (size_t i = 0; i < outline.size(); ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % outline.size()];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double d = ((x - a[0]) * dy - (y - a[1]) * dx) / std::hypot(dx, dy) * (area > 0 ? -1 : 1);
    if (d < -margin) return -1;
    if (d < margin) inside = false;
  }
  return inside ? 1 : 0;
}

// A mesh of triangles that tile a convex outline, meeting along shared edges.
struct Mesh {
  const char* name;
  std::vector<RasterVertex> triangles;  // vertex triples
  Outline outline;
};

RasterVertex one(float x, float y) { return vertex(x, y, 0, 0x00000001); }

std::vector<Mesh> meshes() {
  std::vector<Mesh> out;
  out.push_back({"SquareOfTwoTriangles",
                 {one(10, 10), one(74, 10), one(10, 74), one(74, 10), one(74, 74), one(10, 74)},
                 {{10, 10}, {74, 10}, {74, 74}, {10, 74}}});
  out.push_back({"QuadsSharingAColumnOfCentres",
                 {one(2.5f, 2.5f), one(10.5f, 2.5f), one(2.5f, 20.5f), one(10.5f, 2.5f),
                  one(10.5f, 20.5f), one(2.5f, 20.5f), one(10.5f, 2.5f), one(18.5f, 2.5f),
                  one(10.5f, 20.5f), one(18.5f, 2.5f), one(18.5f, 20.5f), one(10.5f, 20.5f)},
                 {{2.5, 2.5}, {18.5, 2.5}, {18.5, 20.5}, {2.5, 20.5}}});
  // Fans around a pixel centre and around an odd point, the rim points on
  // circles (coordinates no float holds exactly), wound both ways.
  struct Fan {
    const char* name;
    float cx, cy, radius;
    int points;
    bool clockwise;
  };
  for (const Fan fan : {Fan{"FanAroundAPixelCentre", 100.5f, 100.5f, 40.3f, 16, false},
                        Fan{"FanAroundAnOddPoint", 300.37f, 150.71f, 93.1f, 9, true}}) {
    Mesh m{fan.name, {}, {}};
    for (int i = 0; i < fan.points; ++i) {
      const double turn = (fan.clockwise ? -1.0 : 1.0) * 6.283185307179586 / fan.points;
      const float x0 = fan.cx + fan.radius * static_cast<float>(std::cos(turn * i));
      const float y0 = fan.cy + fan.radius * static_cast<float>(std::sin(turn * i));
      const float x1 = fan.cx + fan.radius * static_cast<float>(std::cos(turn * (i + 1)));
      const float y1 = fan.cy + fan.radius * static_cast<float>(std::sin(turn * (i + 1)));
      m.triangles.insert(m.triangles.end(), {one(fan.cx, fan.cy), one(x0, y0), one(x1, y1)});
      m.outline.push_back({x0, y0});
    }
    out.push_back(m);
  }
  return out;
}

// Every pixel of a mesh is drawn exactly once: counted by additive blending
// (red grows by 1 per fragment), no pixel is drawn twice, every centre well
// inside the outline is drawn and none well outside it.
void expect_drawn_once(const uint8_t* pixels, int width, int height, int stride, const Mesh& mesh,
                       double scale_x, double scale_y) {
  Outline outline = mesh.outline;
  for (auto& p : outline) p = {p[0] * scale_x, p[1] * scale_y};
  int twice = 0, holes = 0, strays = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int count = pixels[4 * (y * stride + x)];
      const int side = side_of(outline, x + 0.5, y + 0.5, 0.01);
      twice += count > 1;
      holes += side > 0 && count != 1;
      strays += side < 0 && count != 0;
    }
  }
  EXPECT_EQ(twice, 0) << mesh.name;
  EXPECT_EQ(holes, 0) << mesh.name;
  EXPECT_EQ(strays, 0) << mesh.name;
}

TEST_F(RasterizerTest, SharedEdgesAreDrawnOnce) {
  count_fragments();
  for (const Mesh& mesh : meshes()) {
    rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
    draw_triangles(mesh.triangles);
    expect_drawn_once(rt().memory.host_pointer(raster_scene::kColor, 512 * 272 * 4), 480, 272, 512,
                      mesh, 1.0, 1.0);
  }
  rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
  draw_triangles(meshes()[0].triangles);
  write_ppm("raster_shared_diagonal.ppm");
}

// The same meshes redrawn at 1280 x 720 by the HD capture.
TEST_F(RasterizerTest, SharedEdgesAreDrawnOnceInTheHdPass) {
  count_fragments();
  tervalo::set_hd_capture_active(true);
  for (const Mesh& mesh : meshes()) {
    tervalo::hd_surfaces().clear();
    draw_triangles(mesh.triangles);
    const auto surface = tervalo::hd_surfaces().find(raster_scene::kColor & 0x1FFFFF);
    ASSERT_NE(surface, tervalo::hd_surfaces().end());
    expect_drawn_once(surface->second.pixels.data(), 1280, 720, 1280, mesh, 1280.0 / 480.0,
                      720.0 / 272.0);
  }
  tervalo::set_hd_capture_active(false);
  tervalo::hd_surfaces().clear();
  tervalo::hd_depth_buffers().clear();
}

// Triangles whose vertices lie tens of millions of pixels off screen, with
// an edge through the screen: the rows' column narrowing keeps every pixel
// the exact per-pixel test covers.
TEST_F(RasterizerTest, FarVerticesLoseNoCoveredPixel) {
  raster_scene::Random rng(41);
  for (const float reach : {4e7f, 1e9f}) {
    int mismatches = 0;
    for (int n = 0; n < 24; ++n) {
      const float px = rng.uniform(0, 480), py = rng.uniform(0, 272);
      const float angle = rng.uniform(0, 6.2831853f);
      const float dx = std::cos(angle) * reach, dy = std::sin(angle) * reach;
      const float far = rng.uniform(0.5f, 1.0f) * reach;
      const std::vector<RasterVertex> v = {vertex(px + dx, py + dy), vertex(px - dx, py - dy),
                                           vertex(px - dy * far / reach, py + dx * far / reach)};
      std::vector<tervalo::RasterTriangle> list;
      tervalo::RasterTriangleList sink_list{&ge().registers, &state(), &stats(), &list};
      tervalo::clip_and_emit_triangle(ge().registers, state(), v[0], v[1], v[2], true, stats(),
                                      tervalo::raster_triangle_sink(sink_list));
      if (list.empty()) continue;
      rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
      tervalo::raster_triangles(rt(), ge(), state(), list, stats());
      for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
          float s, t;
          const bool covered = tervalo::triangle_texture_coordinates(list[0], x, y, &s, &t);
          mismatches += covered != (pixel(x, y) != 0);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << reach;
  }
}

TEST_F(RasterizerTest, RectanglesCoverPixelCorners) {
  rectangle(0, 0, 480, 272);
  EXPECT_EQ(stats().written, 480u * 272u);
  EXPECT_NE(pixel(479, 271), 0u);
  EXPECT_EQ(pixel(480, 0), 0u);  // inside the stride, outside the rectangle
  EXPECT_EQ(rt().memory.read32(raster_scene::kColor + 4 * 512 * 272), 0u);  // row 272

  rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
  rectangle(0.5f, 0.5f, 2, 2);
  EXPECT_EQ(lit_pixels(), (std::vector<Pixel>{{1, 1}}));
}

TEST_F(RasterizerTest, RectangleBoundsBeyondTheScreenReachTheScissor) {
  rectangle(470, 270, 1e10f, 1e30f);
  EXPECT_EQ(stats().written, 10u * 2u);
  rectangle(NAN, 0, 10, 10);
  rectangle(-1e30f, -1e30f, 1e30f, 1e30f);
  EXPECT_EQ(stats().written, 20u + 480u * 272u);
}

// A whole sprite draw at once (split by rows on the pool, far above the
// pixel threshold) lands exactly like its sprites drawn one after another:
// overlaps keep the later sprite, depth included, and the counts agree.
TEST_F(RasterizerTest, SpriteDrawEqualsItsSpritesInOrder) {
  state().depth_write = true;
  std::vector<RasterVertex> v;
  raster_scene::Random rng(7);
  for (int i = 0; i < 60; ++i) {
    const float x = std::floor(rng.uniform(-20.0f, 470.0f));
    const float y = std::floor(rng.uniform(-20.0f, 260.0f));
    const uint32_t color = static_cast<uint32_t>(rng.next()) | 0xFF000000u;
    v.push_back(vertex(x, y, static_cast<float>(i * 1000)));
    v.push_back(vertex(x + rng.uniform(8.0f, 90.0f), y + rng.uniform(8.0f, 60.0f), i * 1000.0f + 500.0f,
                       color));
  }
  v.push_back(vertex(NAN, 0));  // a sprite that covers nothing
  v.push_back(vertex(10, 10));
  v.push_back(vertex(5, 5));  // an unpaired last vertex
  const auto image = [&] {
    std::vector<uint8_t> out(512 * 272 * 6);
    rt().memory.copy_out(raster_scene::kColor, std::span<uint8_t>(out.data(), 512 * 272 * 4));
    rt().memory.copy_out(raster_scene::kDepth, std::span<uint8_t>(out.data() + 512 * 272 * 4, 512 * 272 * 2));
    return out;
  };
  tervalo::raster_rectangles(rt(), ge(), state(), v.data(), v.size(), stats());
  const std::vector<uint8_t> together = image();
  const tervalo::GeDrawStats counted = stats();
  rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
  rt().memory.zero(raster_scene::kDepth, 512 * 272 * 2);
  stats() = {};
  for (size_t k = 0; k + 1 < v.size(); k += 2) {
    tervalo::raster_rectangle(rt(), ge(), state(), v[k], v[k + 1], stats());
  }
  EXPECT_TRUE(image() == together);
  EXPECT_EQ(stats().tested, counted.tested);
  EXPECT_EQ(stats().written, counted.written);
  EXPECT_EQ(stats().screen_vertices, counted.screen_vertices);
  EXPECT_GT(counted.written, 20000u);
}

TEST_F(RasterizerTest, LinesMakeOneFragmentPerSample) {
  tervalo::raster_line(rt(), ge(), state(), vertex(0, 0), vertex(3, 0), true, stats());
  EXPECT_EQ(stats().tested, 4u);
  EXPECT_EQ(lit_pixels(), (std::vector<Pixel>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  tervalo::raster_line(rt(), ge(), state(), vertex(5, 5), vertex(5, 5), true, stats());
  EXPECT_EQ(stats().tested, 5u);
  EXPECT_NE(pixel(5, 5), 0u);
}

// Each line on its own: only samples near the scissor are visited, and every
// fragment lies on the line's path. A line of up to 1e30 samples that starts
// on screen, or one of a few million, writes one fragment per visible column
// (or row); one of 2e30 samples centred on the screen puts its samples where
// the float arithmetic places them, which may be nowhere on screen.
TEST_F(RasterizerTest, LongLinesVisitOnlyTheScissor) {
  struct LongLine {
    RasterVertex a, b;
    bool (*on_path)(const Pixel&);
    uint64_t whole;  // fragments over the whole visible part, 0: any
  };
  const LongLine lines[] = {
      {vertex(0, 3), vertex(1e30f, 3), [](const Pixel& p) { return p.y == 3; }, 480},
      {vertex(-1e6f, 5), vertex(1e6f, 5), [](const Pixel& p) { return p.y == 5; }, 480},
      {vertex(7, -3e6f), vertex(7, 3e6f), [](const Pixel& p) { return p.x == 7; }, 272},
      {vertex(-1e30f, -1e30f), vertex(1e30f, 1e30f), [](const Pixel& p) { return p.x == p.y; }, 0},
      {vertex(100, 1e30f), vertex(100, -1e30f), [](const Pixel& p) { return p.x == 100; }, 0},
  };
  for (const LongLine& line : lines) {
    rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
    tervalo::GeDrawStats counts;
    tervalo::raster_line(rt(), ge(), state(), line.a, line.b, true, counts);
    const std::vector<Pixel> lit = lit_pixels();
    for (const Pixel& p : lit) EXPECT_TRUE(line.on_path(p)) << p.x << "," << p.y;
    if (line.whole != 0) {
      EXPECT_EQ(counts.written, line.whole) << line.b.x << "," << line.b.y;
    }
    EXPECT_LE(counts.tested, 4100u);
  }
}

TEST_F(RasterizerTest, Clear565TakesTheFastPath) {
  state() = raster_scene::target_state(rt(), true, tervalo::kPixel565);
  state().clear_mode = state().clear_color = state().clear_depth = true;
  state().scissor_x0 = 10;
  state().scissor_x1 = 19;
  const uint64_t before = tervalo::raster_fast_clear_count();
  RasterVertex a = vertex(0, 0, 1234.0f), b = vertex(480, 272, 1234.0f, 0xFF00FF00);
  tervalo::raster_rectangle(rt(), ge(), state(), a, b, stats());
  EXPECT_EQ(tervalo::raster_fast_clear_count(), before + 1);
  EXPECT_EQ(stats().tested, 10u * 272u);
  EXPECT_EQ(stats().written, 10u * 272u);
  for (int y : {0, 271}) {
    EXPECT_EQ(rt().memory.read16(raster_scene::kColor + 2 * (y * 512 + 10)), 0x07E0);
    EXPECT_EQ(rt().memory.read16(raster_scene::kColor + 2 * (y * 512 + 9)), 0);
    EXPECT_EQ(depth(19, y), 1234);
    EXPECT_EQ(depth(20, y), 0);
  }
}

// Coverage of a large triangle equals its area within its perimeter.
TEST_F(RasterizerTest, LargeTriangleCoverageMatchesItsArea) {
  const RasterVertex a = vertex(10.3f, 5.7f), b = vertex(400.1f, 30.2f), c = vertex(150.6f, 260.9f);
  draw_triangles({a, b, c});
  const double area = std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
  const double perimeter = std::hypot(b.x - a.x, b.y - a.y) + std::hypot(c.x - b.x, c.y - b.y) +
                           std::hypot(a.x - c.x, a.y - c.y);
  EXPECT_NEAR(static_cast<double>(lit_pixels().size()), area, perimeter);
}

// A triangle through the near plane covers the clipped polygon's area.
TEST_F(RasterizerTest, NearClippedTriangleMatchesTheClippedPolygon) {
  const RasterVertex a = raster_test::clip_vertex(-0.8f, -0.6f, 0.5f, 1.0f);
  const RasterVertex b = raster_test::clip_vertex(0.9f, -0.4f, 0.2f, 1.0f);
  const RasterVertex c = raster_test::clip_vertex(0.1f, 0.9f, -3.0f, 1.0f);  // z < -w
  std::vector<raster_test::RasterTriangle> list;
  tervalo::RasterTriangleList sink{&ge().registers, &state(), &stats(), &list};
  tervalo::clip_and_emit_triangle(ge().registers, state(), a, b, c, false, stats(),
                                  tervalo::raster_triangle_sink(sink));
  ASSERT_EQ(list.size(), 2u);  // a quadrilateral
  tervalo::raster_triangles(rt(), ge(), state(), list, stats());
  // The polygon by hand: cut edges b-c and c-a where z = -w, then map.
  const auto cut = [](const RasterVertex& p, const RasterVertex& q) {
    const float f = (p.clip_w + p.z) / ((p.clip_w + p.z) - (q.clip_w + q.z));
    return std::pair<double, double>{240.0 + 240.0 * (p.x + (q.x - p.x) * f),
                                     136.0 - 136.0 * (p.y + (q.y - p.y) * f)};
  };
  const std::vector<std::pair<double, double>> poly = {
      {240.0 + 240.0 * a.x, 136.0 - 136.0 * a.y}, {240.0 + 240.0 * b.x, 136.0 - 136.0 * b.y},
      cut(b, c), cut(c, a)};
  double area = 0.0, perimeter = 0.0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto& p = poly[i];
    const auto& q = poly[(i + 1) % poly.size()];
    area += p.first * q.second - q.first * p.second;
    perimeter += std::hypot(q.first - p.first, q.second - p.second);
  }
  EXPECT_NEAR(static_cast<double>(lit_pixels().size()), std::fabs(area) / 2.0, perimeter);
}

// Two depth ramps crossing at x = 145: the nearer one wins on each side,
// switching within a pixel of the line.
TEST_F(RasterizerTest, IntersectingDepthPlanesSwitchAtTheLine) {
  state().depth_test_enabled = true;
  state().depth_write = true;
  state().depth_func = 7;  // greater or equal wins
  const auto quad = [&](float z_left, float z_right, uint32_t color) {
    // Depth is linear in x over 0..300: z = z_left + (z_right - z_left) x / 300.
    draw_triangles({vertex(0, 0, z_left, color), vertex(300, 0, z_right, color), vertex(0, 50, z_left, color),
                    vertex(300, 0, z_right, color), vertex(300, 50, z_right, color), vertex(0, 50, z_left, color)});
  };
  quad(1000.0f, 31000.0f, 0xFF0000FF);   // 1000 + 100 x
  quad(30000.0f, 0.0f, 0xFF00FF00);      // 30000 - 100 x
  for (int y = 0; y < 50; ++y) {
    int first_red = -1;
    for (int x = 0; x < 300; ++x) {
      if ((pixel(x, y) & 0xFFFFFF) == 0x0000FF) {
        first_red = x;
        break;
      }
    }
    // Equal depths at x + 0.5 = 145.
    EXPECT_NEAR(first_red + 0.5, 145.0, 1.0) << "row " << y;
  }
}

// s and t are perspective-correct: at each covered pixel they match the
// closed form of the projected plane within 1/1000 texel.
TEST_F(RasterizerTest, TextureCoordinatesArePerspectiveCorrect) {
  state().texture_enabled = true;
  RasterVertex v[3] = {raster_test::clip_vertex(-0.9f, -0.9f, 0, 1.0f), raster_test::clip_vertex(3.6f, -3.6f, 0, 4.0f),
                       raster_test::clip_vertex(-1.8f, 1.8f, 0, 2.0f)};
  const float s[3] = {0.0f, 256.0f, 0.0f}, t[3] = {0.0f, 0.0f, 256.0f};
  for (int i = 0; i < 3; ++i) {
    v[i].s = s[i];
    v[i].t = t[i];
    ASSERT_TRUE(tervalo::project_to_screen(v[i], ge().registers));
  }
  raster_test::RasterTriangle tri;
  ASSERT_TRUE(tervalo::setup_triangle(ge().registers, state(), v[0], v[1], v[2], 0, stats(), tri));
  int checked = 0;
  for (int y = tri.y_min; y <= tri.y_max; y += 3) {
    for (int x = tri.x_min; x <= tri.x_max; x += 3) {
      float ss, tt;
      if (!tervalo::triangle_texture_coordinates(tri, x, y, &ss, &tt)) continue;
      // Closed form: screen barycentrics in double, then divide by w.
      const double px = x + 0.5, py = y + 0.5;
      const double d = (v[1].y - v[2].y) * (v[0].x - v[2].x) + (v[2].x - v[1].x) * (v[0].y - v[2].y);
      const double l0 = ((v[1].y - v[2].y) * (px - v[2].x) + (v[2].x - v[1].x) * (py - v[2].y)) / d;
      const double l1 = ((v[2].y - v[0].y) * (px - v[2].x) + (v[0].x - v[2].x) * (py - v[2].y)) / d;
      const double l2 = 1.0 - l0 - l1;
      const double iw = l0 / v[0].clip_w + l1 / v[1].clip_w + l2 / v[2].clip_w;
      const double es = (l0 * s[0] / v[0].clip_w + l1 * s[1] / v[1].clip_w + l2 * s[2] / v[2].clip_w) / iw;
      const double et = (l0 * t[0] / v[0].clip_w + l1 * t[1] / v[1].clip_w + l2 * t[2] / v[2].clip_w) / iw;
      ASSERT_NEAR(ss, es, 1e-3) << x << "," << y;
      ASSERT_NEAR(tt, et, 1e-3) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// ---- metamorphic comparisons ----

struct Rendered {
  std::vector<uint8_t> color;
  std::vector<uint8_t> depth;
  uint64_t tested = 0;
  uint64_t written = 0;
};

Rendered render(bool views, uint32_t screen_offset, const raster_scene::FrameShape& shape,
                uint32_t format = tervalo::kPixel8888) {
  tervalo::Runtime rt(0x2000000);
  raster_scene::Frame frame = raster_scene::build_frame(rt, 11, views, shape);
  frame.ge.registers[0x4C] = 0x4C000000 | screen_offset;
  for (raster_scene::Draw& d : frame.draws) {
    const RasterState base = d.state;
    d.state = raster_scene::target_state(rt, views, format);
    // Keep everything but the target description.
    RasterState s = base;
    s.format = d.state.format;
    s.bytes_per_pixel = d.state.bytes_per_pixel;
    s.color_pixels = d.state.color_pixels;
    s.depth_pixels = d.state.depth_pixels;
    d.state = s;
  }
  tervalo::GeDrawStats stats;
  raster_scene::render_frame(rt, frame, stats);
  Rendered out;
  out.color.resize(512 * 272 * 4);
  out.depth.resize(512 * 272 * 2);
  rt.memory.copy_out(raster_scene::kColor, out.color);
  rt.memory.copy_out(raster_scene::kDepth, out.depth);
  out.tested = stats.tested;
  out.written = stats.written;
  return out;
}

TEST(RasterMetamorphic, ViewsChangeNothing) {
  const Rendered with = render(true, 0, {});
  const Rendered without = render(false, 0, {});
  EXPECT_TRUE(with.color == without.color);
  EXPECT_TRUE(with.depth == without.depth);
  EXPECT_EQ(with.tested, without.tested);
  EXPECT_EQ(with.written, without.written);
}

TEST(RasterMetamorphic, ScreenOffsetOf16MovesTheImageOnePixel) {
  // Triangles well inside the right half, so that every x difference is
  // exact in single precision and nothing meets the scissor.
  raster_scene::FrameShape shape;
  shape.center_x_min = 300.0f;
  shape.center_x_max = 440.0f;
  shape.center_y_min = 30.0f;
  shape.center_y_max = 240.0f;
  shape.sprites = 0;
  const Rendered base = render(true, 0, shape);
  const Rendered moved = render(true, 16, shape);
  EXPECT_EQ(base.tested, moved.tested);
  EXPECT_EQ(base.written, moved.written);
  size_t differences = 0;
  for (int y = 0; y < 272; ++y) {
    for (int x = 0; x < 479; ++x) {
      const size_t a = static_cast<size_t>(y * 512 + x), b = a + 1;
      differences += std::memcmp(&moved.color[a * 4], &base.color[b * 4], 4) != 0;
      differences += std::memcmp(&moved.depth[a * 2], &base.depth[b * 2], 2) != 0;
    }
  }
  EXPECT_EQ(differences, 0u);
}

TEST(RasterMetamorphic, OpaqueSixteenBitDrawsEqualThePacked8888Draw) {
  raster_scene::FrameShape shape;
  shape.blended = 0;
  shape.blended_draws = 0;
  const Rendered full = render(true, 0, shape);
  for (uint32_t format : {tervalo::kPixel565, tervalo::kPixel5551, tervalo::kPixel4444}) {
    const Rendered small = render(true, 0, shape, format);
    EXPECT_EQ(small.tested, full.tested);
    EXPECT_EQ(small.written, full.written);
    EXPECT_TRUE(small.depth == full.depth);
    size_t differences = 0;
    for (size_t i = 0; i < 512 * 272; ++i) {
      uint32_t c;
      uint16_t p;
      std::memcpy(&c, &full.color[i * 4], 4);
      std::memcpy(&p, &small.color[i * 2], 2);
      differences += tervalo::pack_color16(c, static_cast<int32_t>(format)) != p;
    }
    EXPECT_EQ(differences, 0u) << "format " << format;
  }
}

}  // namespace
