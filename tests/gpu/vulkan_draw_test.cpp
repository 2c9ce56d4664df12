// Pictures drawn by the Vulkan renderer on Mesa's software driver, read back
// through the facade and held against the GE's formulas, written out here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/gpu/vulkan_picture_fixture.h"

namespace tervalo::vulkan_test {
namespace {

// A channel 0..1 as the 8-bit value the target stores.
int unorm(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); }

// Channels are floats without limits, so a formula may go below 0 or above 1 on the way. The clamp
// happens once, when rgba_of turns the result into bytes, as it does when the target stores a
// colour.
struct Color {
  float r, g, b, a;
};
Color color_of(const Rgba& c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }
Rgba rgba_of(const Color& c) { return {unorm(c.r), unorm(c.g), unorm(c.b), unorm(c.a)}; }

// What a pixel reads back as where nothing was drawn. Its alpha is 255, not 0.
constexpr Rgba kBlack{0, 0, 0, 255};

using VulkanDrawTest = VulkanPictureTest;

// Compares the number of covered pixels with the triangle's area, at the native size and at four
// times it.
TEST_F(VulkanDrawTest, FlatTriangleHasItsColourAndArea) {
  const float xs[3] = {40, 400, 120};
  const float ys[3] = {30, 60, 250};
  const Rgba color{48, 128, 192, 255};
  for (const auto& [w, h] : {std::pair{480u, 272u}, std::pair{1920u, 1088u}}) {
    SCOPED_TRACE(w);
    start(w, h);
    std::vector<GeStagedVertex> triangle;
    for (int i = 0; i < 3; ++i) triangle.push_back(vertex(xs[i], ys[i], pack(color)));
    draw(flat_state(), triangle);
    end_frame();
    const double sx = w / 480.0, sy = h / 272.0;
    // Half the cross product of two sides: (360 * 220 - 80 * 30) / 2 = 38400 pixels at 480 x 272,
    // and 16 times that, 614400, at 1920 x 1088.
    const double area =
        std::abs((xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])) / 2 * sx * sy;
    // Only pixels along the edges can round either way, so the edge length in render pixels is the
    // allowed error.
    double perimeter = 0;
    for (int i = 0; i < 3; ++i) {
      perimeter += std::hypot((xs[(i + 1) % 3] - xs[i]) * sx, (ys[(i + 1) % 3] - ys[i]) * sy);
    }
    const double covered = static_cast<double>(count(color));
    EXPECT_NEAR(area, covered, perimeter) << covered;
    EXPECT_EQ(color, psp_pixel(180, 110));
    EXPECT_EQ(kBlack, psp_pixel(450, 250));
    // Ends this renderer so that the next pass can start one at another size.
    gpu_shutdown();
  }
}

// The texture functions on a 2 x 2 nearest texture stretched over the
// screen: each quadrant shows one texel combined with the vertex colour.
TEST_F(VulkanDrawTest, TextureFunctions) {
  start();
  // The four alphas run from opaque to zero, so functions that weigh by texel alpha give a
  // different mix in each quadrant.
  const Rgba texels[4] = {{200, 40, 90, 255}, {30, 220, 160, 128}, {250, 250, 0, 64}, {10, 90, 240, 0}};
  const Rgba vertex_color{100, 150, 200, 180};
  const Rgba env{60, 20, 240, 0};
  std::vector<uint8_t> pixels;
  for (const Rgba& t : texels) pixels.insert(pixels.end(), {uint8_t(t.r), uint8_t(t.g), uint8_t(t.b), uint8_t(t.a)});
  GeDrawState state = flat_state();
  state.textured = 1;
  state.tex_address = 0x08900000;
  state.tex_width = state.tex_height = 2;
  state.env_color = pack(env) & 0xFFFFFF;
  // The key is refreshed once address and size are set, and before the upload. The loop below
  // changes only how texels are combined, so the same key goes on finding the uploaded texture.
  gpu_refresh_texture_key(state);
  ASSERT_TRUE(gpu_upload_texture_raw(state, 2, 2, pixels));

  // What the GE computes, channel by channel.
  const auto expected = [&](uint32_t function, bool alpha, bool doubling, const Rgba& texel) {
    const Color c = color_of(vertex_color), t = color_of(texel), e = color_of(env);
    const float tc[3] = {t.r, t.g, t.b}, cc[3] = {c.r, c.g, c.b}, ec[3] = {e.r, e.g, e.b};
    float out[3];
    // The alpha for functions 0, 2 and 4. The remaining functions replace it after the loop.
    const float modulated_alpha = alpha ? c.a * t.a : c.a;
    float a = modulated_alpha;
    for (int i = 0; i < 3; ++i) {
      switch (function) {
        case 0: out[i] = cc[i] * tc[i]; break;
        // With alpha on, the texel's alpha mixes texel over vertex colour. For texel 1, red is 100
        // * (1 - 128/255) + 30 * 128/255, about 65.
        case 1: out[i] = alpha ? cc[i] * (1 - t.a) + tc[i] * t.a : tc[i]; break;
        case 2: out[i] = cc[i] * (1 - tc[i]) + ec[i] * tc[i]; break;
        case 3: out[i] = tc[i]; break;
        case 4: out[i] = cc[i] + tc[i]; break;
        default: out[i] = cc[i]; break;
      }
      // Doubling comes after the function and leaves alpha alone. Function 0 on texel 0 gives red
      // 100 * 200 / 255 = 78.4, doubled to 157. Larger results are cut off at 255 in rgba_of.
      if (doubling) out[i] *= 2;
    }
    if (function == 1 || function > 4) a = c.a;
    if (function == 3) a = alpha ? t.a : c.a;
    return rgba_of({out[0], out[1], out[2], a});
  };
  // Function 5 is included to reach the default case, where the vertex colour passes through.
  for (uint32_t function = 0; function <= 5; ++function) {
    for (const bool alpha : {false, true}) {
      for (const bool doubling : {false, true}) {
        SCOPED_TRACE(testing::Message() << "function " << function << " alpha " << alpha
                                        << " doubling " << doubling);
        state.tex_function = function;
        state.tex_alpha = alpha;
        state.color_doubling = doubling;
        // Coordinates 0 to 2 span the whole texture in texels. Each draw covers the full screen,
        // so nothing of the previous combination is left.
        draw(state, rect(0, 0, 480, 272, pack(vertex_color), 0, 0, 2, 2));
        end_frame();
        for (int i = 0; i < 4; ++i) {
          // Samples the centre of each quadrant, from (120, 68) to (360, 204), well away from the
          // borders between texels.
          const Rgba got = psp_pixel(120 + 240 * (i % 2), 68 + 136 * (i / 2));
          const Rgba want = expected(function, alpha, doubling, texels[i]);
          EXPECT_TRUE(near(want, got)) << "texel " << i << " want " << want << " got " << got;
        }
      }
    }
  }
}

// Each alpha-test function against reference 0x80: white columns of alpha
// 0x00, 0x7F, 0x80, 0x81 and 0xFF are drawn where the test passes.
TEST_F(VulkanDrawTest, AlphaTestFunctions) {
  start();
  const int alphas[5] = {0x00, 0x7F, 0x80, 0x81, 0xFF};
  // Expects the mask to be applied already, to both the value and the reference.
  const auto passes = [](uint32_t function, int value, int reference) {
    switch (function) {
      case 0: return false;
      case 1: return true;
      case 2: return value == reference;
      case 3: return value != reference;
      case 4: return value < reference;
      case 5: return value <= reference;
      case 6: return value > reference;
      default: return value >= reference;
    }
  };
  struct Row {
    uint32_t function;
    uint32_t mask;
  };
  std::vector<Row> rows;
  for (uint32_t f = 0; f < 8; ++f) rows.push_back({f, 0xFF});
  rows.push_back({2, 0});  // mask 0: equal passes everything
  rows.push_back({4, 0});  // and less nothing
  // Ten rows share the 272 lines, 27.2 lines each, so the readback must use the same fractional
  // height to hit each row's middle.
  const float row_height = 272.0f / rows.size();
  for (size_t r = 0; r < rows.size(); ++r) {
    GeDrawState state = flat_state();
    state.alpha_test = 1;
    state.alpha_func = rows[r].function;
    state.alpha_ref = 0x80;
    state.alpha_mask = rows[r].mask;
    for (int c = 0; c < 5; ++c) {
      draw(state, rect(96.0f * c, row_height * r, 96, row_height, pack({255, 255, 255, alphas[c]})));
    }
  }
  end_frame();
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < 5; ++c) {
      SCOPED_TRACE(testing::Message() << "function " << rows[r].function << " mask "
                                      << rows[r].mask << " alpha " << alphas[c]);
      // Masking both sides is what makes mask 0 special: each comparison becomes 0 against 0, so
      // equal holds for all five alphas and less for none.
      const bool pass = passes(rows[r].function, alphas[c] & int(rows[r].mask), 0x80 & int(rows[r].mask));
      // The alpha is stored as drawn, so a passing column with alpha 0 reads as white with alpha 0
      // and still differs from the background.
      const Rgba want = pass ? Rgba{255, 255, 255, alphas[c]} : kBlack;
      EXPECT_EQ(want, psp_pixel(96.0f * c + 48, row_height * (r + 0.5f)));
    }
  }
}

// A factor of 0 shows pure fog and 1 the vertex colour. The linear and smooth curves agree at both
// ends, so only the middle column tells them apart.
TEST_F(VulkanDrawTest, FogLinearAndSmooth) {
  start();
  const Rgba fog{255, 0, 40, 255};
  const Rgba color{0, 255, 120, 255};
  const float factors[3] = {0.0f, 0.25f, 1.0f};
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "linear");
    gpu_set_smooth_fog(smooth);
    GeDrawState state = flat_state();
    state.fog = 1;
    state.fog_color = pack(fog) & 0xFFFFFF;
    for (int i = 0; i < 3; ++i) {
      std::vector<GeStagedVertex> column = rect(160.0f * i, 0, 160, 272, pack(color));
      // The helper takes no fog factor, so it is set on the finished vertices. All corners get the
      // same value, which keeps the column flat.
      for (GeStagedVertex& v : column) v.fog_factor = factors[i];
      draw(state, column);
    }
    end_frame();
    for (int i = 0; i < 3; ++i) {
      float f = factors[i];
      // For 0.25 this gives 0.0625 * 2.5 = 0.15625, so the fog's red rises from 191 in linear mode
      // to 215.
      if (smooth) f = f * f * (3 - 2 * f);
      const Color fc = color_of(fog), c = color_of(color);
      const Rgba want = rgba_of({fc.r * (1 - f) + c.r * f, fc.g * (1 - f) + c.g * f,
                                 fc.b * (1 - f) + c.b * f, 1});
      EXPECT_TRUE(near(want, psp_pixel(160.0f * i + 80, 136))) << "f " << factors[i] << " want " << want
                                                            << " got " << psp_pixel(160.0f * i + 80, 136);
    }
  }
}

TEST_F(VulkanDrawTest, FramebufferFormatsQuantise) {
  start();
  // The alphas straddle the threshold of the one-bit format, 127 becoming 0 and 128 becoming 255.
  // They also part in the four-bit format, at levels 7 and 8, which read back as 119 and 136.
  const Rgba colors[2] = {{100, 150, 200, 127}, {100, 150, 200, 128}};
  const auto level = [](int value, float steps) {
    // Rounds to the nearest level and spreads it back over 0..255. With 31 steps, 100 becomes
    // level 12, which reads back as 99.
    return unorm(std::floor(value / 255.0f * steps + 0.5f) / steps);
  };
  // Format 0 keeps 5, 6 and 5 bits and reads back opaque, format 1 keeps 5 bits per colour and one
  // of alpha, and format 2 keeps 4 bits for each channel.
  for (uint32_t format = 0; format < 3; ++format) {
    SCOPED_TRACE(format);
    GeDrawState state = flat_state();
    state.fb_format = format;
    for (int i = 0; i < 2; ++i) draw(state, rect(240.0f * i, 0, 240, 272, pack(colors[i])));
    end_frame();
    for (int i = 0; i < 2; ++i) {
      const Rgba& c = colors[i];
      Rgba want;
      if (format == 0) {
        want = {level(c.r, 31), level(c.g, 63), level(c.b, 31), 255};
      } else if (format == 1) {
        want = {level(c.r, 31), level(c.g, 31), level(c.b, 31), c.a >= 128 ? 255 : 0};
      } else {
        want = {level(c.r, 15), level(c.g, 15), level(c.b, 15), level(c.a, 15)};
      }
      EXPECT_TRUE(near(want, psp_pixel(240.0f * i + 120, 136)))
          << "want " << want << " got " << psp_pixel(240.0f * i + 120, 136);
    }
  }
}

TEST_F(VulkanDrawTest, NativeFanCullingAndDepthClamp) {
  start();
  const uint32_t red = pack({255, 0, 0, 255});
  // A fan of four triangles around (240, 136).
  GeNativeDraw fan = pixel_native_draw();
  fan.primitive = 5;
  const std::vector<GeStagedVertex> fan_vertices = {
      vertex(240, 136, red), vertex(200, 96, red), vertex(280, 96, red),
      vertex(280, 176, red), vertex(200, 176, red), vertex(200, 96, red)};
  // No indices are passed, so the vertices are used in order: the hub, then five rim points. The
  // last rim point repeats the first, which closes the fourth triangle.
  gpu_draw_native(flat_state(), fan, fan_vertices, {});
  // The same triangle in both windings, culled with winding 0 and 1: a =
  // (y2 - y0)(x1 - x0) - (x2 - x0)(y1 - y0) is positive for the first order.
  const std::vector<GeStagedVertex> positive = {vertex(20, 20, red), vertex(80, 20, red),
                                                vertex(20, 80, red)};
  // Exchanging the last two vertices flips the sign of a without moving the triangle.
  const std::vector<GeStagedVertex> negative = {positive[0], positive[2], positive[1]};
  for (const uint8_t winding : {0, 1}) {
    GeNativeDraw cull = pixel_native_draw();
    cull.cull = 1;
    cull.cull_winding = winding;
    for (int order = 0; order < 2; ++order) {
      std::vector<GeStagedVertex> v = order == 0 ? positive : negative;
      // Places the four combinations side by side, 100 pixels apart: winding 0 at offsets 0 and
      // 100, winding 1 at 200 and 300. The samples at x = 35, 135, 235 and 335 rely on this order.
      for (GeStagedVertex& p : v) p.x += 100.0f * (winding * 2 + order);
      gpu_draw_native(flat_state(), cull, v, {});
    }
  }
  // Far beyond the depth range: clipped, unless depth clip is off.
  for (const uint8_t clip : {0, 1}) {
    GeNativeDraw far = pixel_native_draw();
    // Depth 131070 is twice 65535, so it maps to 2. The clamp brings it back to 1, the far end,
    // where it can still be drawn.
    far.depth_clip = clip;
    std::vector<GeStagedVertex> v = {vertex(20, 200, red, 0, 0, 131070),
                                     vertex(80, 200, red, 0, 0, 131070),
                                     vertex(20, 260, red, 0, 0, 131070)};
    for (GeStagedVertex& p : v) p.x += 100.0f * clip;
    gpu_draw_native(flat_state(), far, v, {});
  }
  end_frame();
  const Rgba r{255, 0, 0, 255};
  // One sample inside each fan triangle: top, right, bottom and left.
  for (const auto& [x, y] : {std::pair{240, 110}, std::pair{260, 136}, std::pair{240, 160},
                             std::pair{220, 136}}) {
    EXPECT_EQ(r, psp_pixel(x, y)) << x << "," << y;
  }
  // Winding 0 keeps the positive order, winding 1 the negative one.
  EXPECT_EQ(r, psp_pixel(35, 35));
  EXPECT_EQ(kBlack, psp_pixel(135, 35));
  EXPECT_EQ(kBlack, psp_pixel(235, 35));
  EXPECT_EQ(r, psp_pixel(335, 35));
  EXPECT_EQ(r, psp_pixel(35, 215));      // depth clip off: clamped and drawn
  EXPECT_EQ(kBlack, psp_pixel(135, 215));  // depth clip on: clipped
  // One fan, four culling draws and two depth draws. Draws whose triangles are all culled or
  // clipped count as well.
  EXPECT_EQ(7u, gpu_backend_status().native_draws);
}

// Checks on real pixels that the scissor is applied in render pixels: the target is four times the
// PSP's size in each direction.
TEST_F(VulkanDrawTest, ScissorAtRenderSize) {
  start(1920, 1088);
  const Rgba green{0, 255, 0, 255};
  GeDrawState state = flat_state();
  draw(state, rect(0, 0, 480, 272, pack(green)));
  end_frame();
  EXPECT_EQ(size_t{1920} * 1088, count(green));
  // One PSP pixel, since the corners are inclusive. It becomes the 4 x 4 block from 40 to 43,
  // which is 16 blue pixels.
  state.scissor_x1 = state.scissor_y1 = state.scissor_x2 = state.scissor_y2 = 10;
  const Rgba blue{0, 0, 255, 255};
  // The green picture is not drawn again: the framebuffer keeps its contents over end_frame, so
  // green must remain around the block.
  draw(state, rect(0, 0, 480, 272, pack(blue)));
  end_frame();
  EXPECT_EQ(16u, count(blue));
  EXPECT_EQ(blue, pixel(40, 40));
  EXPECT_EQ(blue, pixel(43, 43));
  EXPECT_EQ(green, pixel(44, 43));
  EXPECT_EQ(green, pixel(39, 40));
}

// Each case paints the whole screen with dst, then draws src over it with the mode under test, and
// compares one pixel with the formula.
TEST_F(VulkanDrawTest, BlendFactorsEquationsAndUnsupportedModes) {
  start();
  const Rgba dst{40, 80, 160, 255};
  const Rgba src{200, 100, 50, 128};
  const Color d = color_of(dst), s = color_of(src);
  const float sa = s.a;
  // Applies a formula to all four channels, because alpha is blended with the same equation as the
  // colours.
  const auto each = [](const Color& a, const Color& b, auto op) {
    return Color{op(a.r, b.r), op(a.g, b.g), op(a.b, b.b), op(a.a, b.a)};
  };
  struct Case {
    const char* name;
    uint32_t equation, source, destination, fix_a, fix_b;
    Color want;
  };
  const float k = 128.0f / 255.0f;
  // For add, red is 200 * 128/255 + 40 * 127/255, about 120. Reverse subtract makes red negative,
  // which is stored as 0. Min and max ignore the factors. In the grey case the alpha is 0, because
  // the top byte of 0x808080 is 0 and so is the constant's alpha.
  const Case cases[] = {
      {"fixed white is ONE, black ZERO", 0, 10, 10, 0xFFFFFF, 0x000000, s},
      {"fixed black is ZERO, white ONE", 0, 10, 10, 0x000000, 0xFFFFFF, d},
      {"fixed grey is the constant 128/255", 0, 10, 10, 0x808080, 0x808080,
       {s.r * k + d.r * k, s.g * k + d.g * k, s.b * k + d.b * k, 0}},
      {"add", 0, 2, 3, 0, 0, each(s, d, [&](float x, float y) { return x * sa + y * (1 - sa); })},
      {"subtract", 1, 2, 3, 0, 0, each(s, d, [&](float x, float y) { return x * sa - y * (1 - sa); })},
      {"reverse subtract", 2, 2, 3, 0, 0,
       each(s, d, [&](float x, float y) { return y * (1 - sa) - x * sa; })},
      {"min", 3, 2, 3, 0, 0, each(s, d, [](float x, float y) { return std::min(x, y); })},
      {"max", 4, 2, 3, 0, 0, each(s, d, [](float x, float y) { return std::max(x, y); })},
      {"absolute difference is drawn unblended", 5, 2, 3, 0, 0, s},
      {"a doubled-alpha factor is drawn unblended", 0, 6, 3, 0, 0, s},
      {"the same mode again", 0, 6, 3, 0, 0, s},
  };
  // Capturing has to begin before the first draw, as the messages checked below are written while
  // the cases run.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repaints the destination, since the previous case left its own result there.
    draw(flat_state(), rect(0, 0, 480, 272, pack(dst)));
    GeDrawState state = flat_state();
    state.blend = 1;
    state.blend_equation = c.equation;
    state.blend_src = c.source;
    state.blend_dst = c.destination;
    state.blend_fix_a = c.fix_a;
    state.blend_fix_b = c.fix_b;
    draw(state, rect(0, 0, 480, 272, pack(src)));
    end_frame();
    EXPECT_TRUE(near(rgba_of(c.want), pixel(240, 136)))
        << "want " << rgba_of(c.want) << " got " << pixel(240, 136);
  }
  // Two lines for three unsupported draws: the repeated mode is reported once, while the counter
  // goes up with each draw.
  EXPECT_EQ(
      "[vulkan] blend equation 5 with factors 2/3 is not supported; drawing unblended\n"
      "[vulkan] blend equation 0 with factors 6/3 is not supported; drawing unblended\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(3u, gpu_backend_status().unsupported_blend_draws);
  EXPECT_TRUE(gpu_native_active());
}

TEST_F(VulkanDrawTest, DepthAndStencil) {
  start();
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  GeDrawState depth = flat_state();
  depth.depth_test = 1;
  depth.depth_write = 1;
  // Passes whatever depth the buffer holds, so red is sure to lay down 10000 for the two
  // comparisons that follow.
  depth.depth_func = 1;  // always
  draw(depth, rect(0, 0, 240, 272, pack(red), 0, 0, 0, 0, 10000));
  depth.depth_func = 4;  // less: the farther green is hidden, the nearer blue is not
  draw(depth, rect(0, 0, 120, 272, pack(green), 0, 0, 0, 0, 50000));
  draw(depth, rect(120, 0, 120, 272, pack(blue), 0, 0, 0, 0, 5000));

  // A clear with alpha writes the first vertex's alpha as stencil.
  GeDrawState clear = flat_state();
  // Confined to the right half, so the depth picture on the left is untouched.
  clear.clear = clear.clear_color = clear.clear_alpha = 1;
  draw(clear, rect(240, 0, 240, 272, pack({0, 0, 0, 0x5A})));
  GeDrawState stencil = flat_state();
  stencil.stencil_test = 1;
  stencil.stencil_func = 2;  // equal
  stencil.stencil_mask = 0xFF;
  // The stencil holds 0x5A throughout the right half. Reference 0x5A passes and paints green from
  // x = 240, while 0x5B fails and leaves the clear's colour from x = 360.
  for (const uint8_t reference : {0x5A, 0x5B}) {
    stencil.stencil_ref = reference;
    draw(stencil, rect(reference == 0x5A ? 240 : 360, 0, 120, 272, pack(green)));
  }
  end_frame();
  EXPECT_EQ(red, psp_pixel(60, 136));
  EXPECT_EQ(blue, psp_pixel(180, 136));
  EXPECT_EQ(green, psp_pixel(300, 136));
  EXPECT_EQ((Rgba{0, 0, 0, 0x5A}), psp_pixel(420, 136));
}

TEST_F(VulkanDrawTest, MultisampledEdgesBlend) {
  start(480, 272, 4);
  // Stops here if four samples were not granted, because the edge check below depends on them.
  ASSERT_EQ(4u, gpu_backend_status().msaa);
  const Rgba white{255, 255, 255, 255};
  draw(flat_state(), {vertex(0, 0, pack(white)), vertex(480, 0, pack(white)),
                      vertex(0, 272, pack(white))});
  end_frame();
  EXPECT_EQ(white, pixel(50, 50));
  EXPECT_EQ(kBlack, pixel(430, 250));
  // The slanted edge crosses row 100 near x = 303. With one sample a pixel there would be either
  // white or black, so any value in between shows that samples were averaged.
  int between = 0;
  for (uint32_t x = 0; x < 480; ++x) {
    const Rgba p = pixel(x, 100);
    between += p.r > 0 && p.r < 255;
  }
  EXPECT_GE(between, 1);
}

// Draws into one framebuffer, then uses its address as the texture for a draw into another.
TEST_F(VulkanDrawTest, RenderToTexture) {
  start();
  const Rgba red{255, 0, 0, 255};
  draw(flat_state(), rect(0, 0, 240, 272, pack(red)));
  constexpr uint32_t kOther = 0x04088000;
  GeDrawState sample = flat_state();
  sample.fb_address = kOther;
  sample.textured = 1;
  sample.tex_address = kFramebuffer;
  // The texture is 512 wide while the picture is 480, yet coordinates run from 0 to 480, so one
  // texel falls on each pixel.
  sample.tex_width = 512;
  sample.tex_height = 272;
  // Function 3 takes the texel's colour alone, so the result shows exactly what was sampled.
  sample.tex_function = 3;
  ASSERT_TRUE(gpu_texture_is_framebuffer(sample));
  draw(sample, rect(0, 0, 480, 272, 0xFFFFFFFF, 0, 0, 480, 272));
  // The result is in the second buffer, so that one has to be displayed before end_frame for the
  // readback to see it.
  gpu_set_display_framebuffer(kOther);
  end_frame();
  EXPECT_EQ(red, psp_pixel(100, 136));
  EXPECT_EQ(kBlack, psp_pixel(380, 136));
  // The presented address is compared without its upper bits: 0x04088000 masked is 0x00088000.
  EXPECT_EQ(kOther & 0x3FFFFFF, gpu_presented_framebuffer());
}

// Nothing is uploaded for this address, so the draw finds no texture. Function 0 multiplies by the
// texel, and white therefore leaves the vertex colour unchanged while the miss is counted.
TEST_F(VulkanDrawTest, MissingTextureIsDrawnWhite) {
  start();
  GeDrawState state = flat_state();
  state.textured = 1;
  state.tex_format = 12;  // a format the draw path did not decode
  state.tex_address = 0x08900000;
  state.tex_function = 0;
  draw(state, rect(0, 0, 480, 272, pack({10, 200, 30, 255})));
  end_frame();
  EXPECT_EQ((Rgba{10, 200, 30, 255}), pixel(240, 136));
  EXPECT_EQ(1u, gpu_backend_status().missing_textures);
  EXPECT_TRUE(gpu_native_active());
}

// Positions that are not numbers, w of 0, scissors and stencil values beyond
// their registers: drawn or dropped by the driver, never a crash or an error.
TEST_F(VulkanDrawTest, HostileValuesDrawWithoutErrors) {
  start(1920, 1088);
  const float nan = std::nanf(""), inf = INFINITY;
  GeDrawState state = flat_state();
  // Both corners lie beyond the target, which leaves an empty scissor at its far edge.
  state.scissor_x1 = state.scissor_y1 = 0xFFFFFF;
  state.scissor_x2 = state.scissor_y2 = 0xFFFFFF;
  draw(state, rect(0, 0, 480, 272, 0xFFFFFFFF));
  // Starts over from the flat state, so only the far corner is out of range this time and the
  // scissor is no longer empty.
  state = flat_state();
  state.scissor_x2 = state.scissor_y2 = 0xFFFFFF;
  state.stencil_test = 1;
  state.stencil_ref = 0xFF;
  state.stencil_mask = 0xFF;
  state.stencil_zpass = 7;
  // The compare functions run from 0 to 7, so 9 here and 99 for depth have no counterpart in
  // Vulkan.
  state.stencil_func = 9;
  state.depth_func = 99;
  state.pixel_mask = 0xFFFFFFFF;
  draw(state, {vertex(nan, 0, 0xFFFFFFFF), vertex(inf, -inf, 0xFFFFFFFF), vertex(0, nan, 0xFFFFFFFF)});
  std::vector<GeStagedVertex> zero_w = rect(0, 0, 100, 100, 0xFFFFFFFF);
  // Dividing by this w gives infinities or NaN at all four corners.
  for (GeStagedVertex& v : zero_w) v.w = 0;
  draw(flat_state(), zero_w);
  GeNativeDraw native = pixel_native_draw();
  // Sends NaN through the native path's position and colour transforms. Comparisons with NaN are
  // false, which matters for the sign test in culling.
  native.clip_matrix[0] = nan;
  native.cull = 1;
  native.color_adjust = 1;
  native.color_mul[0] = nan;
  gpu_draw_native(flat_state(), native, rect(0, 0, 10, 10, 0xFFFFFFFF), {});
  end_frame();
  // No pixel is checked: the requirement is that the renderer is still running, and its message is
  // printed if it is not.
  EXPECT_TRUE(gpu_native_active()) << gpu_backend_status().message;
}

}  // namespace
}  // namespace tervalo::vulkan_test
