// The Direct3D 12 renderer's post and cloud programs run on Mesa's software
// Vulkan driver through the full-screen harness, held against their formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "tests/gpu/dx12_post_harness.h"
#include "tests/gpu/vulkan_picture_fixture.h"

namespace tervalo::dx12_harness {
namespace {

constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;

// The byte a colour value has in an 8-bit target: clamped first, then rounded to the nearest, so
// 0.5 (127.5) gives 128 and 1.06 gives 255.
int unorm(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }
bool near(const Rgba& a, const Rgba& b, int units = 2) {
  return std::abs(a.r - b.r) <= units && std::abs(a.g - b.g) <= units &&
         std::abs(a.b - b.b) <= units && std::abs(a.a - b.a) <= units;
}
uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }

// A kWidth-wide texture whose texel x has red 16 x, green 255 - 16 x.
HarnessTexture gradient() {
  HarnessTexture t;
  t.width = kWidth;
  t.height = 1;
  for (uint32_t x = 0; x < kWidth; ++x) {
    t.rgba.insert(t.rgba.end(), {uint8_t(16 * x), uint8_t(255 - 16 * x), 128, 255});
  }
  return t;
}
HarnessTexture uniform(std::array<uint8_t, 4> c) {
  HarnessTexture t;
  t.rgba.assign(c.begin(), c.end());
  return t;
}

// The harness needs the renderer up, so SetUp starts it first; TearDown gives the harness back
// before the base class's own teardown, because it draws with the renderer's device.
class PostHarnessTest : public vulkan_test::VulkanPictureTest {
 protected:
  void SetUp() override {
    start(kWidth, kHeight);
    harness_ = std::make_unique<PostHarness>(kWidth, kHeight);
  }
  void TearDown() override {
    harness_.reset();
    VulkanPictureTest::TearDown();
  }
  // BloomParams: offsets, threshold, output colour, scale, saturation, fade, flags.
  Picture bloom(std::array<float, 2> offset, std::array<float, 4> threshold,
                std::array<float, 4> output, float scale, float saturation, float fade,
                uint32_t flags, HarnessTexture input, HarnessTexture accum = {}) {
    PostDraw d;
    d.vertex = dx12_postvs_spirv();
    d.pixel = dx12_bloomps_spirv();
    // Sixteen words: 0..3 offset and padding, 4..7 threshold, 8..11 output colour, then scale,
    // saturation, fade and flags. The flags are an integer and go in without word().
    d.b1 = {word(offset[0]), word(offset[1]), 0, 0};
    for (float v : threshold) d.b1.push_back(word(v));
    for (float v : output) d.b1.push_back(word(v));
    d.b1.insert(d.b1.end(), {word(scale), word(saturation), word(fade), flags});
    d.t0 = std::move(input);
    d.t1 = std::move(accum);
    return harness_->draw(d);
  }
  std::unique_ptr<PostHarness> harness_;
};

TEST_F(PostHarnessTest, BloomFourTapMeanAndOutputColour) {
  // Taps at -3, -1, +1 and +3 texels (offset two texels), wrapping.
  const Picture p = bloom({2.0f / kWidth, 0}, {}, {1, 0.5f, 1, 1}, 1, 0.5f, 1, 1, gradient());
  for (uint32_t x = 0; x < kWidth; ++x) {
    float red = 0, green = 0;
    for (int tap : {-3, -1, 1, 3}) {
      // Adding kWidth before the tap keeps the sum from going below zero: at x = 0 the taps fall
      // on 13, 15, 1 and 3, whose red mean is 16 * 32 / 4 = 128 and green mean 127, which the
      // output colour halves.
      const uint32_t t = (x + kWidth + tap) % kWidth;
      red += 16.0f * t / 255.0f / 4;
      green += (255.0f - 16.0f * t) / 255.0f / 4;
    }
    EXPECT_TRUE(near(p.at(x, 3), Rgba{unorm(red), unorm(green * 0.5f), 128, 255})) << x << " "
                                                                                   << p.at(x, 3);
  }
  // One tap without bit 0: alpha 1 times the output alpha.
  const Picture one = bloom({}, {}, {1, 1, 1, 0.5f}, 1, 0.5f, 1, 0, uniform({200, 100, 50, 0}));
  // The texture's alpha of 0 is not passed on, and with bit 1 clear the saturation of 0.5 leaves
  // the colours alone; alpha is 0.5 * 255, rounded to 128.
  EXPECT_TRUE(near(one.at(5, 5), Rgba{200, 100, 50, 128})) << one.at(5, 5);
}

TEST_F(PostHarnessTest, BloomBrightPassAndAccumulation) {
  const float c[3] = {200 / 255.0f, 100 / 255.0f, 50 / 255.0f};
  const float threshold = 0.25f, scale = 1.5f, saturation = 0.5f, fade = 0.3f;
  const float accum[3] = {60 / 255.0f, 120 / 255.0f, 240 / 255.0f};
  // Flag 2 selects the bright pass and 6 adds the accumulation bit 4 to it, so both passes share
  // one input and differ only by the accumulation texture's share.
  for (const bool accumulate : {false, true}) {
    const Picture p =
        bloom({}, {threshold, threshold, threshold, 0}, {1, 1, 1, 1}, scale, saturation, fade,
              accumulate ? 6u : 2u, uniform({200, 100, 50, 255}), uniform({60, 120, 240, 255}));
    float v[3];
    for (int i = 0; i < 3; ++i) v[i] = std::clamp(c[i] - threshold, 0.0f, 1.0f) * scale;
    // Saturation mixes each channel with this mean: with m = 0.338, red goes from 0.80 to 0.338 +
    // (0.80 - 0.338) * 0.5 = 0.57.
    const float m = 0.3333f * (v[0] + v[1] + v[2]);
    // Alpha starts from the texture's 1 and is pulled towards 1, not towards the mean: 0.75 * 1.5
    // = 1.125 becomes 1.0625, which unorm clamps to 255.
    float alpha = std::clamp(1.0f - threshold, 0.0f, 1.0f) * scale;
    alpha = 1.0f + (alpha - 1.0f) * saturation;
    Rgba expected;
    int out[3];
    for (int i = 0; i < 3; ++i) {
      float r = m + (v[i] - m) * saturation;
      if (accumulate) r += std::clamp(accum[i] * (1 - fade), 0.0f, 1.0f);
      out[i] = unorm(r);
    }
    if (accumulate) alpha += (1 - fade);
    expected = {out[0], out[1], out[2], unorm(alpha)};
    EXPECT_TRUE(near(p.at(7, 4), expected)) << accumulate << " " << p.at(7, 4) << " " << expected;
  }
}

// CloudState: a camera at `camera` looking along forward with right and up
// spanning the screen, layers, coverage.
std::vector<uint32_t> cloud_state(std::array<float, 3> camera, std::array<float, 3> forward,
                                  uint32_t settings, float coverage) {
  // Vectors start at multiples of four words and a scalar may sit in the fourth, which is why
  // `put` writes three words and leaves the next one alone. Unset words stay 0.
  std::vector<uint32_t> v(40, 0);
  const auto put = [&](size_t at, std::array<float, 3> x) {
    for (size_t i = 0; i < 3; ++i) v[at + i] = word(x[i]);
  };
  // Up must not run along the view direction, or the rays would spread in one axis only; a forward
  // of (0, 0, 1) therefore takes y as up. Neither vector is made perpendicular to a slanted
  // forward.
  const bool up_along_z = std::abs(forward[2]) < 0.9f;
  put(0, {1, 0, 0});                                          // right
  put(4, up_along_z ? std::array<float, 3>{0, 0, 1} : std::array<float, 3>{0, 1, 0});
  put(8, forward);
  v[11] = word(1.0f);  // opacity
  put(12, camera);
  // Bit 16 of the settings switches the clouds on and the lowest digit is the number of layers, as
  // the tests below use them: 0x10802 is on with two layers.
  v[15] = settings;
  put(16, {coverage, coverage, coverage});
  put(20, {0.38f, -0.28f, 0.88f});
  v[23] = word(0.88f);
  put(24, {1.0f, 0.97f, 0.88f});
  put(28, {0.7f, 0.7f, 0.7f});
  v[31] = word(0.5f);
  v[36] = word(1.0f);
  return v;
}

std::vector<uint32_t> full_march() {
  std::vector<uint32_t> t(20, 0);
  t[12] = word(1.0f / kWidth);
  t[13] = word(1.0f / kHeight);
  t[16] = word(1.0f);
  return t;
}

Picture march(PostHarness& h, std::vector<uint32_t> state) {
  PostDraw d;
  d.vertex = dx12_presentvs_spirv();
  d.pixel = dx12_cloudmarchps_spirv();
  d.vertex_entry = "PresentVS";
  d.pixel_entry = "CloudMarchPS";
  d.b0 = std::move(state);
  d.b2 = full_march();
  return h.draw(d);
}

bool all_clear(const Picture& p) {
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      if (!(p.at(x, y) == Rgba{0, 0, 0, 255})) return false;
    }
  }
  return true;
}

TEST_F(PostHarnessTest, CloudMarchClearSkyCases) {
  // Disabled (bit 16 clear), a ray away from every slab, and coverage 0.
  EXPECT_TRUE(all_clear(march(*harness_, cloud_state({0, 0, 700}, {0, 0, 1}, 0x802, 1.0f))));
  EXPECT_TRUE(all_clear(march(*harness_, cloud_state({0, 0, 0}, {0, 0, -1}, 0x10802, 1.0f))));
  EXPECT_TRUE(all_clear(march(*harness_, cloud_state({0, 0, 0}, {0, 0, 1}, 0x10802, 0.0f))));
}

TEST_F(PostHarnessTest, CloudMarchLayersAndRepeatability) {
  // From between the low and high slabs looking up: layer 1 alone sees
  // nothing, layers 2 meet the high slab.
  EXPECT_TRUE(all_clear(march(*harness_, cloud_state({0, 0, 1000}, {0, 0, 1}, 0x10801, 1.0f))));
  // Only the layer count differs from the call above, so the cloud seen here comes from the second
  // layer.
  const Picture two = march(*harness_, cloud_state({0, 0, 1000}, {0, 0, 1}, 0x10802, 1.0f));
  EXPECT_FALSE(all_clear(two));
  // From the ground into the low slab: light, transmittance within 0..1, the
  // same picture twice.
  const Picture low = march(*harness_, cloud_state({0, 0, 0}, {0, 0, 1}, 0x10801, 0.9f));
  EXPECT_FALSE(all_clear(low));
  EXPECT_EQ(low.rgba, march(*harness_, cloud_state({0, 0, 0}, {0, 0, 1}, 0x10801, 0.9f)).rgba);
}

TEST_F(PostHarnessTest, CloudTemporalResolveIsItsLerp) {
  // A still camera: the history reprojects onto itself.
  const std::array<uint8_t, 4> march_colour{40, 80, 120, 200}, history_colour{100, 60, 20, 100};
  const float blend = 0.5f, spatial_mix = 0.012f;
  PostDraw d;
  d.vertex = dx12_presentvs_spirv();
  d.pixel = dx12_cloudresolveps_spirv();
  d.vertex_entry = "PresentVS";
  d.pixel_entry = "CloudTemporalResolvePS";
  d.b0 = cloud_state({0, 0, 0}, {0.2f, 0.3f, 1}, 0x10801, 0.5f);
  for (int i = 0; i < 3; ++i) d.b0[37 + i] = d.b0[12 + i];  // previous camera
  d.b2.assign(20, 0);
  // Words 3 and 7 of the copied range are overwritten below, so the copy has to come first; word
  // 11 is left out because it holds the opacity in b0 and the spatial mix here.
  for (int i = 0; i < 11; ++i) d.b2[i] = d.b0[i];  // previous basis
  d.b2[3] = word(1.0f);                            // history valid
  d.b2[7] = word(blend);
  d.b2[11] = word(spatial_mix);
  d.b2[12] = word(1.0f / kWidth);
  d.b2[13] = word(1.0f / kHeight);
  d.b2[17] = word(2.0f);  // clamp expansion
  d.t0 = uniform(march_colour);
  d.t0.linear = true;
  d.t0.clamp_u = d.t0.clamp_v = true;
  d.t1 = uniform(history_colour);
  const Picture p = harness_->draw(d);
  // The box of the march taps is one colour: the history is pulled towards
  // it by its largest channel excess over 4.
  float m[4], h[4], pull = 0;
  for (int i = 0; i < 4; ++i) {
    m[i] = march_colour[i] / 255.0f;
    h[i] = history_colour[i] / 255.0f;
    // Blue and alpha differ most, by 100 / 255, so the pull is 0.098 and a red history of 100
    // moves to 94.1 on its way to 40.
    pull = std::max(pull, std::abs(h[i] - m[i]) / 4.0f);
  }
  for (const bool fresh : {true, false}) {
    // Red of a fresh pixel is then 40 + 54.1 * 0.5 = 67, and of a kept one 40 + 54.1 * 0.988 = 93.
    const float weight = fresh ? blend : 1 - spatial_mix;
    int out[4];
    for (int i = 0; i < 4; ++i) {
      const float pulled = h[i] + (m[i] - h[i]) * pull;
      out[i] = unorm(m[i] + (pulled - m[i]) * weight);
    }
    const Rgba expected{out[0], out[1], out[2], out[3]};
    const Rgba got = p.at(fresh ? 4 : 5, 2);  // sub-pixel (0, 0)
    EXPECT_TRUE(near(got, expected)) << fresh << " " << got << " " << expected;
  }
}

TEST_F(PostHarnessTest, CloudCompositeScalesTheHistory) {
  PostDraw d;
  d.vertex = dx12_presentvs_spirv();
  d.pixel = dx12_cloudcompositeps_spirv();
  d.vertex_entry = "PresentVS";
  d.pixel_entry = "CloudCompositePS";
  d.b0 = cloud_state({0, 0, 0}, {0, 0, 1}, 0x10801, 0.5f);
  d.b0[11] = word(0.8f);  // opacity
  d.b0[36] = word(0.5f);  // brightness
  d.t0 = uniform({200, 100, 50, 64});
  const Picture p = harness_->draw(d);
  // Colour is scaled by opacity times brightness, 0.8 * 0.5 = 0.4, giving 80, 40 and 20; alpha
  // turns transmittance into cover and takes opacity alone: 191 / 255 * 0.8, or 153.
  const Rgba expected{unorm(200 / 255.0f * 0.4f), unorm(100 / 255.0f * 0.4f),
                      unorm(50 / 255.0f * 0.4f), unorm((1 - 64 / 255.0f) * 0.8f)};
  EXPECT_TRUE(near(p.at(3, 3), expected)) << p.at(3, 3) << " " << expected;

  // With the EQUAL test only the pixels at depth 0 (no geometry) are drawn.
  d.depth_equal = true;
  d.zero_depth_columns = 4;
  const Picture equal = harness_->draw(d);
  for (uint32_t x = 0; x < kWidth; ++x) {
    // Comparing the two truths checks both sides: columns 0 to 3 must have changed and the rest
    // must still hold exactly the clear colour.
    EXPECT_EQ(equal.at(x, 5) == kCleared, x >= 4) << x << " " << equal.at(x, 5);
  }
  EXPECT_TRUE(near(equal.at(1, 5), expected)) << equal.at(1, 5);
}

}  // namespace
}  // namespace tervalo::dx12_harness
