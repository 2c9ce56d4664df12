/*
 * Checks the bloom planner and its admission rule as plain functions, without a device. A plan
 * lists the draws of one pass, each with source, destination, viewport and shader parameters, and
 * names the target that holds the result. That index and the history flag are what a caller feeds
 * into the next plan.
 */
#include <gtest/gtest.h>

#include "gpu/dx12/dx12_bloom.h"

namespace tervalo {
namespace {

using S = Dx12BloomSurface;

TEST(Dx12Bloom, PassOrderViewportsAndConstants) {
  BloomSettings settings;
  settings.intensity = 2.0f;
  settings.tint = {1.0f, 0.5f, 0.25f};
  const Dx12BloomPlan plan = plan_bloom_pass(settings, 0, false, 240, 136, 480, 272);
  EXPECT_EQ(plan.current, 1u);
  struct Expect {
    S source, destination;
    bool composite;
    uint32_t width;
    float du, dv;
    uint32_t flags;
  };
  // Each blur shifts along one axis by 0.005: u when writing Bloom0, v when writing Bloom1.
  // EXPECT_EQ compares floats exactly, so the value is built as a float product.
  const float step = 2.0f * 0.0025f;
  // Every source is the destination of the draw before it. Four blurs, an even number, bring the
  // image back to Bloom1, where the bright pass put it, so the composite reads the target that
  // plan.current names.
  const Expect expected[] = {
      {S::Display, S::Bloom1, false, 240, 0, 0, 2},   {S::Bloom1, S::Bloom0, false, 240, step, 0, 1},
      {S::Bloom0, S::Bloom1, false, 240, 0, step, 1}, {S::Bloom1, S::Bloom0, false, 240, step, 0, 1},
      {S::Bloom0, S::Bloom1, false, 240, 0, step, 1}, {S::Bloom1, S::Display, true, 480, 0, 0, 0},
  };
  // A fatal check, because the loop indexes the expected table by the plan's length.
  ASSERT_EQ(plan.draws.size(), std::size(expected));
  for (size_t i = 0; i < plan.draws.size(); ++i) {
    const Dx12BloomDraw& d = plan.draws[i];
    EXPECT_EQ(d.source, expected[i].source) << i;
    EXPECT_EQ(d.destination, expected[i].destination) << i;
    EXPECT_EQ(d.composite, expected[i].composite) << i;
    EXPECT_EQ(d.viewport_width, expected[i].width) << i;
    EXPECT_EQ(d.viewport_height, expected[i].composite ? 272u : 136u) << i;
    EXPECT_EQ(d.params.uv_offset[0], expected[i].du) << i;
    EXPECT_EQ(d.params.uv_offset[1], expected[i].dv) << i;
    EXPECT_EQ(d.params.flags, expected[i].flags) << i;
  }
  const Dx12BloomParams& bright = plan.draws[0].params;
  EXPECT_EQ(bright.input_threshold[0], 0.75f);
  EXPECT_EQ(bright.input_threshold[3], 0.0f);
  EXPECT_EQ(bright.input_scale, 0.5f);
  EXPECT_EQ(bright.saturation, 0.5f);
  // The fade is filled in even though this draw's flags do not ask for accumulation.
  EXPECT_EQ(bright.accum_fade, 0.3f);
  const Dx12BloomParams& blur = plan.draws[1].params;
  EXPECT_EQ(blur.output_colour[3], 1.0f);
  EXPECT_EQ(blur.input_scale, 1.0f);
  EXPECT_EQ(blur.accum_fade, 1.0f);
  const Dx12BloomParams& composite = plan.draws.back().params;
  // Colour is tint times intensity: 1.0, 0.5 and 0.25 times 2 give 2, 1 and 0.5. The fourth
  // component stays 1, unscaled.
  EXPECT_EQ(composite.output_colour[0], 2.0f);
  EXPECT_EQ(composite.output_colour[1], 1.0f);
  EXPECT_EQ(composite.output_colour[2], 0.5f);
  EXPECT_EQ(composite.output_colour[3], 1.0f);
  EXPECT_EQ(composite.input_threshold[0], 0.0f);
}

TEST(Dx12Bloom, PingPongAndAccumulation) {
  BloomSettings settings;
  settings.accumulate = true;
  // The first pass of a run never accumulates; later ones read the previous bloom.
  EXPECT_EQ(plan_bloom_pass(settings, 0, false, 8, 8, 16, 16).draws[0].params.flags, 2u);
  // Starting from index 1 mirrors the chain, so it begins and ends on Bloom0. Accumulation adds 4
  // to the bright pass's flags, making 2 into 6.
  const Dx12BloomPlan second = plan_bloom_pass(settings, 1, true, 8, 8, 16, 16);
  EXPECT_EQ(second.current, 0u);
  EXPECT_EQ(second.draws[0].params.flags, 6u);
  EXPECT_EQ(second.draws[0].destination, S::Bloom0);
  EXPECT_EQ(second.draws.back().source, S::Bloom0);
  settings.accumulate = false;
  // Valid history alone is not enough; the setting must be on as well.
  EXPECT_EQ(plan_bloom_pass(settings, 1, true, 8, 8, 16, 16).draws[0].params.flags, 2u);
}

TEST(Dx12Bloom, Refusals) {
  struct Case {
    bool ready, targets, has_msaa;
    uint32_t msaa;
    bool allowed;
  };
  // Allowed needs ready, targets, and a multisampled target exactly when the sample count is above
  // 1. Each refused row breaks one of these conditions.
  const Case cases[] = {{true, true, false, 1, true},  {true, true, true, 4, true},
                        {false, true, false, 1, false}, {true, false, false, 1, false},
                        {true, true, true, 1, false},  {true, true, false, 4, false}};
  for (const Case& c : cases) {
    // The values print run together, so 1104 means ready, targets present, no multisampled target,
    // count 4.
    EXPECT_EQ(dx12_bloom_allowed(c.ready, c.targets, c.has_msaa, c.msaa), c.allowed)
        << c.ready << c.targets << c.has_msaa << c.msaa;
  }
}

}  // namespace
}  // namespace tervalo
