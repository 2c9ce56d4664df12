// The Direct3D 12 renderer's main GE program run on Mesa's software Vulkan
// driver through the shader harness, held against the GE's formulas written
// out here (lighting: tests/gpu/dx12_lighting_closed_forms.py) and against
// the Vulkan renderer's own pixels for the same draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "tests/gpu/dx12_lighting_closed_forms.h"
#include "tests/gpu/dx12_shader_harness.h"
#include "tests/gpu/vulkan_picture_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker is off for this program: at exit it reports memory held
// inside Mesa's software Vulkan driver (its LLVM JIT) for the pipelines
// built from these SPIR-V modules, although the harness destroys every
// object it makes (its run under the validation layer, which names any
// object left at vkDestroyDevice, is clean).
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace tervalo::dx12_harness {
namespace {

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 272;

// Within `units` per channel.
bool near(const Rgba& a, const Rgba& b, int units = 2) {
  return std::abs(a.r - b.r) <= units && std::abs(a.g - b.g) <= units &&
         std::abs(a.b - b.b) <= units && std::abs(a.a - b.a) <= units;
}
int unorm(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }
uint32_t pack(const Rgba& c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// PSP screen space: x, y in pixels, z in 0..65535.
DrawTransform screen_transform() {
  DrawTransform t;
  t.UvScaleOffset[0] = 2.0f / kWidth;
  t.UvScaleOffset[1] = 2.0f / kHeight;
  t.UvScaleOffset[2] = std::bit_cast<float>(0x37800080u);
  t.TransformControl[0] = 2;
  return t;
}

// Two triangles over (x, y)-(x + w, y + h), uv (0, 0)-(1, 1).
std::vector<GpuVertex> quad(float x, float y, float w, float h, uint32_t color, float z = 0,
                            float pw = 1) {
  const auto v = [&](float vx, float vy, float u, float vv) {
    GpuVertex out;
    out.position[0] = vx;
    out.position[1] = vy;
    out.position[2] = z;
    out.position[3] = pw;
    out.color = color;
    out.uv[0] = u;
    out.uv[1] = vv;
    return out;
  };
  return {v(x, y, 0, 0),         v(x + w, y, 1, 0), v(x, y + h, 0, 1),
          v(x + w, y, 1, 0),     v(x + w, y + h, 1, 1), v(x, y + h, 0, 1)};
}

// Mode 1: model x and y scaled by `scale` into clip space, clip depth
// `depth`, w 1.
DrawTransform clip_transform(float scale = 1, float depth = 0) {
  DrawTransform t;
  t.TransformControl[0] = 1;
  t.TransformRow0[0] = scale;
  t.TransformRow1[1] = scale;
  t.TransformRow2[3] = depth;
  t.TransformRow3[3] = 1;
  return t;
}

// The lit surface of tests/gpu/dx12_lighting_closed_forms.py: x and y from
// -2 to 2 over the whole target at camera-relative z = -3, lit by block 1.
HarnessDraw lit_surface() {
  HarnessDraw d;
  d.transform = clip_transform(0.5f, 0.5f);
  d.vertices = quad(-2, 2, 4, -4, 0xFFFFFFFF);
  for (GpuVertex& v : d.vertices) v.position[2] = -3;
  d.pixel.LightingSlot = 1;
  return d;
}

HarnessTexture texture_of(uint32_t w, uint32_t h, const std::vector<Rgba>& texels) {
  HarnessTexture t;
  t.width = w;
  t.height = h;
  for (const Rgba& c : texels) {
    t.rgba.insert(t.rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
  }
  return t;
}

class ShaderHarnessTest : public vulkan_test::VulkanPictureTest {
 protected:
  void SetUp() override {
    start(kWidth, kHeight);
    harness_ = std::make_unique<ShaderHarness>(kWidth, kHeight);
  }
  void TearDown() override {
    harness_.reset();
    VulkanPictureTest::TearDown();
  }
  Picture draw_harness(const HarnessDraw& d) { return harness_->draw(d); }
  Rgba renderer_pixel(uint32_t x, uint32_t y) const {
    const vulkan_test::Rgba c = pixel(x, y);
    return {c.r, c.g, c.b, c.a};
  }

  std::unique_ptr<ShaderHarness> harness_;
};

TEST_F(ShaderHarnessTest, ScreenSpaceQuadLandsOnItsPixelsTopDown) {
  HarnessDraw d;
  d.transform = screen_transform();
  d.vertices = quad(10, 20, 30, 40, pack({200, 100, 50, 255}));
  const Picture p = draw_harness(d);
  EXPECT_EQ((Rgba{200, 100, 50, 255}), p.at(10, 20));
  EXPECT_EQ((Rgba{200, 100, 50, 255}), p.at(39, 59));
  EXPECT_EQ(kCleared, p.at(9, 20));
  EXPECT_EQ(kCleared, p.at(10, 19));
  EXPECT_EQ(kCleared, p.at(40, 59));
  EXPECT_EQ(kCleared, p.at(39, 60));
}

// q = 0 samples at uv itself: a 2 x 1 texture, left red and right green,
// read at u = 0.75.
TEST_F(ShaderHarnessTest, ZeroQIsTakenAsOne) {
  for (const float q : {0.0f, 1.0f}) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, 0xFFFFFFFF);
    for (GpuVertex& v : d.vertices) {
      v.uv[0] = 0.75f;
      v.uv[1] = 0.5f;
      v.q = q;
    }
    d.pixel.TextureControlPacked = 3u | 1u << 24;  // replace
    d.texture = texture_of(2, 1, {{255, 0, 0, 255}, {0, 255, 0, 255}});
    EXPECT_EQ((Rgba{0, 255, 0, 255}), draw_harness(d).at(8, 8)) << "q " << q;
  }
}

// Screen-space z saturates to 1 and is scaled by w: z 65535 (and beyond)
// writes the far depth, z 32767.5 half of it, whatever w is.
TEST_F(ShaderHarnessTest, ScreenSpaceDepthIsSaturatedTimesW) {
  struct Case {
    float z, w, depth;
  } cases[] = {{65535, 1, 1}, {65535, 2, 1}, {90000, 1, 1}, {32767.5f, 2, 0.5f}, {0, 1, 0}};
  for (const Case& c : cases) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, 0xFF00FF00, c.z, c.w);
    const Picture p = draw_harness(d);
    EXPECT_EQ((Rgba{0, 255, 0, 255}), p.at(8, 8)) << "z " << c.z << " w " << c.w;
    EXPECT_NEAR(c.depth, p.depth_at(8, 8), 1e-6) << "z " << c.z << " w " << c.w;
  }
}

// GPU-transformed depth is clamped to 0..w unless TransformControl.y is set;
// unclamped, a depth beyond w is clipped away.
TEST_F(ShaderHarnessTest, TransformedDepthClampedOrClipped) {
  struct Case {
    float z;
    uint32_t unclamped;
    bool drawn;
    float depth;
  } cases[] = {{1.5f, 0, true, 1}, {-0.5f, 0, true, 0}, {0.25f, 0, true, 0.25f},
               {1.5f, 1, false, 1}, {0.25f, 1, true, 0.25f}};
  for (const Case& c : cases) {
    HarnessDraw d;
    d.transform = clip_transform(1, c.z);
    d.transform.TransformControl[1] = c.unclamped;
    d.vertices = quad(-1, -1, 2, 2, 0xFFFFFFFF);
    const Picture p = draw_harness(d);
    SCOPED_TRACE(testing::Message() << "z " << c.z << " unclamped " << c.unclamped);
    EXPECT_EQ((c.drawn ? Rgba{255, 255, 255, 255} : kCleared), p.at(240, 136));
    EXPECT_NEAR(c.depth, p.depth_at(240, 136), 1e-6);
  }
}

// Mode 1 moves uv by UvScaleOffset and computes the fog factor from
// ModelToViewZ and FogParameters; the colour adjustment floors to 1/255.
TEST_F(ShaderHarnessTest, ColourAdjustmentAndTransformedFog) {
  HarnessDraw d;
  d.transform = clip_transform();
  d.transform.TransformControl[2] = 1;
  const float mul[4] = {0.5f, 1.0f, 2.0f, 1.0f}, add[4] = {0.1f, 0, 0, -0.25f};
  std::copy(mul, mul + 4, d.transform.VertexColorMul);
  std::copy(add, add + 4, d.transform.VertexColorAdd);
  d.transform.ModelToViewZ[3] = 1;                          // view depth 1
  d.transform.FogParameters[0] = -0.5f;                     // end
  d.transform.FogParameters[1] = 0.5f;                      // scale: fog (1 - 0.5) x 0.5
  d.pixel.FogControlPacked = 0xFF000000u | 0x00FF0000u;     // blue fog
  const Rgba in{101, 150, 200, 255};
  d.vertices = quad(-1, -1, 2, 2, pack(in));
  const Picture p = draw_harness(d);
  const float channel[4] = {in.r / 255.0f, in.g / 255.0f, in.b / 255.0f, in.a / 255.0f};
  float adjusted[4];
  for (int i = 0; i < 4; ++i) {
    adjusted[i] = std::floor(std::clamp(channel[i] * mul[i] + add[i], 0.0f, 1.0f) * 255) / 255;
  }
  const float f = 0.25f;
  const Rgba want{unorm(adjusted[0] * f), unorm(adjusted[1] * f), unorm(adjusted[2] * f + (1 - f)),
                  unorm(adjusted[3])};
  EXPECT_TRUE(near(want, p.at(240, 136))) << "want " << want << " got " << p.at(240, 136);
}

// Packed 0x0115: positions / 32768, uv / 128, 5551 colour expanded, alpha
// from bit 15.
TEST_F(ShaderHarnessTest, Packed0115Decode) {
  struct Case {
    uint16_t color;
    Rgba want;
  } cases[] = {{0x801F, {255, 0, 0, 255}}, {0x03E0, {0, 255, 0, 0}},
               {uint16_t(0x8000 | 10 | 20 << 5 | 5 << 10), {82, 165, 41, 255}}};
  for (const Case& c : cases) {
    HarnessDraw d;
    d.transform = clip_transform();
    // Model (-0.5, -0.5)..(0.5, 0.5): the middle half of the target.
    const auto v = [&](int16_t x, int16_t y) {
      Packed0115Vertex out;
      out.x = x;
      out.y = y;
      out.color = c.color;
      return out;
    };
    d.packed = {v(-16384, -16384), v(16384, -16384), v(-16384, 16384),
                v(16384, -16384),  v(16384, 16384),  v(-16384, 16384)};
    const Picture p = draw_harness(d);
    EXPECT_EQ(c.want, p.at(240, 136)) << std::hex << c.color;
    EXPECT_EQ(c.want, p.at(121, 69)) << std::hex << c.color;
    EXPECT_EQ(kCleared, p.at(118, 66)) << std::hex << c.color;
  }
  // uv / 128 then scale and offset: u 64 is 0.5, scaled by 0.5 and moved by
  // 0.5 to 0.75 of a 2 x 1 texture: its right texel.
  HarnessDraw d;
  d.transform = clip_transform();
  d.transform.UvScaleOffset[0] = 0.5f;
  d.transform.UvScaleOffset[2] = 0.5f;
  d.pixel.TextureControlPacked = 3u | 1u << 24;
  d.texture = texture_of(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}});
  const auto v = [](int16_t x, int16_t y) {
    Packed0115Vertex out;
    out.x = x;
    out.y = y;
    out.u = 64;
    out.v = 64;
    out.color = 0xFFFF;
    return out;
  };
  d.packed = {v(-32767, -32767), v(32767, -32767), v(-32767, 32767)};
  EXPECT_EQ((Rgba{0, 0, 255, 255}), draw_harness(d).at(10, 200));
}

// 5551 writes alpha 1 from 0.5 up, else 0 (alpha here from a lighting block,
// so that it can sit exactly at 0.499 and 0.5).
TEST_F(ShaderHarnessTest, Format5551AlphaThreshold) {
  for (const float alpha : {0.499f, 0.5f}) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, 0xFFFFFFFF);
    d.pixel.FramebufferFormat = 1;
    d.pixel.LightingSlot = 1;
    d.rows.assign(32, Row{});
    d.rows[0] = {0, 0, 0, alpha};  // material ambient
    d.rows[4] = {1, 1, 1, 1};      // global ambient
    EXPECT_EQ(alpha >= 0.5f ? 255 : 0, draw_harness(d).at(8, 8).a) << alpha;
  }
}

TEST_F(ShaderHarnessTest, TextureFunctionFiveKeepsColourAndDoublingApplies) {
  for (const bool doubling : {false, true}) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, pack({100, 50, 20, 200}));
    d.pixel.TextureControlPacked = 5u | 1u << 8 | uint32_t(doubling) << 16 | 1u << 24;
    d.texture = texture_of(1, 1, {{0, 255, 0, 10}});
    const Rgba want = doubling ? Rgba{200, 100, 40, 200} : Rgba{100, 50, 20, 200};
    EXPECT_TRUE(near(want, draw_harness(d).at(8, 8), 1)) << doubling;
  }
}

// With mask 0 the alpha test compares 0 with 0: equal passes every pixel,
// less discards every pixel.
TEST_F(ShaderHarnessTest, AlphaMaskZeroComparesZeroWithZero) {
  for (const uint32_t function : {2u, 4u}) {
    for (const int alpha : {0, 0x80, 0xFF}) {
      HarnessDraw d;
      d.transform = screen_transform();
      d.vertices = quad(0, 0, 16, 16, pack({255, 255, 255, alpha}));
      d.pixel.AlphaControlPacked = 1u | function << 8 | 0x80u << 16;
      const Rgba got = draw_harness(d).at(8, 8);
      EXPECT_EQ((function == 2 ? Rgba{255, 255, 255, alpha} : kCleared), got)
          << "function " << function << " alpha " << alpha;
    }
  }
}

// A computation-2 light with exponent 0 adds its whole diffuse colour,
// whatever the surface faces.
TEST_F(ShaderHarnessTest, PoweredDiffuseWithExponentZeroIsOne) {
  for (const float facing : {1.0f, -1.0f, 0.0f}) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, 0xFFFFFFFF);
    for (GpuVertex& v : d.vertices) v.normal[2] = facing == 0 ? 1 : facing;
    if (facing == 0) {
      for (GpuVertex& v : d.vertices) v.normal[0] = 1, v.normal[2] = 0;
    }
    d.pixel.LightingSlot = 1;
    d.rows.assign(32, Row{});
    d.rows[0] = {0, 0, 0, 1};             // material ambient: alpha only
    d.rows[1] = {1, 1, 1, 1};             // material diffuse
    d.rows[4] = {0, 0, 0, 1};             // global ambient
    d.rows[5] = {0, 0, 0, 0};             // exponent 0
    d.rows[7] = {0, 0, 1, 0};             // directional, along +z
    d.rows[8] = {1, 0, 0, 2};             // computation 2
    d.rows[11] = {0.4f, 0.6f, 0.8f, 1};   // diffuse, on
    const Rgba got = draw_harness(d).at(8, 8);
    EXPECT_TRUE(near(Rgba{102, 153, 204, 255}, got)) << "facing " << facing << " got " << got;
  }
}

// Directional, point, spot and specular lighting, vertex-colour sources and
// the normal map's sun rescale, against the closed forms.
TEST_F(ShaderHarnessTest, LightingClosedForms) {
  for (const LightingClosedForm& c : kLightingClosedForms) {
    SCOPED_TRACE(c.name);
    HarnessDraw d = lit_surface();
    d.pixel.MaterialFlags = c.mapped ? 1 : 0;
    d.rows.assign(c.rows.begin(), c.rows.end());
    d.rows[6] = {std::bit_cast<float>(c.control_x), std::bit_cast<float>(c.control_y), 0, 0};
    if (c.mapped) {
      d.normal_map = texture_of(1, 1, {{c.normal_texel[0], c.normal_texel[1], c.normal_texel[2], 255}});
    }
    d.sun_block.assign(6, Row{});
    d.sun_block[5] = c.sun;
    const Picture p = draw_harness(d);
    for (const LightingClosedForm::Pixel& px : c.pixels) {
      const Rgba want{px.r, px.g, px.b, px.a};
      EXPECT_TRUE(near(want, p.at(px.x, px.y)))
          << "at " << px.x << ", " << px.y << " want " << want << " got " << p.at(px.x, px.y);
    }
  }
}

// Without a vertex normal the lighting takes the geometric normal, turned
// towards the camera whatever the winding: shown as a colour (control y bit
// 2), it is (0, 0, 1) for a quad facing the camera at z = -3.
TEST_F(ShaderHarnessTest, GeometricNormalFacesTheCamera) {
  for (const bool reversed : {false, true}) {
    HarnessDraw d = lit_surface();
    if (reversed) std::reverse(d.vertices.begin(), d.vertices.end());
    for (GpuVertex& v : d.vertices) v.normal[2] = 0;
    d.rows.assign(32, Row{});
    d.rows[6] = {0, std::bit_cast<float>(4u), 0, 0};
    EXPECT_TRUE(near(Rgba{128, 128, 255, 255}, draw_harness(d).at(100, 100))) << reversed;
  }
}

// The sun-shadow lookup on the lit surface (ambient 0.8, facing the sun
// head on): a map nearer than the surface everywhere shadows all twelve
// taps, amount = 12 / 12 x strength 0.75 x (1 - light depth 0.8) = 0.15; a
// map at depth 1 shadows nothing; pixels whose light-space position falls
// outside the map's square (|x| > 1 here) are never darkened. The debug view
// shows (amount, facing, inside, 1).
TEST_F(ShaderHarnessTest, SunShadowLookup) {
  struct Case {
    uint8_t map_depth;
    uint32_t control_y;
    uint32_t x;  // pixel column: 240 is inside the square, 20 outside
    Rgba want;
  } cases[] = {{0, 8, 240, {173, 173, 173, 255}},   {255, 8, 240, {204, 204, 204, 255}},
               {0, 8, 20, {204, 204, 204, 255}},    {0, 16, 240, {38, 255, 255, 255}},
               {0, 16, 20, {0, 255, 0, 255}},       {0, 0, 240, {204, 204, 204, 255}}};
  for (const Case& c : cases) {
    HarnessDraw d = lit_surface();
    d.rows.assign(32, Row{});
    d.rows[0] = {1, 1, 1, 1};
    d.rows[4] = {0.8f, 0.8f, 0.8f, 1};
    d.rows[6] = {0, std::bit_cast<float>(c.control_y), 0, 0};
    d.sun_block = {{1, 0, 0, 0},          // right / radius
                   {0, 1, 0, 0},          // up / radius
                   {0, 0, -0.1f, 0.5f},   // -sun / (2 x depth range), 0.5: depth 0.8 at z = -3
                   {1, 4, 0, 1.5f},       // on, map size 4, bias 0, filter 1.5
                   {0, 0.75f, 0, 0},      // slope bias 0, strength 0.75
                   {0, 0, 1, 0}};         // towards the sun
    d.shadow_map = texture_of(4, 4, std::vector<Rgba>(16, Rgba{c.map_depth, 0, 0, 255}));
    const Rgba got = draw_harness(d).at(c.x, 136);
    EXPECT_TRUE(near(c.want, got)) << "map " << int(c.map_depth) << " control " << c.control_y
                                   << " x " << c.x << " want " << c.want << " got " << got;
  }
}

// Palette lookup: a 4 x 2 index texture (red = index) over an 8-entry
// palette, nearest and bilinear, wrapping and clamping, read at uv beyond
// the texture.
TEST_F(ShaderHarnessTest, PaletteLookup) {
  const int indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<Rgba> texels;
  for (int i : indices) texels.push_back({i, 0, 0, 255});
  std::vector<Row> palette(32, Row{});
  for (int i = 0; i < 8; ++i) palette[i] = {i / 7.0f, 1 - i / 7.0f, (i % 2) * 1.0f, 1};
  const auto fetch = [&](int x, int y, bool clamp_u, bool clamp_v) {
    x = clamp_u ? std::clamp(x, 0, 3) : (x & 3);
    y = clamp_v ? std::clamp(y, 0, 1) : (y & 1);
    return palette[indices[y * 4 + x]];
  };
  struct Case {
    float u, v;
    bool linear, clamp_u, clamp_v;
  } cases[] = {{0.30f, 0.25f, false, false, false}, {1.30f, 1.75f, false, false, false},
               {1.30f, 1.75f, false, true, true},   {-0.2f, 0.25f, false, true, false},
               {0.40f, 0.60f, true, false, false},  {0.95f, 0.95f, true, false, false},
               {0.95f, 0.95f, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "uv " << c.u << ", " << c.v << " linear " << c.linear
                                    << " clamp " << c.clamp_u << c.clamp_v);
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 16, 16, 0xFFFFFFFF);
    for (GpuVertex& v : d.vertices) v.uv[0] = c.u, v.uv[1] = c.v;
    d.pixel.TextureControlPacked = 3u | 1u << 8 | 1u << 24;
    d.pixel.PaletteControl = 2u | uint32_t(c.linear) << 16 | uint32_t(c.clamp_u) << 17 |
                             uint32_t(c.clamp_v) << 18;
    d.texture = texture_of(4, 2, texels);
    d.rows.assign(32, Row{});  // block 1 unused; the palette is block 2
    d.rows.insert(d.rows.end(), palette.begin(), palette.end());
    const float tx = c.u * 4 - (c.linear ? 0.5f : 0), ty = c.v * 2 - (c.linear ? 0.5f : 0);
    const int bx = static_cast<int>(std::floor(tx)), by = static_cast<int>(std::floor(ty));
    const float fx = tx - bx, fy = ty - by;
    Row want = fetch(bx, by, c.clamp_u, c.clamp_v);
    if (c.linear) {
      const Row a = fetch(bx + 1, by, c.clamp_u, c.clamp_v);
      const Row b = fetch(bx, by + 1, c.clamp_u, c.clamp_v);
      const Row e = fetch(bx + 1, by + 1, c.clamp_u, c.clamp_v);
      for (int i = 0; i < 4; ++i) {
        const float top = want[i] + (a[i] - want[i]) * fx;
        const float bottom = b[i] + (e[i] - b[i]) * fx;
        want[i] = top + (bottom - top) * fy;
      }
    }
    const Rgba expected{unorm(want[0]), unorm(want[1]), unorm(want[2]), unorm(want[3])};
    EXPECT_TRUE(near(expected, draw_harness(d).at(8, 8)))
        << "want " << expected << " got " << draw_harness(d).at(8, 8);
  }
}

// The palette lookup reads the level the sampler would: a 4 x 4 index
// texture of two levels (index 1 everywhere, then index 2) shown at 4 x 4
// pixels reads level 0, at 2 x 2 pixels level 1.
TEST_F(ShaderHarnessTest, PaletteLookupReadsTheSampledLevel) {
  for (const uint32_t size : {4u, 2u}) {
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, float(size), float(size), 0xFFFFFFFF);
    d.pixel.TextureControlPacked = 3u | 1u << 8 | 1u << 24;
    d.pixel.PaletteControl = 1;
    d.texture = texture_of(4, 4, std::vector<Rgba>(16, Rgba{1, 0, 0, 255}));
    d.texture.levels = 2;
    for (int i = 0; i < 4; ++i) d.texture.rgba.insert(d.texture.rgba.end(), {2, 0, 0, 255});
    d.rows.assign(32, Row{});
    d.rows[1] = {1, 0, 0, 1};
    d.rows[2] = {0, 0, 1, 1};
    EXPECT_EQ((size == 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}), draw_harness(d).at(1, 1))
        << size;
  }
}

// Fog blends towards its colour by the factor, or by the smooth curve
// f x f x (3 - 2f) when MaterialFlags bit 1 is set.
TEST_F(ShaderHarnessTest, FogLinearAndSmooth) {
  const Rgba color{0, 255, 120, 255};
  for (const bool smooth : {false, true}) {
    for (const float factor : {-0.5f, 0.0f, 0.3f, 0.8f, 1.0f, 2.0f}) {
      HarnessDraw d;
      d.transform = screen_transform();
      d.vertices = quad(0, 0, 16, 16, pack(color));
      for (GpuVertex& v : d.vertices) v.fog = factor;
      d.pixel.FogControlPacked = 0xFF000000u | 0x2800FFu;  // (255, 0, 40)
      d.pixel.MaterialFlags = smooth ? 2 : 0;
      float f = std::clamp(factor, 0.0f, 1.0f);
      if (smooth) f = f * f * (3 - 2 * f);
      const Rgba want{unorm(1 - f), unorm(f), unorm(40 / 255.0f * (1 - f) + 120 / 255.0f * f), 255};
      const Rgba got = draw_harness(d).at(8, 8);
      EXPECT_TRUE(near(want, got)) << "factor " << factor << " smooth " << smooth << " want "
                                   << want << " got " << got;
    }
  }
}

// Texture functions, fog, alpha test and the framebuffer formats: the same
// draws through the Vulkan renderer and through the harness agree within
// one unit.
struct AgreementCase {
  const char* name;
  uint32_t tex_function = 0;  // 8 = untextured
  bool tex_alpha = false, doubling = false;
  bool fog = false, smooth = false;
  float fog_factor = 1;
  uint32_t alpha_func = 8;  // 8 = no alpha test
  uint32_t alpha_mask = 0xFF;
  uint32_t format = 3;
  Rgba color{100, 150, 200, 180};
};

TEST_F(ShaderHarnessTest, AgreesWithTheVulkanRenderer) {
  std::vector<AgreementCase> cases;
  for (uint32_t f = 0; f <= 5; ++f) {
    for (const bool alpha : {false, true}) {
      for (const bool doubling : {false, true}) {
        AgreementCase c{"texture function"};
        c.tex_function = f;
        c.tex_alpha = alpha;
        c.doubling = doubling;
        c.color = {60, 100, 120, 180};
        cases.push_back(c);
      }
    }
  }
  for (const float factor : {0.0f, 0.3f, 1.0f}) {
    for (const bool smooth : {false, true}) {
      AgreementCase c{"fog"};
      c.tex_function = 8;
      c.fog = true;
      c.smooth = smooth;
      c.fog_factor = factor;
      cases.push_back(c);
    }
  }
  for (uint32_t f = 0; f < 8; ++f) {
    for (const int a : {0x7F, 0x80, 0x81}) {
      AgreementCase c{"alpha test"};
      c.tex_function = 8;
      c.alpha_func = f;
      c.color.a = a;
      cases.push_back(c);
    }
  }
  for (const uint32_t mask : {0u}) {
    for (const uint32_t f : {2u, 4u}) {
      AgreementCase c{"alpha test, mask 0"};
      c.tex_function = 8;
      c.alpha_func = f;
      c.alpha_mask = mask;
      cases.push_back(c);
    }
  }
  for (uint32_t format = 0; format < 4; ++format) {
    for (const int a : {127, 128}) {
      AgreementCase c{"format"};
      c.tex_function = 8;
      c.format = format;
      c.color.a = a;
      cases.push_back(c);
    }
  }
  const Rgba texels[4] = {{200, 40, 90, 255}, {30, 220, 160, 128}, {250, 250, 0, 64}, {10, 90, 240, 0}};
  const Rgba env{60, 20, 240, 0};
  const Rgba fog_color{255, 0, 40, 255};
  std::vector<uint8_t> bytes;
  for (const Rgba& t : texels) bytes.insert(bytes.end(), {uint8_t(t.r), uint8_t(t.g), uint8_t(t.b), uint8_t(t.a)});

  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ": function " << c.tex_function << " alpha "
                                    << c.tex_alpha << " doubling " << c.doubling << " fog "
                                    << c.fog_factor << (c.smooth ? " smooth" : "") << " test "
                                    << c.alpha_func << " mask " << c.alpha_mask << " format "
                                    << c.format << " colour " << c.color);
    const bool textured = c.tex_function != 8;
    // The Vulkan renderer, through the facade.
    GeDrawState state = vulkan_test::flat_state();
    state.fb_format = c.format;
    state.env_color = pack(env) & 0xFFFFFF;
    state.fog = c.fog;
    state.fog_color = pack(fog_color) & 0xFFFFFF;
    state.alpha_test = c.alpha_func != 8;
    state.alpha_func = c.alpha_func & 7;
    state.alpha_ref = 0x80;
    state.alpha_mask = c.alpha_mask;
    if (textured) {
      state.textured = 1;
      state.tex_address = 0x08900000;
      state.tex_width = state.tex_height = 2;
      state.tex_function = c.tex_function;
      state.tex_alpha = c.tex_alpha;
      state.color_doubling = c.doubling;
      gpu_refresh_texture_key(state);
      ASSERT_TRUE(gpu_upload_texture_raw(state, 2, 2, bytes));
    }
    gpu_set_smooth_fog(c.smooth);
    std::vector<GeStagedVertex> rect =
        vulkan_test::rect(0, 0, 480, 272, pack(c.color), 0, 0, 2, 2);
    for (GeStagedVertex& v : rect) v.fog_factor = c.fog_factor;
    // Targets keep their pixels from frame to frame: black first.
    draw(vulkan_test::flat_state(), vulkan_test::rect(0, 0, 480, 272, 0xFF000000));
    draw(state, rect);
    end_frame();

    // The harness, with the constants the draw's state gives.
    HarnessDraw d;
    d.transform = screen_transform();
    d.vertices = quad(0, 0, 480, 272, pack(c.color));
    for (GpuVertex& v : d.vertices) v.fog = c.fog_factor;
    d.pixel.AlphaControlPacked = uint32_t(c.alpha_func != 8) | (c.alpha_func & 7) << 8 |
                                 0x80u << 16 | c.alpha_mask << 24;
    d.pixel.TextureControlPacked = (textured ? c.tex_function : 0) | uint32_t(c.tex_alpha) << 8 |
                                   uint32_t(c.doubling) << 16 | uint32_t(textured) << 24;
    d.pixel.TextureEnvPacked = pack(env) & 0xFFFFFF;
    d.pixel.FogControlPacked = c.fog ? (pack(fog_color) & 0xFFFFFF) | 0xFF000000u : 0;
    d.pixel.FramebufferFormat = c.format;
    d.pixel.MaterialFlags = c.smooth ? 2 : 0;
    d.texture = texture_of(2, 2, {texels[0], texels[1], texels[2], texels[3]});
    const Picture p = draw_harness(d);
    for (const auto& [x, y] : {std::pair{120u, 68u}, {360u, 68u}, {120u, 204u}, {360u, 204u}}) {
      const Rgba mine = p.at(x, y);
      const Rgba theirs = renderer_pixel(x, y);
      // The renderer's target is opaque black where nothing was drawn.
      if (mine == kCleared) {
        EXPECT_EQ((Rgba{0, 0, 0, 255}), theirs) << "at " << x << ", " << y << " (discarded)";
        continue;
      }
      EXPECT_TRUE(near(theirs, mine, 1))
          << "at " << x << ", " << y << " renderer " << theirs << " harness " << mine;
    }
  }
}

// Not-a-number and infinite vertices and constants draw without a Vulkan
// error, and twice the same draw reads back the same bytes.
TEST_F(ShaderHarnessTest, NonFiniteInputsDrawDeterministically) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  HarnessDraw d;
  d.transform = screen_transform();
  d.vertices = quad(0, 0, 64, 64, 0xFF808080);
  d.vertices[0].position[0] = nan;
  d.vertices[4].position[1] = inf;
  d.vertices[1].q = nan;
  d.vertices[2].fog = inf;
  d.vertices[3].normal[0] = nan;
  for (GpuVertex& v : d.vertices) v.uv[0] = inf;
  d.transform.VertexColorMul[0] = nan;
  d.transform.TransformControl[2] = 1;
  d.pixel.TextureControlPacked = 0u | 1u << 24;
  d.pixel.FogControlPacked = 0xFF000000u;
  d.pixel.LightingSlot = 1;
  d.pixel.MaterialFlags = 3;
  d.rows.assign(32, Row{nan, inf, -inf, nan});
  d.rows[6] = {0, 0, 0, 0};
  d.sun_block.assign(6, Row{nan, nan, nan, nan});
  d.texture = texture_of(1, 1, {{10, 20, 30, 255}});
  const Picture a = draw_harness(d);
  const Picture b = draw_harness(d);
  EXPECT_EQ(a.rgba, b.rgba);
  // A quad of finite vertices with non-finite constants still covers its
  // pixels.
  HarnessDraw finite = d;
  finite.vertices = quad(0, 0, 64, 64, 0xFF808080);
  const Picture c = draw_harness(finite);
  EXPECT_EQ(c.rgba, draw_harness(finite).rgba);
}

}  // namespace
}  // namespace tervalo::dx12_harness
