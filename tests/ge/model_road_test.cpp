#include "ge/model_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ge/vertex_format.h"
#include "overrides/model.h"
#include "overrides/override_links.h"
#include "overrides/skin_model.h"
#include "overrides/world_geometry.h"
#include "tests/ge/raster_fixture.h"

namespace {

using kestrin::overrides::Model;
using kestrin::overrides::ModelPart;
using kestrin::overrides::ModelVertex;
using kestrin::overrides::Texture;
using raster_scene::kColor;
using raster_scene::kDepth;
using raster_scene::kStride;

// The model the test link hands out for every draw.
std::shared_ptr<const Model>& linked_model() {
  static std::shared_ptr<const Model> model;
  return model;
}

ModelVertex record(float x, float y, float z, uint32_t color = 0, bool has_color = false) {
  ModelVertex v;
  v.position = {x, y, z};
  v.uv = {0.25f, 0.25f};
  v.color = color;
  v.has_color = has_color;
  return v;
}

// The twelve triangles of the cube of half side `h` about the origin, each
// face wound counter-clockwise seen from outside.
std::vector<ModelVertex> cube(float h) {
  std::vector<ModelVertex> out;
  const float c[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                         {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  const int faces[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6},
                           {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};
  for (const auto& f : faces) {
    for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) out.push_back(record(c[k][0], c[k][1], c[k][2]));
  }
  return out;
}

// The square of half side `h` at depth `z`, in ARGB colour `color`.
std::vector<ModelVertex> square(float h, float z, uint32_t color) {
  std::vector<ModelVertex> out;
  for (auto [x, y] : {std::pair{-h, -h}, {h, -h}, {h, h}, {-h, -h}, {h, h}, {-h, h}}) {
    out.push_back(record(x, y, z, color, true));
  }
  return out;
}

std::shared_ptr<const Texture> plain_image(uint8_t r, uint8_t g, uint8_t b) {
  auto image = std::make_shared<Texture>();
  image->width = image->height = 2;
  for (int i = 0; i < 4; ++i) image->pixels.insert(image->pixels.end(), {r, g, b, 255});
  return image;
}

std::shared_ptr<const Texture> red_image() { return plain_image(255, 0, 0); }

ModelPart part(std::vector<ModelVertex> vertices, uint8_t flags,
               std::shared_ptr<const Texture> image = nullptr) {
  ModelPart p;
  p.vertices = std::move(vertices);
  p.material_flags = flags;
  p.diffuse_texture = std::move(image);
  return p;
}

uint32_t identity_word(int row, int column) {
  const float value = row == column ? 1.0f : 0.0f;
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

class ModelRoadTest : public raster_test::RasterTest {
 protected:
  ModelRoadTest() {
    kestrin::overrides::override_links() = {};
    kestrin::overrides::override_links().find_model_override =
        [](tervalo::Runtime&, uint32_t, uint32_t, uint32_t) { return linked_model(); };
    // Identity world, view and projection: clip space is model space.
    auto& m = ge().matrices;
    for (int column = 0; column < 4; ++column) {
      for (int row = 0; row < 3; ++row) {
        m.world[column * 3 + row] = identity_word(row, column);
        m.view[column * 3 + row] = identity_word(row, column);
      }
      for (int row = 0; row < 4; ++row) m.projection[column * 4 + row] = identity_word(row, column);
    }
    state().depth_test_enabled = true;
    state().depth_func = 1;  // always
    state().depth_write = true;
    std::string ignored;
    EXPECT_TRUE(tervalo::decode_vertex_type(3u << 7, &format_, &ignored));  // float positions
  }
  ~ModelRoadTest() override {
    kestrin::overrides::override_links() = {};
    linked_model() = nullptr;
  }

  bool draw(std::vector<ModelPart> parts) {
    auto model = std::make_shared<Model>();
    model->parts = std::move(parts);
    model->source = "cube.msh";
    linked_model() = model;
    return tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(),
                                           0x08800000, 0, (3u << 16) | 3, 3, stats(), false, nullptr);
  }

  int lit_count() const { return static_cast<int>(lit_pixels().size()); }

  std::vector<uint8_t> frame() {
    std::vector<uint8_t> bytes(uint64_t{kStride} * 272 * 4 + uint64_t{kStride} * 272 * 2);
    std::memcpy(bytes.data(), state().color_pixels, uint64_t{kStride} * 272 * 4);
    std::memcpy(bytes.data() + uint64_t{kStride} * 272 * 4, state().depth_pixels, uint64_t{kStride} * 272 * 2);
    return bytes;
  }

  tervalo::GeVertexFormat format_;
};

// The cube of half side 0.5 covers x 120..360 and y 68..204 of the screen.
constexpr int kSilhouette = 240 * 136;
constexpr int kPerimeter = 2 * (240 + 136);

TEST_F(ModelRoadTest, WithoutALinkedModelNothingIsDrawn) {
  linked_model() = nullptr;
  EXPECT_FALSE(tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(),
                                               0x08800000, 0, 3, 3, stats(), false, nullptr));
  kestrin::overrides::override_links() = {};
  EXPECT_FALSE(tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(),
                                               0x08800000, 0, 3, 3, stats(), false, nullptr));
  EXPECT_EQ(lit_count(), 0);
}

TEST_F(ModelRoadTest, TheAddressesAdvanceAfterAReplacement) {
  ASSERT_TRUE(draw({part(cube(0.5f), 0x01, red_image())}));
  EXPECT_EQ(stats().next_vertex_address, 0x08800000u + 3 * format_.stride);
}

TEST_F(ModelRoadTest, AnOpaqueTexturedCubeFillsItsSilhouetteOnce) {
  ASSERT_TRUE(draw({part(cube(0.5f), 0x01, red_image())}));
  EXPECT_NEAR(lit_count(), kSilhouette, kPerimeter);
  // Culling keeps one of the two faces that cover the silhouette.
  EXPECT_LE(stats().written, uint64_t{kSilhouette + kPerimeter});
  EXPECT_EQ(pixel(240, 136) & 0xFFFFFF, 0x0000FFu);  // the red texel times white
  EXPECT_NE(depth(240, 136), 0);
}

TEST_F(ModelRoadTest, ADoubleSidedPartTurnsCullingOff) {
  ASSERT_TRUE(draw({part(cube(0.5f), 0x01 | 0x08, red_image())}));
  EXPECT_NEAR(static_cast<double>(stats().written), 2.0 * kSilhouette, 2.0 * kPerimeter);
}

TEST_F(ModelRoadTest, AnAdditivePartBlendsOntoTheCubeAndWritesNoDepth) {
  ASSERT_TRUE(draw({part(cube(0.5f), 0x01, red_image()), part(square(0.25f, 0.0f, 0x8000FF00u), 0x01 | 0x08 | 0x40)}));
  const uint32_t centre = pixel(240, 136);
  // Source times its alpha (128 / 255) plus the destination times white.
  EXPECT_EQ(centre & 0xFF, 0xFFu);
  EXPECT_NEAR(static_cast<int>((centre >> 8) & 0xFF), 128, 1);
  EXPECT_EQ((centre >> 16) & 0xFF, 0u);
  EXPECT_EQ(pixel(130, 136) & 0xFFFFFF, 0x0000FFu);  // outside the square: the cube only
  EXPECT_EQ(depth(240, 136), depth(130, 136));  // the square left the cube's depth
}

TEST_F(ModelRoadTest, AlphaTestedPartsCutAt128) {
  struct Case {
    uint32_t alpha;
    bool drawn;
  };
  for (const Case& c : {Case{0x7F, false}, Case{0x80, true}, Case{0xFF, true}}) {
    std::memset(state().color_pixels, 0, uint64_t{kStride} * 272 * 4);
    ASSERT_TRUE(draw({part(square(0.25f, 0.0f, (c.alpha << 24) | 0x00FF00u), 0x01 | 0x08 | 0x10)}));
    EXPECT_EQ(lit_count() > 0, c.drawn) << c.alpha;
  }
}

TEST_F(ModelRoadTest, BatchedAndUnbatchedDrawsGiveTheSameBytes) {
  const auto parts = [] {
    return std::vector<ModelPart>{part(cube(0.5f), 0x01, red_image()),
                                  part(square(0.25f, 0.0f, 0x8000FF00u), 0x01 | 0x08 | 0x40)};
  };
  {
    tervalo::RasterBatchScope batch(true);
    ASSERT_TRUE(draw(parts()));
    ASSERT_TRUE(draw({parts()[1]}));  // its part copies replace the first draw's
  }
  const std::vector<uint8_t> batched = frame();
  std::memset(state().color_pixels, 0, uint64_t{kStride} * 272 * 4);
  std::memset(state().depth_pixels, 0, uint64_t{kStride} * 272 * 2);
  ASSERT_TRUE(draw(parts()));
  ASSERT_TRUE(draw({parts()[1]}));
  EXPECT_EQ(frame(), batched);
  EXPECT_EQ((pixel(240, 136) >> 8) & 0xFF, 0xFFu);  // two additive squares
}

TEST_F(ModelRoadTest, BadGeometryDrawsWhatItCan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<ModelVertex> vertices = square(0.25f, 0.0f, 0xFF00FF00u);
  for (float bad : {nan, inf}) {
    vertices.push_back(record(bad, 0, 0));
    vertices.push_back(record(0, 0.5f, 0));
    vertices.push_back(record(0.5f, 0, 0));
  }
  for (int k = 0; k < 3; ++k) vertices.push_back(record(0.1f, 0.1f, 0));  // zero area
  vertices.push_back(record(0, 0, 0));  // a partial last triangle
  vertices.push_back(record(1, 0, 0));
  ASSERT_TRUE(draw({part({}, 0x01), part(vertices, 0x01 | 0x08)}));
  EXPECT_GE(lit_count(), 120 * 68 - 2 * (120 + 68));
}

// One white directional light along +z with diffuse and specular terms, a
// material whose diffuse colour is red 0x40 and that has no ambient,
// emissive or specular colour of its own but white, and specular power 1.
void light_from_the_viewer(tervalo::GeRegisters& r) {
  const auto set = [&r](uint32_t command, uint32_t value) { r[command] = (command << 24) | value; };
  const auto set_float = [&r](uint32_t command, float value) {
    r[command] = (command << 24) | (std::bit_cast<uint32_t>(value) >> 8);
  };
  set(0x17, 1);
  set(0x18, 1);
  set(0x5F, 1);  // directional, diffuse and specular
  set_float(0x63, 0.0f);
  set_float(0x64, 0.0f);
  set_float(0x65, 1.0f);
  set(0x90, 0xFFFFFF);
  set(0x91, 0xFFFFFF);
  set(0x56, 0x000040);
  set(0x57, 0xFFFFFF);
  set(0x58, 0xFF);
  set_float(0x5B, 1.0f);
}

TEST_F(ModelRoadTest, AGlossyPartTakesItsHighlightFromTheSpecularSet) {
  light_from_the_viewer(ge().registers);
  struct Case {
    const char* what;
    bool gloss;
    bool per_pixel;
    uint8_t flags;
    uint32_t rgb;  // at the centre: the diffuse red plus the part's specular colour
  };
  const Case cases[] = {
      {"glossy", true, false, 0x08, 0x0040C0},
      {"glossy, lit per pixel", true, true, 0x08, 0x0040C0},
      // Not glossy: the material's own white specular colour adds to the primary colour.
      {"not glossy", false, false, 0x08, 0xFFFFFF},
      {"glossy and unlit: the vertex colour only", true, false, 0x08 | 0x01, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    std::memset(state().color_pixels, 0, uint64_t{kStride} * 272 * 4);
    // The highlight is added to the textured colour: a white image.
    ModelPart p = part(square(0.25f, 0.0f, 0), c.flags, plain_image(255, 255, 255));
    for (ModelVertex& v : p.vertices) v.has_color = false;
    p.gloss = c.gloss;
    p.lit_per_pixel = c.per_pixel;
    p.specular_color = {0.5f, 0.25f, 0.0f};
    p.specular_exponent = 1.0f;
    ASSERT_TRUE(draw({p}));
    const uint32_t centre = pixel(240, 136);
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(static_cast<int>((centre >> shift) & 0xFF), static_cast<int>((c.rgb >> shift) & 0xFF), 2)
          << c.what << " channel " << shift / 8;
    }
  }
}

// A white point light above a flat glossy square whose normal map tilts
// every normal the same way. With the viewer along +z, the specular term
// peaks where the half vector of light and eye meets the tilted normal:
// where the direction to the light is the eye direction mirrored about it.
TEST_F(ModelRoadTest, ANormalMappedHighlightLiesWhereTheMirroredLightIs) {
  light_from_the_viewer(ge().registers);
  auto& r = ge().registers;
  const auto set_float = [&r](uint32_t command, float value) {
    r[command] = (command << 24) | (std::bit_cast<uint32_t>(value) >> 8);
  };
  const float light[3] = {0.1f, 0.05f, 0.3f};
  r[0x5F] = (0x5Fu << 24) | (1u << 8) | 1;  // a point light, diffuse and specular
  for (int i = 0; i < 3; ++i) set_float(0x63 + i, light[i]);
  set_float(0x7B, 1.0f);  // no attenuation
  set_float(0x7C, 0.0f);
  set_float(0x7D, 0.0f);
  r[0x56] = 0x56u << 24;  // no diffuse colour: the highlight alone lights the part

  const uint8_t texel[3] = {160, 100, 240};
  auto normals = std::make_shared<Texture>();
  normals->width = normals->height = 4;
  for (int i = 0; i < 16; ++i) normals->pixels.insert(normals->pixels.end(), {texel[0], texel[1], texel[2], 255});
  // Texture u along +x and v along +y: tangent x, bitangent y, normal z.
  ModelPart p = part(square(0.5f, 0.0f, 0), 0x08, plain_image(255, 255, 255));
  for (ModelVertex& v : p.vertices) {
    v.has_color = false;
    v.uv = {v.position[0] + 0.5f, v.position[1] + 0.5f};
  }
  p.gloss = true;
  p.lit_per_pixel = true;
  p.normal_texture = normals;
  p.specular_color = {0.8f, 0.4f, 0.0f};
  p.specular_exponent = 64.0f;
  ASSERT_TRUE(draw({p}));

  double n[3];
  double length = 0;
  for (int i = 0; i < 3; ++i) {
    n[i] = texel[i] / 127.5 - 1.0;
    length += n[i] * n[i];
  }
  for (double& c : n) c /= std::sqrt(length);
  // The eye direction mirrored about n, followed from the light down to z = 0.
  const double mirrored[3] = {2 * n[2] * n[0], 2 * n[2] * n[1], 2 * n[2] * n[2] - 1};
  const double x = light[0] - light[2] * mirrored[0] / mirrored[2];
  const double y = light[1] - light[2] * mirrored[1] / mirrored[2];
  const double expected_x = 240.0 + 240.0 * x;
  const double expected_y = 136.0 - 136.0 * y;

  // The brightest pixels of the part (the red channel), and their centre.
  uint32_t brightest = 0;
  for (int py = 0; py < 272; ++py) {
    for (int px = 0; px < 480; ++px) brightest = std::max(brightest, pixel(px, py) & 0xFF);
  }
  double sum_x = 0;
  double sum_y = 0;
  int count = 0;
  for (int py = 0; py < 272; ++py) {
    for (int px = 0; px < 480; ++px) {
      if ((pixel(px, py) & 0xFF) != brightest) continue;
      sum_x += px + 0.5;
      sum_y += py + 0.5;
      ++count;
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_NEAR(sum_x / count, expected_x, 1.0);
  EXPECT_NEAR(sum_y / count, expected_y, 1.0);
  // At the peak the half vector is the normal: the part's specular colour
  // times the white light, unattenuated.
  const uint32_t peak = pixel(static_cast<int>(expected_x), static_cast<int>(expected_y));
  const int formula[3] = {204, 102, 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(static_cast<int>((peak >> (8 * k)) & 0xFF), formula[k], 2) << "channel " << k;
  }
}

TEST_F(ModelRoadTest, ANormalMapOfAnotherSizeStillDraws) {
  light_from_the_viewer(ge().registers);
  auto normals = std::make_shared<Texture>();
  normals->width = 3;
  normals->height = 5;
  for (int i = 0; i < 15; ++i) normals->pixels.insert(normals->pixels.end(), {128, 128, 255, 255});
  ModelPart p = part(square(0.25f, 0.0f, 0xFFFFFFFF), 0x08, red_image());
  p.gloss = true;
  p.lit_per_pixel = true;
  p.normal_texture = normals;
  ASSERT_TRUE(draw({p}));
  EXPECT_NEAR(lit_count(), 120 * 68, 2 * (120 + 68));
}

// The world-geometry links of the test: the positions the draw path
// handed over, and the cube they turn into.
std::vector<std::array<float, 3>>& world_positions() {
  static std::vector<std::array<float, 3>> positions;
  return positions;
}

TEST_F(ModelRoadTest, OnlyReadableTriangleStripsGetAConvertedWorldModel) {
  auto& links = kestrin::overrides::override_links();
  links.world_geometry = [] {
    // The draw path only hands the geometry back: any object stands for it.
    static const auto holder = std::make_shared<int>(0);
    return std::shared_ptr<const kestrin::overrides::WorldGeometry>(
        holder, reinterpret_cast<const kestrin::overrides::WorldGeometry*>(holder.get()));
  };
  links.build_converted_world_model = [](const kestrin::overrides::WorldGeometry&,
                                         const std::vector<std::array<float, 3>>& positions) {
    world_positions() = positions;
    auto model = std::make_shared<Model>();
    model->parts.push_back(part(cube(0.5f), 0x01, red_image()));
    return std::shared_ptr<const Model>(model);
  };
  linked_model() = nullptr;  // no static model
  // Three vertices; the world matrix moves them by (2, 0, 0), the cube is
  // drawn in world space as it is.
  const uint32_t at = 0x08800000;
  for (uint32_t k = 0; k < 9; ++k) rt().memory.write32(at + 4 * k, std::bit_cast<uint32_t>(float(k)));
  ge().matrices.world[9] = std::bit_cast<uint32_t>(2.0f);
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t vertex_address;
    bool replaced;
  };
  const Case cases[] = {{"strip", 4, at, true},
                        {"list", 3, at, false},
                        {"fan", 5, at, false},
                        {"strip running off memory", 4, 0x09FFFFF0, false}};
  for (const Case& c : cases) {
    world_positions().clear();
    const bool replaced =
        tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(), c.vertex_address,
                                        0, (c.type << 16) | 3, 3, stats(), false, nullptr);
    EXPECT_EQ(c.replaced, replaced) << c.what;
  }
  const std::vector<std::array<float, 3>> expected = {{2, 1, 2}, {5, 4, 5}, {8, 7, 8}};
  EXPECT_TRUE(world_positions().empty());  // the last case built nothing
  world_positions().clear();
  ASSERT_TRUE(tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(), at, 0,
                                              (4u << 16) | 3, 3, stats(), false, nullptr));
  EXPECT_EQ(expected, world_positions());
  EXPECT_NEAR(lit_count(), kSilhouette, kPerimeter);  // not moved by the world matrix
}

// Positions without a world cell (not finite, or too far out) make the
// real matcher raise; the draw path drops the error and keeps the strip.
TEST_F(ModelRoadTest, AWorldGeometryErrorLeavesTheStripAsTheGameGaveIt) {
  auto& links = kestrin::overrides::override_links();
  links.world_geometry = [] {
    static const auto empty = std::make_shared<const kestrin::overrides::WorldGeometry>();
    return empty;
  };
  links.build_converted_world_model = &kestrin::overrides::build_converted_world_model;
  linked_model() = nullptr;
  const uint32_t at = 0x08800000;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e8f}) {
    for (uint32_t k = 0; k < 9; ++k) rt().memory.write32(at + 4 * k, std::bit_cast<uint32_t>(k == 4 ? bad : float(k)));
    EXPECT_FALSE(tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(), at, 0,
                                                 (4u << 16) | 3, 3, stats(), false, nullptr))
        << bad;
  }
  kestrin::overrides::WorldDrawCounters counters;
  kestrin::overrides::take_world_draw_counters(*links.world_geometry(), &counters);
  EXPECT_EQ(3u, counters.attempted_draws);
}

// The skin links of the test: one registered mesh at kRecord whose skin
// is the cube on one bone, deformed by the real SkinModel::apply_pose.
constexpr uint32_t kRecord = 0x08900000;

std::shared_ptr<const kestrin::overrides::SkinModel>& linked_skin() {
  static std::shared_ptr<const kestrin::overrides::SkinModel> skin;
  return skin;
}

std::shared_ptr<const kestrin::overrides::SkinModel> cube_skin() {
  auto skin = std::make_shared<kestrin::overrides::SkinModel>();
  skin->model.parts.push_back(part(cube(0.5f), 0x01, red_image()));
  skin->model.source = "skinned.msh";
  kestrin::overrides::SkinBinding bone;
  bone.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  skin->bindings.push_back(bone);
  kestrin::overrides::SkinCorner corner{};
  corner[0].weight = 1.0f;
  skin->weights.push_back(std::vector<kestrin::overrides::SkinCorner>(skin->model.parts[0].vertices.size(), corner));
  return skin;
}

// A claimed pose of the mesh at kRecord whose one bone moves by (dx, 0, 0);
// `composed` false leaves out the camera-composed matrices, which the
// deformation refuses.
kestrin::overrides::CommandPose pose_moving_by(float dx, bool composed = true) {
  auto snapshot = std::make_shared<kestrin::overrides::PoseSnapshot>();
  snapshot->key.record = kRecord;
  snapshot->matrices.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, 0, 0, 1});
  if (composed) snapshot->composed.push_back({1, 0, 0, 0, 1, 0, 0, 0, 1, dx, 0, 0});
  kestrin::overrides::CommandPose pose;
  pose.snapshot = snapshot;
  pose.batch_state = std::make_shared<std::atomic<int32_t>>(1);
  return pose;
}

class SkinnedRoadTest : public ModelRoadTest {
 protected:
  SkinnedRoadTest() {
    auto& links = kestrin::overrides::override_links();
    links.find_guest_mesh = [](tervalo::Runtime&, uint32_t record) -> std::optional<kestrin::overrides::GuestMesh> {
      if (record != kRecord) return std::nullopt;
      kestrin::overrides::GuestMesh mesh;
      mesh.name = "skinned";
      mesh.record = record;
      return mesh;
    };
    links.load_skin_candidate = [](const kestrin::overrides::GuestMesh&) { return linked_skin(); };
    links.apply_skin_pose = [](const kestrin::overrides::SkinModel& skin, const kestrin::overrides::PoseSnapshot& pose,
                               Model* out, std::string* error) { return skin.apply_pose(pose, out, error); };
    linked_skin() = cube_skin();
    // The static link's model would fill the whole screen.
    auto model = std::make_shared<Model>();
    model->parts.push_back(part(cube(2.0f), 0x01 | 0x08, red_image()));
    linked_model() = model;
    // A world matrix that would push the model off the screen: skinned
    // vertices are already in world space.
    ge().matrices.world[9] = std::bit_cast<uint32_t>(4.0f);
  }
  ~SkinnedRoadTest() override { linked_skin() = nullptr; }

  bool draw_with(const tervalo::DrawPose* pose) {
    return tervalo::draw_replacement_model(rt(), ge().registers, ge().matrices, format_, state(), 0x08800000, 0,
                                           (3u << 16) | 3, 3, stats(), false, pose);
  }
};

TEST_F(SkinnedRoadTest, AClaimedPoseDrawsTheDeformedSkinAndMarksItsBatch) {
  tervalo::DrawPose pose{pose_moving_by(-0.25f), true};
  ASSERT_TRUE(draw_with(&pose));
  EXPECT_EQ(2, pose.command->batch_state->load());
  EXPECT_TRUE(tervalo::pose_batch_drawn(pose));
  // The cube moved to x -0.75..0.25: screen columns 60..300.
  EXPECT_NEAR(lit_count(), kSilhouette, kPerimeter);
  EXPECT_EQ(pixel(80, 136) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(pixel(320, 136), 0u);
  EXPECT_EQ(stats().next_vertex_address, 0x08800000u + 3 * format_.stride);
}

TEST_F(SkinnedRoadTest, WithoutMeshSkinOrClaimTheGuestGeometryStays) {
  struct Case {
    const char* what;
    bool claimed;
    bool snapshot;
    uint32_t record;
    bool skin;
    bool links;
  };
  const Case cases[] = {
      {"claimed by another draw of the batch", false, true, kRecord, true, true},
      {"a pose without a snapshot", true, false, kRecord, true, true},
      {"no registered mesh", true, true, kRecord + 4, true, true},
      {"no skin for the mesh", true, true, kRecord, false, true},
      {"no skin links", true, true, kRecord, true, false},
  };
  for (const Case& c : cases) {
    linked_skin() = c.skin ? cube_skin() : nullptr;
    auto& links = kestrin::overrides::override_links();
    const auto load = links.load_skin_candidate;
    const auto apply = links.apply_skin_pose;
    if (!c.links) {
      links.load_skin_candidate = nullptr;
      links.apply_skin_pose = nullptr;
    }
    auto command = pose_moving_by(0.0f);
    if (!c.snapshot) command.snapshot = nullptr;
    auto snapshot = std::const_pointer_cast<kestrin::overrides::PoseSnapshot>(command.snapshot);
    if (snapshot != nullptr) snapshot->key.record = c.record;
    tervalo::DrawPose pose{command, c.claimed};
    EXPECT_FALSE(draw_with(&pose)) << c.what;
    EXPECT_EQ(1, command.batch_state->load()) << c.what;
    links.load_skin_candidate = load;
    links.apply_skin_pose = apply;
  }
  EXPECT_EQ(lit_count(), 0);  // neither the skin nor the static model
}

TEST_F(SkinnedRoadTest, TheFirstSixteenFailedDeformationsAreLogged) {
  testing::internal::CaptureStderr();
  for (int k = 0; k < 17; ++k) {
    tervalo::DrawPose pose{pose_moving_by(0.0f, false), true};
    EXPECT_FALSE(draw_with(&pose)) << k;
    EXPECT_EQ(1, pose.command->batch_state->load()) << k;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  std::string expected;
  for (int k = 0; k < 16; ++k) {
    expected += "[overrides] Skin deformation failed: Missing camera-composed pose matrices; original batch retained\n";
  }
  EXPECT_EQ(expected, log);
  EXPECT_EQ(lit_count(), 0);
}

}  // namespace
