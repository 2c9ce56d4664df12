#pragma once

// The decisions of the Vulkan bring-up and swap chain, apart from the calls
// that gather their inputs: which physical device, how many samples, how many
// swap chain images, which extent and which present mode, and the
// "[vulkan-present] " lines. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace tervalo {

// What the device choice reads of one physical device.
struct VulkanDeviceCandidate {
  bool discrete = false;
  // Index of its first queue family with the graphics bit, none when it has
  // no such family.
  std::optional<uint32_t> graphics_family;
};

struct VulkanDeviceChoice {
  uint32_t device = 0;  // index into the candidates
  uint32_t family = 0;
};

// In order: a device with a graphics family scores 2 when discrete, else 1;
// the first with the highest score wins. None without a graphics family.
std::optional<VulkanDeviceChoice> choose_vulkan_device(
    std::span<const VulkanDeviceCandidate> candidates);

// min(setting, 16) halved until the device's sample masks (colour, depth
// and stencil ANDed) hold it; at least 1.
uint32_t choose_vulkan_msaa(uint32_t setting, VkSampleCountFlags supported);

// max(minimum, 2), lowered to the maximum when that is not 0.
uint32_t choose_swap_image_count(uint32_t minimum, uint32_t maximum);

// The surface's current extent; when its width is 0xFFFFFFFF, the client
// size clamped into the minimum and maximum extents.
VkExtent2D choose_swap_extent(const VkSurfaceCapabilitiesKHR& caps, uint32_t client_width,
                              uint32_t client_height);

// With `low_latency` and modes read: the first of mailbox, then immediate,
// that `modes` holds; otherwise FIFO.
VkPresentModeKHR choose_present_mode(bool low_latency, std::span<const VkPresentModeKHR> modes);

// "mailbox", "immediate" or "fifo".
const char* present_mode_name(VkPresentModeKHR mode);

// True when a failed creation with `mode` is retried with FIFO: the mode is
// not FIFO and the result is neither a lost surface nor a lost device.
bool retry_swap_chain_with_fifo(VkPresentModeKHR mode, VkResult result);

// "[vulkan-present] mailbox unavailable (VkResult -4); trying fifo".
std::string present_mode_unavailable_line(VkPresentModeKHR mode, VkResult result);

// "[vulkan-present] mode=fifo internal=480x272 output=1280x720".
std::string present_mode_line(VkPresentModeKHR mode, uint32_t render_width,
                              uint32_t render_height, uint32_t swap_width, uint32_t swap_height);

// The composite-alpha bit: opaque when supported, else the lowest supported.
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported);

// The first of `formats` that is B8G8R8A8_UNORM or R8G8B8A8_UNORM.
std::optional<VkSurfaceFormatKHR> choose_surface_format(
    std::span<const VkSurfaceFormatKHR> formats);

// The instance extensions to enable from those offered: VK_KHR_surface and
// the xlib, xcb, wayland and win32 surface extensions, each when offered.
std::vector<std::string> choose_instance_extensions(std::span<const std::string> offered);

}  // namespace tervalo
