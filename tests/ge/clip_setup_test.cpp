// Clipping, the screen mapping and triangle set-up: the edge cases in one
// table, each row a small scene and its expectation.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::clip_vertex;
using raster_test::vertex;
using tervalo::RasterVertex;

// Vertices are held by value, because the sink is handed only references.
struct Emitted {
  RasterVertex v0, v1, v2;
  uint32_t flat_color;
};

// A sink that records what clipping hands over.
tervalo::TriangleSink recorder(std::vector<Emitted>& out) {
  tervalo::TriangleSink sink;
  // The sink keeps a bare pointer to the vector, so the vector must outlive every emit call.
  sink.context = &out;
  // The lambda captures nothing; the vector reaches it through the context pointer and is cast
  // back to the type stored there.
  sink.emit = [](void* context, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                 uint32_t flat) {
    static_cast<std::vector<Emitted>*>(context)->push_back({a, b, c, flat});
    return true;
  };
  return sink;
}

// Compares exactly, with no tolerance, so it suits only vertices that were copied or computed to
// the same bits. Colour and the other fields are not compared.
bool same_position(const RasterVertex& a, const RasterVertex& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.clip_w == b.clip_w;
}

class ClipSetupTest : public raster_test::RasterTest {
 public:
  // Runs the whole path from clipping to emission with the fixture's current registers and state,
  // so an empty result means that nothing reached the sink.
  std::vector<Emitted> clip(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
    std::vector<Emitted> out;
    tervalo::clip_and_emit_triangle(ge().registers, state(), a, b, c, false, stats(), recorder(out));
    return out;
  }
  // Passes the third vertex's colour as the flat colour, the same choice the last row expects of
  // clipping.
  bool setup(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
             tervalo::RasterTriangle* out) {
    return tervalo::setup_triangle(ge().registers, state(), a, b, c, c.color, stats(), *out);
  }
};

// The rows run in order on one fixture and share its registers, its scissor and tri. A row that
// changes a register or the scissor therefore puts it back, or later rows would test something
// else. An ASSERT inside a row returns from that row's lambda only, so the following rows still
// run.
TEST_F(ClipSetupTest, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void()> check;
  };
  tervalo::RasterTriangle tri;
  const std::vector<Case> cases = {
      {"inside: emitted once, unchanged",
       [&] {
         const RasterVertex a = clip_vertex(-0.5f, -0.5f, 0, 1), b = clip_vertex(0.5f, -0.5f, 0, 1),
                            c = clip_vertex(0, 0.5f, 0, 1);
         tervalo::ClipPolygon poly;
         tervalo::clip_triangle(a, b, c, true, poly);
         ASSERT_EQ(poly.count, 3);
         EXPECT_TRUE(same_position(poly.vertices[0], a) && same_position(poly.vertices[1], b) &&
                     same_position(poly.vertices[2], c));
         EXPECT_EQ(clip(a, b, c).size(), 1u);
       }},
      {"crossing w - x only: four vertices, two fan triangles",
       [&] {
         // Only b is outside: w - x is -1 there and 1 at a and c, so both edges are cut halfway,
         // at (1, -0.25) and (1, 0.25). With a and c that makes four vertices.
         const RasterVertex a = clip_vertex(0, -0.5f, 0, 1), b = clip_vertex(2, 0, 0, 1),
                            c = clip_vertex(0, 0.5f, 0, 1);
         tervalo::ClipPolygon poly;
         tervalo::clip_triangle(a, b, c, true, poly);
         ASSERT_EQ(poly.count, 4);
         for (int i = 0; i < 4; ++i) EXPECT_LE(poly.vertices[i].x, poly.vertices[i].clip_w);
         const std::vector<Emitted> out = clip(a, b, c);
         ASSERT_EQ(out.size(), 2u);
         // Both triangles start at the polygon's first vertex, and the second begins its outer
         // edge where the first ended.
         EXPECT_TRUE(same_position(out[0].v0, out[1].v0));
         EXPECT_TRUE(same_position(out[0].v2, out[1].v1));
       }},
      {"z beyond w: kept without clip enable, removed with it",
       [&] {
         const RasterVertex a = clip_vertex(0, 0, 2, 1), b = clip_vertex(0.5f, 0, 2, 1),
                            c = clip_vertex(0, 0.5f, 2, 1);
         tervalo::ClipPolygon poly;
         tervalo::clip_triangle(a, b, c, false, poly);
         EXPECT_EQ(poly.count, 3);
         // The same polygon object is passed again, so the count of 0 also shows that the earlier
         // three vertices do not linger.
         tervalo::clip_triangle(a, b, c, true, poly);
         EXPECT_EQ(poly.count, 0);
       }},
      {"plane value 0 to -1e-25: the new vertex is the first",
       [&] {
         // Plane 0 (w + x): a on the plane, b 1e-25 outside, c inside.
         const RasterVertex a = clip_vertex(-1e-20f, 0, 0, 1e-20f),
                            b = clip_vertex(-1.00001e-20f, 0, 0, 1e-20f),
                            c = clip_vertex(0, 0, 0, 1e-20f);
         tervalo::ClipPolygon poly;
         tervalo::clip_triangle(a, b, c, true, poly);
         ASSERT_EQ(poly.count, 4);
         // The cut on edge a-b lies at 0 / (0 + 1e-25) = 0 of the way, exactly at a. So a appears
         // twice, followed by the cut on b-c and by c.
         EXPECT_TRUE(same_position(poly.vertices[0], a));
         EXPECT_TRUE(same_position(poly.vertices[1], a));
       }},
      {"w of 1e-13 after clipping drops the whole polygon",
       [&] {
         // The other two vertices have w 1 and would project. One vertex that cannot be projected
         // is enough to lose the triangle.
         RasterVertex a = clip_vertex(0, 0, 0, 1e-13f), b = clip_vertex(0, 0, 0, 1), c = clip_vertex(0.5f, 0.5f, 0, 1);
         EXPECT_FALSE(tervalo::project_to_screen(a, ge().registers));
         EXPECT_TRUE(clip(a, b, c).empty());
       }},
      {"screen offset 0x800 moves 128 pixels left",
       [&] {
         // Projection overwrites the vertex it is given, so b is copied from a before either is
         // projected.
         RasterVertex a = clip_vertex(0, 0, 0, 1), b = a;
         ASSERT_TRUE(tervalo::project_to_screen(a, ge().registers));
         // The offset counts sixteenths of a pixel: 0x800 is 2048, and 2048 / 16 = 128, which
         // takes x from 240 to 112.
         ge().registers[0x4C] = 0x4C000800;
         ASSERT_TRUE(tervalo::project_to_screen(b, ge().registers));
         ge().registers[0x4C] = 0x4C000000;
         EXPECT_EQ(a.x, 240.0f);
         EXPECT_EQ(b.x, 112.0f);
         EXPECT_EQ(b.inv_w, 1.0f);
       }},
      {"area 0.5e-8 dropped",
       [&] { EXPECT_FALSE(setup(vertex(0, 0), vertex(1e-4f, 0), vertex(0, 1e-4f), &tri)); }},
      {"area -1 culled with direction 0, drawn with direction 1",
       [&] {
         // Bit 0 of register 0x1D turns culling on, and bit 0 of 0x9B picks which winding is
         // dropped. The area is still negative when the triangle is drawn, so code that uses it
         // must cope with either sign.
         ge().registers[0x1D] = 0x1D000001;
         const RasterVertex a = vertex(0, 0), b = vertex(1, 0), c = vertex(0, 1);  // area -1
         EXPECT_FALSE(setup(a, b, c, &tri));
         ge().registers[0x9B] = 0x9B000001;
         EXPECT_TRUE(setup(a, b, c, &tri));
         EXPECT_LT(tri.area, 0.0f);
         ge().registers[0x1D] = 0x1D000000;
         ge().registers[0x9B] = 0x9B000000;
       }},
      {"clear mode: either winding drawn, never flat",
       [&] {
         // Culling is on and 0x50 asks for flat shading, so this row shows clear mode overriding
         // both: the two windings pass and neither triangle is flat.
         ge().registers[0xD3] = 0xD3000001;
         ge().registers[0x1D] = 0x1D000001;
         ge().registers[0x50] = 0x50000000;
         EXPECT_TRUE(setup(vertex(0, 0), vertex(4, 0), vertex(0, 4), &tri));
         EXPECT_FALSE(tri.flat);
         EXPECT_TRUE(setup(vertex(0, 0), vertex(0, 4), vertex(4, 0), &tri));
         EXPECT_FALSE(tri.flat);
         ge().registers[0xD3] = 0xD3000000;
         // Culling has to be off before the last set-up, since this winding has a negative area
         // and direction 0 would drop it. That call then shows that the same 0x50 value does give
         // flat shading outside clear mode.
         ge().registers[0x1D] = 0x1D000000;
         EXPECT_TRUE(setup(vertex(0, 0), vertex(4, 0), vertex(0, 4), &tri));
         EXPECT_TRUE(tri.flat);
         // Put back to 1, not 0, because 0 is the flat setting.
         ge().registers[0x50] = 0x50000001;
       }},
      {"x 10.2 .. 20.7 gives bounds 10 .. 21",
       [&] {
         ASSERT_TRUE(setup(vertex(10.2f, 5), vertex(20.7f, 5), vertex(15, 9), &tri));
         // The lower bound is rounded down and the upper one up, so pixels that are only partly
         // covered stay within the bounds.
         EXPECT_EQ(tri.x_min, 10);
         EXPECT_EQ(tri.x_max, 21);
       }},
      {"left of the scissor: dropped",
       [&] {
         // The triangle ends at x 20, well before 100, so its clamped bounds are empty.
         state().scissor_x0 = 100;
         EXPECT_FALSE(setup(vertex(10, 5), vertex(20, 5), vertex(15, 9), &tri));
         state().scissor_x0 = 0;
       }},
      {"bounds beyond 32 bits become the smallest integer",
       [&] {
         // The smallest integer is no lower bound at all, and an empty upper one.
         ASSERT_TRUE(setup(vertex(-1e30f, 0), vertex(0, 5), vertex(0, -5), &tri));
         // The scissor's left edge, 0, takes over as the lower bound.
         EXPECT_EQ(tri.x_min, 0);
         // Here the overflow hits the upper bound, which lands far left of the scissor, so the
         // triangle is dropped.
         EXPECT_FALSE(setup(vertex(1e30f, 0), vertex(0, -5), vertex(0, 5), &tri));
       }},
      {"point with w 0 or negative: outside even on the planes",
       [&] {
         // With w 0 every plane value is 0, which would count as inside, so w needs its own test
         // for being above 0. In the last check w - x and w + y are also 0, but w is 1 and the
         // point is accepted.
         EXPECT_FALSE(tervalo::vertex_inside_clip_volume(clip_vertex(0, 0, 0, 0), true));
         EXPECT_FALSE(tervalo::vertex_inside_clip_volume(clip_vertex(0, 0, 0, -1), false));
         EXPECT_TRUE(tervalo::vertex_inside_clip_volume(clip_vertex(1, -1, 0, 1), true));
       }},
      {"flat colour is p2's, before clipping",
       [&] {
         RasterVertex a = clip_vertex(0, -0.5f, 0, 1), b = clip_vertex(2, 0, 0, 1), c = clip_vertex(0, 0.5f, 0, 1);
         // Only c is coloured. The first fan triangle ends in a cut vertex instead of c, yet it
         // must carry c's colour too.
         c.color = 0xFF0000FF;
         for (const Emitted& e : clip(a, b, c)) EXPECT_EQ(e.flat_color, 0xFF0000FFu);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
