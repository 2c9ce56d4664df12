// Compiling skin weights and deforming skinned models: writer-made MSH
// files, checked against results worked out by hand.

#include "overrides/skin_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"

namespace kestrin::overrides {
namespace {

using Matrix = std::array<float, 16>;
// Checks the two stages of skinning on a small two-bone model. Compiling turns a parsed MSH file
// and a binding list into a SkinModel whose weights line up with the vertices that the model
// builder emitted; posing then blends one transform per binding into new vertices. The helpers
// follow that path: parsed() encodes and reads a file, compiled() adds the bindings, and
// snapshot_of() makes the poses. Failure tests start from this working model, change one thing,
// and require both the exact message and an untouched output.
constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller therefore still gets a file object.
MshFile parsed(const msh_writer::File& f) {
  const msh_writer::Bytes bytes = msh_writer::encode(f);
  MshFile file;
  std::string error;
  EXPECT_TRUE(parse_msh(bytes, &file, &error)) << error;
  return file;
}

// Binding 0 ties node 1 to slot 0 and binding 1 ties node 2 to slot 1. Expected binding numbers in
// these tests are positions in this list, not node numbers.
std::vector<SkinBinding> two_bindings() { return {{1, 0, kIdentity}, {2, 1, kIdentity}}; }

// A snapshot whose composed matrices are the first three columns of `poses`.
PoseSnapshot snapshot_of(const std::vector<Matrix>& poses) {
  PoseSnapshot s;
  for (const Matrix& m : poses) {
    s.matrices.push_back(m);
    // Drops indices 3, 7, 11 and 15, so a composed matrix is four rows of three and its
    // translation moves from indices 12 to 14 to indices 9 to 11.
    s.composed.push_back({m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10], m[12], m[13], m[14]});
  }
  return s;
}

// Rows (0, 1, 0), (-1, 0, 0), (0, 0, 1): (1, 0, 0) turns to (0, 1, 0); then
// moved by `t`.
Matrix quarter_turn_z(std::array<float, 3> t) { return {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1}; }

// The tolerance is absolute, which suits the small coordinates used here, and a failure prints the
// index of the component.
void expect_vec(const std::array<float, 3>& expected, const std::array<float, 3>& actual) {
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(expected[c], actual[c], 1e-6f) << c;
}

// There are two hooks because parsed() expects the file to read. Damage to the weights or envelope
// that is meant for the compiler itself goes in after parsing.
struct CompileCase {
  std::string name;
  std::function<void(msh_writer::File&)> change_file;   // before writing
  std::function<void(MshFile&)> change_parsed;          // after reading
  std::vector<SkinBinding> bindings;
  std::string error;
};

TEST(SkinCompile, Messages) {
  // Some rows also fix the order of checks: the 4097 bindings all name node 1, yet the count is
  // reported and not the duplicate. For the builder's message, corner 2 moves to (2, -1, 0), on
  // the line through the other two, which leaves no area. With an envelope of one entry, bone 1 is
  // out of range.
  const std::vector<CompileCase> cases = {
      {"no bindings", {}, {}, {}, "Invalid skin binding count"},
      {"4097 bindings", {}, {}, std::vector<SkinBinding>(4097, SkinBinding{1, 0, kIdentity}), "Invalid skin binding count"},
      {"pose slot 256", {}, {}, {{1, 0, kIdentity}, {2, 256, kIdentity}}, "Skin pose slot exceeds limit"},
      {"node twice", {}, {}, {{1, 0, kIdentity}, {1, 1, kIdentity}}, "Duplicate skin bone binding"},
      {"singular binding matrix", {}, {}, {{1, 0, kIdentity}, {2, 1, Matrix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
       "Singular skin matrix"},
      {"the builder's own message", [](msh_writer::File& f) { f.models[0].segments[0].positions[2] = {2, -1, 0}; }, {},
       two_bindings(), "No visible MSH triangles"},
      {"unweighted segment without a binding", [](msh_writer::File& f) { f.models[0].segments[0].weights.clear(); }, {},
       {{2, 1, kIdentity}}, "Unweighted mesh node needs explicit binding"},
      {"weights that sum to 0",
       [](msh_writer::File& f) { f.models[0].segments[0].weights[0] = {{{1, 0.0f}, {2, 0.0f}, {0, 0.0f}, {0, 0.0f}}}; },
       {}, two_bindings(), "Skin vertex has no usable weights"},
      {"a weight on a bone without a binding", {}, {}, {{1, 0, kIdentity}}, "Missing positive-weight bone binding"},
      {"a negative weight", {}, [](MshFile& f) { f.models[0].segments[0].weights[1][0].weight = -0.5f; }, two_bindings(),
       "Invalid skin weight"},
      {"a NaN weight", {}, [](MshFile& f) { f.models[0].segments[0].weights[1][1].weight = kNan; }, two_bindings(),
       "Invalid skin weight"},
      {"one weight short", {}, [](MshFile& f) { f.models[0].segments[0].weights.pop_back(); }, two_bindings(),
       "Invalid skin weight count"},
      {"a bone past the envelope", {}, [](MshFile& f) { f.models[0].envelope = {1}; }, two_bindings(),
       "Invalid skin envelope index"},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row so that one row's change cannot leak into the next.
    msh_writer::File f = skin_fixture::two_bone_file();
    // An empty std::function converts to false; calling it would throw, so rows without a hook are
    // skipped here.
    if (c.change_file) c.change_file(f);
    MshFile file = parsed(f);
    if (c.change_parsed) c.change_parsed(file);
    SkinModel out;
    // A node that no row binds. Its survival shows that a refused compile wrote nothing to the
    // output.
    out.bindings = {{77, 0, kIdentity}};
    std::string error;
    EXPECT_FALSE(compile_skin_bindings(file, c.bindings, &out, &error));
    EXPECT_EQ(c.error, error);
    ASSERT_EQ(1u, out.bindings.size());  // untouched
    EXPECT_EQ(77u, out.bindings[0].node);
    EXPECT_TRUE(out.weights.empty());
  }
}

SkinModel compiled(const msh_writer::File& f, const std::vector<SkinBinding>& bindings) {
  SkinModel skin;
  std::string error;
  EXPECT_TRUE(compile_skin_bindings(parsed(f), bindings, &skin, &error)) << error;
  EXPECT_EQ("", error);
  return skin;
}

TEST(SkinCompile, WeightsAreNormalisedPerCorner) {
  msh_writer::File f = skin_fixture::two_bone_file();
  // The two weights sum to 0.4, so each becomes 0.2 / 0.4 = 0.5. Bone 2 sits in slot 2 behind an
  // empty slot, which checks that weights keep their slot and are not packed together.
  f.models[0].segments[0].weights[0] = {{{1, 0.2f}, {0, 0.0f}, {2, 0.2f}, {0, 0.0f}}};
  const SkinModel skin = compiled(f, two_bindings());
  ASSERT_EQ(1u, skin.weights.size());
  ASSERT_EQ(3u, skin.weights[0].size());
  const SkinCorner& corner = skin.weights[0][0];
  EXPECT_EQ(0u, corner[0].binding);
  EXPECT_EQ(0.5f, corner[0].weight);
  EXPECT_EQ(0.0f, corner[1].weight);  // the empty slot stays empty
  EXPECT_EQ(1u, corner[2].binding);
  EXPECT_EQ(0.5f, corner[2].weight);
  EXPECT_EQ(1.0f, skin.weights[0][1][0].weight);
}

TEST(SkinCompile, EnvelopeMapsBonesToNodes) {
  msh_writer::File f = skin_fixture::two_bone_file();
  // With an envelope, a weight's bone number is an index into this list and the entry is the node.
  // Bone 0 leads to node 2 and binding 1, bone 1 to node 1 and binding 0.
  f.models[0].envelope = {2, 1};  // bone 0 is node 2, bone 1 node 1
  f.models[0].segments[0].weights[0] = {{{1, 0.5f}, {0, 0.5f}, {0, 0.0f}, {0, 0.0f}}};
  // Without the envelope, bone 0 would mean node 0, which has no binding, so the compile could not
  // succeed.
  f.models[0].segments[0].weights[1] = {{{0, 1.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}}};
  const SkinModel skin = compiled(f, two_bindings());
  EXPECT_EQ(1u, skin.weights[0][1][0].binding);  // node 2's binding
  EXPECT_EQ(0u, skin.weights[0][2][0].binding);  // bone 1: node 1
}

TEST(SkinCompile, UnweightedSegmentsFollowTheirModelsBinding) {
  msh_writer::File f = skin_fixture::two_bone_file();
  // With no weights the segment hangs rigidly on its own model's node. The root has index 1, so
  // each corner gets binding 0 at full weight.
  f.models[0].segments[0].weights.clear();
  const SkinModel skin = compiled(f, two_bindings());
  for (const SkinCorner& corner : skin.weights[0]) {
    EXPECT_EQ(0u, corner[0].binding);
    EXPECT_EQ(1.0f, corner[0].weight);
  }
}

// The builder drops degenerate triangles and skips shadow-volume models; the
// weights follow what it emitted, so such models load and deform.
TEST(SkinCompile, DroppedTrianglesAndShadowModelsAreSkipped) {
  msh_writer::File f = skin_fixture::two_bone_file();
  auto& segment = f.models[0].segments[0];
  // The first and last triangles repeat a vertex and have no area, so only the middle one is kept:
  // 3 corners, not 9.
  segment.triangles = {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}};
  msh_writer::Model shadow;
  shadow.name = "shadow";
  // Node 3 has no binding and its segment no weights. If the compiler did not skip this model, it
  // would fail with "Unweighted mesh node needs explicit binding".
  shadow.index = 3;
  shadow.type = 6;
  msh_writer::Segment s;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.triangles = {{0, 1, 2}};
  shadow.segments.push_back(s);
  // Placed first so that part 0 comes from model 1, which catches weights indexed by source model.
  // The insertion moves the models, so the segment reference above must not be used after this
  // line.
  f.models.insert(f.models.begin(), shadow);
  const SkinModel skin = compiled(f, two_bindings());
  ASSERT_EQ(1u, skin.model.parts.size());
  ASSERT_EQ(1u, skin.weights.size());
  ASSERT_EQ(3u, skin.weights[0].size());
  EXPECT_EQ(0.5f, skin.weights[0][0][0].weight);  // corner 0 of the kept triangle
  Model out;
  std::string error;
  // Posing compares the weights with the parts and vertices, so success here confirms that the two
  // line up.
  EXPECT_TRUE(skin.apply_pose(snapshot_of({kIdentity, kIdentity}), &out, &error)) << error;
}

TEST(SkinDeform, IdentityGivesTheBindPoseWithUnitNormals) {
  msh_writer::File f = skin_fixture::two_bone_file();
  f.models[0].segments[0].normals[1] = {0, 3, 4};  // the builder makes it unit length
  const SkinModel skin = compiled(f, two_bindings());
  Model out;
  // Starts non-empty because a successful call has to clear the message.
  std::string error = "stale";
  ASSERT_TRUE(skin.apply_pose(snapshot_of({kIdentity, kIdentity}), &out, &error));
  EXPECT_EQ("", error);
  ASSERT_EQ(1u, out.parts.size());
  ASSERT_EQ(3u, out.parts[0].vertices.size());
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const ModelVertex& bind = skin.model.parts[0].vertices[k];
    const ModelVertex& v = out.parts[0].vertices[k];
    expect_vec(bind.position, v.position);
    expect_vec(bind.normal, v.normal);
    const float length = std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]);
    EXPECT_NEAR(1.0f, length, 1e-6f);
    EXPECT_EQ(bind.uv, v.uv);
    EXPECT_EQ(bind.color, v.color);
  }
  // (0, 3, 4) has length 5, so its unit form is (0, 0.6, 0.8). The loop only compares the output
  // with the bind pose; this pins the actual value.
  expect_vec({0, 0.6f, 0.8f}, out.parts[0].vertices[1].normal);
}

TEST(SkinDeform, TwoBonesBlendTheirTransforms) {
  // Binding 1 moves by (1, 0, 0) before its pose, a quarter turn about z
  // followed by a move of (0, 0, 2). Corner 0, at (1, 0, 0) with normal
  // (1, 0, 0), weighted 0.5 to each bone: bone 1 leaves it at (1, 0, 0);
  // bone 2 takes it to (2, 0, 0), then (0, 2, 0), then (0, 2, 2). The
  // mid-point is (0.5, 1, 1). The normals (1, 0, 0) and (0, 1, 0) blend
  // to (0.5, 0.5, 0), of unit length (0.7071, 0.7071, 0).
  std::vector<SkinBinding> bindings = two_bindings();
  // Index 12 is the x translation of a row-major matrix that multiplies row vectors.
  bindings[1].matrix[12] = 1.0f;
  const SkinModel skin = compiled(skin_fixture::two_bone_file(), bindings);
  Model out;
  std::string error;
  ASSERT_TRUE(skin.apply_pose(snapshot_of({kIdentity, quarter_turn_z({0, 0, 2})}), &out, &error)) << error;
  const auto& v = out.parts[0].vertices;
  expect_vec({0.5f, 1.0f, 1.0f}, v[0].position);
  // The blended normal (0.5, 0.5, 0) has length sqrt(0.5), and 0.5 / sqrt(0.5) = sqrt(0.5), about
  // 0.7071.
  const float h = std::sqrt(0.5f);
  expect_vec({h, h, 0.0f}, v[0].normal);
  expect_vec({0, 1, 0}, v[1].position);  // bone 1 only: unmoved
  expect_vec({0, 1, 0}, v[1].normal);
}

TEST(SkinDeform, Messages) {
  const SkinModel good = compiled(skin_fixture::two_bone_file(), two_bindings());
  // The determinant is 3e38 * 1e-19 * 1e-19 = 3, so the matrix is accepted. Corner 0 at x = 1 then
  // lands at 3e38 + 3e38 = 6e38, above the float maximum of about 3.4e38.
  const Matrix huge{3e38f, 0, 0, 0, 0, 1e-19f, 0, 0, 0, 0, 1e-19f, 0, 3e38f, 0, 0, 1};
  // Most rows damage a compiled model, others the poses. In the cancelling row, binding 1 turns
  // corner 0's normal to (-1, 0, 0), and half of it plus half of (1, 0, 0) is zero. In the 1.5
  // row, corner 0 keeps 0.5 and its second weight becomes 1.0.
  const struct {
    std::string name;
    std::function<void(SkinModel&)> change;
    std::vector<Matrix> poses;
    std::string error;
  } cases[] = {
      {"pose slot 5 against three parts", [](SkinModel& s) { s.bindings[1].pose_slot = 5; },
       {kIdentity, kIdentity, kIdentity}, "Missing captured pose bone"},
      {"no bindings", [](SkinModel& s) { s.bindings.clear(); }, {kIdentity, kIdentity}, "Invalid skin binding count"},
      {"a singular pose", {}, {kIdentity, Matrix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, "Singular skin matrix"},
      {"a pose with column 3 set", {}, {kIdentity, Matrix{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
       "Skin matrix must be affine"},
      {"a weights entry short", [](SkinModel& s) { s.weights.clear(); }, {kIdentity, kIdentity}, "Skin segment mismatch"},
      {"a corner short", [](SkinModel& s) { s.weights[0].pop_back(); }, {kIdentity, kIdentity}, "Skin vertex mismatch"},
      {"a negative weight", [](SkinModel& s) { s.weights[0][1][0].weight = -1.0f; }, {kIdentity, kIdentity},
       "Invalid compiled skin weight"},
      {"a binding past the list", [](SkinModel& s) { s.weights[0][1][0].binding = 2; }, {kIdentity, kIdentity},
       "Invalid compiled skin binding"},
      {"weights adding up to 1.5", [](SkinModel& s) { s.weights[0][0][1].weight = 1.0f; }, {kIdentity, kIdentity},
       "Compiled skin weights not normalized"},
      {"normals that cancel", [](SkinModel& s) { s.bindings[1].matrix = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; },
       {kIdentity, kIdentity}, "Degenerate skinned normal"},
      {"a position that overflows", {}, {huge, kIdentity}, "Nonfinite skinned position"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each row, so the shared good model stays undamaged.
    SkinModel skin = good;
    if (c.change) c.change(skin);
    Model out;
    out.source = "sentinel";
    std::string error;
    // Called directly and not through apply_pose, since a snapshot's composed matrices have no
    // fourth column and could not carry the row that sets column 3.
    EXPECT_FALSE(skin.skin_vertices(c.poses, &out, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ("sentinel", out.source);
    EXPECT_TRUE(out.parts.empty());
  }
}

TEST(SkinDeform, AComposedListShorterThanTheMatrices) {
  const SkinModel skin = compiled(skin_fixture::two_bone_file(), two_bindings());
  PoseSnapshot snapshot = snapshot_of({kIdentity, kIdentity});
  // Leaves two matrices but one composed entry. The mismatch must be refused before posing, as
  // slot 1 would have no composed matrix to read.
  snapshot.composed.pop_back();
  Model out;
  std::string error;
  EXPECT_FALSE(skin.apply_pose(snapshot, &out, &error));
  EXPECT_EQ("Missing camera-composed pose matrices", error);
}

TEST(SkinDeform, MultiplyAppliesTheSecondArgumentFirst) {
  // B moves by (1, 0, 0), A turns a quarter about z: B x A takes (0, 0, 0)
  // to (1, 0, 0) and then to (0, 1, 0).
  const Matrix b{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  const Matrix product = multiply_skin_matrices(quarter_turn_z({0, 0, 0}), b);
  // The translation row is (1, 0, 0) turned to (0, 1, 0). In the opposite order the turn would
  // leave the origin in place and the move would follow, giving (1, 0, 0).
  const Matrix expected{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(expected, product);
}

}  // namespace
}  // namespace kestrin::overrides
