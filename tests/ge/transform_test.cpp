/*
 * Checks transform_and_light_vertex on vertices that are already decoded, so no guest memory takes
 * part. Each test fills a register set and a matrix state, seeds a RasterVertex with what a
 * decoder would leave in it, makes the call and reads the same record back. The tests go from
 * agreement with reference numbers, through fog and texture cases worked by hand, to NaN matrices.
 * A zeroed register set leaves fog and lighting off.
 */
#include "ge/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

// Within 1e-5 relative, or 1e-6 absolute near 0.
void expect_close(double expected, float actual, const char* what) {
  // The two limits meet at an expected value of 0.1: 0.05 gets 1e-6, while 200 gets 0.002.
  const double tolerance = std::max(1e-6, std::fabs(expected) * 1e-5);
  EXPECT_NEAR(expected, actual, tolerance) << what;
}

GeVertexFormat textured_format() {
  GeVertexFormat format;
  format.texcoord_format = 3;
  format.color_format = 7;
  format.position_format = 3;
  return format;
}

// Clip positions, fog and texture coordinates computed independently by
// tests/ge/lighting_reference.py for a few matrix chains.
TEST(TransformAndLightVertex, MatchesTheReferenceChains) {
  struct Case {
    const char* name;
    std::vector<RegisterWrite> writes;
    std::array<float, 12> world, view;
    std::array<float, 16> projection;
    std::array<float, 12> texgen;
    Vec3 position, normal;
    std::array<float, 2> decoded;
    std::array<double, 4> clip;
    double fog;
    std::array<double, 3> stq;
  };
  const std::vector<Case> cases = {
#include "tests/ge/lighting_reference_chains.inc"
  };
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeMatrixState m = identity_matrices();
    set_matrix(m.world, c.world);
    set_matrix(m.view, c.view);
    set_matrix(m.projection, c.projection);
    set_matrix(m.texgen, c.texgen);
    RasterVertex v;
    // s and t are input as well as output: the decoded pair goes in and the mapped pair comes
    // back, with q added.
    v.s = c.decoded[0];
    v.t = c.decoded[1];
    ASSERT_TRUE(transform_and_light_vertex(c.position, c.normal, textured_format(),
                                           registers_from(c.writes), m, &v));
    expect_close(c.clip[0], v.x, "x");
    expect_close(c.clip[1], v.y, "y");
    expect_close(c.clip[2], v.z, "z");
    expect_close(c.clip[3], v.clip_w, "w");
    expect_close(c.fog, v.fog, "fog");
    expect_close(c.stq[0], v.s, "s");
    expect_close(c.stq[1], v.t, "t");
    expect_close(c.stq[2], v.q, "q");
    // clip_w is filled in but its reciprocal is not, as the position is still undivided here.
    EXPECT_EQ(0.0f, v.inv_w);
  }
}

TEST(TransformAndLightVertex, EdgeCases) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*setup)(GeRegisters&);
    GeVertexFormat format;
    float s, t, fog;
  };
  GeVertexFormat no_texcoords = textured_format();
  no_texcoords.texcoord_format = 0;
  const Case cases[] = {
      {"fog with an infinite scale is 1",
       [](GeRegisters& r) {
         // 0x1F switches fog on. The factor is (view z + 0xCD) × 0xCE, here (1 + 0) × infinity,
         // which is replaced by 1.
         set_register(r, 0x1F, 1);
         set_float_register(r, 0xCE, kInf);
       },
       textured_format(), 0.25f, 0.5f, 1.0f},
      {"fog off is 1 whatever the registers",
       [](GeRegisters& r) { set_float_register(r, 0xCE, 2.0f); }, textured_format(), 0.25f,
       0.5f, 1.0f},
      {"fog is not clamped",
       [](GeRegisters& r) {
         set_register(r, 0x1F, 1);
         set_float_register(r, 0xCD, 3.0f);
         set_float_register(r, 0xCE, 2.0f);
       },
       textured_format(), 0.25f, 0.5f, 8.0f},  // (z 1 + 3) × 2
      {"mapping mode 3 scales like mode 0",
       [](GeRegisters& r) {
         // 0x4B stays 0, so t is (1 × 0.5 + 0) × 8 = 4, while s is (2 × 0.25 + 0.5) × 16 = 16.
         set_register(r, 0xC0, 3);
         set_register(r, 0xB8, 4 | 3 << 8);  // 16 × 8
         set_float_register(r, 0x48, 2.0f);
         set_float_register(r, 0x49, 1.0f);
         set_float_register(r, 0x4A, 0.5f);
       },
       textured_format(), (2.0f * 0.25f + 0.5f) * 16, 0.5f * 8, 1.0f},
      {"no texture coordinates: s and t stay 0",
       [](GeRegisters& r) { set_float_register(r, 0x4A, 0.5f); }, no_texcoords, 0.0f, 0.0f,
       1.0f},
      {"environment map with a zero light vector uses (0, 0, 1)",
       [](GeRegisters& r) {
         set_register(r, 0xC0, 2);
         set_register(r, 0xB8, 0);  // 1 × 1
       },
       textured_format(), 1.0f, 1.0f, 1.0f},  // (n·(0,0,1) + 1) / 2 with n = (0, 0, 1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeRegisters r{};
    // Set before the case's own setup so that a case can override it. Left at 0, the scale would
    // wipe out s and t.
    set_float_register(r, 0x48, 1.0f);  // unit texture scale
    set_float_register(r, 0x49, 1.0f);
    c.setup(r);
    RasterVertex v;  // as the decoder leaves it
    if (c.format.texcoord_format != 0) {
      v.s = 0.25f;
      v.t = 0.5f;
    }
    v.color = 0x80402010;
    ASSERT_TRUE(transform_and_light_vertex({0, 0, 1}, {0, 0, 1}, c.format, r,
                                           identity_matrices(), &v));
    EXPECT_FLOAT_EQ(c.s, v.s);
    EXPECT_FLOAT_EQ(c.t, v.t);
    EXPECT_FLOAT_EQ(c.fog, v.fog);
    EXPECT_EQ(0x80402010u, v.color);  // lighting is off in every case
  }
}

TEST(TransformAndLightVertex, NonFiniteMatricesNeverCrash) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  GeMatrixState m = identity_matrices();
  // NaN on the diagonal reaches all three components of both the position and the normal.
  set_matrix(m.world, {kNan, 0, 0, 0, kNan, 0, 0, 0, kNan, 0, 0, 0});
  GeRegisters r{};
  set_register(r, 0x17, 1);
  set_register(r, 0x18, 1);
  set_register(r, 0x90, 0x0000FF);
  set_register(r, 0x58, 0xFF);
  set_register(r, 0x5D, 0xFF);
  set_register(r, 0x56, 0xFFFFFF);
  set_register(r, 0x1F, 1);
  set_float_register(r, 0xCE, 1.0f);
  RasterVertex v;
  ASSERT_TRUE(transform_and_light_vertex({1, 1, 1}, {0, 0, 1}, textured_format(), r, m, &v));
  EXPECT_EQ(0xFF0000FFu, v.color);  // NaN world normal lit as (0, 0, 1)
  EXPECT_EQ(1.0f, v.fog);           // NaN view z
  // Colour and fog have fallbacks, but the clip position passes NaN on, so whatever uses the
  // vertex must cope with it.
  EXPECT_TRUE(std::isnan(v.x));
}

}  // namespace
}  // namespace tervalo
