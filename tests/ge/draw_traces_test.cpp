// The three draw traces: the world trace's vblank gate and sampling, the
// float form, and the mesh traces over a fixture mesh.

#include "ge/draw_traces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "overrides/pose_store.h"
#include "tests/overrides/mesh_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// A newline at the end of the text adds no empty entry, and empty text gives no lines, so the size
// equals the number of records written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DrawTraceTest : public ::testing::Test {
 public:
  DrawTraceTest() : rt_(0x2000000) {}
  // The vblank, the trace state, the meshes and the pose store live outside the fixture. Clearing
  // them here keeps one test's counts and poses from reaching the next.
  ~DrawTraceTest() override {
    tervalo::set_world_trace_vblank(0);
    tervalo::reset_draw_traces();
    mesh_test::clear_meshes();
    kestrin::overrides::trace_pose_store().clear();
  }
  // The directory belongs to the fixture object, so each test starts without old trace files.
  std::string path(const char* name) { return (dir_.path() / name).string(); }

  tervalo::Runtime rt_;
  tervalo::GeMatrixState matrices_{};
  tervalo::GeRegisters registers_{};
  ScopedTempDir dir_;
};

TEST(JsonFloats, NonFiniteValuesPrintNull) {
  // JSON has no infinity or NaN, so both become null and the array keeps its length. 0.1f prints
  // with nine significant digits, enough to read back the same float.
  const float values[4] = {std::numeric_limits<float>::infinity(), 1.5f,
                           std::numeric_limits<float>::quiet_NaN(), 0.1f};
  EXPECT_EQ("[null,1.5,null,0.100000001]", tervalo::write_json_float12(values, 4));
}

TEST_F(DrawTraceTest, WorldTraceWritesOnlyInItsVblankAndSamples32Vertices) {
  // Through mode, 16-bit texture coordinates and positions: (u, v, x, y, z).
  tervalo::GeVertexFormat format;
  ASSERT_TRUE(tervalo::decode_vertex_type((1u << 23) | (2u << 7) | 2u, &format, nullptr));
  constexpr uint32_t kVertices = 0x08400000;
  // Vertex i has u = i, v = 7, x = -i, y = 3 and z = 9. The index can be read off each sample, and
  // the negative x shows that positions are read as signed.
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t at = kVertices + i * format.stride;
    rt_.memory.write16(at + format.texcoord_offset, static_cast<uint16_t>(i));
    rt_.memory.write16(at + format.texcoord_offset + 2, 7);
    rt_.memory.write16(at + format.position_offset, static_cast<uint16_t>(-static_cast<int>(i)));
    rt_.memory.write16(at + format.position_offset + 2, 3);
    rt_.memory.write16(at + format.position_offset + 4, 9);
  }
  const std::string file = path("world.jsonl");
  {
    const ScopedEnv world("KESTRIN_TRACE_WORLD_DRAWS", file);
    const ScopedEnv vblank("KESTRIN_TRACE_WORLD_VBLANK", std::nullopt);
    // The reset comes after the variables are set and before the first trace call; the other trace
    // tests keep the same order.
    tervalo::reset_draw_traces();
    tervalo::trace_world_draw(rt_, registers_, matrices_, format, kVertices, 0, 100);
    EXPECT_FALSE(std::filesystem::exists(file));  // silent without _VBLANK
  }
  const ScopedEnv world("KESTRIN_TRACE_WORLD_DRAWS", file);
  const ScopedEnv vblank("KESTRIN_TRACE_WORLD_VBLANK", "5");
  tervalo::reset_draw_traces();
  // Vblank 4 is not the requested 5, so the next draw must leave no line. That is why four calls
  // give three lines below.
  tervalo::set_world_trace_vblank(4);
  tervalo::trace_world_draw(rt_, registers_, matrices_, format, kVertices, 0, 100);
  tervalo::set_world_trace_vblank(5);
  tervalo::trace_world_draw(rt_, registers_, matrices_, format, kVertices, 0, 100);
  tervalo::trace_world_draw(rt_, registers_, matrices_, format, kVertices, 0, 20);
  // The first vertex takes the last bytes of RAM and the second starts at 0x0A000000, just past
  // the end.
  tervalo::trace_world_draw(rt_, registers_, matrices_, format, 0x0A000000 - format.stride, 0, 2);
  const std::vector<std::string> lines = lines_of(test_support::read_file(file));
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("{\"vblank\":5,\"vertex_address\":138412032,"));
  EXPECT_NE(std::string::npos, lines[0].find("\"through\":true,\"registered_model\":\"\","));
  // A sample lists x, y, z, u, v, although the vertex in memory starts with u and v. Vertex 1
  // therefore reads [-1,3,9,1,7].
  EXPECT_NE(std::string::npos, lines[0].find("\"samples\":[[0,3,9,0,7],[-1,3,9,1,7],"));
  // Of 100 vertices the first 32 are kept, so the last sample is number 31 and the truncated flag
  // is set. The draw of 20 below stays under the limit and ends at number 19.
  EXPECT_NE(std::string::npos, lines[0].find("[-31,3,9,31,7]],\"sample_count\":32,"
                                             "\"sample_truncated\":true}"));
  EXPECT_NE(std::string::npos, lines[1].find("[-19,3,9,19,7]],\"sample_count\":20,"
                                             "\"sample_truncated\":false}"));
  // The second vertex lies past the end of RAM.
  EXPECT_NE(std::string::npos, lines[2].find("\"samples\":[[0,0,0,0,0],null],"));
}

TEST_F(DrawTraceTest, ResourceTraceWritesEightLinesPerMesh) {
  const std::string file = path("resources.jsonl");
  const ScopedEnv trace("KESTRIN_TRACE_RENDER_RESOURCES", file);
  tervalo::reset_draw_traces();
  mesh_test::write_mesh(rt_);
  // These two addresses miss the mesh on either side. Neither adds a line, so the eight lines
  // expected below come from the nine matching draws.
  tervalo::trace_draw_resource(mesh_test::kVertexBase - 4, 0, 0, 0, 24);  // below every mesh
  tervalo::trace_draw_resource(mesh_test::kVertexBase + 100 * 24, 0, 0, 0, 24);  // past it
  // One draw more than the limit; the ninth must leave no line.
  for (int i = 0; i < 9; ++i) {
    tervalo::trace_draw_resource(mesh_test::kPartVertex, mesh_test::kPartIndex, 0x11A, 0x40006, 24);
  }
  const std::vector<std::string> lines = lines_of(test_support::read_file(file));
  ASSERT_EQ(8u, lines.size());
  // The quotes in the name are escaped to keep the line valid JSON. Numbers print in decimal: the
  // type 0x11A is 282, and the primitive word 0x40006, type 4 with 6 vertices, is 262150.
  EXPECT_EQ(
      "{\"event\":\"draw\",\"name\":\"drone \\\"a\\\"\",\"record\":139460624,"
      "\"vertex_address\":140509664,\"index_address\":141557860,\"vtype\":282,"
      "\"primitive\":262150,\"decoded_stride\":24,\"index_in_resource\":true}",
      lines[0]);
}

TEST_F(DrawTraceTest, ModelTransformTraceFindsThePartAndItsPose) {
  const std::string file = path("models.jsonl");
  const ScopedEnv trace("KESTRIN_TRACE_MODEL_TRANSFORMS", file);
  tervalo::reset_draw_traces();
  mesh_test::write_mesh(rt_);
  std::array<float, 12> world{};
  // Twelve different values, 0 to 5.5, so a swapped row or column would spoil the match with the
  // pose.
  for (size_t i = 0; i < 12; ++i) world[i] = 0.5f * static_cast<float>(i);
  // Part 1's matrix under an identity camera composes to `world`.
  const kestrin::overrides::PoseCaptureKey key{mesh_test::kRecord, mesh_test::kKey, mesh_test::kVertexBase,
                                               mesh_test::kIndexBase, 100, 200, 0x11, 0x22};
  // Widens four rows of three to a 4 x 4 matrix: row r, column c moves from 3r + c to 4r + c, and
  // the fourth column stays 0. Index 5r is the diagonal of the camera.
  std::array<float, 16> part1{}, camera{};
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 3; ++c) part1[4 * r + c] = world[3 * r + c];
    camera[5 * r] = 1.0f;
  }
  auto& store = kestrin::overrides::trace_pose_store();
  // Part 0 comes first with an all-zero matrix, which differs from `world`, so a match has to come
  // from part 1.
  store.push_part(key, 2, 0, std::array<float, 16>{}, camera);
  ASSERT_NE(nullptr, store.push_part(key, 2, 1, part1, camera));
  const std::array<float, 12> view{};
  std::array<float, 16> projection{};
  // A strip draw of part 1, then five more: at most 4 lines per part.
  for (int i = 0; i < 6; ++i) {
    tervalo::trace_model_transform(rt_, mesh_test::kPartVertex, mesh_test::kPartIndex, 0x11A,
                                   mesh_test::kPartPrim, world, view, projection);
  }
  const std::vector<std::string> lines = lines_of(test_support::read_file(file));
  ASSERT_EQ(4u, lines.size());
  // A result of 0 from find means the line starts with this text. The key 51966 is 0xCAFE in
  // decimal.
  EXPECT_EQ(0u, lines[0].find("{\"sequence\":1,\"name\":\"drone \\\"a\\\"\",\"key\":51966,"
                              "\"part\":1,\"part_count\":2,\"vtype\":282,\"matched\":true,"));
  EXPECT_NE(std::string::npos, lines[0].find("\"pose_serial\":1,\"part_words\":[0,4,20,50],"));
  // The first draw used up the stored pose, so the same draw made again finds none and reports
  // serial 0.
  EXPECT_NE(std::string::npos, lines[1].find("\"pose_serial\":0,"));  // part 1 was claimed
  EXPECT_NE(std::string::npos, lines[3].find("{\"sequence\":4,"));
}

TEST_F(DrawTraceTest, ModelTransformTraceFallsBackToTheIndexBuffer) {
  const std::string file = path("models.jsonl");
  const ScopedEnv trace("KESTRIN_TRACE_MODEL_TRANSFORMS", file);
  tervalo::reset_draw_traces();
  mesh_test::write_mesh(rt_);
  const std::array<float, 12> world{};
  const std::array<float, 12> view{};
  const std::array<float, 16> projection{};
  // The vertex address is 0, so the part can be found through the index address alone.
  tervalo::trace_model_transform(rt_, 0, mesh_test::kPartIndex, 1u << 11, 0x30006, world, view,
                                 projection);  // 8-bit indices: no fall-back
  std::array<float, 12> nan_view{};
  // One value that is not finite is enough to keep the whole draw out of the trace.
  nan_view[0] = std::numeric_limits<float>::quiet_NaN();
  tervalo::trace_model_transform(rt_, 0, mesh_test::kPartIndex, 2u << 11, 0x30006, world, nan_view,
                                 projection);  // never traced
  tervalo::trace_model_transform(rt_, 0, mesh_test::kPartIndex, 2u << 11, 0x30006, world, view,
                                 projection);
  const std::vector<std::string> lines = lines_of(test_support::read_file(file));
  ASSERT_EQ(1u, lines.size());
  // The two draws that wrote nothing still took numbers 1 and 2, so the first line carries 3. Gaps
  // in the sequence are therefore normal.
  EXPECT_EQ(0u, lines[0].find("{\"sequence\":3,"));
  EXPECT_NE(std::string::npos, lines[0].find("\"part\":1,"));
  // No pose was stored in this test. The part is still found through its indices, but without a
  // matching pose.
  EXPECT_NE(std::string::npos, lines[0].find("\"matched\":false,"));
}

}  // namespace
