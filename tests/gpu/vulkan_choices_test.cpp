/*
 * Checks the decisions made while setting up Vulkan: device, sample count, swap chain size and
 * image count, present mode, surface format, composite alpha and extensions. The functions under
 * test take plain values and return a choice, so no instance, device or window is needed. Most
 * tests walk a table in which each row holds an input and the expected choice. Where nothing fits,
 * the device and the format come back as an empty optional, while the sample count and the present
 * mode fall back to a value.
 */
#include "gpu/vulkan/vulkan_choices.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

TEST(VulkanChoices, DeviceIsTheFirstOfTheBestScore) {
  using C = VulkanDeviceCandidate;
  struct Case {
    const char* name;
    std::vector<C> devices;
    std::optional<uint32_t> device;
    uint32_t family;
  };
  // Each device is a pair of "is discrete" and its graphics family, if it has one. A discrete
  // device beats an integrated one, an equal score keeps the earlier index, and a device without a
  // graphics family is passed over: in the third row the integrated device at index 1 wins with
  // family 3.
  const Case cases[] = {
      {"integrated then discrete", {{false, 0}, {true, 2}}, 1, 2},
      {"two discrete", {{true, 1}, {true, 0}}, 0, 1},
      {"discrete without graphics", {{true, std::nullopt}, {false, 3}}, 1, 3},
      {"no graphics family", {{true, std::nullopt}}, std::nullopt, 0},
      {"no device", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VulkanDeviceChoice> choice = choose_vulkan_device(c.devices);
    // This has to stop the test on a mismatch, as the lines below dereference both optionals.
    ASSERT_EQ(c.device.has_value(), choice.has_value());
    if (!choice) continue;
    EXPECT_EQ(*c.device, choice->device);
    EXPECT_EQ(c.family, choice->family);
  }
}

TEST(VulkanChoices, MsaaFallsToTheLargestSupportedPowerOfTwo) {
  struct Case {
    uint32_t setting;
    VkSampleCountFlags supported;
    uint32_t msaa;
  };
  // Each Vulkan sample count bit has the value of its count, so 1 | 2 | 4 means 1, 2 and 4
  // samples. The result never exceeds the setting: 2 with only 1 and 4 on offer gives 1, not 4. A
  // setting of 32 stops at 16 even where 32 is supported, and an empty mask still gives 1.
  const Case cases[] = {
      {8, 1 | 2 | 4, 4}, {4, 1 | 4, 4}, {16, 1 | 2 | 4 | 8 | 16 | 32, 16},
      {32, 1 | 2 | 4 | 8 | 16 | 32, 16}, {2, 1 | 4, 1}, {1, 1 | 4, 1}, {4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " of " + std::to_string(c.supported));
    EXPECT_EQ(c.msaa, choose_vulkan_msaa(c.setting, c.supported));
  }
}

TEST(VulkanChoices, ImageCountIsAtLeastTwoWithinTheMaximum) {
  struct Case {
    uint32_t minimum, maximum, count;
  };
  // A maximum of 0 means no limit in Vulkan, so {1, 0} gives 2. Otherwise the maximum has the last
  // word: {1, 1} gives 1 despite the wish for two, and {4, 3} gives 3 although the minimum is 4.
  const Case cases[] = {{1, 0, 2}, {3, 0, 3}, {1, 1, 1}, {2, 8, 2}, {4, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, choose_swap_image_count(c.minimum, c.maximum))
        << c.minimum << ".." << c.maximum;
  }
}

TEST(VulkanChoices, ExtentIsTheSurfacesOrTheClampedClientSize) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageExtent = {16, 16};
  caps.maxImageExtent = {4096, 2048};
  struct Case {
    VkExtent2D current;
    uint32_t client_width, client_height;
    VkExtent2D extent;
  };
  // A current extent of 0xFFFFFFFF in both fields is Vulkan's way of leaving the size to the swap
  // chain; with another value the client size is ignored. Each axis is clamped separately: 8 rises
  // to the minimum of 16 and 9000 drops to the maximum of 2048.
  const Case cases[] = {
      {{800, 600}, 1280, 720, {800, 600}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, 1280, 720, {1280, 720}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, 8, 9000, {16, 2048}},
  };
  for (const Case& c : cases) {
    caps.currentExtent = c.current;
    const VkExtent2D e = choose_swap_extent(caps, c.client_width, c.client_height);
    EXPECT_EQ(c.extent.width, e.width);
    EXPECT_EQ(c.extent.height, e.height);
  }
}

TEST(VulkanChoices, PresentModeAndItsLines) {
  const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                  VK_PRESENT_MODE_MAILBOX_KHR};
  const VkPresentModeKHR immediate[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  const VkPresentModeKHR fifo[] = {VK_PRESENT_MODE_FIFO_KHR};
  struct Case {
    const char* name;
    bool low_latency;
    std::span<const VkPresentModeKHR> modes;
    const char* mode;
  };
  // The preference is mailbox, then immediate, then fifo. An empty list also gives fifo, which
  // Vulkan requires every presentable surface to support.
  const Case cases[] = {
      {"low latency, all offered", true, all, "mailbox"},
      {"low latency, no mailbox", true, immediate, "immediate"},
      {"low latency, fifo only", true, fifo, "fifo"},
      {"low latency, modes unreadable", true, {}, "fifo"},
      {"switch off", false, all, "fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.mode, present_mode_name(choose_present_mode(c.low_latency, c.modes)));
  }
  // A retry makes sense only when another mode could help. A lost surface or device would fail
  // with fifo too, a failed fifo would just be repeated, and success needs no retry.
  EXPECT_TRUE(retry_swap_chain_with_fifo(VK_PRESENT_MODE_MAILBOX_KHR, VK_ERROR_INITIALIZATION_FAILED));
  EXPECT_FALSE(retry_swap_chain_with_fifo(VK_PRESENT_MODE_MAILBOX_KHR, VK_ERROR_SURFACE_LOST_KHR));
  EXPECT_FALSE(retry_swap_chain_with_fifo(VK_PRESENT_MODE_IMMEDIATE_KHR, VK_ERROR_DEVICE_LOST));
  EXPECT_FALSE(retry_swap_chain_with_fifo(VK_PRESENT_MODE_FIFO_KHR, VK_ERROR_INITIALIZATION_FAILED));
  EXPECT_FALSE(retry_swap_chain_with_fifo(VK_PRESENT_MODE_MAILBOX_KHR, VK_SUCCESS));
  // The number in the line is the raw VkResult; VK_ERROR_INITIALIZATION_FAILED is -3.
  EXPECT_EQ("[vulkan-present] mailbox unavailable (VkResult -3); trying fifo",
            present_mode_unavailable_line(VK_PRESENT_MODE_MAILBOX_KHR, VK_ERROR_INITIALIZATION_FAILED));
  EXPECT_EQ("[vulkan-present] mode=immediate internal=960x544 output=1280x720",
            present_mode_line(VK_PRESENT_MODE_IMMEDIATE_KHR, 960, 544, 1280, 720));
}

TEST(VulkanChoices, SurfaceFormatCompositeAlphaAndExtensions) {
  const VkSurfaceFormatKHR formats[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                        {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  // The sRGB entry comes first but is passed over for a UNORM one. With only that first entry on
  // offer there is no choice at all.
  EXPECT_EQ(VK_FORMAT_R8G8B8A8_UNORM, choose_surface_format(formats)->format);
  EXPECT_FALSE(choose_surface_format(std::span(formats, 1)).has_value());

  // Opaque wins when it is offered; without it, post-multiplied is taken ahead of inherit.
  EXPECT_EQ(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
            choose_composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR));
  EXPECT_EQ(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
            choose_composite_alpha(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR |
                                   VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR));

  const std::vector<std::string> offered = {"VK_KHR_wayland_surface", "VK_EXT_debug_utils",
                                            "VK_KHR_xcb_surface", "VK_KHR_surface"};
  // The result has an order of its own, whatever the order on offer: the base surface extension,
  // then xcb, then wayland. Extensions that aren't for surfaces, here VK_EXT_debug_utils, are
  // dropped.
  EXPECT_EQ((std::vector<std::string>{"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}),
            choose_instance_extensions(offered));
  const std::vector<std::string> windows = {"VK_KHR_win32_surface", "VK_KHR_surface"};
  EXPECT_EQ((std::vector<std::string>{"VK_KHR_surface", "VK_KHR_win32_surface"}),
            choose_instance_extensions(windows));
  EXPECT_TRUE(choose_instance_extensions({}).empty());
}

}  // namespace
}  // namespace tervalo
