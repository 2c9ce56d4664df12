#pragma once

// The Vulkan renderer's process-wide state and the routines every Vulkan
// file shares: the entry-point table, the buffer and image records, the error
// model (check_vk, report_vulkan_error) and command recording.
//
// Errors are std::runtime_error: a call's text and " (VkResult n)", or one of
// the renderer's own sentences. Bring-up turns them into a false start; a
// facade-level operation catches them, reports them and marks the renderer
// failed.
//
// One thread: the one that calls the facade. Every submission waits for the
// queue to go idle, so mapped memory is never in use by the GPU while the CPU
// writes it.

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include "gpu/ge_records.h"

namespace tervalo {

// Every Vulkan function the renderer calls, resolved at bring-up through the
// loader's instance procedure lookup.
#define KESTRIN_VULKAN_FUNCTIONS(X)                                                          \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)        \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)         \
  X(vkGetPhysicalDeviceFormatProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr)            \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkCreateCommandPool)          \
  X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkResetCommandBuffer)                \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkQueueSubmit) X(vkQueueWaitIdle)          \
  X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkAllocateMemory)  \
  X(vkFreeMemory) X(vkBindBufferMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateImage)     \
  X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory)                     \
  X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateSampler) X(vkDestroySampler)          \
  X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                        \
  X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                   \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)   \
  X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkFreeDescriptorSets)             \
  X(vkUpdateDescriptorSets) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)             \
  X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCmdPipelineBarrier)                  \
  X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBeginRenderPass)                \
  X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdSetViewport) X(vkCmdSetScissor)          \
  X(vkCmdSetBlendConstants) X(vkCmdSetStencilReference) X(vkCmdBindVertexBuffers)            \
  X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdDraw) X(vkCmdClearAttachments)     \
  X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdBlitImage) X(vkCmdCopyImage) \
  X(vkDestroySurfaceKHR) X(vkGetPhysicalDeviceSurfaceSupportKHR)                             \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateSwapchainKHR)                       \
  X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR)               \
  X(vkQueuePresentKHR) X(vkCreateSemaphore) X(vkDestroySemaphore)

struct VulkanFunctions {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  PFN_vkCreateInstance vkCreateInstance = nullptr;
  PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
#define KESTRIN_VULKAN_MEMBER(name) PFN_##name name = nullptr;
  KESTRIN_VULKAN_FUNCTIONS(KESTRIN_VULKAN_MEMBER)
#undef KESTRIN_VULKAN_MEMBER
};

// A host-visible, host-coherent buffer, mapped whole while it exists.
struct VulkanBuffer {
  VkBuffer handle = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  uint64_t size = 0;
};

// A device-local 2D image with one view of all its levels.
struct VulkanImage {
  VkImage handle = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  uint32_t layout = VK_IMAGE_LAYOUT_UNDEFINED;  // current layout
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 1;

  // Records a barrier from the current layout to `layout` (ending an open
  // render pass first) and remembers it.
  void transition(VkImageLayout layout, VkImageAspectFlags aspect);
  // Destroys what exists and resets the record.
  void destroy();
};

// A cached texture: its image, sampler and descriptor set.
struct VulkanTexture {
  VulkanImage image;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  uint64_t content_hash = 0;  // level_hash of the state that uploaded it
  uint64_t last_used = 0;     // a value of VulkanGeState::frame
  uint64_t bytes = 0;         // bytes uploaded

  // (Re)creates the texture from `levels` RGBA8 levels stored back to back.
  // REQUIRES: bytes.size() is the sum of the levels' sizes.
  void upload(const GeDrawState& state, uint32_t width, uint32_t height, uint32_t levels,
              const std::vector<uint8_t>& bytes);
  // The sampler (filters and address modes of `state`) and descriptor set.
  void create_descriptor(const GeDrawState& state);
  // Frees the set, destroys the sampler and the image.
  void destroy();
};

// The render target of one guest framebuffer address.
struct VulkanTarget {
  VulkanImage color;
  VulkanImage depth;
  VulkanImage msaa_color;  // empty when msaa is 1
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

struct VulkanGeState {
  void* loader = nullptr;  // the loaded Vulkan loader library
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  uint32_t render_width = 480;
  uint32_t render_height = 272;
  uint32_t msaa = 1;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  bool recording = false;
  bool in_render_pass = false;
  bool ready = false;
  bool failed = false;  // an error after bring-up; cleared only by shutdown
  bool smooth_fog = false;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool descriptors = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vs = VK_NULL_HANDLE;
  VkShaderModule ps = VK_NULL_HANDLE;
  VulkanBuffer vertex_buffer;    // 0x2000000 bytes
  VulkanBuffer readback_buffer;  // render_width x render_height x 4 bytes
  uint64_t vertex_offset = 0;
  std::map<uint64_t, VulkanTexture> textures;
  std::map<uint32_t, VulkanTarget> targets;  // by framebuffer address AND 0x3FFFFFF
  std::map<std::string, VkPipeline> pipelines;
  VulkanTexture default_texture;  // 1 x 1 white
  VulkanTarget* current_target = nullptr;
  uint32_t display_address = 0;   // AND 0x3FFFFFF
  uint32_t last_draw_address = 0; // AND 0x3FFFFFF
  uint64_t frame = 0;
  void* window = nullptr;         // the SDL window
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swap = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;
  uint32_t swap_width = 0;
  uint32_t swap_height = 0;
  std::vector<VkImage> swap_images;
  std::vector<VkSemaphore> finished;
  std::vector<uint8_t> readback;
  std::vector<uint8_t> last_upload;
  std::set<uint64_t> reported_blend_modes;  // unsupported modes already named this run
  GeBackendStatus status;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  VulkanFunctions vk;
};

// The one instance.
VulkanGeState& vulkan_state();

// A zeroed Vulkan record of structure type `type`.
template <typename Info>
Info vk_struct(VkStructureType type) {
  Info info{};
  info.sType = type;
  return info;
}

// Nothing for VK_SUCCESS; otherwise throws std::runtime_error
// "<call> (VkResult <signed decimal>)".
void check_vk(VkResult result, const char* call);
// "<call> (VkResult <n>)".
std::string vk_error_text(const char* call, VkResult result);

// Marks the renderer failed, stores the message as the status message and
// writes "[vulkan] <message>" to standard error.
void report_vulkan_error(const std::exception& error);

// Begins `cmd` (one-time submit) unless it is recording.
void vulkan_begin_commands();
// Ends the open render pass and `cmd`, submits it and waits for the queue to
// go idle; nothing when not recording.
void vulkan_flush_commands();
// Ends the open render pass, if any.
void vulkan_end_render_pass();

// A host-visible, host-coherent buffer of `size` bytes, mapped whole. Throws
// "No compatible Vulkan memory type" when no memory type fits.
VulkanBuffer vulkan_create_buffer(uint64_t size, VkBufferUsageFlags usage);
// Unmaps, destroys and frees what exists; resets the record.
void vulkan_destroy_buffer(VulkanBuffer& buffer);

// A device-local 2D image (optimal tiling, initial layout UNDEFINED) and a
// view of all its levels with `aspect`.
VulkanImage vulkan_create_image(uint32_t width, uint32_t height, uint32_t levels, VkFormat format,
                                VkImageUsageFlags usage, VkImageAspectFlags aspect,
                                VkSampleCountFlagBits samples);

// The bytes of `levels` RGBA8 levels of a width x height texture.
uint64_t texture_level_bytes(uint32_t width, uint32_t height, uint32_t levels);

}  // namespace tervalo
