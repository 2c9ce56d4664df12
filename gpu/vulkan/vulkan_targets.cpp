// Render targets of the Vulkan renderer, one per guest framebuffer address.

#include "gpu/vulkan/vulkan_draw.h"

namespace tervalo {
namespace {

// Finds or builds the colour, depth and optional multisampled images that stand in for a guest
// framebuffer. vulkan_target looks the masked address up in the shared targets map and, on a miss,
// has create_target make the images, record their clears into the current command buffer and join
// them in a framebuffer. The same map tells vulkan_texture_is_framebuffer whether a texture
// address is really a render target.
constexpr uint32_t kAddressMask = 0x3FFFFFF;

// Leaves the image in the transfer destination layout, which the image remembers, so its next
// transition starts from there.
void clear_color(VulkanImage& image) {
  VulkanGeState& s = vulkan_state();
  image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s.vk.vkCmdClearColorImage(s.cmd, image.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1,
                            &range);
}

void create_target(VulkanTarget& t) {
  VulkanGeState& s = vulkan_state();
  // Vulkan's sample count bits equal the counts themselves, so an msaa of 4 casts to
  // VK_SAMPLE_COUNT_4_BIT.
  const VkSampleCountFlagBits samples = static_cast<VkSampleCountFlagBits>(s.msaa);
  constexpr VkImageAspectFlags kDepthStencil =
      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  t.color = vulkan_create_image(
      s.render_width, s.render_height, 1, VK_FORMAT_R8G8B8A8_UNORM,
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
  t.depth = vulkan_create_image(
      s.render_width, s.render_height, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, kDepthStencil,
      samples);
  clear_color(t.color);
  t.depth.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kDepthStencil);
  const VkClearDepthStencilValue far{1.0f, 0};
  const VkImageSubresourceRange depth_range{kDepthStencil, 0, 1, 0, 1};
  s.vk.vkCmdClearDepthStencilImage(s.cmd, t.depth.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   &far, 1, &depth_range);
  t.depth.transition(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, kDepthStencil);
  if (s.msaa != 1) {
    t.msaa_color = vulkan_create_image(
        s.render_width, s.render_height, 1, VK_FORMAT_R8G8B8A8_UNORM,
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT, samples);
    clear_color(t.msaa_color);
  }
  // Drawing goes to the multisampled image when there is one, with the single-sample colour image
  // third. Without multisampling that third entry is left out by the attachment count of 2.
  const VkImageView views[3] = {s.msaa != 1 ? t.msaa_color.view : t.color.view, t.depth.view,
                                t.color.view};
  auto ci = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  ci.renderPass = s.pass;
  ci.attachmentCount = s.msaa != 1 ? 3 : 2;
  ci.pAttachments = views;
  ci.width = s.render_width;
  ci.height = s.render_height;
  ci.layers = 1;
  check_vk(s.vk.vkCreateFramebuffer(s.device, &ci, nullptr, &t.framebuffer),
           "vkCreateFramebuffer(s.device, &ci, nullptr, &t.framebuffer)");
}

}  // namespace

// The framebuffer refers to the image views, so it goes before them. Safe on a half-built target,
// because empty handles are skipped.
void vulkan_destroy_target(VulkanTarget& t) {
  VulkanGeState& s = vulkan_state();
  if (t.framebuffer != VK_NULL_HANDLE) s.vk.vkDestroyFramebuffer(s.device, t.framebuffer, nullptr);
  t.framebuffer = VK_NULL_HANDLE;
  t.color.destroy();
  t.depth.destroy();
  t.msaa_color.destroy();
}

// Addresses that differ only above bit 25 share a target: 0x44088000 and 0x04088000 both give key
// 0x88000. The reference stays valid while other targets are added, as map nodes do not move.
VulkanTarget& vulkan_target(uint32_t address) {
  VulkanGeState& s = vulkan_state();
  const uint32_t key = address & kAddressMask;
  const auto found = s.targets.find(key);
  if (found != s.targets.end()) return found->second;
  VulkanTarget target;
  try {
    create_target(target);
  } catch (...) {
    // Commands recorded against the half-made images go first.
    s.recording = false;
    s.in_render_pass = false;
    s.current_target = nullptr;
    // With recording cleared, a later flush submits nothing; this wait covers work submitted
    // earlier.
    s.vk.vkQueueWaitIdle(s.queue);
    vulkan_destroy_target(target);
    throw;
  }
  ++s.status.targets_ever;
  // Counted before the insertion, hence the extra one.
  s.status.live_targets = s.targets.size() + 1;
  // The map receives a copy of the raw handles. The local record has no destructor, so its end
  // releases nothing and the map entry becomes the owner.
  return s.targets.emplace(key, target).first->second;
}

// Matches only the exact start of a target: with one at 0x88000, a texture at 0x88010 is not
// found.
bool vulkan_texture_is_framebuffer(const GeDrawState& state) {
  const VulkanGeState& s = vulkan_state();
  return !state.plain_texture && s.targets.count(state.tex_address & kAddressMask) != 0;
}

}  // namespace tervalo
