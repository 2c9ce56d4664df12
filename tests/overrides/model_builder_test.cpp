// The override model builder: its edge cases and messages on parse trees
// made here, and vertices carried through hierarchies against the values of
// model_geometry_reference.py.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "overrides/model_builder.h"
#include "tests/overrides/msh_writer.h"

namespace kestrin::overrides {
namespace {

// Feeds hand-made parse trees to build_override_model and checks the error text, the parts and
// vertices that come out, and the counters beside them. triangle_segment, triangle_file and
// many_triangles give a valid base that a test then spoils or enlarges in a chosen respect, so
// that a refusal can be put down to that change. The table test runs one build per row; the two
// tests after it cover the order of emitted corners and the limit on parent-chain work. The last
// test goes a longer way: a hierarchy is encoded to MSH bytes, parsed back and built, and its
// first vertex is compared with reference values.
MshSegment triangle_segment(uint32_t material = 0) {
  MshSegment s;
  s.material = material;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.triangles = {{0, 1, 2}};
  return s;
}

// One material, one root model with one triangle.
MshFile triangle_file() {
  MshFile f;
  f.materials.emplace_back();
  MshModel m;
  m.name = "root";
  m.index = 1;
  m.segments.push_back(triangle_segment());
  f.models.push_back(m);
  return f;
}

// A segment of `count` triangles, none degenerate, sharing three positions.
MshSegment many_triangles(uint32_t count, bool degenerate = false) {
  MshSegment s = triangle_segment();
  // With corner 2 at (2, 0, 0) the three positions lie on the x axis, so the triangle has no area
  // although its indices are distinct.
  if (degenerate) s.positions[2] = {2, 0, 0};
  s.triangles.assign(count, {0, 1, 2});
  return s;
}

// One case: shape edits a fresh triangle_file, message is the exact error expected, and check
// looks at the built model. Rows that expect an error leave check empty, and so may a successful
// row with nothing more to assert.
struct Row {
  const char* name;
  std::function<void(MshFile&)> shape;
  const char* message;  // "" when built
  std::function<void(const Model&)> check;
};

TEST(ModelBuilder, EdgeCasesAndMessages) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  // The helpers return references so that a row's lambda edits the file in place; a copy would
  // leave the file under test unchanged.
  auto material = [](MshFile& f) -> MshMaterial& { return f.materials[0]; };
  auto segment = [](MshFile& f) -> MshSegment& { return f.models[0].segments[0]; };
  // The budget rows bracket one limit on triangles summed over segments: 2 x 150,000 = 300,000 and
  // 333,333 pass, while 333,334 and 300,000 + 40,000 = 340,000 do not. Where a row plants two
  // faults, the expected message fixes which check comes first.
  const std::vector<Row> rows = {
      {"the plain triangle", [](MshFile&) {}, "",
       [](const Model& m) {
         ASSERT_EQ(1u, m.parts.size());
         const ModelPart& p = m.parts[0];
         ASSERT_EQ(3u, p.vertices.size());
         EXPECT_EQ((std::array<float, 3>{1, 0, 0}), p.vertices[1].position);
         // The file gives no normals or colours, so these are the builder's defaults: the face
         // normal (1, 0, 0) x (0, 1, 0) = (0, 0, 1), and white with has_color left false.
         EXPECT_EQ((std::array<float, 3>{0, 0, 1}), p.vertices[1].normal);
         EXPECT_EQ(0xFFFFFFFFu, p.vertices[1].color);
         EXPECT_FALSE(p.vertices[1].has_color || p.gloss || p.lit_per_pixel || p.bump);
         EXPECT_EQ(50.0f, p.specular_exponent);
         EXPECT_EQ((std::array<float, 3>{1, 1, 1}), p.specular_color);
       }},
      {"animated", [](MshFile& f) { f.animated = true; }, "Animated and cloth MSH features need a separate adapter", {}},
      {"cloth", [](MshFile& f) { f.cloth = true; }, "Animated and cloth MSH features need a separate adapter", {}},
      {"two models of one name", [](MshFile& f) { f.models.push_back(f.models[0]); }, "Duplicate model node", {}},
      {"hidden model only", [](MshFile& f) { f.models[0].flags = 1; }, "No visible MSH triangles", {}},
      {"shadow-volume model only", [](MshFile& f) { f.models[0].type = 6; }, "No visible MSH triangles", {}},
      {"model without segments", [](MshFile& f) { f.models[0].segments.clear(); }, "No visible MSH triangles", {}},
      {"hidden weighted model",
       [](MshFile& f) {
         // The weights would be refused on a visible model, as the weighted segment row shows; the
         // hidden flag takes this model out before that check. It needs its own name because two
         // models of one name are refused.
         MshModel hidden = f.models[0];
         hidden.name = "hidden", hidden.index = 2, hidden.flags = 1;
         hidden.segments[0].weights.resize(3);
         f.models.push_back(hidden);
       },
       "", {}},
      {"weighted segment", [&](MshFile& f) { segment(f).weights.resize(3); }, "Skinned MSH requires bone mapping", {}},
      {"all-degenerate segment",
       [](MshFile& f) { f.models[0].segments.insert(f.models[0].segments.begin(), many_triangles(2, true)); }, "",
       [](const Model& m) {
         // The segment inserted in front yields no part but is still counted: its 2 triangles are
         // reported as degenerate, and the single part is the plain triangle.
         EXPECT_EQ(1u, m.parts.size());
         EXPECT_EQ(2u, m.degenerate_triangles);
       }},
      {"material beyond the list", [&](MshFile& f) { segment(f).material = 1; }, "Invalid material", {}},
      {"render type 5", [&](MshFile& f) { material(f).render_type = 5; }, "Unsupported MSH material render type", {}},
      {"detail image", [&](MshFile& f) { material(f).images[2] = "d.tga"; }, "MSH detail/environment maps need a shader adapter", {}},
      {"environment image", [&](MshFile& f) { material(f).images[3] = "e.tga"; }, "MSH detail/environment maps need a shader adapter", {}},
      {"two segments of 150,000 triangles",
       [](MshFile& f) { f.models[0].segments = {many_triangles(150000), many_triangles(150000)}; }, "",
       [](const Model& m) { EXPECT_EQ(900000u, m.parts[0].vertices.size() + m.parts[1].vertices.size()); }},
      {"300,000 then 40,000 triangles",
       [](MshFile& f) { f.models[0].segments = {many_triangles(300000), many_triangles(40000)}; },
       "Override triangle budget exceeded", {}},
      {"degenerate triangles count against the budget",
       [](MshFile& f) { f.models[0].segments = {many_triangles(300000, true), many_triangles(40000)}; },
       "Override triangle budget exceeded", {}},
      {"333,333 triangles", [](MshFile& f) { f.models[0].segments = {many_triangles(333333)}; }, "", {}},
      {"333,334 triangles", [](MshFile& f) { f.models[0].segments = {many_triangles(333334)}; },
       "Override triangle budget exceeded", {}},
      {"normal-mapped without image 1", [&](MshFile& f) { material(f).render_type = 27; }, "Normalmapped MSH requires a normal/bump image", {}},
      {"normal-mapped gloss",
       [&](MshFile& f) { material(f).render_type = 28, material(f).images = {"d.tga", "n.tga", "", ""}; material(f).colors[1] = {0.25f, 0.5f, 0.75f, 9}; }, "",
       [](const Model& m) {
         // The first three of the four specular values reach the part. The fourth, 9, is neither
         // copied nor held against the range limit that refuses a 1.5 in the gloss row further
         // down.
         const ModelPart& p = m.parts[0];
         EXPECT_TRUE(p.gloss && p.lit_per_pixel);
         EXPECT_EQ("n.tga", p.normal_image_name);
         EXPECT_EQ((std::array<float, 3>{0.25f, 0.5f, 0.75f}), p.specular_color);
       }},
      {"secondary image on type 0", [&](MshFile& f) { material(f).images[1] = "n.tga"; }, "Unexpected MSH secondary image", {}},
      {"exponent 1024", [&](MshFile& f) { material(f).specular_exponent = 1024.0f; }, "",
       [](const Model& m) { EXPECT_EQ(1024.0f, m.parts[0].specular_exponent); }},
      {"exponent 1024.5", [&](MshFile& f) { material(f).specular_exponent = 1024.5f; }, "Unsupported MSH specular exponent", {}},
      {"exponent -1", [&](MshFile& f) { material(f).specular_exponent = -1.0f; }, "Unsupported MSH specular exponent", {}},
      {"gloss type 4 without image 0", [&](MshFile& f) { material(f).render_type = 4; }, "Gloss MSH requires a diffuse alpha mask", {}},
      {"gloss flag 0x80 without image 0", [&](MshFile& f) { material(f).flags = 0x80; }, "Gloss MSH requires a diffuse alpha mask", {}},
      {"gloss specular above 1",
       [&](MshFile& f) { material(f).render_type = 4, material(f).images[0] = "d.tga"; material(f).colors[1] = {1.5f, 0, 0, 1}; },
       "Unsupported MSH specular color range", {}},
      {"per-pixel by flag 0x20", [&](MshFile& f) { material(f).flags = 0x20; }, "",
       [](const Model& m) {
         // Flag 0x20 on a type 0 material is enough for per-pixel lighting, without the image that
         // render type 27 insists on, so the normal image name stays empty.
         EXPECT_TRUE(m.parts[0].lit_per_pixel);
         EXPECT_EQ("", m.parts[0].normal_image_name);
         EXPECT_EQ(0x20, m.parts[0].material_flags);
       }},
      {"vertex index beyond the positions", [&](MshFile& f) { segment(f).triangles[0][2] = 3; }, "Invalid vertex index", {}},
      {"face normal overflows", [&](MshFile& f) { segment(f).positions[1] = {3e38f, 0, 0}, segment(f).positions[2] = {0, 3e38f, 0}; },
       "Invalid triangle geometry", {}},
      {"colours", [&](MshFile& f) { segment(f).colors = {1, 2, 3}; }, "",
       [](const Model& m) { EXPECT_TRUE(m.parts[0].vertices[2].has_color); EXPECT_EQ(3u, m.parts[0].vertices[2].color); }},
      {"too few colours", [&](MshFile& f) { segment(f).colors = {1, 2}; }, "Invalid color count", {}},
      {"too few normals", [&](MshFile& f) { segment(f).normals = {{0, 0, 1}}; }, "Invalid normal count", {}},
      {"source normal overflows", [&](MshFile& f) { segment(f).normals.assign(3, {3e38f, 3e38f, 0}); }, "Invalid source normal", {}},
      {"zero normals become the face normal", [&](MshFile& f) { segment(f).normals.assign(3, {0, 0, 0}); }, "",
       [](const Model& m) {
         // The count goes by vertex and not by face: one triangle with three zero normals gives 3.
         EXPECT_EQ(3u, m.derived_normals);
         for (const ModelVertex& v : m.parts[0].vertices) EXPECT_EQ((std::array<float, 3>{0, 0, 1}), v.normal);
       }},
      {"too few uvs", [&](MshFile& f) { segment(f).uvs = {{0, 0}}; }, "Invalid UV count", {}},
      {"uvs", [&](MshFile& f) { segment(f).uvs = {{0, 0}, {0.5f, 0.25f}, {1, 1}}; }, "",
       [](const Model& m) { EXPECT_EQ((std::array<float, 2>{0.5f, 0.25f}), m.parts[0].vertices[1].uv); }},
      {"cyclic parents",
       [](MshFile& f) {
         // root names other as its parent and other names root, so a walk up from root's triangle
         // would never reach a model without a parent.
         f.models[0].parent = "other";
         MshModel other;
         other.name = "other", other.index = 2, other.parent = "root";
         f.models.push_back(other);
       },
       "Cyclic model hierarchy", {}},
      {"singular scale", [](MshFile& f) { f.models[0].scale = {1, 1e-8f, 1}; }, "Singular model scale", {}},
      {"missing parent", [](MshFile& f) { f.models[0].parent = "nobody"; }, "Missing model parent", {}},
      {"transformed normal vanishes", [&](MshFile& f) { segment(f).normals.assign(3, {1e-7f, 0, 0}); f.models[0].scale = {1e30f, 1, 1}; },
       "Invalid transformed normal", {}},
      {"a vertex's final check comes before the next vertex's colour",
       [&](MshFile& f) {
         // Two faults are planted: vertex 0 has the normal that the row above rejects, and vertex
         // 1 has no colour since the list holds one entry. Getting the normal's message shows that
         // vertex 0 is finished before vertex 1 is begun; a build that checked the colour count up
         // front would report that instead.
         segment(f).normals = {{1e-7f, 0, 0}, {0, 0, 1}, {0, 0, 1}};
         segment(f).colors = {5};
         f.models[0].scale = {1e30f, 1, 1};
       },
       "Invalid transformed normal", {}},
      {"a colour fault before any final check", [&](MshFile& f) { segment(f).colors = {5}; }, "Invalid color count", {}},
      {"transformed position overflows", [](MshFile& f) { f.models[0].scale = {3e38f, 1, 1}, f.models[0].translation = {3e38f, 0, 0}; },
       "Invalid transformed position", {}},
      {"nan translation", [&](MshFile& f) { f.models[0].translation = {kNan, 0, 0}; }, "Invalid transformed position", {}},
  };
  for (const Row& row : rows) {
    // A fresh file per row keeps one row's edit from leaking into the next.
    MshFile f = triangle_file();
    row.shape(f);
    Model out;
    // The sentinel shows whether out was written: a refused build must leave it alone, and a
    // successful one must clear source again.
    out.source = "sentinel";
    std::string error;
    const bool ok = build_override_model(f, &out, &error);
    // A successful build must leave the error text empty too, since its expected message is the
    // empty string.
    EXPECT_EQ(row.message, error) << row.name;
    EXPECT_EQ(row.message[0] == '\0', ok) << row.name;
    EXPECT_EQ(ok ? "" : "sentinel", out.source) << row.name;
    // Calling an empty std::function throws, so rows without a check are passed over here.
    if (ok && row.check) row.check(out);
  }
}

// The emission order: models in file order, segments, kept triangles, and
// the three corners of each in order, never shared.
TEST(ModelBuilder, EmissionOrder) {
  MshFile f = triangle_file();
  // s refers into f.models, so it must not be used after the push_back below, which may reallocate
  // the vector and leave the reference dangling.
  MshSegment& s = f.models[0].segments[0];
  s.positions.push_back({1, 1, 0});
  s.positions.push_back({2, 0, 0});
  s.triangles = {{1, 3, 2}, {0, 1, 4}, {0, 1, 2}};  // the second is degenerate
  MshModel second = f.models[0];
  second.name = "second", second.index = 2;
  second.segments[0].triangles = {{2, 1, 0}};
  f.models.push_back(second);
  Model m;
  std::string error;
  ASSERT_TRUE(build_override_model(f, &m, &error)) << error;
  ASSERT_EQ(2u, m.parts.size());
  std::vector<std::array<float, 3>> got;
  for (const ModelPart& p : m.parts) {
    for (const ModelVertex& v : p.vertices) got.push_back(v.position);
  }
  // Nine positions for three kept triangles: corners 1, 3, 2 and 0, 1, 2 of the first model, then
  // 2, 1, 0 of the second. A position used by several triangles is listed again for each, so a
  // build that shared vertices would fail here.
  const std::vector<std::array<float, 3>> want = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0},
                                                 {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(want, got);
  EXPECT_EQ(1u, m.degenerate_triangles);
}

// Emitted corners times chain length is bounded, so a hostile file of a
// deep chain and many corners is refused instead of walking for a minute.
TEST(ModelBuilder, HierarchyWorkLimit) {
  // Builds m0 to m(depth - 1), each the child of the one before, and puts the segment on the last,
  // so that its corners have the full chain to walk. The work is 3 x triangles x depth: 333,333
  // triangles at depth 30 make 29,999,970 steps.
  auto chain_file = [](uint32_t depth, uint32_t triangles) {
    MshFile f;
    f.materials.emplace_back();
    for (uint32_t i = 0; i < depth; ++i) {
      MshModel m;
      m.name = "m" + std::to_string(i);
      m.parent = i == 0 ? "" : "m" + std::to_string(i - 1);
      m.index = i + 1;
      f.models.push_back(m);
    }
    f.models.back().segments.push_back(many_triangles(triangles));
    return f;
  };
  Model m;
  std::string error;
  // A real model: depth 30 at 999,999 corners.
  EXPECT_TRUE(build_override_model(chain_file(30, 333333), &m, &error)) << error;
  // 65 x 999,999 and 4,096 x 999,999 steps are refused before any walk.
  for (uint32_t depth : {65u, 4096u}) {
    // 333,333 triangles still pass the triangle budget, so the refusal here comes from the depth:
    // 65 x 999,999 = 64,999,935 steps are too many.
    EXPECT_FALSE(build_override_model(chain_file(depth, 333333), &m, &error));
    EXPECT_EQ("Override model hierarchy too deep", error);
  }
  // Degenerate triangles are not walked, so they do not count.
  MshFile degenerate = chain_file(4096, 1);
  // If they were walked, the 900,000 flat corners at depth 4,096 would make 3,686,400,000 steps;
  // the one real triangle makes 3 x 4,096 = 12,288. The total of 300,001 triangles stays inside
  // the triangle budget, which degenerate ones do count against.
  degenerate.models.back().segments.push_back(many_triangles(300000, true));
  EXPECT_TRUE(build_override_model(degenerate, &m, &error)) << error;
}

// One row of the reference table: model names the node that carries the vertex, the _in values are
// in that node's own space, and the _out values are what the chain of parents must turn them into.
struct Reference {
  const char* name;
  const char* model;
  std::array<float, 3> position_in, normal_in, position_out, normal_out;
};

const Reference kReferences[] = {
#include "tests/overrides/model_geometry_reference.inc"
};

// The hierarchies of model_geometry_reference.py, written to a file and
// read back, so that the quaternions are normalised as the reader does.
MshFile reference_file(const Reference& r) {
  using Tran = std::array<float, 10>;
  // The ten numbers are scale x y z, quaternion x y z w and translation x y z, and a parent is
  // listed before its children. The arm's quaternion is not of unit length, as its squares sum to
  // 0.04 + 0.09 + 0.01 + 0.81 = 0.95, so its result depends on the reader's normalising.
  const std::map<std::string, std::vector<std::tuple<std::string, std::string, Tran>>> hierarchies = {
      {"hand", {{"root", "", {1.5f, 1.5f, 1.5f, 0, 0, 0.38268343f, 0.92387953f, 1, -2, 3}},
                {"arm", "root", {2, 0.5f, 1, 0.2f, 0.3f, 0.1f, 0.9f, 0, 4, -1}},
                {"hand", "arm", {0.75f, 1.25f, 3, 0.5f, -0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.125f}}}},
      {"child", {{"root", "", {1, 1, 1, 0, 0, 0, 1, 0, 0, 5}}, {"child", "root", {2, 2, 2, 0, 0, 0, 1, 0, 0, 0}}}},
      {"turned", {{"turned", "", {1, 1, 1, 0, 0, 0.7071068f, 0.7071068f, 0, 0, 0}}}},
  };
  const std::string target = r.model;
  // There is no hierarchy called arm: that target uses the hand chain, where the segment sits on
  // the middle node and the child below it has no part in the result. An unknown name makes at()
  // throw.
  const auto& models = hierarchies.at(target == "arm" ? "hand" : target);
  msh_writer::File f;
  f.materials.emplace_back();
  uint32_t index = 1;
  for (const auto& [name, parent, tran] : models) {
    msh_writer::Model m;
    m.name = name, m.parent = parent, m.index = index++, m.tran = tran;
    if (name == target) {
      msh_writer::Segment s;
      const auto& p = r.position_in;
      // The reference position is corner 0; the other two are one unit off along x and y, so that
      // the triangle has area and is not dropped as degenerate.
      s.positions = {p, {p[0] + 1, p[1], p[2]}, {p[0], p[1] + 1, p[2]}};
      s.normals = {r.normal_in, r.normal_in, r.normal_in};
      s.triangles = {{0, 1, 2}};
      m.segments.push_back(s);
    }
    f.models.push_back(m);
  }
  MshFile out;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that has to return one.
  EXPECT_TRUE(parse_msh(msh_writer::encode(f), &out, &error)) << error;
  return out;
}

TEST(ModelBuilder, VerticesThroughHierarchiesMatchTheReference) {
  for (const Reference& r : kReferences) {
    Model m;
    std::string error;
    ASSERT_TRUE(build_override_model(reference_file(r), &m, &error)) << r.name << ": " << error;
    // Corners are emitted in order, so vertex 0 of part 0 is the one placed at position_in.
    const ModelVertex& v = m.parts.at(0).vertices.at(0);
    for (int k = 0; k < 3; ++k) {
      // The tolerance grows with the value, as float rounding does: 1e-6 up to a magnitude of 1,
      // and 5e-6 for a coordinate of 5. The components of a unit normal do not exceed 1, so a
      // fixed 1e-6 does for them.
      EXPECT_NEAR(r.position_out[k], v.position[k], 1e-6 * std::max(1.0f, std::fabs(r.position_out[k]))) << r.name;
      EXPECT_NEAR(r.normal_out[k], v.normal[k], 1e-6) << r.name;
    }
  }
}

}  // namespace
}  // namespace kestrin::overrides
