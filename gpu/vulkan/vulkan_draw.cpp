// The two draw paths of the Vulkan renderer: screen-space triangles and
// CPU-transformed native draws, both recorded into the open render pass of
// their target as they arrive.

#include "gpu/vulkan/vulkan_draw.h"

#include <cstdio>
#include <cstring>

#include "gpu/vulkan/vulkan_backend.h"
#include "gpu/vulkan/vulkan_draw_rules.h"

namespace tervalo {
namespace {

// The ring's size in bytes, 32 MiB. vulkan_draw bounds its writes into the mapped vertex buffer by
// this number alone, so that buffer must be at least this large.
constexpr uint64_t kVertexRingBytes = 0x2000000;

// The sampled target under tex_address copied into the texture entry of the
// state's key, which is (re)made at the render size when it has another.
VulkanTexture& copy_sampled_target(const GeDrawState& state) {
  VulkanGeState& s = vulkan_state();
  // at() throws when no target exists under the masked address, so callers check
  // vulkan_texture_is_framebuffer first.
  VulkanTarget& source = s.targets.at(state.tex_address & 0x3FFFFFF);
  VulkanTexture& entry = s.textures[vulkan_texture_key(state)];
  if (entry.image.handle == VK_NULL_HANDLE || entry.image.width != s.render_width ||
      entry.image.height != s.render_height) {
    // Commands already recorded may still use the old image, so they are flushed before it is
    // destroyed.
    vulkan_flush_commands();
    entry.destroy();
    entry.bytes = 0;
    entry.image = vulkan_create_image(s.render_width, s.render_height, 1, VK_FORMAT_R8G8B8A8_UNORM,
                                      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
    // The descriptor has to name the new image, so it is made after the image is replaced.
    entry.create_descriptor(state);
  }
  // The copy needs its source and destination in the transfer layouts named in the call;
  // afterwards the copy moves on to the layout for shader reads. Sampling a copy also lets a draw
  // read the target it is rendering into.
  source.color.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  entry.image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = region.srcSubresource;
  region.extent = {s.render_width, s.render_height, 1};
  s.vk.vkCmdCopyImage(s.cmd, source.color.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      entry.image.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  entry.image.transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  entry.last_used = s.frame;
  ++s.status.framebuffer_texture_uses;
  return entry;
}

// The texture a draw samples: the white default for untextured draws and
// clears, a copy of a sampled target, else the cache entry; a texture the
// draw path could not decode is drawn white and counted.
VulkanTexture& draw_texture(const GeDrawState& state, bool sampled_target) {
  VulkanGeState& s = vulkan_state();
  // Even an untextured draw binds a descriptor set, so it gets the default texture's set.
  if (!state.textured || state.clear) return s.default_texture;
  if (sampled_target) return copy_sampled_target(state);
  const auto found = s.textures.find(vulkan_texture_key(state));
  // An entry with a null set is in the cache but cannot be bound, so it counts as missing too.
  if (found == s.textures.end() || found->second.set == VK_NULL_HANDLE) {
    ++s.status.missing_textures;
    return s.default_texture;
  }
  found->second.last_used = s.frame;
  return found->second;
}

void begin_render_pass(VulkanTarget& target) {
  VulkanGeState& s = vulkan_state();
  // Consecutive draws to one target share the open pass. Targets are told apart by address, so a
  // target must not move while it is current.
  if (s.in_render_pass && s.current_target == &target) return;
  vulkan_begin_commands();
  // The previous pass is closed before the layout transitions, which belong outside the new pass,
  // and the attachments must be in their layouts when it begins.
  vulkan_end_render_pass();
  target.color.transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  if (target.msaa_color.handle != VK_NULL_HANDLE) {
    target.msaa_color.transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                 VK_IMAGE_ASPECT_COLOR_BIT);
  }
  auto bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  bi.renderPass = s.pass;
  bi.framebuffer = target.framebuffer;
  bi.renderArea = {{0, 0}, {s.render_width, s.render_height}};
  s.vk.vkCmdBeginRenderPass(s.cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
  s.in_render_pass = true;
  s.current_target = &target;
}

// The state the pipeline is built from: blend modes Vulkan cannot do are
// drawn unblended, counted, and named once a run.
GeDrawState pipeline_state(const GeDrawState& state) {
  if (vulkan_blend_supported(state)) return state;
  VulkanGeState& s = vulkan_state();
  ++s.status.unsupported_blend_draws;
  // Packs the three codes into one number for the set of reported modes: equation 0 with factors
  // 6/3 gives 6 << 20 | 3 = 6291459. insert() reports true only for a mode not seen before, which
  // keeps the log to one line per mode.
  const uint64_t mode = uint64_t{state.blend_equation} << 40 | uint64_t{state.blend_src} << 20 |
                        state.blend_dst;
  if (s.reported_blend_modes.insert(mode).second) {
    const std::string line = vulkan_unsupported_blend_line(state) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Only this copy loses its blending; the caller's state still feeds the scissor, constants and
  // push block.
  GeDrawState unblended = state;
  unblended.blend = 0;
  return unblended;
}

}  // namespace

void vulkan_draw(const GeDrawState& state, std::span<const GeStagedVertex> vertices,
                 bool clip_space) {
  VulkanGeState& s = vulkan_state();
  // A renderer that is not ready or has failed drops draws silently. The empty check also makes
  // vertices[0] valid further down.
  if (!s.ready || s.failed || vertices.empty()) return;
  if (vertices.size() % 3 != 0) throw std::runtime_error("Vulkan triangle list is incomplete");
  const uint64_t bytes = uint64_t{vertices.size()} * sizeof(GeStagedVertex);
  if (bytes > kVertexRingBytes) {
    throw std::runtime_error("Vulkan draw exceeds vertex buffer capacity");
  }
  // A draw is never split across the ring's end. With offset 0x1FFFF00, a draw of 0x300 bytes
  // would end at 0x2000200, so it starts again at 0. The flush comes first because recorded draws
  // still read the old bytes, and it precedes the pass and bindings below so that they follow it
  // in the command stream.
  if (s.vertex_offset + bytes > kVertexRingBytes) {
    vulkan_flush_commands();
    s.vertex_offset = 0;
  }
  VulkanTarget& target = vulkan_target(state.fb_address);
  const bool sampled_target = vulkan_texture_is_framebuffer(state);
  // Resolved before the pass is begun: this may flush or record an image copy, and Vulkan does not
  // allow that copy inside a render pass.
  VulkanTexture& texture = draw_texture(state, sampled_target);
  begin_render_pass(target);

  std::memcpy(static_cast<uint8_t*>(s.vertex_buffer.mapped) + s.vertex_offset, vertices.data(),
              bytes);
  const VkDeviceSize offset = s.vertex_offset;
  s.vk.vkCmdBindVertexBuffers(s.cmd, 0, 1, &s.vertex_buffer.handle, &offset);
  // Moves past this draw's bytes, so later draws leave them intact until the ring wraps.
  s.vertex_offset += bytes;

  s.vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                         vulkan_pipeline(pipeline_state(state)));
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(s.render_width),
                            static_cast<float>(s.render_height), 0.0f, 1.0f};
  s.vk.vkCmdSetViewport(s.cmd, 0, 1, &viewport);
  const VulkanRect r = vulkan_scissor(state, s.render_width, s.render_height);
  const VkRect2D scissor{{r.x, r.y}, {r.width, r.height}};
  s.vk.vkCmdSetScissor(s.cmd, 0, 1, &scissor);
  const std::array<float, 4> constants = vulkan_blend_constants(state);
  s.vk.vkCmdSetBlendConstants(s.cmd, constants.data());
  // A clear takes its stencil value from the top byte of the first vertex's colour: 0x80FFFFFF
  // gives 0x80.
  const uint32_t reference = state.clear ? vertices[0].color >> 24 : state.stencil_ref;
  s.vk.vkCmdSetStencilReference(s.cmd, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
  s.vk.vkCmdBindDescriptorSets(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout, 0, 1,
                               &texture.set, 0, nullptr);
  const VulkanPush push = vulkan_push_block(state, {clip_space, sampled_target, s.smooth_fog});
  s.vk.vkCmdPushConstants(s.cmd, s.layout,
                          VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                          sizeof(push), &push);
  s.vk.vkCmdDraw(s.cmd, static_cast<uint32_t>(vertices.size()), 1, 0, 0);

  // Counted only once the draw is recorded; a draw that returned early or threw leaves these
  // untouched.
  ++s.status.draws;
  s.status.game_tris += vertices.size() / 3;
  s.status.vertices += vertices.size();
  s.last_draw_address = state.fb_address & 0x3FFFFFF;
}

void vulkan_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices) {
  try {
    vulkan_draw(state, vertices, false);
  } catch (const std::exception& e) {
    report_vulkan_error(e);
  }
}

void vulkan_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                        std::span<const GeStagedVertex> vertices,
                        std::span<const uint32_t> indices) {
  VulkanGeState& s = vulkan_state();
  try {
    // Each vertex is transformed once, however many triangles share it, and the triangles are then
    // expanded into a plain list. Four vertices as an unculled strip give the order 0 1 2 2 1 3,
    // so six vertices are drawn.
    std::vector<GeStagedVertex> transformed(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
      transformed[i] = vulkan_native_vertex(draw, vertices[i]);
    }
    std::vector<uint32_t> order;
    std::string error;
    if (!vulkan_assemble_triangles(draw, transformed, indices, &order, &error)) {
      throw std::runtime_error(error);
    }
    std::vector<GeStagedVertex> list(order.size());
    for (size_t i = 0; i < order.size(); ++i) list[i] = transformed[order[i]];
    // When culling removes every triangle the list is empty and vulkan_draw returns at once, yet
    // the native draw is still counted.
    vulkan_draw(state, list, true);
    ++s.status.native_draws;
  } catch (const std::exception& e) {
    report_vulkan_error(e);
  }
}

}  // namespace tervalo
