/*
 * Checks the bloom pass against a recording graphics API: which objects enabling bloom creates,
 * which draws a pass issues and what is printed when setup fails. Tests start the native backend
 * first, then switch bloom on, because setup needs a device. They compare the recorder's lists
 * before and after a step, since bring-up has already filled them with its own calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_bloom.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

class Dx12BloomPassTest : public Dx12CoreTest {
 protected:
  // Bloom settings are reached through a global accessor, so a test that enables bloom would
  // otherwise pass that choice on to the next one.
  void TearDown() override {
    bloom_settings().enabled = false;
    Dx12CoreTest::TearDown();
  }
  FramebufferTarget& display() {
    EXPECT_TRUE(state().create_target(0x88000, &error)) << error;
    return *state().find_target(0x88000);
  }
  // Copies the tail of the record, so later calls do not alter it. The index must come from an
  // earlier size of the same list.
  std::vector<std::string> calls_since(size_t first) {
    return {api.calls.begin() + static_cast<std::ptrdiff_t>(first), api.calls.end()};
  }
};

TEST_F(Dx12BloomPassTest, PipelinesAndSampler) {
  start_native();
  const size_t pipelines = api.pipelines.size();
  dx12_set_bloom_enabled(true);
  ASSERT_TRUE(state().bloom.ready);
  // Bring-up makes pipelines of its own, so the two new ones are found by the old count: bloom
  // first, composite second.
  ASSERT_EQ(api.pipelines.size(), pipelines + 2);
  const Dx12PipelineDesc& bloom = api.pipelines[pipelines];
  const Dx12PipelineDesc& composite = api.pipelines[pipelines + 1];
  EXPECT_FALSE(bloom.blend);
  EXPECT_EQ(bloom.write_mask, 0xFu);
  EXPECT_EQ(bloom.input, Dx12PipelineDesc::Input::None);
  EXPECT_TRUE(composite.blend);
  EXPECT_EQ((std::array<uint32_t, 6>{composite.src_blend, composite.dst_blend, composite.blend_op,
                                     composite.src_alpha, composite.dst_alpha, composite.alpha_op}),
            (std::array<uint32_t, 6>{5, 2, 1, 1, 2, 1}));
  EXPECT_EQ(composite.write_mask, 0x7u);
  EXPECT_EQ(api.samplers.back().filter, 0x15u);
  EXPECT_EQ(api.samplers.back().address_u, 3u);
  EXPECT_EQ(std::count(api.compiled.begin(), api.compiled.end(), "BloomPS ps_5_1 294912"), 1);
  EXPECT_EQ(std::count(api.compiled.begin(), api.compiled.end(), "PostVS vs_5_1 294912"), 1);
}

TEST_F(Dx12BloomPassTest, PassDrawsInOrderAndFlipsTheTargets) {
  start_native();
  dx12_set_bloom_enabled(true);
  FramebufferTarget& t = display();
  // The pass records into an open list. No frame is begun here, so the flag is set by hand.
  state().list_open = true;
  const size_t first = api.calls.size();
  ASSERT_TRUE(state().run_bloom_pass(t));
  const auto calls = calls_since(first);
  // Six draws are one bright pass, four blurs and one composite, each with its own sixteen
  // constants.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw 3"), 6);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_root_constants 3 16"), 6);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_root_table 4"), 1);
  EXPECT_EQ(api.viewport, (std::array<float, 4>{0, 0, 480, 272}));
  EXPECT_EQ(state().bloom.current, 1u);
  EXPECT_TRUE(state().bloom_history_valid);
  ASSERT_TRUE(state().run_bloom_pass(t));
  // A second pass starts from target 1 and ends on target 0.
  EXPECT_EQ(state().bloom.current, 0u);
  state().list_open = false;
}

TEST_F(Dx12BloomPassTest, RefusalsDrawNothing) {
  start_native();
  FramebufferTarget& t = display();
  state().list_open = true;
  size_t first = api.calls.size();
  EXPECT_FALSE(state().run_bloom_pass(t));  // not ready
  dx12_set_bloom_enabled(true);
  const uint32_t msaa = state().msaa_count;
  // Picks the sample count that contradicts the target: 1 if it has a multisampled colour buffer,
  // 4 if it has none.
  state().msaa_count = t.msaa_color ? 1 : 4;  // the target's MSAA does not match
  // Taken again because enabling bloom records calls too.
  first = api.calls.size();
  EXPECT_FALSE(state().run_bloom_pass(t));
  const auto calls = calls_since(first);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw 3"), 0);
  EXPECT_FALSE(state().bloom_history_valid);
  state().msaa_count = msaa;
  state().list_open = false;
}

TEST_F(Dx12BloomPassTest, FailuresPrintTheirReason) {
  start_native();
  api.compile_errors["BloomPS"] = "post(3): error X1: bad";
  testing::internal::CaptureStderr();
  dx12_set_bloom_enabled(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor-post] bloom unavailable: post(3): error X1: bad\n");
  EXPECT_FALSE(state().bloom.ready);
  api.compile_errors.clear();
  // With the compile error gone, setup gets as far as the sampler, where a next slot equal to the
  // capacity leaves none free.
  state().next_sampler_slot = kDx12SamplerCapacity;
  testing::internal::CaptureStderr();
  dx12_set_bloom_enabled(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor-post] bloom unavailable: no sampler slot for Velmor post\n");
  // Occurrences count from the recorder's first call, so the current count plus 1 is the bloom
  // pipeline and plus 2 the composite.
  api.fail("create_pipeline", api.count("create_pipeline") + 2, kDx12Fail);
  state().next_sampler_slot = 1;
  testing::internal::CaptureStderr();
  dx12_set_bloom_enabled(true);
  // A match at position 0 tests only the start of the line, leaving the error code and system text
  // open.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "[velmor-post] bloom unavailable: CreateGraphicsPipelineState(Velmor bloom "
                "composite)",
                0),
            0u);
  EXPECT_FALSE(state().bloom.ready);
}

}  // namespace
}  // namespace tervalo
