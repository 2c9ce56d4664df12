// The window surface and the swap chain of the Vulkan renderer.

#include <cstdio>
#include <vector>

#include "gpu/vulkan/vulkan_choices.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_state.h"
#include "gpu/vulkan/vulkan_window.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// Keeps a swap chain matched to the window that finished frames are blitted into.
// vulkan_attach_window tears down the old chain and surface, makes a surface for the new window
// and hands over to vulkan_ensure_swap_chain, which reads the window's pixel size and passes it to
// vulkan_ensure_swap_chain_for, where the chain is built if the size differs. The handles live in
// vulkan_state(), and both rebuild paths wait for the device to go idle before they destroy
// anything. Only vulkan_attach_window catches errors; the ensure routines let them reach their
// caller.
void log_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// TERVALO_VULKAN_LOW_LATENCY_PRESENT exactly "1", read at every creation.
bool low_latency_present() {
  const std::optional<std::string> value = env_value("TERVALO_VULKAN_LOW_LATENCY_PRESENT");
  return value && *value == "1";
}

// The surface's present modes; none when they cannot be read.
std::vector<VkPresentModeKHR> present_modes() {
  VulkanGeState& s = vulkan_state();
  uint32_t count = 0;
  if (s.vk.vkGetPhysicalDeviceSurfacePresentModesKHR(s.gpu, s.surface, &count, nullptr) !=
      VK_SUCCESS) {
    return {};
  }
  std::vector<VkPresentModeKHR> modes(count);
  // VK_INCOMPLETE, the result when the list grew between the two calls, also counts as unreadable.
  // A list that shrank is cut to the new count below.
  if (s.vk.vkGetPhysicalDeviceSurfacePresentModesKHR(s.gpu, s.surface, &count, modes.data()) !=
      VK_SUCCESS) {
    return {};
  }
  modes.resize(count);
  return modes;
}

}  // namespace

// Once an error sets failed this stays false until shutdown, even though ready may still be set.
bool vulkan_native_active() {
  const VulkanGeState& s = vulkan_state();
  return s.ready && !s.failed;
}

// Does not wait for the GPU, so callers flush and idle the device first. The images belong to the
// swap chain and are only forgotten, while the semaphores are destroyed one by one. With nothing
// created it makes no Vulkan call, so it may run before a device exists.
void vulkan_destroy_swap_chain() {
  VulkanGeState& s = vulkan_state();
  if (s.swap != VK_NULL_HANDLE) s.vk.vkDestroySwapchainKHR(s.device, s.swap, nullptr);
  s.swap = VK_NULL_HANDLE;
  s.swap_images.clear();
  for (VkSemaphore semaphore : s.finished) s.vk.vkDestroySemaphore(s.device, semaphore, nullptr);
  s.finished.clear();
  s.swap_width = 0;
  s.swap_height = 0;
}

void vulkan_attach_window(void* window) {
  VulkanGeState& s = vulkan_state();
  try {
    if (s.device != VK_NULL_HANDLE) {
      vulkan_flush_commands();
      check_vk(s.vk.vkDeviceWaitIdle(s.device), "vkDeviceWaitIdle(s.device)");
    }
    vulkan_destroy_swap_chain();
    // A surface must outlive its swap chains, so the chain goes first.
    if (s.surface != VK_NULL_HANDLE) s.vk.vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
    s.surface = VK_NULL_HANDLE;
    s.window = window;
    // A null window stops here, which makes the call a detach. Before bring-up is complete the
    // window is only remembered and no surface is made.
    if (window == nullptr || !s.ready) return;
    std::string error;
    if (!vulkan_create_window_surface(window, s.instance, &s.surface, &error)) {
      // Whatever the failed call left in the handle is dropped, so later calls see no surface to
      // destroy or build on.
      s.surface = VK_NULL_HANDLE;
      throw std::runtime_error(error);
    }
    VkBool32 supported = VK_FALSE;
    check_vk(s.vk.vkGetPhysicalDeviceSurfaceSupportKHR(s.gpu, s.family, s.surface, &supported),
             "vkGetPhysicalDeviceSurfaceSupportKHR(s.gpu, s.family, s.surface, &supported)");
    if (!supported) throw std::runtime_error("Vulkan graphics queue cannot present to this window");
    vulkan_ensure_swap_chain();
  } catch (const std::exception& e) {
    report_vulkan_error(e);
  }
}

void vulkan_ensure_swap_chain() {
  const VulkanGeState& s = vulkan_state();
  if (s.window == nullptr) return;
  const WindowPixels pixels = vulkan_window_pixels(s.window);
  vulkan_ensure_swap_chain_for(pixels.width, pixels.height);
}

void vulkan_ensure_swap_chain_for(uint32_t client_width, uint32_t client_height) {
  VulkanGeState& s = vulkan_state();
  // A minimised window reports 0 x 0. The existing chain is then kept, since a swap chain cannot
  // have an empty extent.
  if (client_width == 0 || client_height == 0 || s.surface == VK_NULL_HANDLE) return;
  // With a 960 x 544 chain, a 960 x 544 client returns here and a 1280 x 720 client goes on to
  // rebuild.
  if (s.swap != VK_NULL_HANDLE && s.swap_width == client_width && s.swap_height == client_height) {
    return;
  }
  vulkan_flush_commands();
  check_vk(s.vk.vkDeviceWaitIdle(s.device), "vkDeviceWaitIdle(s.device)");
  vulkan_destroy_swap_chain();

  VkSurfaceCapabilitiesKHR caps;
  check_vk(s.vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.gpu, s.surface, &caps),
           "vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.gpu, s.surface, &caps)");
  uint32_t count = 0;
  check_vk(s.vk.vkGetPhysicalDeviceSurfaceFormatsKHR(s.gpu, s.surface, &count, nullptr),
           "vkGetPhysicalDeviceSurfaceFormatsKHR(s.gpu, s.surface, &count, nullptr)");
  std::vector<VkSurfaceFormatKHR> formats(count);
  check_vk(s.vk.vkGetPhysicalDeviceSurfaceFormatsKHR(s.gpu, s.surface, &count, formats.data()),
           "vkGetPhysicalDeviceSurfaceFormatsKHR(s.gpu, s.surface, &count, formats.data())");
  formats.resize(count);
  const std::optional<VkSurfaceFormatKHR> format = choose_surface_format(formats);
  if (!format) throw std::runtime_error("Vulkan surface has no supported UNORM format");
  // Frames reach the swap images by blit, not by a render pass, so transfer destination is the one
  // usage requested below and the surface has to offer it.
  if ((caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0) {
    throw std::runtime_error("Vulkan surface cannot receive blits");
  }
  const VkExtent2D extent = choose_swap_extent(caps, client_width, client_height);
  const bool low_latency = low_latency_present();
  // The mode list is queried only for low latency; otherwise the choice is made from an empty
  // list.
  const VkPresentModeKHR mode =
      choose_present_mode(low_latency, low_latency ? present_modes() : std::vector<VkPresentModeKHR>{});

  auto ci = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  ci.surface = s.surface;
  ci.minImageCount = choose_swap_image_count(caps.minImageCount, caps.maxImageCount);
  ci.imageFormat = format->format;
  ci.imageColorSpace = format->colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = choose_composite_alpha(caps.supportedCompositeAlpha);
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  VkResult result = s.vk.vkCreateSwapchainKHR(s.device, &ci, nullptr, &s.swap);
  VkPresentModeKHR used = mode;
  // A refused mode may get a second attempt with FIFO, the mode every Vulkan surface must support.
  // Only the mode changes in the create info, and the second result replaces the first for the
  // checks below.
  if (retry_swap_chain_with_fifo(mode, result)) {
    log_line(present_mode_unavailable_line(mode, result));
    used = VK_PRESENT_MODE_FIFO_KHR;
    ci.presentMode = used;
    result = s.vk.vkCreateSwapchainKHR(s.device, &ci, nullptr, &s.swap);
  }
  // Reset before check_vk throws, so that vulkan_destroy_swap_chain never passes on a handle from
  // a failed creation.
  if (result != VK_SUCCESS) s.swap = VK_NULL_HANDLE;
  check_vk(result, "vkCreateSwapchainKHR");
  s.swap_width = extent.width;
  s.swap_height = extent.height;
  if (low_latency) {
    log_line(present_mode_line(used, s.render_width, s.render_height, s.swap_width, s.swap_height));
  }
  check_vk(s.vk.vkGetSwapchainImagesKHR(s.device, s.swap, &count, nullptr),
           "vkGetSwapchainImagesKHR(s.device, s.swap, &count, nullptr)");
  s.swap_images.resize(count);
  check_vk(s.vk.vkGetSwapchainImagesKHR(s.device, s.swap, &count, s.swap_images.data()),
           "vkGetSwapchainImagesKHR(s.device, s.swap, &count, s.swap_images.data())");
  s.swap_images.resize(count);
  // One semaphore per swap image. Reserving first means push_back cannot fail on allocation and
  // lose a semaphore just created; each is stored at once, so destruction finds those made before
  // a later failure.
  s.finished.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto sem = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check_vk(s.vk.vkCreateSemaphore(s.device, &sem, nullptr, &semaphore),
             "vkCreateSemaphore(s.device, &sem, nullptr, &finished)");
    s.finished.push_back(semaphore);
  }
}

}  // namespace tervalo
