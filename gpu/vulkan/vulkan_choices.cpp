/*
 * Turns queried Vulkan capabilities and a few settings into the values used to create a device and
 * a swap chain, and formats the log lines about the present mode. The functions work from their
 * arguments alone and share no state, so they can be called in any order. The device and surface
 * format choices come back empty when nothing fits, while sample count, present mode and composite
 * alpha fall back to a fixed value.
 */
#include "gpu/vulkan/vulkan_choices.h"

#include <algorithm>

namespace tervalo {

std::optional<VulkanDeviceChoice> choose_vulkan_device(
    std::span<const VulkanDeviceCandidate> candidates) {
  std::optional<VulkanDeviceChoice> best;
  int best_score = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const VulkanDeviceCandidate& c = candidates[i];
    if (!c.graphics_family) continue;
    const int score = c.discrete ? 2 : 1;
    // The strict comparison keeps the earlier device on a tie: integrated, discrete, discrete
    // scores 1, 2, 2 and picks index 1.
    if (score > best_score) {
      best_score = score;
      best = VulkanDeviceChoice{static_cast<uint32_t>(i), *c.graphics_family};
    }
  }
  return best;
}

uint32_t choose_vulkan_msaa(uint32_t setting, VkSampleCountFlags supported) {
  // Vulkan's sample-count bits equal the counts they stand for, so a power of two is both a count
  // and its own mask: setting 8 with supported 0x5 tries 8, then 4, and returns 4.
  uint32_t n = std::min<uint32_t>(setting, 16);
  while (n > 1 && (supported & n) == 0) n /= 2;
  // A setting of 0 skips the loop and becomes 1 here.
  return std::max<uint32_t>(n, 1);
}

uint32_t choose_swap_image_count(uint32_t minimum, uint32_t maximum) {
  uint32_t count = std::max<uint32_t>(minimum, 2);
  // Vulkan reports a maximum of 0 when there is no upper limit, so 0 must not be used as a bound.
  // The maximum beats the floor of 2: a surface with minimum 1 and maximum 1 gets one image.
  if (maximum != 0 && count > maximum) count = maximum;
  return count;
}

VkExtent2D choose_swap_extent(const VkSurfaceCapabilitiesKHR& caps, uint32_t client_width,
                              uint32_t client_height) {
  // This width is Vulkan's marker for a surface whose size follows the swap chain, so the client
  // size decides instead.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  return VkExtent2D{
      std::clamp(client_width, caps.minImageExtent.width, caps.maxImageExtent.width),
      std::clamp(client_height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

VkPresentModeKHR choose_present_mode(bool low_latency, std::span<const VkPresentModeKHR> modes) {
  if (low_latency) {
    for (const VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
      if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
    }
  }
  // FIFO needs no search in `modes`, because Vulkan requires every presentable surface to support
  // it; an empty list is therefore fine.
  return VK_PRESENT_MODE_FIFO_KHR;
}

const char* present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return "mailbox";
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return "immediate";
    default:
      return "fifo";
  }
}

bool retry_swap_chain_with_fifo(VkPresentModeKHR mode, VkResult result) {
  // Excluding FIFO ends the retries after one fallback, and a lost surface or device would fail in
  // the same way with another mode.
  return result != VK_SUCCESS && mode != VK_PRESENT_MODE_FIFO_KHR &&
         result != VK_ERROR_SURFACE_LOST_KHR && result != VK_ERROR_DEVICE_LOST;
}

std::string present_mode_unavailable_line(VkPresentModeKHR mode, VkResult result) {
  return std::string("[vulkan-present] ") + present_mode_name(mode) + " unavailable (VkResult " +
         std::to_string(static_cast<int>(result)) + "); trying fifo";
}

std::string present_mode_line(VkPresentModeKHR mode, uint32_t render_width,
                              uint32_t render_height, uint32_t swap_width, uint32_t swap_height) {
  return std::string("[vulkan-present] mode=") + present_mode_name(mode) +
         " internal=" + std::to_string(render_width) + "x" + std::to_string(render_height) +
         " output=" + std::to_string(swap_width) + "x" + std::to_string(swap_height);
}

VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
  if (supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // Walks up from the lowest bit; after bit 31 the shift gives 0 and ends the loop. Supported 0x6
  // returns 0x2.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (supported & bit) return static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

std::optional<VkSurfaceFormatKHR> choose_surface_format(
    std::span<const VkSurfaceFormatKHR> formats) {
  for (const VkSurfaceFormatKHR& f : formats) {
    // The whole entry is returned, so the format stays paired with the colour space the surface
    // listed for it.
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) return f;
  }
  return std::nullopt;
}

std::vector<std::string> choose_instance_extensions(std::span<const std::string> offered) {
  std::vector<std::string> chosen;
  for (const char* name : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                           "VK_KHR_wayland_surface", "VK_KHR_win32_surface"}) {
    // The comparison is by text, since `offered` holds std::string. The result follows the order
    // of the list above, not that of `offered`.
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) chosen.push_back(name);
  }
  return chosen;
}

}  // namespace tervalo
