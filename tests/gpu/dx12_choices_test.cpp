/*
 * Pins down the pure decisions behind the backend with tables of inputs and results: environment
 * switches, depth and sample choices, target sizes and error texts. None of them needs a device;
 * support is passed in as a flag or a callback. The bring-up tests rely on the same rules and
 * texts.
 */
#include "gpu/dx12/dx12_choices.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

// Only the first character counts, so "01" is off and "false" is on.
TEST(Dx12Choices, SwitchesAreOnWhenSetNonEmptyAndNotStartingWithZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false}, {"1", true}, {"0", false}, {"01", false},
      {"yes", true},         {"false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(c.on, dx12_switch_on(c.value));
  }
}

// On by default, unlike the other switches: unset and empty both leave it on. The words match only
// in all capitals or all small letters, so "Off" and "False" keep it on, while a leading 0 turns
// it off whatever follows.
TEST(Dx12Choices, UploadRingIsOffOnlyForItsOffSpellings) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true},      {"OFF", false}, {"off", false}, {"false", false},
      {"FALSE", false},     {"0", false},    {"0yes", false}, {"no", true},   {"False", true},
      {"Off", true},        {"1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(c.on, dx12_upload_ring_on(c.value));
  }
}

TEST(Dx12Choices, RenderSizeIsAtLeastOnePixel) {
  EXPECT_EQ((PixelSize{1, 1}), dx12_render_size({0, 0}));
  // Each side is clamped by itself, so a valid width survives a zero height.
  EXPECT_EQ((PixelSize{960, 1}), dx12_render_size({960, 0}));
  EXPECT_EQ((PixelSize{480, 272}), dx12_render_size({480, 272}));
}

TEST(Dx12Choices, DepthIs24BitsUnlessMoreIsAskedAndSupported) {
  struct Case {
    uint32_t precision;
    bool supported;
    Dx12DepthChoice choice;
  };
  const Case cases[] = {
      {16, true, {Dx12Format::D24UnormS8, 24}},
      {24, true, {Dx12Format::D24UnormS8, 24}},
      {32, true, {Dx12Format::D32FloatS8X24, 32}},
      {32, false, {Dx12Format::D24UnormS8, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision);
    EXPECT_EQ(c.choice, dx12_choose_depth(c.precision, c.supported));
  }
}

TEST(Dx12Choices, MsaaTakesTheFirstSupportedCountHalvingFromTheRequest) {
  struct Case {
    uint32_t setting;
    uint32_t device_max;
    uint32_t count;
  };
  // From 16 on a device limited to 8, the choice steps down to 8. The callback accepts 3 and 6
  // when the limit is 16, yet both give 1: a request that is not a power of two turns
  // multisampling off.
  const Case cases[] = {
      {0, 16, 1}, {1, 16, 1}, {3, 16, 1}, {4, 16, 4}, {16, 8, 8},
      {64, 16, 16}, {8, 1, 1}, {6, 16, 1}, {4, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(c.count,
              dx12_choose_msaa(c.setting, [&](uint32_t samples) { return samples <= c.device_max; }));
  }
}

TEST(Dx12Choices, CloudTargetsAreEvenFractionsOfTheRenderSize) {
  struct Case {
    uint32_t width, height, divisor;
    Dx12CloudSizes sizes;
  };
  // The divisor is held between 1 and 8, so 0 acts as 1 and 9 as 8. The division rounds up and the
  // result goes up to an even number: 5 over 2 gives 3, then 4. The last two sizes are therefore
  // exact halves, here 2 and 2.
  const Case cases[] = {
      {480, 272, 2, {2, 240, 136, 120, 68}},
      {480, 272, 0, {1, 480, 272, 240, 136}},
      {960, 544, 1, {1, 960, 544, 480, 272}},
      {480, 272, 9, {8, 60, 34, 30, 17}},
      {1, 272, 1, {1, 2, 272, 1, 136}},
      {481, 273, 1, {1, 482, 274, 241, 137}},
      {5, 5, 2, {2, 4, 4, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" +
                 std::to_string(c.divisor));
    EXPECT_EQ(c.sizes, dx12_cloud_sizes(c.width, c.height, c.divisor));
  }
}

TEST(Dx12Choices, BloomTargetsAreHalfSizeAndAtLeastOnePixel) {
  // Halving rounds down, so 3 becomes 1.
  EXPECT_EQ((PixelSize{1, 1}), dx12_bloom_size(3, 2));
  EXPECT_EQ((PixelSize{2, 1}), dx12_bloom_size(4, 3));
  EXPECT_EQ((PixelSize{480, 272}), dx12_bloom_size(960, 544));
}

TEST(Dx12Choices, SwapSizeIsTheClientSizeOfAtLeastOnePixel) {
  EXPECT_EQ((PixelSize{1, 1}), dx12_swap_size(0, 0));
  // Client sizes are signed, and a negative one must not wrap to a huge unsigned size.
  EXPECT_EQ((PixelSize{1, 1}), dx12_swap_size(-5, -1));
  // Both sides exceed 65535, so a cut to 16 bits would show.
  EXPECT_EQ((PixelSize{100000, 70000}), dx12_swap_size(100000, 70000));
}

TEST(Dx12Choices, HresultTextNamesTheCallTheCodeAndTheSystemText) {
  EXPECT_EQ("CreateFence(DX12 GE) failed (HRESULT=0x80070057): The parameter is incorrect.",
            format_hresult_text("CreateFence(DX12 GE)", kDx12InvalidArg,
                                "The parameter is incorrect.\r\n"));
  EXPECT_EQ("CreateFence(DX12 GE) failed (HRESULT=0x80070057)",
            format_hresult_text("CreateFence(DX12 GE)", kDx12InvalidArg, ""));
  // A system text of nothing but line breaks counts as empty, and the colon goes too.
  EXPECT_EQ("CreateFence(DX12 GE) failed (HRESULT=0x80070057)",
            format_hresult_text("CreateFence(DX12 GE)", kDx12InvalidArg, "\r\n"));
  // The code is printed without leading zeros.
  EXPECT_EQ("X failed (HRESULT=0x1)", format_hresult_text("X", 1, ""));
}

TEST(Dx12Choices, FenceWaitTextsAddTheRemovedReasonOnlyWhenItIsAFailure) {
  EXPECT_EQ("DirectX 12 GE fence wait failed/timed out (wait=258)",
            dx12_fence_wait_text(false, 258, kDx12Ok));
  // The flag selects the frame wording. The wait result prints as unsigned decimal, and the reason
  // in small hex letters, unlike the capitals in call failures.
  EXPECT_EQ(
      "DirectX 12 frame fence wait failed/timed out (wait=4294967295); device removed "
      "reason=0x887a0005",
      dx12_fence_wait_text(true, 0xFFFFFFFF, kDxgiDeviceRemoved));
}

}  // namespace
}  // namespace tervalo
