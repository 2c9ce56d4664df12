// The MSH reader: one row per message, each a small damage to a good
// writer-made file, the format's edge cases, and tools/msh_info run on every
// fixture as a process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "overrides/msh_file.h"
#include "tests/overrides/msh_writer.h"

namespace kestrin::overrides {
namespace {

namespace fs = std::filesystem;
using msh_writer::Bytes;
using msh_writer::Chunk;
using msh_writer::leaf;
using msh_writer::node;
using msh_writer::str;
using msh_writer::u32;

// A good file that holds every listed chunk: one material, a root model
// with a transform and one full segment, and a child model.
msh_writer::File good_file() {
  // The tests edit copies of this tree, so a change here can break rows that rely on its counts:
  // three vertices, one triangle, one material, one envelope entry and two models.
  msh_writer::File f;
  msh_writer::Material m;
  // Three groups of four floats and then the specular exponent: the 0.5 at the fifth place is read
  // back as colors[1][0], the 20 as specular_exponent.
  m.data = std::array<float, 13>{1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 1, 20};
  f.materials.push_back(m);
  msh_writer::Model root;
  // Three floats of scale, four of rotation with w last, three of translation: here the identity.
  root.tran = std::array<float, 10>{1, 1, 1, 0, 0, 0, 1, 0, 0, 0};
  // An envelope lists models by their MNDX, so 1 is the root itself. With one entry, 0 is the only
  // bone index a weight may use.
  root.envelope = {1};
  msh_writer::Segment s;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  s.uvs = {{0, 0}, {1, 0}, {0, 1}};
  s.colors = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  // Four index and weight pairs for each vertex. The third vertex splits its weight over two
  // pairs, which lets a test check that the second pair is read.
  s.weights = {{{{0, 1.0f}, {0, 0}, {0, 0}, {0, 0}}}, {{{0, 1.0f}, {0, 0}, {0, 0}, {0, 0}}},
               {{{0, 0.5f}, {0, 0.5f}, {0, 0}, {0, 0}}}};
  s.triangles = {{0, 1, 2}};
  root.segments.push_back(s);
  f.models.push_back(root);
  msh_writer::Model child;
  child.name = "child";
  // The link is by name, while envelopes link by index; the rows for a missing parent and a
  // missing envelope model break one each.
  child.parent = "root";
  child.index = 2;
  f.models.push_back(child);
  return f;
}

// Gives "" for an accepted file and the message for a refused one, so a test can compare both
// outcomes with one string.
std::string parse_error(const Bytes& bytes) {
  MshFile out;
  std::string error;
  if (parse_msh(bytes, &out, &error)) return "";
  return error;
}

// A path leads to the first chunk with each tag, here the root model's segment; the child model is
// reached with child("MODL", 1).
Chunk& segm(Chunk& root) { return root.at("MSH2/MODL/GEOM/SEGM"); }
Chunk& segm_chunk(Chunk& root, const std::string& tag) { return segm(root).child(tag); }
void remove_child(Chunk& parent, const std::string& tag) {
  // Removes all children with the tag, not just the first, and does nothing if there are none.
  std::erase_if(parent.children, [&](const Chunk& c) { return c.tag == tag; });
}

// One row of the table: an edit of the good file's chunk tree and the exact text parse_msh must
// then give. The edit comes before encoding, so sizes follow the changed contents unless the row
// sets size itself.
struct Damage {
  const char* message;
  std::function<void(Chunk&)> damage;
};

const std::vector<Damage>& damages() {
  // Built once and shared by the parser test and the msh_info test. A row should break one rule
  // only, or an earlier check may answer with another message. Some numbers: the root size row
  // declares one byte too many (total - 7 where total - 8 is right); the POSL row claims 1000000
  // elements with 16 bytes behind the count; the quaternion rows use length 0, a tiny 1e-7, and
  // 3e38, whose square overflows a float. In the empty strip row, 0x8002 opens a new strip when
  // the first has only two indices.
  static const std::vector<Damage> rows = {
      {"Truncated MSH chunk", [](Chunk& r) { r.at("MSH2").trailing = {1, 2, 3}; }},
      {"Truncated MSH chunk", [](Chunk& r) { r.at("MSH2").child("MODL").child("MNDX").prefix = {1, 0, 0}; }},
      {"Truncated MSH chunk", [](Chunk& r) { segm_chunk(r, "POSL").size = 200; }},
      {"Expected classic Halcyra HEDR", [](Chunk& r) { r.tag = "HEDX"; }},
      {"Invalid MSH root size", [](Chunk& r) { r.size = static_cast<uint32_t>(msh_writer::encode(r).size() - 7); }},
      {"Duplicate MSH2", [](Chunk& r) { r.children.push_back(r.children[0]); }},
      {"MSH2 has no models", [](Chunk& r) { remove_child(r.at("MSH2"), "MODL"); }},
      {"MSH2 has no models", [](Chunk& r) { r.children.clear(); }},
      {"Duplicate MATL", [](Chunk& r) { r.at("MSH2").children.push_back(r.at("MSH2/MATL")); }},
      {"Too many MSH materials", [](Chunk& r) { r.at("MSH2/MATL").prefix = u32(4097); }},
      {"Invalid MATL contents", [](Chunk& r) { r.at("MSH2/MATL").children.push_back(leaf("JUNK")); }},
      {"Invalid MATL contents", [](Chunk& r) { r.at("MSH2/MATL").prefix = u32(0); }},
      {"MSH material count mismatch", [](Chunk& r) { r.at("MSH2/MATL").prefix = u32(2); }},
      {"Truncated MSH chunk", [](Chunk& r) { r.at("MSH2/MATL").prefix = {1, 0}; r.at("MSH2/MATL").children.clear(); }},
      {"Too many MSH models",
       [](Chunk& r) {
         // With the two models of the good file this makes 4098, above the 4096 that
         // FourThousandModelsInOneChain shows to be accepted.
         Chunk& msh2 = r.at("MSH2");
         for (uint32_t i = 0; i < 4096; ++i) {
           // Names and indices from 100 up differ from those of root (1) and child (2), so no
           // duplicate identity can be the reason for the refusal.
           msh2.children.push_back(node("MODL", {leaf("NAME", str("m" + std::to_string(i))), leaf("MNDX", u32(100 + i))}));
         }
       }},
      {"Duplicate MSH material chunk", [](Chunk& r) { r.at("MSH2/MATL/MATD").children.push_back(leaf("NAME", str("b"))); }},
      {"Duplicate MSH material chunk", [](Chunk& r) { r.at("MSH2/MATL/MATD").children.push_back(leaf("TX2D", {})); r.at("MSH2/MATL/MATD").children.push_back(leaf("TX2D", {})); }},
      {"Invalid MSH material DATA size", [](Chunk& r) { r.at("MSH2/MATL/MATD/DATA").prefix.resize(48); }},
      {"Invalid MSH material ATRB size", [](Chunk& r) { r.at("MSH2/MATL/MATD/ATRB").prefix.resize(5); }},
      {"Nonfinite MSH value", [](Chunk& r) { r.at("MSH2/MATL/MATD/DATA").prefix = msh_writer::f32s({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, std::numeric_limits<float>::infinity()}); }},
      {"Nonfinite MSH value", [](Chunk& r) { segm_chunk(r, "POSL").prefix = msh_writer::vec3s({{0, 0, 0}, {1, 0, 0}, {0, std::nanf(""), 0}}); }},
      {"Invalid MSH string", [](Chunk& r) { r.at("MSH2/MODL/NAME").prefix = {'a', 'b'}; }},
      {"Invalid MSH string", [](Chunk& r) { r.at("MSH2/MODL/NAME").prefix = str(std::string(4097, 'x')); }},
      {"Invalid MSH string", [](Chunk& r) { r.at("MSH2/MATL/MATD").children.push_back(leaf("TX1D", {'a'})); }},
      {"Duplicate MSH model chunk", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("FLGS", u32(0))); r.at("MSH2/MODL").children.push_back(leaf("FLGS", u32(0))); }},
      {"Duplicate MSH model chunk", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("ZZZZ")); r.at("MSH2/MODL").children.push_back(leaf("ZZZZ")); }},
      {"Invalid MSH quaternion", [](Chunk& r) { r.at("MSH2/MODL/TRAN").prefix = msh_writer::f32s({1, 1, 1, 0, 0, 0, 0, 0, 0, 0}); }},
      {"Invalid MSH quaternion", [](Chunk& r) { r.at("MSH2/MODL/TRAN").prefix = msh_writer::f32s({1, 1, 1, 0, 0, 0, 1e-7f, 0, 0, 0}); }},
      {"Invalid MSH quaternion", [](Chunk& r) { r.at("MSH2/MODL/TRAN").prefix = msh_writer::f32s({1, 1, 1, 0, 0, 0, 3e38f, 0, 0, 0}); }},
      {"Truncated MSH chunk", [](Chunk& r) { r.at("MSH2/MODL/TRAN").prefix.resize(36); }},
      {"Missing MSH model name or index", [](Chunk& r) { r.at("MSH2/MODL/MNDX").prefix = u32(0); }},
      {"Missing MSH model name or index", [](Chunk& r) { r.at("MSH2/MODL/NAME").prefix = str(""); }},
      {"Missing MSH model name or index", [](Chunk& r) { remove_child(r.at("MSH2/MODL"), "MNDX"); }},
      {"Too many MSH segments",
       [](Chunk& r) {
         Chunk& geom = r.at("MSH2/MODL/GEOM");
         // Together with the segment already there this makes 4097. The added ones are empty, so
         // only their number can be at fault.
         for (int i = 0; i < 4096; ++i) geom.children.push_back(node("SEGM", {}));
       }},
      {"Invalid MSH element count", [](Chunk& r) { segm_chunk(r, "POSL").prefix = u32(1000000); segm_chunk(r, "POSL").prefix.resize(20); }},
      {"Invalid MSH element count", [](Chunk& r) { segm_chunk(r, "NDXT").prefix.resize(9); }},
      {"Invalid MSH element count", [](Chunk& r) { r.at("MSH2/MODL/GEOM/ENVL").prefix = u32(2); }},
      {"Duplicate MSH segment chunk", [](Chunk& r) { segm(r).children.push_back(leaf("MATI", u32(0))); }},
      {"Duplicate MSH segment chunk", [](Chunk& r) { segm(r).children.push_back(leaf("SHDW")); segm(r).children.push_back(leaf("SHDW")); }},
      {"Invalid MSH weight", [](Chunk& r) { segm_chunk(r, "WGHT").prefix = msh_writer::weights({{{{0, 1.5f}, {0, 0}, {0, 0}, {0, 0}}}, {}, {}}); }},
      {"Invalid MSH weight", [](Chunk& r) { segm_chunk(r, "WGHT").prefix = msh_writer::weights({{{{0, -0.25f}, {0, 0}, {0, 0}, {0, 0}}}, {}, {}}); }},
      {"Invalid MSH strip start", [](Chunk& r) { remove_child(segm(r), "NDXT"); segm(r).children.push_back(leaf("STRP", msh_writer::u16s({0x8000, 0x8001}))); }},
      {"Invalid MSH strip start", [](Chunk& r) { remove_child(segm(r), "NDXT"); segm(r).children.push_back(leaf("STRP", msh_writer::u16s({0x8000, 1, 2}))); }},
      {"Empty MSH triangle strip", [](Chunk& r) { remove_child(segm(r), "NDXT"); segm(r).children.push_back(leaf("STRP", msh_writer::u16s({0x8000, 0x8001, 0x8002, 0x8003, 4}))); }},
      {"MSH normal count mismatch", [](Chunk& r) { segm_chunk(r, "NRML").prefix = msh_writer::vec3s({{0, 0, 1}}); }},
      {"MSH UV count mismatch", [](Chunk& r) { segm_chunk(r, "UV0L").prefix = msh_writer::vec2s({{0, 0}, {1, 1}, {1, 1}, {1, 1}}); }},
      {"MSH weight count mismatch", [](Chunk& r) { segm_chunk(r, "WGHT").prefix = msh_writer::weights({{}}); }},
      {"MSH color count mismatch", [](Chunk& r) { segm_chunk(r, "CLRL").prefix = msh_writer::u32s({1, 2}); }},
      {"MSH triangle index out of range", [](Chunk& r) { segm_chunk(r, "NDXT").prefix = msh_writer::triangles({{0, 1, 3}}); }},
      {"Duplicate MSH model identity", [](Chunk& r) { r.at("MSH2").child("MODL", 1).child("MNDX").prefix = u32(1); }},
      {"Duplicate MSH model identity", [](Chunk& r) { r.at("MSH2").child("MODL", 1).child("NAME").prefix = str("root"); }},
      {"Cyclic MSH hierarchy", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("PRNT", str("root"))); }},
      {"Cyclic MSH hierarchy", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("PRNT", str("child"))); }},
      {"Missing MSH parent", [](Chunk& r) { r.at("MSH2").child("MODL", 1).child("PRNT").prefix = str("nobody"); }},
      {"Missing MSH envelope model", [](Chunk& r) { r.at("MSH2/MODL/GEOM/ENVL").prefix = msh_writer::u32s({9}); }},
      {"Invalid MSH material index", [](Chunk& r) { segm_chunk(r, "MATI").prefix = u32(1); }},
      {"Invalid MSH bone index", [](Chunk& r) { segm_chunk(r, "WGHT").prefix = msh_writer::weights({{{{1, 0.5f}, {0, 0}, {0, 0}, {0, 0}}}, {}, {}}); }},
      {"Invalid MSH bone index", [](Chunk& r) { remove_child(r.at("MSH2/MODL/GEOM"), "ENVL"); segm_chunk(r, "WGHT").prefix = msh_writer::weights({{{{3, 0.5f}, {0, 0}, {0, 0}, {0, 0}}}, {}, {}}); }},
  };
  return rows;
}

TEST(MshReader, EveryDamageGivesItsMessageAndLeavesTheOutputUntouched) {
  // The undamaged file has to parse, or the failures below would prove nothing about the damage.
  ASSERT_EQ("", parse_error(msh_writer::encode(good_file())));
  for (const Damage& row : damages()) {
    // A new tree for each row, since the edits change it in place.
    Chunk root = msh_writer::file_chunk(good_file());
    row.damage(root);
    MshFile out;
    // The good file has one material, so a count of 7 afterwards can only mean that the failed
    // parse did not write to the output.
    out.materials.resize(7);  // a sentinel
    std::string error;
    EXPECT_FALSE(parse_msh(msh_writer::encode(root), &out, &error)) << row.message;
    EXPECT_EQ(row.message, error);
    EXPECT_EQ(7u, out.materials.size()) << row.message;
  }
}

TEST(MshReader, TheGoodFileParsesIntoItsTree) {
  MshFile f;
  // A successful parse has to clear old text, which the check for "" below shows.
  std::string error = "stale";
  ASSERT_TRUE(parse_msh(msh_writer::encode(good_file()), &f, &error));
  EXPECT_EQ("", error);
  ASSERT_EQ(1u, f.materials.size());
  EXPECT_EQ(0.5f, f.materials[0].colors[1][0]);
  EXPECT_EQ(20.0f, f.materials[0].specular_exponent);
  ASSERT_EQ(2u, f.models.size());
  // at() throws if the segment is missing, which fails the test instead of reading past the end.
  const MshSegment& s = f.models[0].segments.at(0);
  EXPECT_EQ(3u, s.positions.size());
  EXPECT_EQ(0xFF00FF00u, s.colors[1]);
  EXPECT_EQ(0.5f, s.weights[2][1].weight);
  EXPECT_EQ((std::array<uint32_t, 3>{0, 1, 2}), s.triangles[0]);
  EXPECT_EQ("root", f.models[1].parent);
  // The good file has no chunk that sets one of the three flags, so all must stay false.
  EXPECT_FALSE(f.animated || f.cloth || f.shadow);
}

// The smallest accepted file: HEDR > MSH2 > MODL with a one-letter NAME and
// MNDX 1, 46 bytes.
Chunk minimal() {
  // Five chunk headers of 8 bytes are 40, the name with its 0 byte is 2 and the index is 4: 46 in
  // all. The 2-byte name is followed directly by MNDX, with no padding.
  return node("HEDR", {node("MSH2", {node("MODL", {leaf("NAME", str("a")), leaf("MNDX", u32(1))})})});
}

// Like Damage, but a row may also be accepted; check then looks at the parsed file and may be left
// empty.
struct Edge {
  const char* name;
  std::function<void(Chunk&)> shape;
  const char* message;  // "" when accepted
  std::function<void(const MshFile&)> check;
};

TEST(MshReader, EdgeCases) {
  // Makes an edit that replaces the triangle list by a strip chunk. NDXT has to go, because strips
  // are not decoded beside it.
  auto strips = [](std::vector<uint16_t> entries) {
    // The entries are captured by copy, because the returned edit runs after this call has ended.
    return [entries](Chunk& r) {
      Chunk& s = segm(r);
      remove_child(s, "NDXT");
      s.children.push_back(leaf("STRP", msh_writer::u16s(entries)));
      // A fourth position, so that index 3 in the strips is in range.
      segm_chunk(r, "POSL").prefix = msh_writer::vec3s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
      // These hold one entry for each of three vertices and would now fail the count checks
      // against four positions.
      remove_child(s, "NRML"), remove_child(s, "UV0L"), remove_child(s, "CLRL"), remove_child(s, "WGHT");
    };
  };
  auto triangles = [](const MshFile& f) { return f.models[0].segments[0].triangles; };
  using Tris = std::vector<std::array<uint32_t, 3>>;
  // The floats are turned into bytes at once: the array behind an initializer_list is gone by the
  // time the row runs, so the list itself must not be captured.
  auto tran = [](std::initializer_list<float> v) {
    return [bytes = msh_writer::f32s(v)](Chunk& r) { r.at("MSH2/MODL/TRAN").prefix = bytes; };
  };
  // The high bit marks the first two entries of a strip and is not part of the index. For 0x8000
  // 0x8001 2 3 the second triangle is (2,1,3), not (1,2,3), which keeps the winding; a new strip
  // starts unflipped again, so two strips give (0,1,2) and (1,2,3). In 0, 1, 1, 2 both triangles
  // repeat an index and are dropped. The TRAN of 44 bytes has an eleventh float, a NaN, which must
  // be ignored. With 2 materials declared, a third MATD is invalid contents, but a missing one is
  // a count mismatch.
  const std::vector<Edge> rows = {
      {"odd payload followed directly by the next chunk",
       [](Chunk& r) { r.at("MSH2/MODL").children.insert(r.at("MSH2/MODL").children.begin(), leaf("ODDX", {1, 2, 3})); }, "", {}},
      {"two same unlisted chunks in MATD",
       [](Chunk& r) { for (int i = 0; i < 2; ++i) r.at("MSH2/MATL/MATD").children.push_back(leaf("XTRA", {9})); }, "", {}},
      {"unlisted chunks skipped in HEDR, MSH2 and GEOM",
       [](Chunk& r) { r.children.push_back(leaf("JUNK", {1})); r.at("MSH2").children.push_back(leaf("JUNK")); r.at("MSH2/MODL/GEOM").children.push_back(leaf("JUNK")); }, "", {}},
      {"empty TX1D is no image",
       [](Chunk& r) { r.at("MSH2/MATL/MATD").children.push_back(leaf("TX1D", {})); }, "",
       [](const MshFile& f) { EXPECT_EQ("", f.materials[0].images[1]); }},
      {"bytes after a string's zero are ignored",
       [](Chunk& r) { r.at("MSH2/MATL/MATD").children.push_back(leaf("TX0D", {'r', 0, 'x', 'y'})); }, "",
       [](const MshFile& f) { EXPECT_EQ("r", f.materials[0].images[0]); }},
      {"strips 0x8000 0x8001 2 3", strips({0x8000, 0x8001, 2, 3}), "",
       [&](const MshFile& f) { EXPECT_EQ((Tris{{0, 1, 2}, {2, 1, 3}}), triangles(f)); }},
      {"strips 0x8000 0x8001 1 2 repeat an index", strips({0x8000, 0x8001, 1, 2}), "",
       [&](const MshFile& f) { EXPECT_EQ(Tris{}, triangles(f)); }},
      {"two strips", strips({0x8000, 0x8001, 2, 0x8001, 0x8002, 3}), "",
       [&](const MshFile& f) { EXPECT_EQ((Tris{{0, 1, 2}, {1, 2, 3}}), triangles(f)); }},
      {"malformed strips beside NDXT are not decoded",
       [](Chunk& r) { segm(r).children.push_back(leaf("STRP", msh_writer::u16s({0x8000, 0x8001}))); }, "",
       [&](const MshFile& f) { EXPECT_EQ((Tris{{0, 1, 2}}), triangles(f)); }},
      {"CLRB alone colours every vertex",
       [](Chunk& r) { remove_child(segm(r), "CLRL"); segm(r).children.push_back(leaf("CLRB", u32(0x80112233))); }, "",
       [](const MshFile& f) { EXPECT_EQ(std::vector<uint32_t>(3, 0x80112233), f.models[0].segments[0].colors); }},
      {"CLRB with CLRL keeps CLRL",
       [](Chunk& r) { segm(r).children.push_back(leaf("CLRB", u32(0x80112233))); }, "",
       [](const MshFile& f) { EXPECT_EQ(0xFF0000FFu, f.models[0].segments[0].colors[0]); }},
      {"TRAN rotation (0,0,0,2) is stored unit", tran({2, 3, 4, 0, 0, 0, 2, 5, 6, 7}), "",
       [](const MshFile& f) {
         // The quaternion (0,0,0,2) has length 2, and dividing by it gives (0,0,0,1). The
         // different numbers in scale and translation would show a swap of the two.
         EXPECT_EQ((std::array<float, 4>{0, 0, 0, 1}), f.models[0].rotation);
         EXPECT_EQ((std::array<float, 3>{2, 3, 4}), f.models[0].scale);
         EXPECT_EQ((std::array<float, 3>{5, 6, 7}), f.models[0].translation);
       }},
      {"TRAN of 44 bytes", tran({1, 1, 1, 0, 0, 0, 1, 0, 0, 0, std::nanf("")}), "", {}},
      {"weight pair (999, 0) is not examined",
       [](Chunk& r) { segm_chunk(r, "WGHT").prefix = msh_writer::weights({{{{999, 0}, {0, 1}, {0, 0}, {0, 0}}}, {}, {}}); }, "", {}},
      {"a segment without triangles may name any material",
       [](Chunk& r) { remove_child(segm(r), "NDXT"); segm_chunk(r, "MATI").prefix = u32(77); }, "", {}},
      {"MATL but no MODL", [](Chunk& r) { remove_child(r.at("MSH2"), "MODL"); }, "MSH2 has no models", {}},
      {"MATL declaring 2 with 3 MATD",
       [](Chunk& r) { Chunk& l = r.at("MSH2/MATL"); l.prefix = u32(2); l.children.push_back(l.children[0]); l.children.push_back(l.children[0]); },
       "Invalid MATL contents", {}},
      {"MATL declaring 2 with 1 MATD", [](Chunk& r) { r.at("MSH2/MATL").prefix = u32(2); }, "MSH material count mismatch", {}},
      {"subnormal floats are finite",
       [](Chunk& r) { segm_chunk(r, "POSL").prefix = msh_writer::vec3s({{1e-40f, 0, 0}, {1, 0, 0}, {0, 1, 0}}); }, "", {}},
      {"flags from ANM2, CLTH, MTYP 2 and SHDW",
       [](Chunk& r) { r.children.push_back(leaf("ANM2")); r.at("MSH2/MODL/GEOM").children.push_back(leaf("CLTH")); segm(r).children.push_back(leaf("SHDW")); }, "",
       [](const MshFile& f) { EXPECT_TRUE(f.animated && f.cloth && f.shadow); }},
      {"MTYP 6 sets the shadow flag", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("MTYP", u32(6))); }, "",
       [](const MshFile& f) { EXPECT_TRUE(f.shadow && !f.cloth); }},
      {"MTYP 2 sets the cloth flag", [](Chunk& r) { r.at("MSH2/MODL").children.push_back(leaf("MTYP", u32(2))); }, "",
       [](const MshFile& f) { EXPECT_TRUE(f.cloth && !f.shadow); }},
      {"a later ENVL replaces an earlier one",
       [](Chunk& r) { r.at("MSH2/MODL/GEOM").children.push_back(leaf("ENVL", msh_writer::u32s({2, 1}))); }, "",
       [](const MshFile& f) { EXPECT_EQ((std::vector<uint32_t>{2, 1}), f.models[0].envelope); }},
  };
  for (const Edge& row : rows) {
    Chunk root = msh_writer::file_chunk(good_file());
    row.shape(root);
    MshFile f;
    std::string error;
    const bool ok = parse_msh(msh_writer::encode(root), &f, &error);
    // Also covers accepted rows: their message is "", so the error text has to be empty.
    EXPECT_EQ(row.message, error) << row.name;
    // Success and an empty message have to go together, so a refusal without a text fails here.
    EXPECT_EQ(row.message[0] == '\0', ok) << row.name;
    // The checks index into models and materials, which a refused file does not fill, and calling
    // an empty std::function would throw.
    if (ok && row.check) row.check(f);
  }
}

TEST(MshReader, MinimalFileAndRootBoundaries) {
  const Bytes bytes = msh_writer::encode(minimal());
  ASSERT_EQ(46u, bytes.size());
  // Byte 4 is the low byte of the little-endian root size, which leaves out the root's own 8-byte
  // header: 46 - 8 = 38.
  EXPECT_EQ(38u, bytes[4]);
  MshFile f;
  std::string error;
  ASSERT_TRUE(parse_msh(bytes, &f, &error)) << error;
  ASSERT_EQ(1u, f.models.size());
  EXPECT_EQ("a", f.models[0].name);
  // A model without GEOM is valid and has no segments; a file without MATL likewise has no
  // materials.
  EXPECT_TRUE(f.models[0].segments.empty());
  EXPECT_TRUE(f.materials.empty());
  // A chunk header takes 8 bytes, a tag and a size. Three bytes do not even hold the tag, and the
  // four of the next line leave out the size.
  EXPECT_EQ("Truncated MSH chunk", parse_error(Bytes{'H', 'E', 'D'}));
  EXPECT_EQ("Truncated MSH chunk", parse_error(Bytes{'H', 'E', 'D', 'R'}));
  // The header is complete here, so the wrong tag is reported and not a truncation.
  EXPECT_EQ("Expected classic Halcyra HEDR", parse_error(Bytes{'M', 'S', 'H', '2', 0, 0, 0, 0}));
  Chunk plus7 = minimal();
  // One more than the right 38, so the declared size reaches one byte beyond the end of the file.
  plus7.size = 39;
  EXPECT_EQ("Invalid MSH root size", parse_error(msh_writer::encode(plus7)));
}

// Gives each test an empty directory for real files, used for read_msh_file and for the msh_info
// process.
class MshFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::path(testing::TempDir()) / ("msh_reader_" + std::to_string(getpid()));
    // Ids are reused, so a run that ended before TearDown may have left files under this name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read_error(const fs::path& path) {
    MshFile out;
    // A sentinel: a failed read must leave these three models in place. It is checked only on
    // failure, as a success replaces them.
    out.models.resize(3);
    std::string error;
    if (read_msh_file(path, &out, &error)) return "";
    EXPECT_EQ(3u, out.models.size());
    return error;
  }

  // Runs msh_info on the file: its standard output and exit code.
  static std::pair<std::string, int> msh_info(const fs::path& path) {
#ifdef _WIN32
    // cmd.exe runs the line, which it wants quoted once more as a whole; the
    // pipe is read in text mode (CR LF as LF).
    const std::string command = "\"\"" + fs::path(MSH_INFO_BINARY).make_preferred().string() +
                                "\" \"" + path.string() + "\"\"";
    // The pipe carries standard output only, so the messages compared in the tests have to be
    // printed there.
    FILE* pipe = _popen(command.c_str(), "r");
#else
    // The single quotes make the shell take the file path as one word, even with spaces in it.
    const std::string command = std::string(MSH_INFO_BINARY) + " '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
#endif
    std::string out;
    // Only the size of one read; the loop appends until fread returns 0, so longer output arrives
    // whole.
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
#ifdef _WIN32
    return {out, _pclose(pipe)};
#else
    // Called after the output has been read to its end. It waits for the process and returns a
    // wait status, not the exit code.
    const int status = pclose(pipe);
    // The macros take the exit code out of the status. A process ended by a signal gives -1, which
    // matches neither the 0 nor the 1 that the tests expect.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
#endif
  }

  fs::path dir_;
};

TEST_F(MshFiles, FileLevelMessages) {
  EXPECT_EQ("Cannot open MSH override", read_error(dir_ / "absent.msh"));
  // A directory exists but is no file to read, and it gives the same message as an absent path.
  EXPECT_EQ("Cannot open MSH override", read_error(dir_));
  msh_writer::write(dir_ / "empty.msh", Bytes{});
  EXPECT_EQ("Invalid MSH file size", read_error(dir_ / "empty.msh"));
  // Sparse files at the limit and one byte above: the limit is read whole
  // (and is no MSH), the other is refused by its size alone.
  for (uint64_t size : {kMshMaxFileBytes, kMshMaxFileBytes + 1}) {
    const fs::path path = dir_ / ("sparse" + std::to_string(size));
    // resize_file needs an existing file, so an empty one is made first.
    msh_writer::write(path, Bytes{});
    // The added bytes read as 0. At the limit the size check passes and the parser then finds no
    // HEDR tag, which shows that the limit itself is allowed.
    fs::resize_file(path, size);
    EXPECT_EQ(size > kMshMaxFileBytes ? "Invalid MSH file size" : "Expected classic Halcyra HEDR", read_error(path));
  }
  msh_writer::write(dir_ / "good.msh", msh_writer::encode(good_file()));
  MshFile f;
  std::string error;
  ASSERT_TRUE(read_msh_file(dir_ / "good.msh", &f, &error));
  EXPECT_EQ(2u, f.models.size());
}

TEST_F(MshFiles, MshInfoPrintsTheMessageOfEveryDamagedFixtureAndTheCountsOfGoodOnes) {
  // Numbers the files, because several rows share a message and so can't be named by it.
  int n = 0;
  for (const Damage& row : damages()) {
    Chunk root = msh_writer::file_chunk(good_file());
    row.damage(root);
    const fs::path path = dir_ / ("damaged" + std::to_string(n++) + ".msh");
    msh_writer::write(path, msh_writer::encode(root));
    // The message and a line end on standard output, with exit code 1, are the whole result for a
    // damaged file.
    EXPECT_EQ(std::make_pair(std::string(row.message) + "\n", 1), msh_info(path));
  }
  msh_writer::write(dir_ / "good.msh", msh_writer::encode(good_file()));
  // The whole output is compared, so a change to its format has to be made here as well. A root
  // model prints an empty parent, and a model without segments has no segment line.
  EXPECT_EQ(std::make_pair(std::string("materials=1 models=2 animated=0 cloth=0 shadow=0\n"
                                       "model root index=1 parent= type=0 flags=0 segments=1 envelope=1\n"
                                       "  segment 0 material=0 positions=3 normals=3 uvs=3 colors=3 weights=3 triangles=1\n"
                                       "model child index=2 parent=root type=0 flags=0 segments=0 envelope=0\n"),
                           0),
            msh_info(dir_ / "good.msh"));
  msh_writer::write(dir_ / "minimal.msh", msh_writer::encode(minimal()));
  EXPECT_EQ(std::make_pair(std::string("materials=0 models=1 animated=0 cloth=0 shadow=0\n"
                                       "model a index=1 parent= type=0 flags=0 segments=0 envelope=0\n"),
                           0),
            msh_info(dir_ / "minimal.msh"));
  // A file that can't be opened is reported in the same way as a damaged one.
  EXPECT_EQ(std::make_pair(std::string("Cannot open MSH override\n"), 1), msh_info(dir_ / "absent.msh"));
}

// 4,096 models in one chain and as many roots: the post-pass is linear.
TEST(MshReader, FourThousandModelsInOneChain) {
  msh_writer::File f;
  // Without materials and geometry, the models hold little beyond the names, parents and indices
  // under test.
  f.matl = false;
  for (uint32_t i = 0; i < 4096; ++i) {
    msh_writer::Model m;
    m.name = "m" + std::to_string(i);
    // Each model hangs under the one before it, so m4095 is 4095 steps from the root m0.
    m.parent = i == 0 ? "" : "m" + std::to_string(i - 1);
    // Starts at 1, because an MNDX of 0 is refused as missing.
    m.index = i + 1;
    m.geom = false;
    f.models.push_back(m);
  }
  MshFile out;
  std::string error;
  // Also the upper bound of the model count: exactly 4096 are accepted.
  ASSERT_TRUE(parse_msh(msh_writer::encode(f), &out, &error)) << error;
  EXPECT_EQ(4096u, out.models.size());
  // Hangs the root under the last model, which closes the chain into one loop of all 4096 and
  // leaves no root.
  f.models[0].parent = "m4095";
  EXPECT_EQ("Cyclic MSH hierarchy", parse_error(msh_writer::encode(f)));
}

}  // namespace
}  // namespace kestrin::overrides
