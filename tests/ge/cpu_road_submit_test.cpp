// The CPU road's GPU consumers through a recording backend: sprites and
// set-up triangles as screen-space triangles, the wide-view squeeze, the
// reduced set-up, points and lines on GPU-owned targets, draw order inside
// a raster batch, and the staging measurement. Part of the hardware-road
// executable, whose ctest entries set the read-once switches (forced white,
// staging) for some of these tests.

#include "ge/cpu_road_submit.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ge/draw_command.h"
#include "ge/draw_state.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"
#include "tests/ge/gpu_draw_fixture.h"
#include "tests/gpu/recording_backend.h"

namespace tervalo {
namespace {

constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kFrame = 0x04000000;
// Through mode, 8888 colour, 16-bit position: 12-byte vertices.
constexpr uint32_t kThroughColour = (7u << 2) | (2u << 7) | (1u << 23);

struct Point {
  uint32_t color;
  int16_t x, y, z;
};

class CpuRoadSubmitTest : public test_support::GpuDrawFixture {
 protected:
  CpuRoadSubmitTest() : GpuDrawFixture(kThroughColour) {
    registers_[0x50] = 1;
    backend_.presented_answer = 0x1FFFF0;  // not this target
    backend_.direct_present_answer = false;
    backend_.hud_answer = {1.0f, 240.0f, 1.0f};
  }

  void put(const std::vector<Point>& points) {
    for (size_t i = 0; i < points.size(); ++i) {
      const uint32_t a = kVertices + 12 * static_cast<uint32_t>(i);
      rt_->memory.write32(a, points[i].color);
      rt_->memory.write16(a + 4, static_cast<uint16_t>(points[i].x));
      rt_->memory.write16(a + 6, static_cast<uint16_t>(points[i].y));
      rt_->memory.write16(a + 8, static_cast<uint16_t>(points[i].z));
    }
  }
  bool draw(uint32_t type, uint32_t count) { return draw_at(kVertices, 0, type, count); }
  void own_target() { backend_.presented_answer = 0x1000; registers_[0x9C] = 0x1000; }
  uint32_t pixel(int x, int y) {
    // RGB only: the alpha byte of an 8888 target holds the stencil value.
    return rt_->memory.read32(kFrame + (registers_[0x9C] & 0x1FFFF0) + 4 * (y * 512 + x)) & 0xFFFFFF;
  }
};

TEST_F(CpuRoadSubmitTest, SpriteBecomesTwoTrianglesInTheSecondColour) {
  put({{0xFF0000FF, 10, 20, 5}, {0xFF00FF00, 30, 40, 9}});
  ASSERT_TRUE(draw(6, 2)) << error_;
  ASSERT_EQ(1u, backend_.submits.size());
  const auto& v = backend_.submits[0].vertices;
  ASSERT_EQ(6u, v.size());
  const float xs[6] = {10, 30, 30, 10, 30, 10};
  const float ys[6] = {20, 20, 40, 20, 40, 40};
  const float zs[6] = {5, 7, 9, 5, 9, 7};
  const uint32_t expected_color = force_white_vertex_enabled() ? 0xFFFFFFFFu : 0xFF00FF00u;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(xs[i], v[i].x) << i;
    EXPECT_EQ(ys[i], v[i].y) << i;
    EXPECT_EQ(zs[i], v[i].z) << i;
    EXPECT_EQ(1.0f, v[i].w) << i;
    EXPECT_EQ(expected_color, v[i].color) << i;
  }
  // Not owned: the CPU draws it too.
  EXPECT_EQ(0x00FF00u, pixel(15, 25));

  // Clear mode keeps b's colour even under forced white.
  registers_[0xD3] = 1 | (1u << 8);
  ASSERT_TRUE(draw(6, 2)) << error_;
  EXPECT_EQ(0xFF00FF00u, backend_.submits.back().vertices[0].color);
  EXPECT_EQ(0u, backend_.submits.back().state.textured);
}

// A draw of many sprites submits what the same sprites drawn one by one
// submit: one backend draw per sprite, in order, equal vertex for vertex;
// the odd last vertex is left out.
TEST_F(CpuRoadSubmitTest, ManySpritesSubmitWhatTheyDoOneByOne) {
  std::vector<Point> points;
  for (int16_t k = 0; k < 11; ++k) {
    points.push_back({0xFF000000u | (0x10203u * static_cast<uint32_t>(k + 1)), static_cast<int16_t>(8 * k),
                      static_cast<int16_t>(3 * k), static_cast<int16_t>(k)});
  }
  put(points);
  ASSERT_TRUE(draw(6, 11)) << error_;
  const auto batch = backend_.submits;
  ASSERT_EQ(5u, batch.size());
  backend_.submits.clear();
  for (uint32_t j = 0; j < 5; ++j) ASSERT_TRUE(draw_at(kVertices + 24 * j, 0, 6, 2)) << error_;
  ASSERT_EQ(5u, backend_.submits.size());
  for (size_t j = 0; j < batch.size(); ++j) {
    const auto& one = backend_.submits[j];
    EXPECT_EQ(one.state.fb_address, batch[j].state.fb_address) << j;
    ASSERT_EQ(6u, batch[j].vertices.size()) << j;
    ASSERT_EQ(one.vertices.size(), batch[j].vertices.size()) << j;
    EXPECT_EQ(0, std::memcmp(one.vertices.data(), batch[j].vertices.data(),
                             one.vertices.size() * sizeof(GeStagedVertex)))
        << j;
  }
}

TEST(SubmitSprite, UnusableQBecomesOne) {
  test_support::RecordingBackend backend;
  gpu_install_backend(&backend);
  RasterVertex a, b;
  a.q = 0.0f;
  b.q = 0.0f;
  b.x = 4;
  b.y = 4;
  submit_sprites(GeDrawState{}, std::array{a, b});
  a.q = std::numeric_limits<float>::infinity();
  b.q = 2.0f;
  submit_sprites(GeDrawState{}, std::array{a, b});
  gpu_install_backend(nullptr);
  ASSERT_EQ(2u, backend.submits.size());
  for (const GeStagedVertex& v : backend.submits[0].vertices) EXPECT_EQ(1.0f, v.q);
  const auto& second = backend.submits[1].vertices;
  EXPECT_EQ(1.0f, second[0].q);  // A: a.q
  EXPECT_EQ(1.0f, second[1].q);  // B: (inf + 2) / 2 is infinite
  EXPECT_EQ(2.0f, second[2].q);  // C: b.q
}

TEST(Squeeze, Table) {
  const WidescreenHud wide{4.0f / 3.0f, 240.0f, 1.0f};
  struct Case {
    const char* name;
    uint32_t type;
    WidescreenHud hud;
    float span;
    bool clear, depth_test, depth_write, textured, framebuffer_texture;
    bool squeezed;
  };
  const Case cases[] = {
      {"triangles 200 wide", 3, wide, 200, false, false, false, false, false, true},
      {"sprites", 6, wide, 200, false, false, false, false, false, true},
      {"lines", 1, wide, 200, false, false, false, false, false, false},
      {"432 wide", 3, wide, 432, false, false, false, false, false, false},
      {"431 wide", 3, wide, 431, false, false, false, false, false, true},
      {"216 wide at ratio 2", 3, {4.0f / 3.0f, 240.0f, 2.0f}, 216, false, false, false, false, false, false},
      {"factor 1", 3, {1.0f, 240.0f, 1.0f}, 200, false, false, false, false, false, false},
      {"factor 0", 3, {0.0f, 240.0f, 1.0f}, 200, false, false, false, false, false, false},
      {"factor NaN", 3, {std::nanf(""), 240.0f, 1.0f}, 200, false, false, false, false, false, false},
      {"clear mode", 3, wide, 200, true, false, false, false, false, false},
      {"depth test without writes", 3, wide, 200, false, true, false, false, false, false},
      {"depth test with writes", 3, wide, 200, false, true, true, false, false, true},
      {"framebuffer texture", 3, wide, 200, false, false, false, true, true, false},
      {"ordinary texture", 3, wide, 200, false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    RasterState state;
    state.clear_mode = c.clear;
    state.depth_test_enabled = c.depth_test;
    state.depth_write = c.depth_write;
    state.texture_enabled = c.textured;
    EXPECT_EQ(c.squeezed, squeeze_applies(c.type, c.hud, c.span, state, c.framebuffer_texture)) << c.name;
  }
}

TEST_F(CpuRoadSubmitTest, ThroughTrianglesAreSqueezedTowardsTheCentre) {
  backend_.hud_answer = {4.0f / 3.0f, 240.0f, 1.0f};
  put({{0xFFFFFFFF, 100, 10, 0}, {0xFFFFFFFF, 300, 10, 0}, {0xFFFFFFFF, 200, 100, 0}});
  ASSERT_TRUE(draw(3, 3)) << error_;
  ASSERT_EQ(1u, backend_.submits.size());
  const auto& v = backend_.submits[0].vertices;
  EXPECT_FLOAT_EQ(135.0f, v[0].x);
  EXPECT_FLOAT_EQ(285.0f, v[1].x);
  EXPECT_FLOAT_EQ(210.0f, v[2].x);
  const GeDrawState& s = backend_.submits[0].state;
  EXPECT_EQ(1u, s.widescreen_adjusted);
  EXPECT_EQ(60u, s.scissor_x1);   // ceil((0 - 240) * 3/4 + 240)
  EXPECT_EQ(419u, s.scissor_x2);  // floor((479 - 240) * 3/4 + 240)
}

TEST_F(CpuRoadSubmitTest, OwnedTargetGetsReducedSetUpAndOnlyPointsAndLinesFromTheCpu) {
  own_target();
  put({{0xFF0000FF, 10, 10, 0}, {0xFF0000FF, 60, 10, 0}, {0xFF0000FF, 10, 60, 0}});
  ASSERT_TRUE(draw(3, 3)) << error_;
  ASSERT_EQ(1u, backend_.submits.size());
  EXPECT_EQ(0u, pixel(15, 15));  // the CPU left the GPU's target alone
  ASSERT_TRUE(draw(0, 1)) << error_;  // a point
  EXPECT_EQ(0x0000FFu, pixel(10, 10));
  ASSERT_TRUE(draw(1, 2)) << error_;  // a line
  EXPECT_EQ(0x0000FFu, pixel(30, 10));
  EXPECT_EQ(1u, backend_.submits.size());  // points and lines never go to the GPU

  // Degenerate triangles are dropped by the reduced set-up; flat shading
  // sends the provoking colour.
  put({{0xFF0000FF, 10, 10, 0}, {0xFF0000FF, 20, 10, 0}, {0xFF0000FF, 30, 10, 0}});
  ASSERT_TRUE(draw(3, 3)) << error_;
  EXPECT_EQ(1u, backend_.submits.size());
  registers_[0x50] = 0;
  put({{0xFF0000FF, 10, 10, 0}, {0xFF00FF00, 60, 10, 0}, {0xFFFF0000, 10, 60, 0}});
  ASSERT_TRUE(draw(3, 3)) << error_;
  ASSERT_EQ(2u, backend_.submits.size());
  if (!force_white_vertex_enabled()) {
    for (const GeStagedVertex& v : backend_.submits[1].vertices) EXPECT_EQ(0xFFFF0000u, v.color);
  }
}

TEST_F(CpuRoadSubmitTest, InsideABatchTrianglesReachTheGpuAtTheDraw) {
  put({{0xFF0000FF, 10, 10, 0}, {0xFF0000FF, 60, 10, 0}, {0xFF0000FF, 10, 60, 0}});
  RasterBatchScope batch(true);
  ASSERT_TRUE(draw(3, 3)) << error_;
  EXPECT_EQ(1u, backend_.submits.size());
  ASSERT_TRUE(draw(3, 3)) << error_;
  EXPECT_EQ(2u, backend_.submits.size());
}

TEST_F(CpuRoadSubmitTest, StagingMeasurementLeavesThePictureAlone) {
  // The same expectations hold with and without TERVALO_GE_GPU_STAGE_VERTICES
  // (this test runs in both ctest entries); only the count differs.
  registers_[0x12] = (7u << 2) | (3u << 7);  // colour, float position: transformed
  registers_[0x42] = 0x437000;  // viewport 240, -136 around 2048, 2048
  registers_[0x43] = 0xC30800;
  registers_[0x45] = 0x450000;
  registers_[0x46] = 0x450000;
  registers_[0x4C] = 1808 << 4;
  registers_[0x4D] = 1912 << 4;
  const float corners[3][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}};
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = kVertices + 16 * k;
    rt_->memory.write32(a, 0xFF204080);
    rt_->memory.write32(a + 4, std::bit_cast<uint32_t>(corners[k][0]));
    rt_->memory.write32(a + 8, std::bit_cast<uint32_t>(corners[k][1]));
    rt_->memory.write32(a + 12, 0);
  }
  ASSERT_TRUE(draw(3, 3)) << error_;
  ASSERT_EQ(1u, backend_.submits.size());
  const auto& v = backend_.submits[0].vertices;
  ASSERT_EQ(3u, v.size());
  EXPECT_FLOAT_EQ(120.0f, v[0].x);  // 2048 + 240 x -0.5 - 1808
  EXPECT_FLOAT_EQ(68.0f, v[0].y);
  EXPECT_EQ(0x204080u, pixel(130, 100));
  if (stage_vertices_enabled()) {
    EXPECT_EQ(std::vector<size_t>{3}, backend_.counted);
  } else {
    EXPECT_TRUE(backend_.counted.empty());
  }
}

}  // namespace
}  // namespace tervalo
