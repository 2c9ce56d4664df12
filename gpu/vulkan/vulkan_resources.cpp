// Command recording, buffers, images and textures of the Vulkan renderer.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/vulkan/vulkan_state.h"

namespace tervalo {
namespace {

// The first memory type that `allowed` admits and that has all of `wanted`.
uint32_t memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) {
  const VkPhysicalDeviceMemoryProperties& m = vulkan_state().memory_properties;
  // Bit i of `allowed` stands for memory type i: a mask of 0b0110 considers types 1 and 2 only. A
  // type qualifies when it has all the wanted properties; extra ones do no harm.
  for (uint32_t i = 0; i < m.memoryTypeCount; ++i) {
    if ((allowed & (1u << i)) != 0 && (m.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  throw std::runtime_error("No compatible Vulkan memory type");
}

// Allocates `size` bytes of memory type `type`. A size beyond the type's
// heap is the driver's out-of-memory answer without asking the driver,
// which may not be asked for more than a heap holds.
void allocate(uint64_t size, uint32_t type, VkDeviceMemory* memory, const char* call) {
  VulkanGeState& s = vulkan_state();
  const VkPhysicalDeviceMemoryProperties& m = s.memory_properties;
  if (size > m.memoryHeaps[m.memoryTypes[type].heapIndex].size) {
    // check_vk throws on this code, so vkAllocateMemory below is not reached, and the error text
    // is the same as for a refusal by the driver.
    check_vk(VK_ERROR_OUT_OF_DEVICE_MEMORY, call);
  }
  auto ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = size;
  ai.memoryTypeIndex = type;
  check_vk(s.vk.vkAllocateMemory(s.device, &ai, nullptr, memory), call);
}

}  // namespace

// The single state shared by the whole renderer, constructed on the first call. Access to it is
// not locked, which is why the renderer is bound to the main thread.
VulkanGeState& vulkan_state() {
  static VulkanGeState state;
  return state;
}

// The number is the raw result code: a lost device reads as "<call> (VkResult -4)".
std::string vk_error_text(const char* call, VkResult result) {
  return std::string(call) + " (VkResult " + std::to_string(static_cast<int>(result)) + ")";
}

// Throws on everything but VK_SUCCESS, including positive codes such as VK_SUBOPTIMAL_KHR. Callers
// that can go on with such a result must sort it out before calling this.
void check_vk(VkResult result, const char* call) {
  if (result != VK_SUCCESS) throw std::runtime_error(vk_error_text(call, result));
}

// Records the error without throwing, so it can be called from a catch block. The failed flag
// stays set and makes vulkan_end_frame return false from then on.
void report_vulkan_error(const std::exception& error) {
  VulkanGeState& s = vulkan_state();
  s.failed = true;
  s.status.message = error.what();
  const std::string line = std::string("[vulkan] ") + error.what() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Makes sure the one command buffer is recording; calls while it already is do nothing, so every
// recording step can start with this. Resetting requires that the GPU no longer uses the buffer,
// which holds because each submit is followed by a wait for the queue.
void vulkan_begin_commands() {
  VulkanGeState& s = vulkan_state();
  if (s.recording) return;
  check_vk(s.vk.vkResetCommandBuffer(s.cmd, 0), "vkResetCommandBuffer(s.cmd, 0)");
  auto bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  check_vk(s.vk.vkBeginCommandBuffer(s.cmd, &bi), "vkBeginCommandBuffer(s.cmd, &bi)");
  // Set only after both calls succeeded, so a failed begin is not taken for an open recording.
  s.recording = true;
}

// Ends the pass if one is open and forgets its target. Copies, blits and layout transitions need
// this first, because Vulkan does not allow them in the middle of the renderer's pass.
void vulkan_end_render_pass() {
  VulkanGeState& s = vulkan_state();
  if (!s.in_render_pass) return;
  s.vk.vkCmdEndRenderPass(s.cmd);
  s.in_render_pass = false;
  s.current_target = nullptr;
}

// Submits what has been recorded and blocks until the GPU has finished it. On return, mapped
// results can be read, and resources the commands used can be freed. With nothing recorded it
// returns at once, without waiting.
void vulkan_flush_commands() {
  VulkanGeState& s = vulkan_state();
  if (!s.recording) return;
  // A command buffer cannot be ended inside a render pass.
  vulkan_end_render_pass();
  check_vk(s.vk.vkEndCommandBuffer(s.cmd), "vkEndCommandBuffer(s.cmd)");
  // Cleared before the submit: a failed submit leaves nothing half-recorded.
  s.recording = false;
  auto si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.commandBufferCount = 1;
  si.pCommandBuffers = &s.cmd;
  check_vk(s.vk.vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE),
           "vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE)");
  // No fence is used; this wait is what makes the command buffer, staging buffers and read-back
  // memory free for the CPU again.
  check_vk(s.vk.vkQueueWaitIdle(s.queue), "vkQueueWaitIdle(s.queue)");
}

// Creates a buffer that stays mapped until vulkan_destroy_buffer, which the caller must call.
// `size` must not be 0, as Vulkan has no empty buffers.
VulkanBuffer vulkan_create_buffer(uint64_t size, VkBufferUsageFlags usage) {
  VulkanGeState& s = vulkan_state();
  VulkanBuffer b;
  b.size = size;
  try {
    auto ci = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check_vk(s.vk.vkCreateBuffer(s.device, &ci, nullptr, &b.handle),
             "vkCreateBuffer(s.device, &ci, nullptr, &b.handle)");
    VkMemoryRequirements req;
    s.vk.vkGetBufferMemoryRequirements(s.device, b.handle, &req);
    // Host-coherent memory needs no explicit flush or invalidate around the memcpy calls on
    // `mapped`. The driver's req.size may be larger than the requested size, so that is what gets
    // allocated.
    allocate(req.size,
             memory_type(req.memoryTypeBits,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT),
             &b.memory, "vkAllocateMemory(s.device, &ai, nullptr, &b.memory)");
    check_vk(s.vk.vkBindBufferMemory(s.device, b.handle, b.memory, 0),
             "vkBindBufferMemory(s.device, b.handle, b.memory, 0)");
    check_vk(s.vk.vkMapMemory(s.device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped),
             "vkMapMemory(s.device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped)");
  } catch (...) {
    vulkan_destroy_buffer(b);  // nothing half-made outlives the error
    throw;
  }
  return b;
}

// The null checks let it take a half-made buffer from a failed creation, and the reset at the end
// makes a second call harmless. The GPU must be done with the buffer.
void vulkan_destroy_buffer(VulkanBuffer& b) {
  VulkanGeState& s = vulkan_state();
  if (b.mapped != nullptr) s.vk.vkUnmapMemory(s.device, b.memory);
  if (b.handle != VK_NULL_HANDLE) s.vk.vkDestroyBuffer(s.device, b.handle, nullptr);
  if (b.memory != VK_NULL_HANDLE) s.vk.vkFreeMemory(s.device, b.memory, nullptr);
  b = VulkanBuffer{};
}

// Creates a 2D image with its own memory and a view of all its levels. The contents start
// undefined, so transition() must come before the first use outside a render pass that does this
// itself. The caller owns the result and releases it with destroy().
VulkanImage vulkan_create_image(uint32_t width, uint32_t height, uint32_t levels, VkFormat format,
                                VkImageUsageFlags usage, VkImageAspectFlags aspect,
                                VkSampleCountFlagBits samples) {
  VulkanGeState& s = vulkan_state();
  VulkanImage i;
  i.width = width;
  i.height = height;
  i.levels = levels;
  try {
    auto ci = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = levels;
    ci.arrayLayers = 1;
    ci.samples = samples;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check_vk(s.vk.vkCreateImage(s.device, &ci, nullptr, &i.handle),
             "vkCreateImage(s.device, &ci, nullptr, &i.handle)");
    VkMemoryRequirements req;
    s.vk.vkGetImageMemoryRequirements(s.device, i.handle, &req);
    // Device-local memory need not be visible to the CPU, so pixels get in through a staging
    // buffer, as in VulkanTexture::upload, or by rendering.
    allocate(req.size, memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT),
             &i.memory, "vkAllocateMemory(s.device, &ai, nullptr, &i.memory)");
    check_vk(s.vk.vkBindImageMemory(s.device, i.handle, i.memory, 0),
             "vkBindImageMemory(s.device, i.handle, i.memory, 0)");
    auto vi = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = i.handle;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, levels, 0, 1};
    check_vk(s.vk.vkCreateImageView(s.device, &vi, nullptr, &i.view),
             "vkCreateImageView(s.device, &vi, nullptr, &i.view)");
  } catch (...) {
    // The handles not yet made are still null, so destroy() releases just what exists.
    i.destroy();
    throw;
  }
  return i;
}

// Records a barrier from the tracked layout to the new one over all levels. It opens the command
// buffer if needed and ends a running render pass. The barrier is issued even when the layout
// stays the same, and then still orders earlier writes before later accesses.
void VulkanImage::transition(VkImageLayout new_layout, VkImageAspectFlags aspect) {
  VulkanGeState& s = vulkan_state();
  vulkan_begin_commands();
  vulkan_end_render_pass();
  auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  // From UNDEFINED the old contents are dropped, so no earlier access has to be waited on.
  b.srcAccessMask = layout == VK_IMAGE_LAYOUT_UNDEFINED
                        ? 0
                        : VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = static_cast<VkImageLayout>(layout);
  b.newLayout = new_layout;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = handle;
  b.subresourceRange = {aspect, 0, levels, 0, 1};
  s.vk.vkCmdPipelineBarrier(s.cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
  // The layout is tracked at recording time, not when the GPU executes, so transitions must be
  // recorded in the order they are meant to run.
  layout = new_layout;
}

// Releases the view before its image and the image before the memory bound to it. The reset also
// returns the tracked layout to its initial value. Commands that use the image must have finished.
void VulkanImage::destroy() {
  VulkanGeState& s = vulkan_state();
  if (view != VK_NULL_HANDLE) s.vk.vkDestroyImageView(s.device, view, nullptr);
  if (handle != VK_NULL_HANDLE) s.vk.vkDestroyImage(s.device, handle, nullptr);
  if (memory != VK_NULL_HANDLE) s.vk.vkFreeMemory(s.device, memory, nullptr);
  *this = VulkanImage{};
}

// Size of a mip chain at 4 bytes per pixel, with each side halved per level but never below 1. For
// 8 x 4 with 3 levels: 128 + 32 + 8 = 168 bytes. The sum is 64-bit so that large sizes do not
// wrap.
uint64_t texture_level_bytes(uint32_t width, uint32_t height, uint32_t levels) {
  uint64_t total = 0;
  for (uint32_t k = 0; k < levels; ++k) {
    total += uint64_t{std::max(1u, width >> k)} * std::max(1u, height >> k) * 4;
  }
  return total;
}

// Replaces the texture's image, sampler and descriptor set. `pixels` must hold all levels back to
// back, largest first, at 4 bytes per pixel, as texture_level_bytes counts them.
void VulkanTexture::upload(const GeDrawState& state, uint32_t width, uint32_t height,
                           uint32_t level_count, const std::vector<uint8_t>& pixels) {
  VulkanGeState& s = vulkan_state();
  // Recorded draws may still refer to the old image and descriptor set, so they must finish before
  // destroy() frees them.
  vulkan_flush_commands();
  destroy();
  image = vulkan_create_image(width, height, level_count, VK_FORMAT_R8G8B8A8_UNORM,
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
  VulkanBuffer staging = vulkan_create_buffer(pixels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  try {
    std::memcpy(staging.mapped, pixels.data(), pixels.size());
    image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    std::vector<VkBufferImageCopy> regions(level_count);
    uint64_t offset = 0;
    for (uint32_t k = 0; k < level_count; ++k) {
      const uint32_t w = std::max(1u, width >> k);
      const uint32_t h = std::max(1u, height >> k);
      VkBufferImageCopy& r = regions[k];
      r = VkBufferImageCopy{};
      r.bufferOffset = offset;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, k, 0, 1};
      r.imageExtent = {w, h, 1};
      // The levels follow each other without gaps: an 8 x 4 texture has level 0 at byte 0, level 1
      // at 128 and level 2 at 160.
      offset += uint64_t{w} * h * 4;
    }
    s.vk.vkCmdCopyBufferToImage(s.cmd, staging.handle, image.handle,
                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, level_count, regions.data());
    // The sampling layout must match the one create_descriptor writes into the set.
    image.transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    // Waits for the copy, after which the staging buffer is no longer in use and can be destroyed.
    vulkan_flush_commands();
  } catch (...) {
    // Only the staging buffer is released here. The new image belongs to the texture and goes with
    // its next destroy().
    vulkan_destroy_buffer(staging);
    throw;
  }
  vulkan_destroy_buffer(staging);
  // Needs the finished image, since the set refers to its view.
  create_descriptor(state);
  // The hash is stored only after every step succeeded, so a failed upload does not label the
  // texture with the new content.
  content_hash = state.level_hash;
  last_used = s.frame;
  bytes = pixels.size();
  // Keeps level 0 only: the first 128 bytes for an 8 x 4 texture, however many levels follow.
  s.last_upload.assign(pixels.begin(),
                       pixels.begin() + static_cast<std::ptrdiff_t>(uint64_t{width} * height * 4));
  ++s.status.texture_creates;
  ++s.status.uploads;
  s.status.upload_bytes += pixels.size();
}

// Makes the sampler and descriptor set for the current image. It overwrites both handles without
// freeing them, so destroy() must have run before, as it does in upload.
void VulkanTexture::create_descriptor(const GeDrawState& state) {
  VulkanGeState& s = vulkan_state();
  auto ci = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  // Either flag turns on linear magnification, whereas minification depends on min_linear alone.
  ci.magFilter = state.mag_linear || state.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = state.min_linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = state.mip_linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = state.clamp_s ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  ci.addressModeV = state.clamp_t ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // The highest level that may be sampled: 2.0 for three levels, or 0 to stay on level 0 when
  // mipmapping is off, even if the image has more levels.
  ci.maxLod = state.mipmapped ? static_cast<float>(image.levels - 1) : 0.0f;
  check_vk(s.vk.vkCreateSampler(s.device, &ci, nullptr, &sampler),
           "vkCreateSampler(s.device, &ci, nullptr, &t.sampler)");
  auto ai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  // destroy() gives sets back one by one, so this pool must have been created to allow freeing
  // single sets.
  ai.descriptorPool = s.descriptors;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &s.set_layout;
  check_vk(s.vk.vkAllocateDescriptorSets(s.device, &ai, &set),
           "vkAllocateDescriptorSets(s.device, &ai, &t.set)");
  // Image and sampler are separate bindings, 0 and 1. Vulkan ignores the sampler field for a
  // sampled image, and the view and layout for a sampler, so those stay empty.
  VkDescriptorImageInfo image_info{VK_NULL_HANDLE, image.view,
                                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo sampler_info{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet writes[2] = {
      vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
      vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET)};
  writes[0].dstSet = set;
  writes[0].dstBinding = 0;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[0].pImageInfo = &image_info;
  writes[1].dstSet = set;
  writes[1].dstBinding = 1;
  writes[1].descriptorCount = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[1].pImageInfo = &sampler_info;
  s.vk.vkUpdateDescriptorSets(s.device, 2, writes, 0, nullptr);
}

// Frees the set before the sampler and image view it refers to. Null checks allow partly built
// textures and repeated calls. The GPU must have finished with the texture, which upload ensures
// by flushing first.
void VulkanTexture::destroy() {
  VulkanGeState& s = vulkan_state();
  if (set != VK_NULL_HANDLE) s.vk.vkFreeDescriptorSets(s.device, s.descriptors, 1, &set);
  if (sampler != VK_NULL_HANDLE) s.vk.vkDestroySampler(s.device, sampler, nullptr);
  image.destroy();
  set = VK_NULL_HANDLE;
  sampler = VK_NULL_HANDLE;
}

}  // namespace tervalo
