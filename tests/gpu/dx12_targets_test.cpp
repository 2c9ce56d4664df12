/*
 * Drives the renderer's framebuffer, bloom, cloud and snapshot targets and checks their sizes,
 * resource states, descriptor slots and failure paths. A test writes host_settings() first, brings
 * the renderer up, then calls into state() and reads the outcome from the target records, the
 * status counters and the call log kept by api. Slot counters such as next_rtv_slot are in places
 * set by hand, which runs a heap out without filling it. Failures are injected by naming an API
 * call and the occurrence that is to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/dx12/dx12_choices.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

// rfind with position 0 can match at the start alone, so "barrier" counts "barrier 4->128"
// whatever the two states are.
int count_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.rfind(prefix, 0) == 0;
  }));
}

TEST_F(Dx12CoreTest, AddressesDifferingOutsideTheTargetMaskShareOneTarget) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04088000, &error)) << error;
  // Both addresses come down to 0x88000: the 0x44000000 bits and the low four bits drop out. The
  // second call succeeds by finding the first target, so no further RTV slot is taken.
  ASSERT_TRUE(state().create_target(0x4408800F, &error)) << error;
  EXPECT_EQ(1u, state().targets.size());
  EXPECT_EQ(state().find_target(0x04088000), state().find_target(0x00088004));
  EXPECT_EQ(0x88000u, state().find_target(0x04088000)->address);
  EXPECT_EQ(1u, state().status.live_targets);
  EXPECT_EQ(1u, state().next_rtv_slot);
}

TEST_F(Dx12CoreTest, TargetsAreMadeAtTheRenderSizeWithTheirViews) {
  host_settings().Rendering.MSAA = 4;
  start_native();
  ASSERT_TRUE(state().create_target(0x04000000, &error)) << error;
  const FramebufferTarget& t = *state().find_target(0);
  ASSERT_TRUE(t.msaa_color);
  // A new target rests with its colour readable by shaders and its MSAA colour ready to be drawn
  // to; later transitions start from these two states.
  EXPECT_EQ(kStatePixelShaderResource, t.color_state);
  EXPECT_EQ(kStateRenderTarget, t.msaa_state);
  // The logical size is not the render size: creation leaves it at zero, and
  // dx12_set_display_framebuffer is one way it gets filled in.
  EXPECT_EQ(0u, t.logical_width);
  EXPECT_FALSE(t.color.get()->desc.render_target);  // MSAA: only the MSAA colour is drawn
  EXPECT_EQ(4u, t.msaa_color.get()->desc.samples);
  EXPECT_EQ(4u, t.depth.get()->desc.samples);
  EXPECT_EQ(Dx12Format::D24UnormS8, t.depth.get()->desc.format);
  EXPECT_EQ(480u, t.color.get()->desc.width);
  EXPECT_EQ(272u, t.color.get()->desc.height);
}

TEST_F(Dx12CoreTest, FinishingResolvesOnlyWithMsaa) {
  for (uint32_t msaa : {1u, 4u}) {
    SCOPED_TRACE(msaa);
    host_settings().Rendering.MSAA = msaa;
    start_native();
    ASSERT_TRUE(state().create_target(0x04000000, &error)) << error;
    FramebufferTarget& t = *state().find_target(0);
    // Barriers and resolves reach the API only while a list counts as open, so the flag is raised
    // by hand. The log is cleared after the move to render, which leaves just what finish_target
    // records.
    state().list_open = true;
    state().transition_target_to_render(t);
    api.calls.clear();
    state().finish_target(t, false);
    const int resolves = msaa == 1 ? 0 : 1;
    EXPECT_EQ(resolves, count_prefix(api.calls, "resolve"));
    EXPECT_EQ(static_cast<uint64_t>(resolves), state().status.msaa_resolves);
    EXPECT_EQ(kStatePixelShaderResource, t.color_state);
    // The numbers are D3D12 resource states: 4 render target, 128 pixel shader resource, 4096
    // resolve destination, 8192 resolve source. Without MSAA the colour itself was drawn to and
    // needs a single barrier.
    if (msaa == 1) {
      EXPECT_EQ(std::vector<std::string>{"barrier 4->128"}, api.calls);
    } else {
      // Both sides must be in their resolve states before the resolve. Afterwards the colour goes
      // back to being readable, while the MSAA colour stays a resolve source.
      const std::vector<std::string> expected = {"barrier 4->8192", "barrier 128->4096", "resolve",
                                                 "barrier 4096->128"};
      EXPECT_EQ(expected, api.calls);
      api.calls.clear();
      // Passing true resolves once more and then returns the MSAA colour to the render target
      // state, so drawing can go on.
      state().finish_target(t, true);
      EXPECT_EQ(kStateRenderTarget, t.msaa_state);
      EXPECT_EQ(2u, state().status.msaa_resolves);
    }
    state().list_open = false;
  }
}

// With no list open the tracked states still advance, but nothing is recorded. The test relies on
// the default settings giving an MSAA target, as it ends in the resolve source state.
TEST_F(Dx12CoreTest, StatesMoveWithoutACommandList) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04000000, &error)) << error;
  FramebufferTarget& t = *state().find_target(0);
  api.calls.clear();
  state().transition_target_to_render(t);
  state().finish_target(t, false);
  EXPECT_EQ(kStatePixelShaderResource, t.color_state);
  EXPECT_EQ(kStateResolveSource, t.msaa_state);
  EXPECT_EQ(0, count_prefix(api.calls, "barrier"));
  EXPECT_EQ(0, count_prefix(api.calls, "resolve"));
  // The counter follows the resolve path through finish_target, not the recorded calls, so it
  // reads 1 with an empty log.
  EXPECT_EQ(1u, state().status.msaa_resolves);
}

TEST_F(Dx12CoreTest, RtvExhaustionRefusesNewTargetsAndKeepsTheOldOnes) {
  host_settings().VolumetricClouds.Enabled = true;
  start_native();
  ASSERT_TRUE(state().ensure_bloom_targets());
  EXPECT_EQ(5u, state().next_rtv_slot);  // three cloud targets, two bloom targets
  uint32_t made = 0;
  // Addresses step by 16 because the low four bits do not tell targets apart; a smaller step would
  // find existing targets instead of making new ones.
  for (uint32_t a = 0; a < 300; ++a) {
    if (!state().create_target(a << 4, &error)) break;
    ++made;
  }
  // The heap has 256 RTV slots: 5 are gone to clouds and bloom, and at one slot per target 251
  // remain.
  EXPECT_EQ(251u, made);
  EXPECT_EQ("DX12 framebuffer target/descriptor capacity exhausted", error);
  EXPECT_FALSE(state().create_target(0x1FFFF0, &error));
  EXPECT_EQ(nullptr, state().find_target(0x1FFFF0));
  EXPECT_TRUE(state().create_target(0x10, &error));  // an existing one
  ASSERT_NE(nullptr, state().find_target(0x10));
  state().finish_target(*state().find_target(0x10), false);
  EXPECT_EQ(251u, state().status.live_targets);
}

TEST_F(Dx12CoreTest, ATargetCreationFailureLeavesNothingAndKeepsItsSlotsTaken) {
  struct Case {
    uint32_t msaa;
    int occurrence;  // of create_resource after bring-up
    const char* label;
  };
  const Case cases[] = {
      {4, 1, "CreateCommittedResource(DX12 framebuffer color)"},
      {4, 2, "CreateCommittedResource(DX12 framebuffer MSAA color)"},
      {4, 3, "CreateCommittedResource(DX12 framebuffer depth)"},
      {1, 2, "CreateCommittedResource(DX12 framebuffer depth)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_settings().Rendering.MSAA = c.msaa;
    start_native();
    const int before = api.live;
    // Occurrences are counted from the start of the log, so the calls made by bring-up are added.
    // Without MSAA there is no second colour resource, which makes depth the second creation
    // instead of the third.
    api.fail("create_resource", api.count("create_resource") + c.occurrence, kDx12OutOfMemory);
    EXPECT_FALSE(state().create_target(0x04000000, &error));
    EXPECT_EQ(std::string(c.label) + " failed (HRESULT=0x8007000E)", error);
    EXPECT_EQ(before, api.live);
    EXPECT_TRUE(state().targets.empty());
    // Slots are handed out by counters that do not run back. The failed attempt used up RTV 0, DSV
    // 0 and SRV 5, so the retry below gets RTV slot 1.
    EXPECT_EQ(1u, state().next_rtv_slot);
    EXPECT_EQ(1u, state().next_dsv_slot);
    EXPECT_EQ(6u, state().next_srv_slot);
    EXPECT_TRUE(state().create_target(0x04000000, &error)) << error;
    EXPECT_EQ(1u, state().find_target(0)->rtv_slot);
  }
}

TEST_F(Dx12CoreTest, TheDisplayTargetIsLogically480By272) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04000000, &error));
  // A size of 512 by 512 is planted first to show that naming an existing target as the display
  // overwrites its logical size.
  state().find_target(0)->logical_width = 512;
  state().find_target(0)->logical_height = 512;
  dx12_set_display_framebuffer(0x44000000);
  EXPECT_EQ(0u, state().display_framebuffer_address);
  EXPECT_EQ(480u, state().find_target(0)->logical_width);
  EXPECT_EQ(272u, state().find_target(0)->logical_height);
  // No target exists at this address yet, so the call has to create one as well as set its logical
  // size.
  dx12_set_display_framebuffer(0x04088000);
  EXPECT_EQ(0x88000u, state().display_framebuffer_address);
  ASSERT_NE(nullptr, state().find_target(0x88000));
  EXPECT_EQ(480u, state().find_target(0x88000)->logical_width);
}

TEST_F(Dx12CoreTest, TheDisplayAddressIsKeptWithoutTheNativePath) {
  host_settings().Rendering.DX12GEColor = false;
  start();
  dx12_set_display_framebuffer(0x04088004);
  EXPECT_EQ(0x88000u, state().display_framebuffer_address);
  EXPECT_TRUE(state().targets.empty());
  EXPECT_TRUE(api.calls.empty());
}

TEST_F(Dx12CoreTest, AFailedDisplayTargetIsLoggedAndTheAddressKept) {
  start_native();
  api.fail("create_resource", api.count("create_resource") + 1, kDx12OutOfMemory);
  testing::internal::CaptureStderr();
  // The failure shows up on stderr, and the masked address is stored all the same.
  dx12_set_display_framebuffer(0x04088000);
  EXPECT_EQ(
      "[dx12] dx12 display framebuffer: CreateCommittedResource(DX12 framebuffer color) failed "
      "(HRESULT=0x8007000E)\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(0x88000u, state().display_framebuffer_address);
}

TEST_F(Dx12CoreTest, AFeedbackSnapshotIsMadeOnceAndRefusedWhenSrvsRunOut) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04000000, &error));
  FramebufferTarget& t = *state().find_target(0);
  ASSERT_TRUE(state().create_feedback_snapshot(t, &error)) << error;
  const uint32_t slot = t.snapshot_srv_slot;
  EXPECT_TRUE(state().create_feedback_snapshot(t, &error));
  EXPECT_EQ(slot, t.snapshot_srv_slot);
  // This target is made before the counter is pushed to the limit, since create_target takes an
  // SRV slot itself and would fail first.
  ASSERT_TRUE(state().create_target(0x04010000, &error));
  state().next_srv_slot = kDx12SrvCapacity;
  EXPECT_FALSE(state().create_feedback_snapshot(*state().find_target(0x10000), &error));
  EXPECT_EQ("DX12 feedback SRV descriptor capacity exhausted", error);
}

TEST_F(Dx12CoreTest, BloomTargetsAreHalfTheRenderSize) {
  start_native();
  // Halving is integer division: a width of 3 gives 1, and a height of 2 gives 1.
  state().render_width = 3;
  state().render_height = 2;
  ASSERT_TRUE(state().ensure_bloom_targets());
  for (const BloomTarget& b : state().bloom_targets) {
    EXPECT_EQ(1u, b.width);
    EXPECT_EQ(1u, b.height);
    EXPECT_EQ(1u, b.resource.get()->desc.width);
  }
  EXPECT_TRUE(state().ensure_bloom_targets());
  // The repeated call found targets of the right size and took no more slots. A changed render
  // size is refused below, not answered with new targets.
  EXPECT_EQ(2u, state().next_rtv_slot);
  state().render_width = 960;
  EXPECT_FALSE(state().ensure_bloom_targets());  // made for another size
}

TEST_F(Dx12CoreTest, BloomTargetsAreRefusedWithoutSlotsAndLeaveNothing) {
  start_native();
  const int before = api.live;
  state().next_rtv_slot = kDx12RtvCapacity;
  EXPECT_FALSE(state().ensure_bloom_targets());
  EXPECT_EQ(before, api.live);
  EXPECT_FALSE(state().bloom_targets[0].resource);
}

TEST_F(Dx12CoreTest, CloudTargetsFollowTheDivisorAndRefuseWithoutSlots) {
  host_settings().VolumetricClouds.Enabled = true;
  host_settings().VolumetricClouds.DownscaleDiv = 2;
  start_native();
  EXPECT_EQ(240u, state().cloud_targets[0].width);
  EXPECT_EQ(136u, state().cloud_targets[1].height);
  // The first two cloud targets are 480 / 2 by 272 / 2; the third is half of that again, 120 by
  // 68.
  EXPECT_EQ(120u, state().cloud_targets[2].width);
  EXPECT_EQ(68u, state().cloud_targets[2].height);
  EXPECT_EQ(Dx12Format::R16G16B16A16Float, state().cloud_targets[2].resource.get()->desc.format);
  // After the lighting pairs: one SRV per target, then the pairs.
  EXPECT_EQ(8u, state().cloud_srv_pairs[0]);
  EXPECT_EQ(10u, state().cloud_srv_pairs[1]);
  // The targets hold SRVs 5, 6 and 7, the two pairs start at 8 and 10, and 12 is the next one
  // free.
  EXPECT_EQ(12u, state().next_srv_slot);
  // From 254 just two of the 256 RTV slots are left, one fewer than the three targets need.
  state().next_rtv_slot = 254;
  EXPECT_FALSE(state().create_cloud_targets(&error));
  EXPECT_EQ("DX12 GE descriptor capacity exhausted by Vaporel temporal targets", error);
  state().next_rtv_slot = 0;
  // Three target views and two pairs need seven SRVs, so six is one too few. The RTV counter was
  // set back first so that it cannot be the cause.
  state().next_srv_slot = kDx12SrvCapacity - 6;
  EXPECT_FALSE(state().create_cloud_targets(&error));
  // A divisor of 0 acts as 1 and gives the full 480 by 272.
  host_settings().VolumetricClouds.DownscaleDiv = 0;
  state().next_srv_slot = 100;
  ASSERT_TRUE(state().create_cloud_targets(&error)) << error;
  EXPECT_EQ(480u, state().cloud_targets[0].width);
  EXPECT_EQ(272u, state().cloud_targets[0].height);
}

}  // namespace
}  // namespace tervalo
