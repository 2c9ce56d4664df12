// The hardware-transform road through a recording backend: its switches,
// the road choice, index gathering, strips and fans, the packed 0x0115
// path, lighting (folded, on the CPU, per pixel), flat shading, stamping
// and bad input. Runs in its own executable with TERVALO_GE_GPU_HW_TRANSFORM=1
// and KESTRIN_TRACE_PPL=2 (both read once).

#include "ge/hardware_road.h"
#include "runtime/environment.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ge/draw_command.h"
#include "ge/draw_state.h"
#include "ge/lighting.h"
#include "gpu/gpu_backend.h"
#include "gpu/vulkan/vulkan_draw_rules.h"
#include "overrides/override_links.h"
#include "runtime/runtime.h"
#include "tests/ge/gpu_draw_fixture.h"

namespace tervalo {
namespace {

// Places vertices, indices and register values in a guest runtime, runs a draw through the fixture
// and compares what the recording backend received, along with the statistics and error text, with
// fixed expectations. Register, matrix and memory contents stay in place between draws of one
// test, and the backend's recorded lists grow, so a test either clears them or looks at the newest
// entry. The switch parsers, the vertex stamp and the native transform are called directly with no
// draw, the last against a table of reference results.
constexpr uint32_t kVertices = 0x08900000;
// Lies 0x10000 bytes above the vertices, room for 5461 float positions of 12 bytes. A test that
// writes more vertices than that must write its indices afterwards.
constexpr uint32_t kIndices = 0x08910000;
constexpr uint32_t kTarget = 0x88000;
constexpr uint32_t kFloatPosition = 3u << 7;          // 12 bytes: x, y, z
constexpr uint32_t kColourFloat = (7u << 2) | (3u << 7);  // 16 bytes: colour, x, y, z
constexpr uint32_t kNormalFloat = (3u << 5) | (3u << 7);  // 24 bytes: normal, position
// 10 bytes: u and v as one byte each, a 16-bit colour, then x, y and z as 16-bit values.
constexpr uint32_t kPacked = 0x0115;
constexpr uint32_t kIndex8 = 1u << 11;
// The index size sits at bit 11 and up. 32-bit indices are needed for values such as 70000 and
// 0x300000, which do not fit in 16 bits.
constexpr uint32_t kIndex32 = 3u << 11;

using Triangle = std::array<float, 3>;

// Starts a test with unlit, smooth-shaded float positions drawn to a target that the backend
// reports as its own, so a plain triangle list takes the hardware road. Tests then change single
// registers to leave that state.
class HardwareRoadTest : public test_support::GpuDrawFixture {
 protected:
  HardwareRoadTest() : GpuDrawFixture(kFloatPosition) {
    registers_[0x9C] = kTarget;
    registers_[0x50] = 1;  // smooth shading
    // Has to equal register 0x9C for the hardware road. Tests that want the CPU road move or clear
    // the register and leave this answer alone.
    backend_.presented_answer = kTarget;
  }
  // The per-pixel setting is not part of the fixture object, so it would outlast the test.
  // Resetting it here also covers a test that an ASSERT ends early.
  ~HardwareRoadTest() override { set_per_pixel_lighting(false); }

  // Vertex k of a float-position type has x = k.
  void float_vertices(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      rt_->memory.write32(kVertices + 12 * k, std::bit_cast<uint32_t>(static_cast<float>(k)));
      rt_->memory.write32(kVertices + 12 * k + 4, 0);
      rt_->memory.write32(kVertices + 12 * k + 8, 0);
    }
  }
  // Packed vertex k: u = v = k, colour opaque white, x = k.
  void packed_vertices(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t a = kVertices + 10 * k;
      rt_->memory.write8(a, static_cast<uint8_t>(k));
      rt_->memory.write8(a + 1, static_cast<uint8_t>(k));
      rt_->memory.write16(a + 2, 0xFFFF);
      // Stored in steps of 100 and decoded as x / 32768, so vertex 4 holds 400 and comes out near
      // 0.0122. Above k = 327 the product no longer fits a signed 16-bit value.
      rt_->memory.write16(a + 4, static_cast<uint16_t>(k * 100));
      rt_->memory.write16(a + 6, 0);
      rt_->memory.write16(a + 8, 0);
    }
  }
  void indices8(const std::vector<uint8_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) rt_->memory.write8(kIndices + static_cast<uint32_t>(i), values[i]);
  }
  void indices32(const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) rt_->memory.write32(kIndices + 4 * static_cast<uint32_t>(i), values[i]);
  }
  // Both addresses are passed for non-indexed draws too; the index bits in register 0x12 decide
  // whether the list is used, so that register must be set first.
  bool draw(uint32_t type, uint32_t count, uint64_t lighting_generation = 0) {
    return draw_at(kVertices, kIndices, type, count, 0, lighting_generation);
  }
  // The last native draw's triangles as the x of their vertices.
  std::vector<Triangle> triangles() const {
    // Needs at least one recorded native draw, since back() on an empty list is undefined.
    const auto& n = backend_.natives.back();
    std::vector<Triangle> out;
    // Writing the bound as i + 2 keeps the unsigned size from wrapping when the list is empty, and
    // leaves out an incomplete last triangle. A draw sent without an index list therefore gives no
    // triangles here.
    for (size_t i = 0; i + 2 < n.indices.size(); i += 3) {
      out.push_back({n.vertices[n.indices[i]].x, n.vertices[n.indices[i + 1]].x,
                     n.vertices[n.indices[i + 2]].x});
    }
    return out;
  }
  void light_directional() {
    registers_[0x17] = 1;  // lighting on
    registers_[0x18] = 1;  // light 0 on
    // Per-pixel tracing prints this light as type0/comp0/diff(1,1,1), so changing these values
    // also changes the text that test looks for.
    registers_[0x5F] = 0;         // light 0: directional, diffuse
    registers_[0x90] = 0xFFFFFF;  // diffuse colour of light 0
    registers_[0x56] = 0xFFFFFF;  // material diffuse
    registers_[0x5C] = 0x202020;  // scene ambient
  }
};

// Hands the strings straight to the parsers, so a whole table can be checked in one process
// although the environment itself is read only once.
TEST(HardwareRoadSwitches, Tables) {
  using O = std::optional<std::string_view>;
  struct Case {
    O value;
    bool transform_file_true;  // settings from a file with the setting on
    bool transform_no_file;    // no settings file
    // Expected results per parser, which do not agree with one another: "false" and "OFF" are off
    // for packed and direct but on for the others, while an empty string is on for packed and
    // direct and off for lit and on.
    bool lit, packed, direct, on;
  };
  const Case cases[] = {
      {std::nullopt, true, false, true, true, false, false},
      {O(""), true, false, false, true, true, false},
      {O("0"), false, false, false, false, false, false},
      {O("1"), true, true, true, true, true, true},
      {O("false"), true, true, true, false, false, true},
      {O("OFF"), true, true, true, false, false, true},
      {O("yes"), true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    EXPECT_EQ(c.transform_file_true, hardware_transform_switch_from(c.value, true, true));
    // The last argument is still true here, yet unset and empty expect false: the setting counts
    // only when a settings file exists. With a file, "0" still overrides a setting that is on.
    EXPECT_EQ(c.transform_no_file, hardware_transform_switch_from(c.value, false, true));
    EXPECT_EQ(c.lit, hardware_lit_switch_from(c.value));
    EXPECT_EQ(c.packed, packed_0115_switch_from(c.value));
    EXPECT_EQ(c.direct, direct_nonindexed_switch_from(c.value));
    EXPECT_EQ(c.on, switch_value_on(c.value));
  }
  EXPECT_EQ(0u, trace_ppl_from(std::nullopt));
  EXPECT_EQ(17u, trace_ppl_from(O("17")));
  // Text that is not a number gives 0, the same as an unset variable.
  EXPECT_EQ(0u, trace_ppl_from(O("x")));
}

TEST_F(HardwareRoadTest, RoadChoice) {
  float_vertices(3);
  struct Case {
    const char* name;
    uint32_t vtype, type, reg17, clear;
    bool hardware;
  };
  // Bit 23 of the vertex type selects through mode. The morph target count is stored less one from
  // bit 18, so the plain float type means one target and 1u << 18 means two.
  const Case cases[] = {
      {"unlit triangles", kFloatPosition, 3, 0, 0, true},
      {"unlit fan", kFloatPosition, 5, 0, 0, true},
      {"lines", kFloatPosition, 1, 0, 0, false},
      {"through mode", kFloatPosition | (1u << 23), 3, 0, 0, false},
      {"clear mode", kFloatPosition, 3, 0, 1, false},
      {"lit, one morph target", kFloatPosition, 3, 1, 0, true},
      {"lit, two morph targets", kFloatPosition | (1u << 18), 3, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.natives.clear();
    registers_[0x12] = c.vtype;
    registers_[0x17] = c.reg17;
    registers_[0xD3] = c.clear;
    ASSERT_TRUE(draw(c.type, 3)) << error_;
    // Both roads return true from draw, so the number of native draws is what tells them apart.
    // The list was cleared for this row, which makes the count 0 or 1.
    EXPECT_EQ(c.hardware ? 1u : 0u, backend_.natives.size());
  }
  // A target the GPU does not own stays on the CPU.
  registers_ = {};
  registers_[0x9D] = 512;
  // Clearing the registers also zeroed the target in 0x9C, which no longer matches the backend's
  // answer. The vertex type must be set again; the vertices are still in memory.
  registers_[0x12] = kFloatPosition;
  backend_.natives.clear();
  ASSERT_TRUE(draw(3, 3));
  EXPECT_TRUE(backend_.natives.empty());
}

// While a native GPU path is active the CPU road asks for no replacement
// model, not even for a draw that claimed a pose: the guest geometry is
// drawn.
TEST_F(HardwareRoadTest, NoReplacementModelWhileTheNativePathIsActive) {
  // The hooks below capture nothing, so they count through a static. The separate assignment
  // matters when the test is repeated in one process, because the initializer runs only once.
  static int asked = 0;
  asked = 0;
  auto& links = kestrin::overrides::override_links();
  links = {};
  links.find_model_override = [](Runtime&, uint32_t, uint32_t, uint32_t) {
    ++asked;
    return std::make_shared<const kestrin::overrides::Model>();  // no parts: would draw nothing
  };
  links.find_guest_mesh = [](Runtime&, uint32_t) -> std::optional<kestrin::overrides::GuestMesh> {
    ++asked;
    return kestrin::overrides::GuestMesh{};
  };
  links.world_geometry = [] {
    ++asked;
    return std::shared_ptr<const kestrin::overrides::WorldGeometry>();
  };
  for (const bool with_pose : {false, true}) {
    SCOPED_TRACE(with_pose ? "claimed pose" : "no pose");
    // Cleared first so that the pass without a pose has no hook at all.
    links.consume_command_pose = nullptr;
    if (with_pose) {
      links.consume_command_pose = [](Runtime&, uint32_t, uint32_t, uint32_t,
                                      uint32_t) -> std::optional<kestrin::overrides::CommandPose> {
        kestrin::overrides::CommandPose pose;
        pose.snapshot = std::make_shared<const kestrin::overrides::PoseSnapshot>();
        pose.batch_state = std::make_shared<std::atomic<int32_t>>(0);
        return pose;
      };
    }
    // One triangle in clear mode: the CPU road.
    const float corners[3][3] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}};
    // k walks nine floats: k / 3 is the corner and k % 3 the coordinate, so k = 3 is the x of
    // corner 1, which is 0.5.
    for (uint32_t k = 0; k < 9; ++k) {
      rt_->memory.write32(kVertices + 4 * k, std::bit_cast<uint32_t>(corners[k / 3][k % 3]));
    }
    registers_[0xD3] = 1;
    backend_.submits.clear();
    backend_.natives.clear();
    ASSERT_TRUE(draw(3, 3)) << error_;
    EXPECT_TRUE(backend_.natives.empty());
    EXPECT_EQ(3u, stats_.clip_vertices);  // the guest vertices, transformed on the CPU
    // Triangle strips too (the converted world geometry's draws).
    registers_[0xD3] = 0;
    // Clear mode has just been switched off, so the foreign target alone now keeps this draw off
    // the hardware road.
    registers_[0x9C] = kTarget + 0x1000;  // a target the GPU does not own: the CPU rasterizes
    ASSERT_TRUE(draw(4, 3)) << error_;
    registers_[0x9C] = kTarget;
  }
  // Sums both passes and the model, mesh and world geometry hooks. The pose hook does not count,
  // so claiming a pose is allowed.
  EXPECT_EQ(0, asked);
  links = {};
}

TEST_F(HardwareRoadTest, HardwareDrawCallsTheBackendInItsOrder) {
  float_vertices(3);
  // This and the writes down to 0xA8 set up a texture; the texture calls in the expected list
  // depend on it.
  registers_[0x1E] = 1;
  registers_[0xC3] = 3;
  registers_[0xB8] = 0x202;
  registers_[0xA8] = 4;
  registers_[0xA0] = 0x920000;
  registers_[0xA8] |= 0x80000;
  ASSERT_TRUE(draw(3, 3)) << error_;
  // Calls outside this set are ignored. upload_light_block and draw_packed_0115 are in it but not
  // in the expected list, so either one turning up fails the test, as does a repeated call.
  const std::set<std::string> names = {"refresh_texture_key", "bind_framebuffer_target", "record_camera",
                                       "texture_entry", "upload_texture_levels", "texture_cached",
                                       "upload_light_block", "draw_packed_0115", "draw_native"};
  std::vector<std::string> seen;
  for (const std::string& c : backend_.calls) {
    if (names.count(c)) seen.push_back(c);
  }
  EXPECT_EQ((std::vector<std::string>{"refresh_texture_key", "bind_framebuffer_target", "record_camera",
                                      "texture_entry", "upload_texture_levels", "texture_cached",
                                      "draw_native"}),
            seen);
}

TEST_F(HardwareRoadTest, IndexGatheringStripsAndFans) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint32_t> indices;  // empty: not indexed
    uint32_t vertices;              // staged vertices expected
    std::vector<Triangle> triangles;
  };
  // The span is highest minus lowest index plus one. Up to max(64, 2 x count) the whole range is
  // staged: {0, 63, 1} spans 64 and stages 64 vertices. {0, 64, 1} spans 65, so only its 3
  // distinct vertices are staged. In a strip every second triangle swaps its first two vertices,
  // so 1, 2, 3 becomes 2, 1, 3 and keeps its winding.
  const Case cases[] = {
      {"compact span from 100", 3, {100, 101, 102}, 3, {{100, 101, 102}}},
      {"distinct indices sorted", 3, {5, 70000, 0, 0, 5, 70000}, 3, {{5, 70000, 0}, {0, 5, 70000}}},
      {"span max(64, 2 x count) is compact", 3, {0, 63, 1}, 64, {{0, 63, 1}}},
      {"one more is not", 3, {0, 64, 1}, 3, {{0, 64, 1}}},
      {"strip of 5", 4, {}, 5, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
      {"fan of 5", 5, {}, 5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
  };
  float_vertices(70001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registers_[0x12] = kFloatPosition | (c.indices.empty() ? 0 : kIndex32);
    // Must follow float_vertices, whose 70001 positions run across the index area. The six indices
    // at most overwrite vertices 5461 to 5463, which no case uses.
    indices32(c.indices);
    const uint32_t count = c.indices.empty() ? 5 : static_cast<uint32_t>(c.indices.size());
    ASSERT_TRUE(draw(c.type, count)) << error_;
    ASSERT_FALSE(backend_.natives.empty());
    EXPECT_EQ(c.vertices, backend_.natives.back().vertices.size());
    // Strips and fans are turned into triangle lists before they reach the backend, hence
    // primitive 3 in all cases.
    EXPECT_EQ(3u, backend_.natives.back().draw.primitive);
    EXPECT_EQ(c.vertices, backend_.natives.back().draw.tally_a);
    // The backend's indices refer to staged vertices, not guest ones. Comparing x recovers the
    // guest index: 70000 is one of just three staged vertices but still has x = 70000.
    EXPECT_EQ(c.triangles, triangles());
    EXPECT_EQ(c.triangles.size(), stats_.triangles);
  }
  // Checks the last table row only: five non-indexed vertices of 12 bytes move the address on by
  // 60. An indexed row placed last would need another expectation.
  EXPECT_EQ(kVertices + 12 * 5, stats_.next_vertex_address);
}

TEST_F(HardwareRoadTest, PackedPath) {
  packed_vertices(7);
  registers_[0x12] = kPacked;
  // Seven vertices make two triangles, so the index list stops at six, while the vertex count, the
  // 70 bytes and the next address still cover the seventh.
  ASSERT_TRUE(draw(3, 7)) << error_;
  ASSERT_EQ(1u, backend_.packed.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), backend_.packed[0].indices);
  EXPECT_EQ(7u, backend_.packed[0].vertex_count);
  EXPECT_EQ(70u, backend_.packed[0].bytes);
  EXPECT_TRUE(backend_.natives.empty());
  EXPECT_EQ(kVertices + 70, stats_.next_vertex_address);

  ASSERT_TRUE(draw(4, 5)) << error_;
  // A packed strip keeps its own primitive and plain ascending indices; the fan below is expanded
  // into a list of separate triangles.
  EXPECT_EQ(4u, backend_.packed.back().draw.primitive);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), backend_.packed.back().indices);

  ASSERT_TRUE(draw(5, 5)) << error_;
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}), backend_.packed.back().indices);

  // Refused (as on Vulkan): the same draw is decoded and drawn natively.
  backend_.packed_answer = false;
  ASSERT_TRUE(draw(4, 5)) << error_;
  ASSERT_EQ(1u, backend_.natives.size());
  std::vector<Triangle> in_units = triangles();  // positions are x / 32768
  for (Triangle& t : in_units) {
    // Undoes the decoder's division and the step of 100, giving the vertex number again: 400 /
    // 32768 becomes 4. Rounding removes float error so that the exact comparison holds.
    for (float& x : t) x = std::round(x * 32768.0f / 100.0f);
  }
  EXPECT_EQ((std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}), in_units);
}

// Runs in the ge_hardware_road_direct entry too, with
// TERVALO_GE_DIRECT_NONINDEXED_DRAW=1: draws that need no index list then go
// without one.
TEST_F(HardwareRoadTest, DirectNonIndexedDraws) {
  const char* value = std::getenv("TERVALO_GE_DIRECT_NONINDEXED_DRAW");
  // Takes only the exact text 1 as direct, while the parser also accepts an empty string or "yes".
  // Run this test with 1, with 0 or with the variable unset.
  const bool direct = value != nullptr && std::string(value) == "1";
  packed_vertices(6);
  registers_[0x12] = kPacked;
  ASSERT_TRUE(draw(4, 5)) << error_;  // packed strip
  EXPECT_EQ(direct ? 0u : 5u, backend_.packed.back().indices.size());
  // Without an index list the count has to come from the vertices: a strip of 5 gives 5 - 2 = 3
  // triangles.
  EXPECT_EQ(3u, stats_.triangles);
  ASSERT_TRUE(draw(3, 6)) << error_;  // packed list
  EXPECT_EQ(direct ? 0u : 6u, backend_.packed.back().indices.size());
  EXPECT_EQ(2u, stats_.triangles);

  float_vertices(6);
  registers_[0x12] = kFloatPosition;
  ASSERT_TRUE(draw(3, 6)) << error_;  // staged list
  EXPECT_EQ(direct ? 0u : 6u, backend_.natives.back().indices.size());
  EXPECT_EQ(6u, backend_.natives.back().vertices.size());
  EXPECT_EQ(2u, stats_.triangles);
  ASSERT_TRUE(draw(3, 5)) << error_;  // not a whole number of triangles: indexed
  // Five vertices hold one whole triangle. Sending them without indices would pass the two left
  // over as well, so the list of three indices stays even in direct mode.
  EXPECT_EQ(3u, backend_.natives.back().indices.size());
}

TEST_F(HardwareRoadTest, PackedLitDrawFoldsOnlyWhenTheTextureIsHeld) {
  packed_vertices(3);
  registers_[0x12] = kPacked;
  registers_[0x1E] = 1;
  light_directional();
  ASSERT_TRUE(draw(3, 3)) << error_;
  ASSERT_EQ(1u, backend_.packed.size());
  EXPECT_EQ(1u, backend_.packed[0].draw.color_adjust);

  backend_.cached_answer = false;
  ASSERT_TRUE(draw(3, 3)) << error_;
  // Still the entry from the first draw: with the texture not held, the second draw went to the
  // native list, and its colours were lit on the CPU instead of through color_adjust.
  EXPECT_EQ(1u, backend_.packed.size());
  ASSERT_EQ(1u, backend_.natives.size());
  EXPECT_EQ(0u, backend_.natives[0].draw.color_adjust);
  // Lit on the CPU: world positions, so the world matrix is not in the transform.
  matrices_.world[9] = std::bit_cast<uint32_t>(5.0f);
  ASSERT_TRUE(draw(3, 3)) << error_;
  // Elements 12 of the transform and 9 of the world matrix both hold the x translation. The vertex
  // already moved from 0 to 5, so a 5 here as well would shift it twice.
  EXPECT_EQ(0.0f, backend_.natives.back().draw.clip_matrix[12]);
  EXPECT_EQ(5.0f, backend_.natives.back().vertices[0].x);
}

TEST_F(HardwareRoadTest, FlatShadingCopiesTheProvokingColour) {
  registers_[0x12] = kColourFloat;
  registers_[0x50] = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    rt_->memory.write32(kVertices + 16 * k, 0xFF000000u | (k + 1));
    rt_->memory.write32(kVertices + 16 * k + 4, std::bit_cast<uint32_t>(static_cast<float>(k)));
  }
  ASSERT_TRUE(draw(4, 4)) << error_;
  const auto& n = backend_.natives.back();
  // Vertices 1 and 2 belong to both triangles of the strip but need a different colour in each, so
  // the four vertices become six copies with no sharing.
  ASSERT_EQ(6u, n.vertices.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), n.indices);
  // The last vertex of a triangle gives the colour. Vertex k has colour k + 1, so triangle 0, 1, 2
  // takes 3 from vertex 2, and triangle 2, 1, 3 takes 4 from vertex 3.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(0xFF000003u, n.vertices[i].color);
  for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(0xFF000004u, n.vertices[i].color);
  EXPECT_EQ(1u, n.vertices[0].flags_word & 1);
  EXPECT_EQ(2u, stats_.flat);
}

TEST_F(HardwareRoadTest, StampWritesTheDrawStateWords) {
  GeDrawState s;
  s.alpha_test = 1;
  s.alpha_func = 6;
  s.alpha_ref = 0x80;
  s.alpha_mask = 0xFF;
  s.env_color = 0x123456;
  s.fog_color = 0x0000FF;
  GeNativeDraw d;
  d.cull = 1;
  d.depth_clip = 1;
  GeStagedVertex v;
  v.color = 0x80402010;
  stamp_staged_vertex(v, s, d, true);
  // Packed from the top byte down as mask FF, reference 80, function 06 and test enable 01.
  EXPECT_EQ(0xFF800601u, v.alpha_word);
  EXPECT_EQ(0x123456u, v.env_color);
  EXPECT_EQ(0x0000FFu, v.fog_word);
  EXPECT_EQ(1u | 2u | 8u, v.flags_word);
  EXPECT_EQ(0x80402010u, v.color);
  s.fog = 1;
  s.textured = 1;
  s.tex_function = 3;
  stamp_staged_vertex(v, s, d, false);
  // Enabling fog sets the top byte above the same fog colour; without fog that byte was 0.
  EXPECT_EQ(0xFF0000FFu, v.fog_word);
  // With texturing on and function 3, the vertex's own colour is replaced by an opaque
  // placeholder, whereas the untextured stamp above left it alone.
  EXPECT_EQ(texture_placeholder_color(s, 0), v.color);
  EXPECT_EQ(0xFFu, v.color >> 24);
}

TEST_F(HardwareRoadTest, PerPixelLightingUsesTheBlockAndTracesDraws3To42) {
  set_per_pixel_lighting(true);
  registers_[0x12] = kNormalFloat;
  light_directional();
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = kVertices + 24 * k;
    rt_->memory.write32(a + 8, std::bit_cast<uint32_t>(1.0f));  // normal (0, 0, 1)
    // The normal fills the first 12 bytes, so x of the position starts at offset 12.
    rt_->memory.write32(a + 12, std::bit_cast<uint32_t>(static_cast<float>(k)));
  }
  matrices_.view[9] = std::bit_cast<uint32_t>(7.0f);  // a view translation
  testing::internal::CaptureStderr();
  // The trace value of 2 skips the first two draws and the next 40 are traced, up to draw 42.
  // Going on to 45 shows that the tracing stops.
  for (int d = 0; d < 45; ++d) ASSERT_TRUE(draw(3, 3, 9)) << error_;
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("[ppl-trace] "); at != std::string::npos; at = err.find("[ppl-trace] ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(40u, lines);
  EXPECT_NE(std::string::npos, err.find("[ppl-trace] vtype=1e0 prim=3 count=3 normal_type=3 cam=(0,0,0)"));
  EXPECT_NE(std::string::npos, err.find("view_t=(7,0,0) lights: type0/comp0/diff(1,1,1)"));
  const auto& n = backend_.natives.back();
  EXPECT_EQ(1u, n.draw.lighting_slot);
  // Identity view in the transform; the decoder gave view-space positions.
  EXPECT_EQ(0.0f, n.draw.clip_matrix[12]);
  // The view translation of 7 sits in the vertex and not in the matrix, since per-pixel lighting
  // works on view-space positions.
  EXPECT_EQ(7.0f, n.vertices[0].x);

  backend_.light_block_answer = 0;
  ASSERT_TRUE(draw(3, 3, 9));
  EXPECT_EQ(0u, backend_.natives.back().draw.lighting_slot);
  // With no light block the draw falls back to slot 0 and the translation returns to the matrix.
  // It must be in exactly one of the two places.
  EXPECT_EQ(7.0f, backend_.natives.back().draw.clip_matrix[12]);
}

TEST_F(HardwareRoadTest, BadInput) {
  // An index beyond memory: the decoder's message.
  registers_[0x12] = kFloatPosition | kIndex32;
  // 0x300000 x 12 bytes is 0x2400000, which added to kVertices gives the address in both messages.
  indices32({0, 1, 0x300000});  // 0x0AD00000, past the end of memory
  float_vertices(2);
  EXPECT_FALSE(draw(3, 3));
  EXPECT_EQ("GE hardware-transform vertex lies outside guest memory at 0x0AD00000", error_);
  // The same index on the CPU road (a line strip).
  EXPECT_FALSE(draw(2, 3));
  EXPECT_EQ("GE vertex lies outside guest memory at 0x0AD00000", error_);
  // NaN matrices and weights reach the backend.
  registers_[0x12] = kFloatPosition;
  // 0x7FC00000 is a quiet NaN. The draw is expected to succeed and pass it on instead of reporting
  // an error.
  for (auto& w : matrices_.world) w = 0x7FC00000u;
  for (auto& w : matrices_.morph_weights) w = 0x7FC00000u;
  backend_.natives.clear();
  ASSERT_TRUE(draw(3, 3)) << error_;
  EXPECT_EQ(1u, backend_.natives.size());
  EXPECT_TRUE(std::isnan(backend_.natives[0].draw.clip_matrix[0]));
}

}  // namespace
}  // namespace tervalo

namespace tervalo {
namespace {

// An aggregate filled by position from the included table, so reordering or retyping a field means
// changing the rows to match.
struct ChainCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  std::array<float, 12> world;
  std::array<float, 12> view;
  std::array<float, 16> projection;
  std::array<float, 3> position;
  std::array<double, 4> expected;  // Vulkan clip x, y, z, w
};

const ChainCase kChains[] = {
#include "tests/ge/native_transform_reference.inc"
};

TEST(NativeTransform, MatchesTheReferenceThroughTheVulkanVertexTransform) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.name);
    GeRegisters registers{};
    for (const auto& [reg, value] : c.writes) registers[reg] = value;
    // Set after the case's own writes so that it wins over any value they give this register.
    registers[0x1C] = 1;  // depth clip: no clamp
    GeMatrixState matrices;
    reset_ge_matrices(matrices);
    for (size_t i = 0; i < 12; ++i) {
      matrices.world[i] = std::bit_cast<uint32_t>(c.world[i]);
      matrices.view[i] = std::bit_cast<uint32_t>(c.view[i]);
    }
    for (size_t i = 0; i < 16; ++i) matrices.projection[i] = std::bit_cast<uint32_t>(c.projection[i]);
    const GeNativeDraw draw = build_native_transform(registers, matrices, false, false);
    GeStagedVertex v;
    v.x = c.position[0];
    v.y = c.position[1];
    v.z = c.position[2];
    // Runs the vertex transform on the CPU, so the native matrix can be checked without a GPU. The
    // result is compared before the division by w.
    const GeStagedVertex out = vulkan_native_vertex(draw, v);
    const double got[4] = {out.x, out.y, out.z, out.w};
    for (int i = 0; i < 4; ++i) {
      // The tolerance is absolute up to a magnitude of 1 and relative beyond it: an expected 500
      // allows 0.0005.
      EXPECT_NEAR(c.expected[i], got[i], 1e-6 * std::max(1.0, std::fabs(c.expected[i]))) << i;
    }
  }
}

}  // namespace
}  // namespace tervalo
