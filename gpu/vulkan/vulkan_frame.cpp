// The end of a Vulkan frame: read-back of the displayed target and the
// letterboxed present into the window's swap chain.

#include <algorithm>
#include <cstring>

#include "gpu/vulkan/vulkan_draw.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_window.h"

namespace tervalo {
namespace {

// Tries the displayed address first and falls back to the address last drawn to, so a display
// address without a target still yields a picture. Returns null when neither has one. The pointer
// refers to an entry inside s.targets and is good only while that entry exists.
VulkanTarget* frame_source() {
  VulkanGeState& s = vulkan_state();
  for (const uint32_t address : {s.display_address, s.last_draw_address}) {
    const auto found = s.targets.find(address);
    if (found != s.targets.end()) return &found->second;
  }
  return nullptr;
}

// Copies synchronously: the copy is recorded, vulkan_flush_commands submits it together with the
// draws recorded before it and waits for the queue, and only then is the mapped memory read. The
// transition also ends an open render pass, inside which Vulkan forbids image copies.
void read_back(VulkanImage& color) {
  VulkanGeState& s = vulkan_state();
  color.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The zero buffer row length left in `region` means tightly packed rows, which is what the
  // memcpy size relies on: 480 x 272 pixels take 522240 bytes.
  region.imageExtent = {s.render_width, s.render_height, 1};
  s.vk.vkCmdCopyImageToBuffer(s.cmd, color.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              s.readback_buffer.handle, 1, &region);
  vulkan_flush_commands();
  s.readback.resize(uint64_t{s.render_width} * s.render_height * 4);
  std::memcpy(s.readback.data(), s.readback_buffer.mapped, s.readback.size());
}

// A barrier of a swap chain image, whose layout the renderer does not track.
void swap_barrier(VkImage image, VkImageLayout from, VkImageLayout to) {
  VulkanGeState& s = vulkan_state();
  auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  // Leaving UNDEFINED discards the old contents, so there are no earlier writes to make available.
  b.srcAccessMask = from == VK_IMAGE_LAYOUT_UNDEFINED
                        ? 0
                        : VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s.vk.vkCmdPipelineBarrier(s.cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Returns true only when a frame was read back and, with a window, handed to vulkan_present
// without an error. An exception marks the renderer failed, so later calls return false at once,
// and the counters below stay as they were.
bool vulkan_end_frame(uint64_t vblank) {
  VulkanGeState& s = vulkan_state();
  if (!s.ready || s.failed || s.targets.empty()) return false;
  try {
    VulkanTarget* source = frame_source();
    if (source == nullptr) return false;
    // Read-back comes first: it flushes the frame's draws, so vulkan_present starts with a fresh
    // command buffer.
    read_back(source->color);
    if (s.window != nullptr) vulkan_present(source->color);
    // The vertex space can be reused from its start because read_back has waited until the GPU
    // finished the draws reading it.
    s.vertex_offset = 0;
    ++s.frame;
    ++s.status.frames;
    s.status.readback_vblank = vblank;
    s.status.readback_width = s.render_width;
    s.status.readback_height = s.render_height;
    s.status.readback_bytes = s.readback.size();
    return true;
  } catch (const std::exception& e) {
    report_vulkan_error(e);
    return false;
  }
}

// Scales the image into the next swap chain image and queues it for display. A client area with a
// 0 side, as a minimised window has, or a missing swap chain skips the frame without an error.
void vulkan_present(VulkanImage& image) {
  VulkanGeState& s = vulkan_state();
  const WindowPixels client = vulkan_window_pixels(s.window);
  if (client.width == 0 || client.height == 0) return;
  vulkan_ensure_swap_chain();
  if (s.swap == VK_NULL_HANDLE) return;

  uint32_t index = 0;
  // Waits without a timeout for an image. `index` says which one was given, and s.acquired is
  // signalled once that image may be written.
  const VkResult acquired =
      s.vk.vkAcquireNextImageKHR(s.device, s.swap, UINT64_MAX, s.acquired, VK_NULL_HANDLE, &index);
  // No image was acquired here, so this frame is not shown. With the swap chain gone, the next
  // present makes a new one in vulkan_ensure_swap_chain.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    vulkan_destroy_swap_chain();
    return;
  }
  // A suboptimal result still delivers an image and signals the semaphore, so the frame goes on;
  // check_vk would throw on it.
  if (acquired != VK_SUBOPTIMAL_KHR) check_vk(acquired, "vkAcquireNextImageKHR");

  vulkan_begin_commands();
  vulkan_end_render_pass();
  const VkImage target = s.swap_images[index];
  swap_barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Clears the whole image, because the blit below covers only the centred picture and the rest
  // must be black bars.
  s.vk.vkCmdClearColorImage(s.cmd, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  image.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);

  // The smaller of the two ratios keeps the whole picture visible at its own aspect. A 480 x 272
  // render in a 1280 x 544 swap chain gives min(2, 2.67) = 2, so w = 960, h = 544, x = 160 and y =
  // 0: bars left and right.
  const float scale = std::min(static_cast<float>(s.swap_height) / static_cast<float>(s.render_height),
                               static_cast<float>(s.swap_width) / static_cast<float>(s.render_width));
  const int32_t w = static_cast<int32_t>(scale * static_cast<float>(s.render_width));
  const int32_t h = static_cast<int32_t>(scale * static_cast<float>(s.render_height));
  const int32_t x = (static_cast<int32_t>(s.swap_width) - w) / 2;
  const int32_t y = (static_cast<int32_t>(s.swap_height) - h) / 2;
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {static_cast<int32_t>(s.render_width),
                        static_cast<int32_t>(s.render_height), 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.dstOffsets[0] = {x, y, 0};
  blit.dstOffsets[1] = {x + w, y + h, 1};
  s.vk.vkCmdBlitImage(s.cmd, image.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  swap_barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);

  check_vk(s.vk.vkEndCommandBuffer(s.cmd), "vkEndCommandBuffer(s.cmd)");
  // This submit needs semaphores and so bypasses vulkan_flush_commands. The flag must be cleared
  // here too, or the next vulkan_begin_commands would return early and leave later commands going
  // into an ended buffer.
  s.recording = false;
  // Transfer work waits for the acquired image. The first swap_barrier starts from all commands,
  // which includes this stage, so the layout change waits as well.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  auto si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s.acquired;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &s.cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &s.finished[index];
  check_vk(s.vk.vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE),
           "vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE)");

  auto pi = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s.finished[index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s.swap;
  pi.pImageIndices = &index;
  // The result is kept and examined only after the queue is idle, so the swap chain is not
  // destroyed while submitted work still uses its image or semaphores.
  const VkResult presented = s.vk.vkQueuePresentKHR(s.queue, &pi);
  check_vk(s.vk.vkQueueWaitIdle(s.queue), "vkQueueWaitIdle(s.queue)");
  ++s.status.present_calls;
  if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
    vulkan_destroy_swap_chain();
    return;
  }
  check_vk(presented, "vkQueuePresentKHR");
}

}  // namespace tervalo
