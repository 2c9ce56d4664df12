// Converted world geometry: worlds built from writer-made MSH grids whose
// positions are known in closed form (world_grid.h), matched against strip
// draws through them; and random draws against a plain reference matcher
// (world_reference.h).

#include "overrides/world_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/overrides/world_grid.h"
#include "tests/overrides/world_reference.h"

namespace {

using namespace kestrin::overrides;
using Positions = std::vector<std::array<float, 3>>;
using Vec3 = std::array<float, 3>;

constexpr Vec3 kUnitScale{1, 1, 1};
constexpr Vec3 kNoTranslation{0, 0, 0};

// The grid spans x 1 to 5 and z -2 to 0 and holds 64 triangles. Origin and spacing are exact in
// binary, so x and z carry no rounding; the heights do, and tests must take them from vertex() or
// strip() rather than retype them.
world_grid::Grid small_grid(const std::string& diffuse = "ground.png") {
  world_grid::Grid g;
  g.columns = 8;
  g.rows = 4;
  g.spacing = 0.5f;
  g.x0 = 1.0f;
  g.z0 = -2.0f;
  g.hills = true;
  g.diffuse = diffuse;
  return g;
}

// Adds to whatever the world already holds, so two calls on one world stack two grids. An
// exception from the build passes through to the caller, which is how error_of reads its message.
void add_grid(WorldGeometry& world, const world_grid::Grid& g, const Vec3& scale = kUnitScale,
              const Vec3& translation = kNoTranslation, const std::vector<WorldVertexBinding>& bindings = {}) {
  build_world_geometry(world, world_grid::built_model(world_grid::grid_msh(g)), scale, translation, bindings);
}

// Returns the message of the exception f throws, or an empty string when f returns normally.
// Anything not derived from std::exception passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Taking the counters also clears them, so a loop that calls this once per case starts the next
// case from zero even when the cases share one world.
WorldDrawCounters taken(const WorldGeometry& world) {
  WorldDrawCounters counters;
  take_world_draw_counters(world, &counters);
  return counters;
}

// The corners of strip triangle b as the draw gives them.
std::array<Vec3, 3> draw_triangle(const Positions& q, size_t b) {
  // Every second triangle of a strip swaps its first two corners to keep one winding: b = 2 gives
  // (q0, q1, q2) and b = 3 gives (q2, q1, q3). Needs b of at least 2.
  return b % 2 == 0 ? std::array<Vec3, 3>{q[b - 2], q[b - 1], q[b]} : std::array<Vec3, 3>{q[b - 1], q[b - 2], q[b]};
}

// Reversing the eight-position strip changes which corner comes first but not the winding: the
// first reversed triangle is (q7, q6, q5), a rotation of the original last one, (q6, q5, q7). The
// matcher must find the converted triangle from any starting corner and still answer in the draw's
// order.
TEST(WorldGeometry, StripMatchesInAnyCornerOrderAndKeepsTheDrawsOrder) {
  struct Case {
    const char* name;
    Vec3 scale, translation;
    bool reversed;
  };
  const Case cases[] = {
      {"forward", kUnitScale, kNoTranslation, false},
      {"reversed strip", kUnitScale, kNoTranslation, true},
      {"scaled and moved", {2, 2, 2}, {0, -10.5f, 0}, false},
      {"mirrored", {-1, 1, 1}, {3, 0, 0}, true},
  };
  const world_grid::Grid g = small_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldGeometry world;
    add_grid(world, g, c.scale, c.translation);
    // Row 1 from column 2 over 3 quads, with the uv of each position.
    Positions q;
    std::vector<std::array<float, 2>> uvs;
    // Columns 2 to 5 in rows 1 and 2 give eight positions, hence six triangles. The inner loop
    // alternates the rows, which is the order a strip needs.
    for (uint32_t i = 2; i <= 5; ++i) {
      for (uint32_t j : {1u, 2u}) {
        const Vec3 p = g.vertex(i, j);
        // Scale comes first, then translation. Mirrored column 2 goes from x = 2 to -1 * 2 + 3 =
        // 1. The positions are compared exactly further down, so this arithmetic has to give the
        // same floats as the build.
        q.push_back({c.scale[0] * p[0] + c.translation[0], c.scale[1] * p[1] + c.translation[1],
                     c.scale[2] * p[2] + c.translation[2]});
        uvs.push_back(g.uv(i, j));
      }
    }
    // The uvs are reversed along with the positions, so that uvs[n] still belongs to q[n].
    if (c.reversed) {
      std::reverse(q.begin(), q.end());
      std::reverse(uvs.begin(), uvs.end());
    }
    const std::shared_ptr<const Model> model = build_converted_world_model(world, q);
    ASSERT_NE(nullptr, model);
    EXPECT_EQ("converted-world", model->source);
    ASSERT_EQ(1u, model->parts.size());
    EXPECT_EQ("ground.png", model->parts[0].diffuse_image_name);
    const std::vector<ModelVertex>& v = model->parts[0].vertices;
    // The answer is a plain triangle list, not a strip: eight positions become 3 * 6 = 18
    // vertices.
    ASSERT_EQ(3 * (q.size() - 2), v.size());
    for (size_t b = 2; b < q.size(); ++b) {
      const std::array<Vec3, 3> d = draw_triangle(q, b);
      const std::array<std::array<float, 2>, 3> duv =
          b % 2 == 0 ? std::array<std::array<float, 2>, 3>{uvs[b - 2], uvs[b - 1], uvs[b]}
                     : std::array<std::array<float, 2>, 3>{uvs[b - 1], uvs[b - 2], uvs[b]};
      // Triangle b starts at vertex 3 * (b - 2), so corner 1 of b = 4 is vertex 7. The uv check
      // shows that attributes follow the corner when the draw names the corners in another order
      // than the file.
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(d[k], v[3 * (b - 2) + k].position) << "triangle " << b << " corner " << k;
        EXPECT_EQ(duv[k], v[3 * (b - 2) + k].uv) << "triangle " << b << " corner " << k;
      }
    }
    const WorldDrawCounters counters = taken(world);
    EXPECT_EQ(1u, counters.matched_draws);
    EXPECT_EQ(6u, counters.matched_triangles);
  }
}

TEST(WorldGeometry, OneCornerBeyondTheToleranceMatchesNothing) {
  struct Case {
    int axis;
    float offset;
    bool matches;
  };
  // The accepted and refused offsets place the tolerance between 0.0029 and 0.004, on each axis by
  // itself. The values keep some distance from the edge, because adding them to a float coordinate
  // rounds.
  const Case cases[] = {{0, 0.004f, false}, {1, -0.004f, false}, {2, 0.004f, false},
                        {0, 0.002f, true},  {1, -0.002f, true},  {2, 0.0029f, true}};
  const world_grid::Grid g = small_grid();
  WorldGeometry world;
  add_grid(world, g);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.axis) + " by " + std::to_string(c.offset));
    // Four quads give ten positions and eight triangles. Moving q[5] disturbs the triangles ending
    // at 5, 6 and 7; the other five still fit, yet the answer is null, because a draw matches as a
    // whole or not at all.
    Positions q = g.strip(0, 0, 4);
    q[5][c.axis] += c.offset;  // a corner of three strip triangles
    EXPECT_EQ(c.matches, build_converted_world_model(world, q) != nullptr);
    const WorldDrawCounters counters = taken(world);
    EXPECT_EQ(1u, counters.attempted_draws);
    EXPECT_EQ(c.matches ? 1u : 0u, counters.matched_draws);
    // A corner out of reach leaves its triangles with no candidate, which is a plain miss.
    // Ambiguity needs several candidates that disagree.
    EXPECT_EQ(0u, counters.ambiguous_draws);
  }
}

TEST(WorldGeometry, TwoTrianglesAtOnePlaceAreAmbiguousUnlessMaterialAndUvsAgree) {
  struct Case {
    const char* name;
    std::string second_diffuse;
    bool shift_uvs;
    bool replaced;
  };
  // The second grid repeats the first one's positions, so each drawn triangle has two candidates.
  // They count as one only when both material and uvs agree; a difference in either leaves no way
  // to choose, and the draw gets no replacement.
  const Case cases[] = {
      {"different diffuse image", "rock.png", false, false},
      {"same material and uvs", "ground.png", false, true},
      {"same material, other uvs", "ground.png", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const world_grid::Grid g = small_grid();
    world_grid::Grid second = small_grid(c.second_diffuse);
    msh_writer::File file = world_grid::grid_msh(second);
    if (c.shift_uvs) {
      // Moves u only and leaves the positions alone, so both grids still fit the draw and the uvs
      // are the sole difference.
      for (auto& uv : file.models[0].segments[0].uvs) uv[0] += 0.25f;
    }
    WorldGeometry world;
    add_grid(world, g);
    build_world_geometry(world, world_grid::built_model(file), kUnitScale, kNoTranslation, {});
    EXPECT_EQ(c.replaced, build_converted_world_model(world, g.strip(3, 2, 2)) != nullptr);
    const WorldDrawCounters counters = taken(world);
    EXPECT_EQ(1u, counters.attempted_draws);
    EXPECT_EQ(c.replaced ? 1u : 0u, counters.matched_draws);
    // An ambiguous draw is counted as attempted and ambiguous but not as matched.
    EXPECT_EQ(c.replaced ? 0u : 1u, counters.ambiguous_draws);
  }
}

TEST(WorldGeometry, OnePartPerMaterialRunAndANewOneOnEveryChange) {
  // One grid row of six quads in three segments: columns 0-1 textured A,
  // 2-3 textured B, 4-5 A again (the same texture object).
  world_grid::Grid g = small_grid();
  g.columns = 6;
  g.rows = 1;
  msh_writer::File file = world_grid::grid_msh(g);
  file.materials.push_back(file.materials[0]);
  file.materials[0].images[0] = "a.png";
  file.materials[1].images[0] = "b.png";
  // Each segment is a copy with the full vertex list and only its own share of the indices. The
  // positions therefore stay identical across the segments, and one strip can run through all
  // three.
  const msh_writer::Segment whole = file.models[0].segments[0];
  file.models[0].segments.clear();
  for (uint32_t run = 0; run < 3; ++run) {
    msh_writer::Segment s = whole;
    s.material = run == 1 ? 1 : 0;
    // grid_msh writes the triangles column by column, two per quad, so with one row four triangles
    // make two columns. Run 1 takes triangles 4 to 7, which are columns 2 and 3.
    s.triangles.assign(whole.triangles.begin() + 4 * run, whole.triangles.begin() + 4 * run + 4);
    file.models[0].segments.push_back(s);
  }
  Model model = world_grid::built_model(file);
  ASSERT_EQ(3u, model.parts.size());
  // The textures are empty because only their identity counts. Segments 0 and 2 share the object
  // a, which makes them the same material again after b.
  const auto a = std::make_shared<const Texture>();
  const auto b = std::make_shared<const Texture>();
  model.parts[0].diffuse_texture = a;
  model.parts[1].diffuse_texture = b;
  model.parts[2].diffuse_texture = a;
  WorldGeometry world;
  build_world_geometry(world, model, kUnitScale, kNoTranslation, {});

  const std::shared_ptr<const Model> out = build_converted_world_model(world, g.strip(0, 0, 6));
  ASSERT_NE(nullptr, out);
  // The two A runs are not merged into one part, since that would move triangles across the B run
  // and break the draw's order. Each run has four triangles, hence 12 vertices.
  ASSERT_EQ(3u, out->parts.size());
  const std::shared_ptr<const Texture> expected[3] = {a, b, a};
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(expected[p], out->parts[p].diffuse_texture) << p;
    EXPECT_EQ(12u, out->parts[p].vertices.size()) << p;
  }
  // Column 1 alone: one part.
  const std::shared_ptr<const Model> two = build_converted_world_model(world, g.strip(1, 0, 1));
  ASSERT_NE(nullptr, two);
  EXPECT_EQ(1u, two->parts.size());
  const WorldDrawCounters counters = taken(world);
  EXPECT_EQ(2u, counters.matched_draws);
  // The whole row gives 12 triangles and the single quad 2 more. By image, A has 8 + 2 = 10 and B
  // has 4: the counts add up over draws and over separate parts with the same image.
  EXPECT_EQ(14u, counters.matched_triangles);
  EXPECT_EQ((std::map<std::string, uint64_t>{{"a.png", 10}, {"b.png", 4}}), counters.material_triangles);
}

TEST(WorldGeometry, DrawSizesOutsideTheLimitsAreNotAttempted) {
  WorldGeometry world;
  add_grid(world, small_grid());
  // Two positions hold no triangle and 70,000 exceed the upper limit. Both are turned away before
  // the attempt is counted, unlike the 65,535 below.
  EXPECT_EQ(nullptr, build_converted_world_model(world, Positions(2, Vec3{1, 0, 0})));
  EXPECT_EQ(nullptr, build_converted_world_model(world, Positions(70000, Vec3{1, 0, 0})));
  EXPECT_EQ(0u, taken(world).attempted_draws);
  // 65,535 equal positions: attempted, every triangle degenerate.
  EXPECT_EQ(nullptr, build_converted_world_model(world, Positions(65535, Vec3{1, 0, 0})));
  EXPECT_EQ(1u, taken(world).attempted_draws);
}

TEST(WorldGeometry, CoordinatesWithoutACellCountOnlyTheAttempt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One non-finite component in any corner is enough. The finite cases use values beyond 5,000,000
  // on one axis for all three corners, so the whole triangle lies out there; a float still holds
  // these integers exactly.
  const Positions cases[] = {
      {{nan, 0, 0}, {1, 0, 0}, {0, 0, 1}},
      {{inf, 0, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 0}, {1, 0, 0}, {0, -inf, 1}},
      {{5000001, 0, 0}, {5000001, 0, 1}, {5000002, 0, 0}},
      {{0, 0, -5000001}, {1, 0, -5000001}, {0, 1, -5000001}},
  };
  WorldGeometry world;
  add_grid(world, small_grid());
  for (const Positions& q : cases) {
    // The matcher reports such a draw by throwing, not by returning null, and the attempt is
    // counted before the throw. A caller has to be ready for both outcomes.
    EXPECT_EQ("Invalid world coordinate", error_of([&] { build_converted_world_model(world, q); }));
    const WorldDrawCounters counters = taken(world);
    EXPECT_EQ(1u, counters.attempted_draws);
    EXPECT_EQ(0u, counters.matched_draws + counters.ambiguous_draws + counters.matched_triangles);
  }
  // 4,999,999 units out still has a cell.
  EXPECT_EQ(nullptr, build_converted_world_model(world, {{4999999, 0, 0}, {4999999, 0, 1}, {4999998, 0, 0}}));
}

TEST(WorldGeometry, CountersAfterAKnownSequenceAndTakenOnce) {
  const world_grid::Grid g = small_grid();
  WorldGeometry world;
  add_grid(world, g);
  // Only the first of this strip's four triangles uses q[0]. The other three would fit, but none
  // of them reaches the triangle counts, because the draw as a whole fails.
  Positions off = g.strip(0, 0, 2);
  off[0][1] += 1.0f;
  build_converted_world_model(world, g.strip(0, 0, 1));  // 2 triangles
  build_converted_world_model(world, off);               // no match
  build_converted_world_model(world, g.strip(2, 3, 2));  // 4 triangles
  build_converted_world_model(world, Positions(2));      // not attempted
  const WorldDrawCounters counters = taken(world);
  EXPECT_EQ(3u, counters.attempted_draws);
  EXPECT_EQ(2u, counters.matched_draws);
  EXPECT_EQ(6u, counters.matched_triangles);
  EXPECT_EQ(0u, counters.ambiguous_draws);
  EXPECT_EQ((std::map<std::string, uint64_t>{{"ground.png", 6}}), counters.material_triangles);
  const WorldDrawCounters again = taken(world);
  // The first take emptied every counter, the material map included, so a periodic reader gets the
  // counts since its last read and not running totals.
  EXPECT_EQ(0u, again.attempted_draws + again.matched_draws + again.matched_triangles);
  EXPECT_TRUE(again.material_triangles.empty());
}

TEST(WorldGeometry, BuildRefusesBadTransformsAndBindings) {
  const Vec3 from{1, 0, 0};
  struct Case {
    const char* name;
    Vec3 scale, translation;
    std::vector<WorldVertexBinding> bindings;
    const char* error;  // "" accepted
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Scale is judged by magnitude, so -1 passes and 0.0000005 does not. A scale of 1e30 is finite
  // and passes that check, but the build then refuses the normals. The 4,097 bindings are
  // identical, and the budget message shows that their number is checked before duplicates. A
  // displacement of exactly 32 is allowed. Two sources 0.00005 apart on each axis count as one,
  // while 0.0002 apart they are distinct.
  const std::vector<Case> cases = {
      {"scale 0.0000005", {1, 0.0000005f, 1}, kNoTranslation, {}, "Invalid world scale"},
      {"negative scale", {-1, 1, -1}, kNoTranslation, {}, ""},
      {"infinite scale", {1, 1, inf}, kNoTranslation, {}, "Invalid world scale"},
      {"translation nan", kUnitScale, {0, nan, 0}, {}, "Invalid world translation"},
      {"normal lost to a huge scale", {1e30f, 1e30f, 1e30f}, kNoTranslation, {}, "Invalid world normal"},
      {"4,097 bindings", kUnitScale, kNoTranslation, std::vector<WorldVertexBinding>(4097),
       "World vertex binding budget exceeded"},
      {"binding nan", kUnitScale, kNoTranslation, {{from, {nan, 0, 0}}}, "Invalid world vertex binding"},
      {"displacement 32", kUnitScale, kNoTranslation, {{from, {33, 0, 0}}}, ""},
      {"displacement 32.001", kUnitScale, kNoTranslation, {{from, {1, 0, 32.001f}}},
       "World vertex binding displacement exceeded"},
      {"duplicate", kUnitScale, kNoTranslation, {{from, from}, {{1.00005f, 0.00005f, 0.00005f}, from}},
       "Duplicate world vertex binding"},
      {"0.0001 apart", kUnitScale, kNoTranslation, {{from, from}, {{1.0002f, 0, 0}, from}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so that bindings and triangles from one case cannot affect the
    // next.
    WorldGeometry world;
    EXPECT_EQ(c.error, error_of([&] { add_grid(world, small_grid(), c.scale, c.translation, c.bindings); }));
  }
}

TEST(WorldGeometry, ABindingFilesACopyAtItsTarget) {
  const world_grid::Grid g = small_grid();
  const Vec3 corner = g.vertex(2, 1);
  // The target is 0.004 away, past the match tolerance, so the original and the copy can be told
  // apart by where a draw puts the corner.
  const Vec3 moved{corner[0] + 0.004f, corner[1], corner[2]};
  // The first binding within reach wins; the second lies out of reach.
  const std::vector<WorldVertexBinding> bindings = {
      {{corner[0] + 0.00005f, corner[1], corner[2]}, moved},
      {{corner[0], corner[1] + 0.0002f, corner[2]}, {0, 0, 0}},
  };
  WorldGeometry world;
  add_grid(world, g, kUnitScale, kNoTranslation, bindings);
  Positions q = g.strip(2, 1, 1);
  ASSERT_EQ(corner, q[0]);
  EXPECT_NE(nullptr, build_converted_world_model(world, q));  // the original triangles
  // This corner is 0.005 from the original, too far to match it, but 0.001 from the binding's
  // target. Only the filed copy can answer. The strip's second triangle does not use q[0] and
  // matches as before.
  q[0] = {moved[0] + 0.001f, moved[1], moved[2]};
  const std::shared_ptr<const Model> model = build_converted_world_model(world, q);
  ASSERT_NE(nullptr, model);
  // The corner keeps its converted position; only its match moved.
  EXPECT_EQ(corner, model->parts[0].vertices[0].position);
}

// Random strip draws through, beside and away from a 100,000-triangle world
// give the reference matcher's answers, corners included.
TEST(WorldGeometry, RandomDrawsAnswerAsTheReferenceMatcher) {
  WorldGeometry world;
  world_reference::World reference;
  std::vector<world_grid::Grid> grids;
  std::vector<Model> models;  // kept for the reference's materials
  // Each grid is 125 * 0.19 = 23.75 wide and the origins are 25 apart, so the four do not overlap.
  // With 25,000 triangles each they make the 100,000; overlaps come only from the patches added
  // below.
  for (uint32_t m = 0; m < 4; ++m) {
    world_grid::Grid g;
    g.columns = 125;
    g.rows = 100;
    g.spacing = 0.19f;  // not a whole number of cells: centroids fall anywhere in their cells
    g.x0 = static_cast<float>(m) * 25.0f - 40.0f;
    g.z0 = -7.5f;
    g.hills = true;
    g.diffuse = "tile" + std::to_string(m % 2) + ".png";
    grids.push_back(g);
  }
  // Patches over grid 1: the same material (equivalent) and another one
  // (ambiguous); and a binding on grid 2.
  world_grid::Grid other = grids[1];
  other.columns = 10;
  // 0.95 is five columns of 0.19, so this patch lies over columns 5 to 14 of grid 1. Its different
  // image makes draws through there ambiguous.
  other.x0 += 0.95f;
  other.diffuse = "patch.png";
  const Vec3 bound = grids[2].vertex(40, 40);
  const std::vector<WorldVertexBinding> bindings = {{bound, {bound[0] + 0.01f, bound[1], bound[2]}}};
  std::vector<std::pair<world_grid::Grid, std::vector<WorldVertexBinding>>> layers;
  for (uint32_t m = 0; m < 4; ++m) layers.push_back({grids[m], m == 2 ? bindings : std::vector<WorldVertexBinding>{}});
  layers.push_back({grids[1], {}});  // its first ten columns
  layers.push_back({other, {}});
  // Reserving first keeps the stored models from moving as later ones are added, so whatever the
  // reference holds of an earlier model stays valid.
  models.reserve(layers.size());
  for (const auto& [g, b] : layers) {
    msh_writer::File file = world_grid::grid_msh(g);
    // Applies to the fifth layer, the repeat of grid 1. At 200 triangles per column, 2,000 are its
    // first ten columns. Cutting the triangles rather than setting columns to 10 keeps the uvs at
    // i / 125, which this layer needs to be equivalent to the grid beneath it.
    if (models.size() == 4) file.models[0].segments[0].triangles.resize(2000);
    models.push_back(world_grid::built_model(file));
    build_world_geometry(world, models.back(), kUnitScale, kNoTranslation, b);
    world_reference::build(reference, models.back(), kUnitScale, kNoTranslation, b);
  }

  // The fixed seed makes a failing draw number repeatable with the same standard library; the
  // distributions may give other values under another one.
  std::mt19937 random(54);
  auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest value.
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  uint32_t matched = 0, thrown = 0;
  for (int draw = 0; draw < 10000; ++draw) {
    const world_grid::Grid& g = grids[pick(4)];
    const uint32_t quads = 1 + pick(10);
    // With at most 10 quads the start column is picked from 0 to columns - quads - 1, so the strip
    // stays inside the grid and pick never receives 0.
    Positions q = g.strip(pick(g.columns - quads), pick(g.rows), quads);
    switch (pick(6)) {
      case 0:  // exact
        break;
      case 1:  // every coordinate jittered about the tolerance
        for (auto& p : q) {
          for (float& c : p) c += uniform(-0.0035f, 0.0035f);
        }
        break;
      case 2:  // beside the world
        // x and z stay put while every corner rises at least 0.01 above the surface, more than the
        // tolerance, so these draws cannot match.
        for (auto& p : q) p[1] += uniform(0.01f, 2.0f);
        break;
      case 3:  // reversed, slightly jittered
        std::reverse(q.begin(), q.end());
        for (auto& p : q) p[0] += uniform(-0.002f, 0.002f);
        break;
      case 4: {  // one corner moved toward a cell face
        const size_t at = pick(static_cast<uint32_t>(q.size()));
        // Moving one corner by up to 0.05 moves the centroid by a third of that, about 0.017 at
        // most. That can carry it into a neighbouring cell while the corner is still within
        // tolerance.
        q[at][pick(3)] += uniform(-0.05f, 0.05f);
        break;
      }
      default: {  // whole strip shifted a little along one axis
        const float shift = uniform(-0.004f, 0.004f);
        const uint32_t axis = pick(3);
        for (auto& p : q) p[axis] += shift;
      }
    }
    // Done after the switch so that no jitter is applied on top. The draws 0, 997 and so on up to
    // 9970 are 11 in number, enough for the final check on thrown.
    if (draw % 997 == 0) q[0][0] = std::numeric_limits<float>::quiet_NaN();
    std::shared_ptr<const Model> got, expected;
    const std::string got_error = error_of([&] { got = build_converted_world_model(world, q); });
    const std::string expected_error = error_of([&] { expected = world_reference::match(reference, q); });
    // Compared before the results, since a throw leaves both pointers null and would otherwise
    // look like an ordinary miss.
    ASSERT_EQ(expected_error, got_error) << "draw " << draw;
    thrown += !got_error.empty();
    ASSERT_EQ(expected == nullptr, got == nullptr) << "draw " << draw;
    if (got == nullptr) continue;
    ++matched;
    ASSERT_EQ(expected->parts.size(), got->parts.size()) << "draw " << draw;
    for (size_t p = 0; p < got->parts.size(); ++p) {
      const ModelPart& a = got->parts[p];
      const ModelPart& b = expected->parts[p];
      ASSERT_TRUE(world_reference::equal_materials(a, b)) << "draw " << draw;
      ASSERT_EQ(a.vertices.size(), b.vertices.size()) << "draw " << draw;
      for (size_t v = 0; v < a.vertices.size(); ++v) {
        // Exact equality is right even for jittered draws, because both matchers answer with the
        // converted corners and not with the drawn positions.
        ASSERT_EQ(a.vertices[v].position, b.vertices[v].position) << "draw " << draw << " vertex " << v;
        ASSERT_EQ(a.vertices[v].normal, b.vertices[v].normal) << "draw " << draw << " vertex " << v;
        ASSERT_EQ(a.vertices[v].uv, b.vertices[v].uv) << "draw " << draw << " vertex " << v;
      }
    }
  }
  const WorldDrawCounters counters = taken(world);
  EXPECT_EQ(reference.attempted_draws, counters.attempted_draws);
  EXPECT_EQ(reference.matched_draws, counters.matched_draws);
  EXPECT_EQ(reference.matched_triangles, counters.matched_triangles);
  EXPECT_EQ(reference.ambiguous_draws, counters.ambiguous_draws);
  EXPECT_EQ(reference.material_triangles, counters.material_triangles);
  // Every kind of answer occurred.
  EXPECT_GT(matched, 1000u);
  // What remains after matched and ambiguous draws are the misses, including the few draws that
  // threw, as those count as attempted too.
  EXPECT_GT(counters.attempted_draws - counters.matched_draws - counters.ambiguous_draws, 1000u);
  EXPECT_GT(counters.ambiguous_draws, 10u);
  EXPECT_GE(thrown, 10u);
}

}  // namespace
