// The BBOX test over hand-placed corners: identity world and view matrices
// and an identity projection, so a float position (x, y, z) lies in clip
// space at (x, y, z, 1) and inside the view for -1 <= x, y, z <= 1.

#include "ge/bounding_box.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "ge/ge_state.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kIndices = 0x08910000;
constexpr uint32_t kFloatPositions = 3u << 7;
constexpr uint32_t kThrough16 = (2u << 7) | (1u << 23);

struct Corner {
  float x, y, z;
};

class BoundingBoxTest : public ::testing::Test {
 protected:
  BoundingBoxTest() : rt_(std::make_unique<Runtime>(0x2000000)) { reset_ge_matrices(matrices_); }

  void put_corners(const std::vector<Corner>& corners, uint32_t stride = 12) {
    for (size_t i = 0; i < corners.size(); ++i) {
      const uint32_t a = kVertices + static_cast<uint32_t>(i) * stride;
      rt_->memory.write32(a, std::bit_cast<uint32_t>(corners[i].x));
      rt_->memory.write32(a + 4, std::bit_cast<uint32_t>(corners[i].y));
      rt_->memory.write32(a + 8, std::bit_cast<uint32_t>(corners[i].z));
    }
  }
  // The eight corners of the box [x0, x1] x [y0, y1] x [z0, z1].
  static std::vector<Corner> box(float x0, float x1, float y0, float y1, float z0, float z1) {
    std::vector<Corner> out;
    for (float x : {x0, x1}) {
      for (float y : {y0, y1}) {
        for (float z : {z0, z1}) out.push_back({x, y, z});
      }
    }
    return out;
  }
  bool test(uint32_t count, GeBoundingBoxResult& result, std::string& error,
            uint32_t vertex_address = kVertices) {
    return test_bounding_box(*rt_, registers_, matrices_, vertex_address, kIndices, count, result, error);
  }

  std::unique_ptr<Runtime> rt_;
  GeRegisters registers_{};
  GeMatrixState matrices_;
};

TEST_F(BoundingBoxTest, PlaneTestsOfBoxes) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<Corner> corners;
    bool clip_z;
    uint8_t inside;
  };
  const Case cases[] = {
      {"in view", box(-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f), false, 1},
      {"left of the view", box(-3.0f, -2.0f, -0.5f, 0.5f, -0.5f, 0.5f), false, 0},
      {"above the view", box(-0.5f, 0.5f, 1.5f, 2.0f, -0.5f, 0.5f), false, 0},
      // Corners left of the view or above it, never both beyond one plane:
      // the test is per plane, so the box may be visible.
      {"around a corner", {{-3, 0, 0}, {-3, 0.5f, 0}, {0, 3, 0}, {0.5f, 3, 0}}, false, 1},
      {"beyond the far plane", box(-0.5f, 0.5f, -0.5f, 0.5f, 2.0f, 3.0f), false, 1},
      {"beyond the far plane, z clipped", box(-0.5f, 0.5f, -0.5f, 0.5f, 2.0f, 3.0f), true, 0},
      {"NaN corners", box(nan, nan, nan, nan, nan, nan), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_corners(c.corners);
    registers_[0x12] = kFloatPositions;
    registers_[0x1C] = c.clip_z ? 1 : 0;
    GeBoundingBoxResult result;
    std::string error;
    ASSERT_TRUE(test(static_cast<uint32_t>(c.corners.size()), result, error)) << error;
    EXPECT_EQ(c.inside, result.inside);
    EXPECT_EQ(kVertices + 12 * c.corners.size(), result.next_vertex_address);
    EXPECT_EQ(kIndices, result.next_index_address);
  }
}

TEST_F(BoundingBoxTest, NanWLiesOnNoInnerSide) {
  put_corners(box(-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f));
  registers_[0x12] = kFloatPositions;
  matrices_.projection[15] = std::bit_cast<uint32_t>(std::nanf(""));
  GeBoundingBoxResult result;
  std::string error;
  ASSERT_TRUE(test(8, result, error)) << error;
  EXPECT_EQ(0, result.inside);
}

TEST_F(BoundingBoxTest, ThroughModeTestsTheDrawingRegion) {
  struct Case {
    uint32_t region_start, region_end;
    int16_t x, y;
    uint8_t inside;
  };
  const Case cases[] = {
      {0, 0, 1023, 1023, 1},                          // 0x16 zero: the region ends at 1023
      {0, (271u << 10) | 479, 479, 271, 1},           // the last pixel of the region
      {0, (271u << 10) | 479, 480, 100, 0},
      {(10u << 10) | 10, (271u << 10) | 479, 9, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    rt_->memory.write16(kVertices, static_cast<uint16_t>(c.x));
    rt_->memory.write16(kVertices + 2, static_cast<uint16_t>(c.y));
    rt_->memory.write16(kVertices + 4, 0);
    registers_[0x12] = kThrough16;
    registers_[0x15] = c.region_start;
    registers_[0x16] = c.region_end;
    GeBoundingBoxResult result;
    std::string error;
    ASSERT_TRUE(test(1, result, error)) << error;
    EXPECT_EQ(c.inside, result.inside);
  }
}

TEST_F(BoundingBoxTest, AddressesAdvanceAsADrawWould) {
  GeBoundingBoxResult result;
  std::string error;
  // Count 0: nothing moves and a following BJUMP jumps.
  registers_[0x12] = kFloatPositions;
  ASSERT_TRUE(test(0, result, error));
  EXPECT_EQ(0, result.inside);
  EXPECT_EQ(kVertices, result.next_vertex_address);
  EXPECT_EQ(kIndices, result.next_index_address);
  // Two morph targets: the stride is two vertices.
  put_corners(box(-3.0f, -2.0f, -0.5f, 0.5f, -0.5f, 0.5f), 24);
  registers_[0x12] = kFloatPositions | (1u << 18);
  ASSERT_TRUE(test(8, result, error)) << error;
  EXPECT_EQ(kVertices + 8 * 24, result.next_vertex_address);
  // 16-bit indices: the index address moves by count x 2, even when the
  // corners are all outside; the vertex address stays.
  for (uint32_t i = 0; i < 8; ++i) rt_->memory.write16(kIndices + 2 * i, static_cast<uint16_t>(7 - i));
  put_corners(box(-3.0f, -2.0f, -0.5f, 0.5f, -0.5f, 0.5f));
  registers_[0x12] = kFloatPositions | (2u << 11);
  ASSERT_TRUE(test(8, result, error)) << error;
  EXPECT_EQ(0, result.inside);
  EXPECT_EQ(kVertices, result.next_vertex_address);
  EXPECT_EQ(kIndices + 16, result.next_index_address);
}

TEST_F(BoundingBoxTest, FailuresCarryTheirMessages) {
  GeBoundingBoxResult result;
  std::string error;
  registers_[0x12] = 0;  // no position format
  EXPECT_FALSE(test(1, result, error));
  EXPECT_EQ("GE vertex type has no valid position format", error);
  registers_[0x12] = kFloatPositions | (1u << 11);
  EXPECT_FALSE(test_bounding_box(*rt_, registers_, matrices_, kVertices, 0x09FFFFFC, 8, result, error));
  EXPECT_EQ("GE BBOX index stream lies outside guest memory", error);
  registers_[0x12] = kFloatPositions;
  EXPECT_FALSE(test(2, result, error, 0x09FFFFF4));  // the second corner runs off RAM
  EXPECT_EQ("GE vertex lies outside guest memory at 0x0A000000", error);
}

}  // namespace
}  // namespace tervalo
