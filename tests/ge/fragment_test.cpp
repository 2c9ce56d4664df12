// The fragment stage: texture functions, blending, stencil operations per
// pixel format, compare functions, clear-mode channels, bilinear sampling
// at texel centres, float_to_byte and the behaviour of single fragments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/ge/raster_fixture.h"

namespace {

using tervalo::RasterState;

constexpr uint32_t kTexture = 0x08200000;

// Adds short helpers to the raster fixture, whose runtime, raster state and statistics the tests
// change in place. State set for one write still holds for the next one in the same test, so a
// test that goes through several cases must set again whatever it depends on.
class FragmentTest : public raster_test::RasterTest {
 public:
  // Writes a fragment at (x, y) with the depth already done.
  bool write(int x, int y, uint32_t color) {
    return tervalo::write_fragment(rt(), state(), x, y, 0, color, stats(), true);
  }
  void set_pixel(int x, int y, uint32_t value) {
    // The stride counts pixels, not bytes, so it is scaled by 4 together with x.
    rt().memory.write32(raster_scene::kColor + 4 * (y * raster_scene::kStride + x), value);
  }
  uint16_t pixel16(int x, int y) {
    // The same position as in set_pixel, but two bytes per pixel; valid only while the target has
    // a 16-bit format.
    return rt().memory.read16(raster_scene::kColor + 2 * (y * raster_scene::kStride + x));
  }
};

TEST(FragmentFunctions, TextureFunctions) {
  struct Case {
    uint32_t function;
    bool texture_alpha;
    bool doubling;
    uint32_t vertex, texel, expected;
  };
  // Red is the low byte. Modulate: 0x80 x 0x80 / 255 = 0x40. Decal over black: 255 x 0x80 / 255 =
  // 0x80. Add: 0xF0 + 0x20 saturates at 0xFF. Doubling: 0x80 x 0x40 / 255 x 2 = 0x40 in red.
  // Functions 5 and 7 return the whole texel, alpha included, even with texture_alpha off, where
  // replace keeps the vertex alpha.
  const Case cases[] = {
      {0, false, false, 0xFF808080, 0xFF808080, 0xFF404040},  // modulate
      {0, true, false, 0x80FF8000, 0x80FFFFFF, 0x40FF8000},
      {1, true, false, 0x20000000, 0x80FFFFFF, 0x20808080},  // decal by texel alpha
      {1, false, false, 0x20000000, 0x00FF0000, 0x20FF0000},
      {2, true, false, 0x80FFFFFF, 0xFF00FF00, 0x80FF10FF},   // blend with env 0x10 green
      {3, false, false, 0x33000000, 0x11223344, 0x33223344},  // replace
      {3, true, false, 0x33000000, 0x11223344, 0x11223344},
      {4, false, false, 0x77F00010, 0x00200010, 0x77FF0020},  // add, saturating
      {5, false, false, 0x77F00010, 0x11223344, 0x11223344},
      {7, false, false, 0x77F00010, 0x11223344, 0x11223344},
      {0, false, true, 0xFF808080, 0xFFFFFF40, 0xFFFFFF40},  // doubled
  };
  for (const Case& c : cases) {
    RasterState s;
    s.texture_function = c.function;
    s.texture_alpha = c.texture_alpha;
    s.color_doubling = c.doubling;
    s.texture_env_color = 0xFF001000;
    EXPECT_EQ(tervalo::apply_texture_function(c.vertex, c.texel, s), c.expected)
        << "function " << c.function << " vertex " << std::hex << c.vertex;
  }
}

TEST(FragmentFunctions, FloatToByte) {
  // Halves round up: 254.5 must give 255, where rounding to even would give 254. Values out of
  // range clamp, infinities included, and NaN becomes 0.
  const std::pair<float, int> cases[] = {{127.5f, 128}, {-0.6f, 0}, {300.0f, 255}, {0.49f, 0},
                                         {254.5f, 255}, {1.5f, 2},  {NAN, 0}, {-INFINITY, 0},
                                         {INFINITY, 255}};
  for (const auto& [in, out] : cases) EXPECT_EQ(tervalo::float_to_byte(in), out) << in;
}

TEST(FragmentFunctions, CompareFunctions) {
  // For (a, b) = (1, 2), (2, 2), (3, 2): never, always, =, !=, <, <=, >, >=.
  const bool expected[8][3] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}, {1, 0, 1},
                               {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 1}};
  for (uint32_t f = 0; f < 8; ++f) {
    // b stays 2 while a runs over 1, 2 and 3, so column a - 1 holds less, equal and greater.
    for (uint32_t a = 1; a <= 3; ++a) {
      EXPECT_EQ(tervalo::compare_values(f, a, 2), expected[f][a - 1]) << f << " " << a;
    }
  }
  // Read as a signed 16-bit number 0xFFFF would be -1, and 1 < -1 would fail.
  EXPECT_TRUE(tervalo::compare_values(4, 1, 0xFFFF));  // unsigned
}

// The step follows the stencil bits of the format. 565 has none and gives 0; 5551 knows just 0 and
// 0xFF; 4444 moves by one nibble value, so 0x33 goes to 0x44; 8888 moves by 1. Increment stops at
// 0xFF and decrement at 0 instead of wrapping. Replace returns the reference byte as it is, 0x01,
// even for 4444, and operation 7 keeps the value.
TEST(FragmentFunctions, StencilOperationsPerFormat) {
  struct Case {
    uint32_t format;
    uint8_t stencil;
    uint32_t op;
    uint8_t expected;
  };
  // keep, zero, replace (ref 0x01), invert, increment, decrement.
  const Case cases[] = {
      {tervalo::kPixel565, 0, 2, 0},       {tervalo::kPixel565, 0, 3, 0},
      {tervalo::kPixel5551, 0xFF, 0, 0xFF}, {tervalo::kPixel5551, 0xFF, 1, 0},
      {tervalo::kPixel5551, 0xFF, 2, 0x01}, {tervalo::kPixel5551, 0x00, 3, 0xFF},
      {tervalo::kPixel5551, 0xFF, 4, 0xFF}, {tervalo::kPixel5551, 0xFF, 5, 0x00},
      {tervalo::kPixel4444, 0x33, 0, 0x33}, {tervalo::kPixel4444, 0x33, 4, 0x44},
      {tervalo::kPixel4444, 0x33, 3, 0xCC}, {tervalo::kPixel4444, 0x00, 5, 0x00},
      {tervalo::kPixel4444, 0xFF, 4, 0xFF}, {tervalo::kPixel4444, 0x33, 2, 0x01},
      {tervalo::kPixel8888, 0x7F, 0, 0x7F}, {tervalo::kPixel8888, 0x7F, 3, 0x80},
      {tervalo::kPixel8888, 0xFF, 4, 0xFF}, {tervalo::kPixel8888, 0x00, 5, 0x00},
      {tervalo::kPixel8888, 0x10, 4, 0x11}, {tervalo::kPixel8888, 0x10, 7, 0x10},
  };
  for (const Case& c : cases) {
    RasterState s;
    s.format = c.format;
    s.stencil_ref = 0x01;
    EXPECT_EQ(tervalo::apply_stencil_op(s, c.stencil, c.op), c.expected)
        << "format " << c.format << " op " << c.op;
  }
}

// Every equation with every factor: hand-picked colours against the
// formula, and the integer fast path against the float path.
TEST(FragmentFunctions, BlendEquationsAndFactors) {
  const uint32_t src = 0x80402010;  // a = 128/255
  const uint32_t dst = 0x40C08060;
  // Channel k is byte k, red first and alpha last, scaled to 0..1.
  auto f = [](uint32_t c, int k) { return static_cast<float>((c >> (8 * k)) & 0xFF) / 255.0f; };
  for (uint32_t eq = 0; eq < 8; ++eq) {
    for (uint32_t sf = 0; sf < 16; ++sf) {
      for (uint32_t df = 0; df < 16; ++df) {
        RasterState s;
        s.blend_enabled = true;
        s.blend_equation = eq;
        s.blend_src = sf;
        s.blend_dst = df;
        s.blend_fix_a = 0xFF336699;
        s.blend_fix_b = 0xFF996633;
        std::array<float, 4> S, D;
        for (int k = 0; k < 4; ++k) S[k] = f(src, k), D[k] = f(dst, k);
        // The factors come from the tested function itself, so this loop proves only how the
        // equations combine them; the table after it pins the factors. The flag marks the source
        // side, since codes 0 and 1 refer to the opposite colour.
        const auto F = tervalo::blend_factor(sf, true, S, D, s.blend_fix_a);
        const auto G = tervalo::blend_factor(df, false, S, D, s.blend_fix_b);
        const uint32_t got = tervalo::blend_colors(src, dst, s);
        for (int k = 0; k < 4; ++k) {
          float r;
          switch (eq) {
            case 1: r = S[k] * F[k] - D[k] * G[k]; break;
            case 2: r = D[k] * G[k] - S[k] * F[k]; break;
            // Minimum, maximum and absolute difference leave the factors out, so the result must
            // be the same for each sf and df.
            case 3: r = std::min(S[k], D[k]); break;
            case 4: r = std::max(S[k], D[k]); break;
            case 5: r = std::fabs(S[k] - D[k]); break;
            // Equations 0, 6 and 7 all end here and add.
            default: r = S[k] * F[k] + D[k] * G[k]; break;
          }
          // With equation 0 and factors 2 and 3, red is (16 x 128 + 96 x 127) / 255 = 55.8, so 56
          // is wanted.
          const int want = tervalo::float_to_byte(r * 255.0f);
          const int have = (got >> (8 * k)) & 0xFF;
          // The fast path (add, source alpha, one minus source alpha) rounds
          // in integers: within one step of the float path.
          const bool fast = eq == 0 && sf == 2 && df == 3;
          EXPECT_LE(std::abs(want - have), fast ? 1 : 0) << eq << " " << sf << " " << df << " " << k;
        }
      }
    }
  }
  // The factor table itself, on the red channel.
  const std::array<float, 4> S{0.2f, 0, 0, 0.25f}, D{0.6f, 0, 0, 0.75f};
  const float expected[16] = {0.6f, 0.4f, 0.25f, 0.75f, 0.75f, 0.25f, 0.5f, 1.0f,
                              1.0f, 0.5f, 0.6f, 1, 1, 1, 1, 1};
  for (uint32_t code = 0; code < 16; ++code) {
    EXPECT_FLOAT_EQ(tervalo::blend_factor(code, true, S, D, 0xFF000099)[0], expected[code]) << code;
  }
  EXPECT_FLOAT_EQ(tervalo::blend_factor(0, false, S, D, 0)[0], 0.2f);  // destination side: S
}

TEST(FragmentFunctions, BlendFastPathMatchesFloatPathEverywhere) {
  RasterState fast;
  fast.blend_enabled = true;
  fast.blend_src = 2;
  fast.blend_dst = 3;
  // 255 is a multiple of both 5 and 17, so the loops include the two ends, where the result should
  // be purely destination or purely source.
  for (uint32_t a = 0; a < 256; a += 5) {
    for (uint32_t c = 0; c < 256; c += 17) {
      const uint32_t src = (a << 24) | c;
      // The destination is the complement of the source, so the blend runs from 255 - c at alpha 0
      // to c at alpha 255.
      const uint32_t dst = 0xFF000000u | (255 - c);
      const uint32_t got = tervalo::blend_colors(src, dst, fast) & 0xFF;
      const float ff = static_cast<float>(a) / 255.0f;
      const float want = tervalo::float_to_byte(
          (static_cast<float>(c) / 255.0f * ff + static_cast<float>(255 - c) / 255.0f * (1.0f - ff)) * 255.0f);
      EXPECT_LE(std::abs(static_cast<int>(got) - static_cast<int>(want)), 1) << a << " " << c;
    }
  }
}

TEST_F(FragmentTest, ClearModeChannels) {
  struct Case {
    bool color, stencil;
    uint32_t expected;
  };
  const Case cases[] = {
      {false, false, 0x11223344}, {true, false, 0x11CCBBAA}, {false, true, 0xDD223344},
      {true, true, 0xDDCCBBAA}};
  for (const Case& c : cases) {
    // Each case writes the same pixel, so it must be put back first.
    set_pixel(5, 5, 0x11223344);
    state().clear_mode = true;
    state().clear_color = c.color;
    state().clear_stencil = c.stencil;
    // A set mask bit protects the target's bit, so outside clear mode this mask would let nothing
    // through.
    state().write_mask = 0xFFFFFFFF;  // ignored in clear mode
    // The write counts as done even in the first case, where neither channel is enabled and the
    // pixel stays as it was.
    EXPECT_TRUE(write(5, 5, 0xDDCCBBAA));
    EXPECT_EQ(pixel(5, 5), c.expected) << c.color << c.stencil;
  }
}

TEST_F(FragmentTest, AlphaBitsKeepTheirValueWithoutStencil) {
  set_pixel(1, 1, 0x5A000000);
  state().blend_enabled = true;
  // The colour channels are not checked, so the result does not hang on the constant colours that
  // factor 10 selects.
  state().blend_src = 10;
  state().blend_dst = 10;
  EXPECT_TRUE(write(1, 1, 0xFF102030));
  EXPECT_EQ(pixel(1, 1) >> 24, 0x5Au);
}

TEST_F(FragmentTest, Target5551AlphaAndStencilReplace) {
  state() = raster_scene::target_state(rt(), true, tervalo::kPixel5551);
  state().clear_mode = state().clear_stencil = true;
  EXPECT_TRUE(write(0, 0, 0x80000000));
  EXPECT_EQ(pixel16(0, 0), 0x8000);
  // The single alpha bit widens to 0xFF, not back to the 0x80 that was written.
  EXPECT_EQ(tervalo::expand_color16(pixel16(0, 0), 1) >> 24, 0xFFu);
  // Stencil replace with ref 1 writes the byte 0x01: bit 15 clear.
  state().clear_mode = false;
  state().stencil_test = true;
  state().stencil_func = 1;
  state().stencil_ref = 1;
  state().stencil_zpass_op = 2;
  // With the stencil test on, the stencil result goes into the alpha bit and the fragment's own
  // alpha of 0xFF is ignored.
  EXPECT_TRUE(write(0, 0, 0xFF000000));
  EXPECT_EQ(pixel16(0, 0) & 0x8000, 0);
}

TEST_F(FragmentTest, StencilFailAndDepthFailWriteOnlyAlpha) {
  set_pixel(2, 2, 0x10203040);
  state().stencil_test = true;
  state().stencil_func = 0;  // never
  // Increment turns 0x10 into 0x11. The call returns false, yet the stencil byte in the target
  // must change while the colour stays.
  state().stencil_fail_op = 4;
  EXPECT_FALSE(write(2, 2, 0xFFFFFFFF));
  EXPECT_EQ(pixel(2, 2), 0x11203040u);
  state().stencil_func = 1;
  // Invert starts from the 0x11 left by the first write, giving 0xEE, so the order of the two
  // halves matters.
  state().stencil_zfail_op = 3;
  state().depth_test_enabled = true;
  state().depth_func = 0;
  // Called directly because the write() helper says the depth test is already done, which would
  // skip the failure wanted here.
  EXPECT_FALSE(tervalo::write_fragment(rt(), state(), 2, 2, 0, 0xFFFFFFFF, stats(), false));
  EXPECT_EQ(pixel(2, 2), 0xEE203040u);
}

TEST_F(FragmentTest, WriteMaskKeepsBits) {
  set_pixel(3, 3, 0xAABBCCDD);
  // Set bits are kept: bytes 0xAA and 0xCC survive, while 0x22 and 0x44 come from the fragment.
  state().write_mask = 0xFF00FF00;
  EXPECT_TRUE(write(3, 3, 0x11223344));
  EXPECT_EQ(pixel(3, 3), 0xAA22CC44u);
}

TEST_F(FragmentTest, DeferredDepthIsCountedBeforeTheAlphaTest) {
  state().alpha_test = true;
  state().alpha_func = 0;
  // Function 0 rejects every fragment, so the counts tell the order of the steps: it is counted as
  // tested although it never gets written.
  EXPECT_FALSE(tervalo::shade_fragment(rt(), ge(), state(), 4, 4, 0, 0, 0, 0xFFFFFFFF, stats(), false,
                                       0, nullptr, 1.0f));
  EXPECT_EQ(stats().tested, 1u);
  EXPECT_EQ(stats().written, 0u);
}

TEST_F(FragmentTest, UnmappedDepthPassesWithoutWrite) {
  state().depth_pixels = nullptr;
  state().depth_address = 0x00000000;  // not mapped
  state().depth_test_enabled = true;
  // Never passes, so a true result can only come from the depth buffer being unmapped.
  state().depth_func = 0;
  EXPECT_TRUE(tervalo::depth_test(rt(), state(), 0, 0, 100, false));
}

TEST_F(FragmentTest, UnmappedColourIsDroppedUncounted) {
  // The host pointer must go as well as the address, or the write could still reach the target
  // directly.
  state().color_pixels = nullptr;
  state().address = 0x00000000;
  EXPECT_FALSE(write(0, 0, 0xFFFFFFFF));
  EXPECT_EQ(stats().written, 0u);
}

TEST_F(FragmentTest, BilinearAtTexelCentresReturnsTheTexel) {
  // The odd multiplier keeps the 256 texels distinct even where the product wraps at 32 bits, and
  // it gives the channels different values.
  for (uint32_t i = 0; i < 16 * 16; ++i) rt().memory.write32(kTexture + 4 * i, i * 0x01030507u);
  for (bool clamp : {false, true}) {
    // The 4 is the base-two logarithm of the size, giving 16 x 16 texels; the last flag turns on
    // linear filtering.
    tervalo::GeTextureLevel level = raster_scene::texture(rt(), kTexture, 3, 4, false, true, 0);
    level.clamp_u = level.clamp_v = clamp;
    for (uint32_t j = 0; j < 16; ++j) {
      for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(tervalo::sample_texture(rt(), level, i + 0.5f, j + 0.5f), (j * 16 + i) * 0x01030507u)
            << i << " " << j;
      }
    }
    // Half-way between two texels: the rounded mean of each channel.
    const uint32_t a = 0, b = 0x01030507u;
    // u = 1.0 lies midway between the centres 0.5 and 1.5, so red is (0 + 7 + 1) / 2 = 4.
    EXPECT_EQ(tervalo::sample_texture(rt(), level, 1.0f, 0.5f) & 0xFF, ((a & 0xFF) + (b & 0xFF) + 1) / 2);
  }
}

TEST_F(FragmentTest, SamplerWrapsAndClamps) {
  for (uint32_t i = 0; i < 16 * 16; ++i) rt().memory.write32(kTexture + 4 * i, i);
  tervalo::GeTextureLevel level = raster_scene::texture(rt(), kTexture, 3, 4, false, false, 0);
  EXPECT_EQ(tervalo::sample_texture(rt(), level, -0.5f, 0.5f), 15u);  // wrapped to x 15
  EXPECT_EQ(tervalo::sample_texture(rt(), level, 17.5f, 0.5f), 1u);
  // NaN has no texel of its own and must still land inside the texture, at column 0.
  EXPECT_EQ(tervalo::sample_texture(rt(), level, NAN, 0.5f), 0u);
  level.clamp_u = 1;
  EXPECT_EQ(tervalo::sample_texture(rt(), level, -3.0f, 0.5f), 0u);
  // Far beyond the range of an int, so the coordinate has to be limited before it is converted.
  EXPECT_EQ(tervalo::sample_texture(rt(), level, 1e30f, 0.5f), 15u);
}

TEST(FragmentFunctions, FogBlendsTowardsTheFogColour) {
  RasterState s;
  s.fog_enabled = true;
  s.fog_color = {0x00, 0x80, 0xFF, 0xFF};
  // Factor 1 keeps the fragment and 0 gives the fog colour, with the fragment's alpha 0x12 kept
  // either way. NaN acts like 1, and a negative factor is limited to 0.
  EXPECT_EQ(tervalo::apply_fog(0x12FF4020, s, 1.0f), 0x12FF4020u);
  EXPECT_EQ(tervalo::apply_fog(0x12FF4020, s, 0.0f), 0x12FF8000u);
  EXPECT_EQ(tervalo::apply_fog(0x12FF4020, s, NAN), 0x12FF4020u);
  EXPECT_EQ(tervalo::apply_fog(0x12FF4020, s, -5.0f), 0x12FF8000u);
}

}  // namespace

namespace {

// The sampler reads texels of the uncompressed formats straight from the
// level's host range: every texel equals fetch_texel's, linear or swizzled.
TEST_F(FragmentTest, NearestSamplesEqualFetchTexelForEveryFormat) {
  raster_scene::Random rng(3);
  // The random bytes also cover the second address passed below, kTexture + 0x8000; a 32 x 32
  // texture of four-byte texels takes just 0x1000 bytes.
  for (uint32_t a = kTexture; a < kTexture + 0x10000; a += 4) rt().memory.write32(a, static_cast<uint32_t>(rng.next()));
  for (int32_t format = 0; format <= 7; ++format) {
    for (bool swizzled : {false, true}) {
      const tervalo::GeTextureLevel level =
          raster_scene::texture(rt(), kTexture, format, 5, swizzled, false, kTexture + 0x8000);
      for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
          // Offsets of 0.25 and 0.75 both have to round down; rounding to the nearest integer
          // would pick row y + 1.
          ASSERT_EQ(tervalo::sample_texture(rt(), level, x + 0.25f, y + 0.75f),
                    tervalo::fetch_texel(rt(), level, x, y))
              << "format " << format << " swizzled " << swizzled << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A light set with one white directional light along +x: the lit colour
// tells which way the normal points.
tervalo::GeLightSet light_from_x() {
  // Ambient terms are black, so red is the cosine between normal and light: 255 for a normal along
  // +x, 0 for one at a right angle to it.
  tervalo::GeLightSet set;
  set.enabled = true;
  set.material_diffuse = {1, 1, 1, 1};
  set.material_ambient = {0, 0, 0, 1};
  set.ambient = {0, 0, 0, 1};
  set.lights[0].enabled = true;
  set.lights[0].vector = {1, 0, 0};
  set.lights[0].diffuse_color = {1, 1, 1, 1};
  return set;
}

int red_of(uint32_t c) { return static_cast<int>(c & 0xFF); }

// Shades fragments from a lighting block. The vertex colour and the pixel are the same each time,
// so the result depends on the normal and, once normal_map() has been called, on the map, which
// stays in place until it is replaced.
class PerPixelLightingTest : public FragmentTest {
 public:
  PerPixelLightingTest() {
    state().per_pixel_lighting = true;
    state().light_set = light_from_x();
  }
  // Shades one untextured fragment with normal n, tangent +x, bitangent +y.
  uint32_t shade(tervalo::Vec3 n) {
    const tervalo::LightingBlock block{0, 0, 0, n.x, n.y, n.z, 1, 0, 0, 0, 1, 0};
    EXPECT_TRUE(tervalo::shade_fragment(rt(), ge(), state(), 7, 7, 0, 0.5f, 0.5f, 0xFFFFFFFF, stats(),
                                        false, 0, &block, 1.0f));
    return pixel(7, 7);
  }
  // A 2 x 2 normal map of one colour, as a replacement image.
  void normal_map(uint8_t r, uint8_t g, uint8_t b) {
    auto image = std::make_shared<kestrin::overrides::Texture>();
    image->width = image->height = 2;
    for (int i = 0; i < 4; ++i) image->pixels.insert(image->pixels.end(), {r, g, b, 255});
    // The state shares ownership, so the image outlives this helper and is released when the next
    // map or the end of the test replaces it.
    state().normal_map.replacement = image;
    state().normal_map.width = state().normal_map.height = 2;
  }
};

TEST_F(PerPixelLightingTest, TheInterpolatedNormalIsLit) {
  tervalo::Vec3 n{2, 0, 0};  // normalised before lighting
  const tervalo::Vec3 unit{1, 0, 0};
  tervalo::Vec3 copy = unit;
  // The top byte is masked off because without a stencil test the target keeps its own alpha,
  // whatever the lighting gives.
  EXPECT_EQ(shade(n) & 0xFFFFFF, tervalo::light_vertex(0xFFFFFFFF, {0, 0, 0}, copy, light_from_x(), true) & 0xFFFFFF);
  EXPECT_EQ(red_of(shade({0, 0, 1})), 0);  // facing away from the light
}

TEST_F(PerPixelLightingTest, NormalMapTiltsTheNormalIntoTangentSpace) {
  // With the usual decoding, 2 x 128 / 255 - 1 is about 0.004 rather than 0, so the normal is
  // tilted very slightly; that is why the checks allow 250 and 3 instead of 255 and 0.
  normal_map(255, 128, 128);  // tangent-space +x: the tangent, towards the light
  EXPECT_GE(red_of(shade({0, 0, 1})), 250);
  normal_map(128, 128, 255);  // straight up: the surface normal, lit from the side
  EXPECT_LE(red_of(shade({0, 0, 1})), 3);
}

TEST_F(PerPixelLightingTest, FlatHeightMapLeavesTheNormal) {
  normal_map(90, 90, 90);
  // Without this flag the grey would be taken as a direction. As heights, equal texels have no
  // slope, so even a strength of 8 has nothing to multiply.
  state().bump_from_luminance = true;
  state().bump_strength = 8.0f;
  EXPECT_EQ(red_of(shade({0, 0, 1})), 0);
  EXPECT_EQ(red_of(shade({1, 0, 0})), 255);
}

}  // namespace

namespace {

TEST_F(FragmentTest, SecondaryColourIsAddedToTexturedFragmentsByTexelAlpha) {
  rt().memory.write32(kTexture, 0x80102030);  // one texel, alpha 0x80
  state().texture_enabled = true;
  state().texture_function = 3;  // replace
  // Size logarithm 0 makes a 1 x 1 texture, so the one texel written above is the whole image.
  state().texture = raster_scene::texture(rt(), kTexture, 3, 0, false, false, 0);
  state().secondary_color = true;
  state().clear_mode = false;
  ASSERT_TRUE(tervalo::shade_fragment(rt(), ge(), state(), 9, 9, 0, 0.5f, 0.5f, 0xFFFFFFFF, stats(), false,
                                      0x00FF0000, nullptr, 1.0f));
  // Blue 0x10 + (255 x 128 + 127) / 255 = 0x10 + 128; the alpha bits keep the target's.
  EXPECT_EQ(pixel(9, 9), 0x00902030u);
  // The flag for the secondary colour stays on. The black fragment would turn blue if the colour
  // were still added.
  state().texture_enabled = false;  // untextured: no secondary colour
  ASSERT_TRUE(tervalo::shade_fragment(rt(), ge(), state(), 9, 9, 0, 0.5f, 0.5f, 0xFF000000, stats(), false,
                                      0x00FF0000, nullptr, 1.0f));
  EXPECT_EQ(pixel(9, 9), 0x00000000u);
}

}  // namespace
