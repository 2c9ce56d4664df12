/*
 * Renders one three-vertex draw with a given shader pair, constants and textures through Vulkan
 * and returns the pixels as a Picture. The constructor makes what all draws share: the target, the
 * descriptor layout, three constant buffers and the read-back buffer. Each draw refills the
 * constants, uploads its textures, finds or builds a pipeline, renders and reads back. Draws must
 * therefore run one after another, and pipelines stay cached until the harness is destroyed.
 */
#include "tests/gpu/dx12_post_harness.h"

#include <cstring>

namespace tervalo::dx12_harness {
namespace {

constexpr uint64_t kConstantBytes = 256;

// b<n> is binding n, t<n> binding 10 + n, s0 binding 20.
struct Binding {
  uint32_t binding;
  VkDescriptorType type;
};
// The order matters as well as the numbers: draw takes the first three entries as buffers and
// entry i from 3 on as images[i - 3].
constexpr Binding kBindings[] = {
    {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
    {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {10, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
    {11, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE}, {20, VK_DESCRIPTOR_TYPE_SAMPLER},
};

}  // namespace

PostHarness::PostHarness(uint32_t width, uint32_t height) : width_(width), height_(height) {
  target_.create(width, height);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const Binding& b : kBindings) {
    bindings.push_back({b.binding, b.type, 1,
                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  layout_.create(bindings);
  for (VulkanBuffer& b : constants_) {
    b = vulkan_create_buffer(kConstantBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  }
  // Four bytes for each pixel; widening before the multiplication keeps a large target from
  // overflowing 32 bits.
  readback_ = vulkan_create_buffer(uint64_t{width} * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

// Uses the device in the global Vulkan state, so the harness has to be destroyed before that
// device is.
PostHarness::~PostHarness() {
  VulkanGeState& s = vulkan_state();
  for (const Program& p : programs_) {
    s.vk.vkDestroyPipeline(s.device, p.pipeline, nullptr);
    s.vk.vkDestroyShaderModule(s.device, p.vertex_module, nullptr);
    s.vk.vkDestroyShaderModule(s.device, p.pixel_module, nullptr);
  }
  for (VulkanBuffer& b : constants_) vulkan_destroy_buffer(b);
  vulkan_destroy_buffer(readback_);
  layout_.destroy();
  target_.destroy();
}

VkPipeline PostHarness::pipeline_for(const PostDraw& d) {
  for (const Program& p : programs_) {
    // Shaders are recognised by the address of their data, not by content, so the arrays must stay
    // alive and unchanged as long as the harness. Entry names are not compared, so one pair of
    // arrays has to keep the same names.
    if (p.vertex == d.vertex.data() && p.pixel == d.pixel.data() &&
        p.depth_equal == d.depth_equal) {
      return p.pipeline;
    }
  }
  Program p;
  p.vertex = d.vertex.data();
  p.pixel = d.pixel.data();
  p.depth_equal = d.depth_equal;
  p.vertex_module = create_shader_module(d.vertex);
  p.pixel_module = create_shader_module(d.pixel);
  // Left empty because no vertex buffer is bound; the vertex shader makes its three vertices from
  // the vertex index.
  const auto input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  p.pipeline = create_harness_pipeline(layout_.layout, p.vertex_module, d.vertex_entry,
                                       p.pixel_module, d.pixel_entry, input,
                                       d.depth_equal ? HarnessDepth::EqualNoWrite
                                                     : HarnessDepth::Off);
  programs_.push_back(p);
  return p.pipeline;
}

Picture PostHarness::draw(const PostDraw& d) {
  VulkanGeState& s = vulkan_state();
  const std::vector<uint32_t>* blocks[3] = {&d.b0, &d.b1, &d.b2};
  for (int i = 0; i < 3; ++i) {
    // Clearing first keeps a short or empty block from showing the previous draw's values. The
    // copy stops at 256 bytes, or 64 words.
    std::memset(constants_[i].mapped, 0, kConstantBytes);
    if (!blocks[i]->empty()) {
      std::memcpy(constants_[i].mapped, blocks[i]->data(), std::min<size_t>(blocks[i]->size() * 4, kConstantBytes));
    }
  }
  UploadedTexture t0 = upload_texture(d.t0);
  UploadedTexture t1 = upload_texture(d.t1);
  const VkPipeline pipeline = pipeline_for(d);

  const VkDescriptorSet set = layout_.allocate();
  const VkDescriptorBufferInfo buffers[3] = {{constants_[0].handle, 0, kConstantBytes},
                                            {constants_[1].handle, 0, kConstantBytes},
                                            {constants_[2].handle, 0, kConstantBytes}};
  const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // Both textures are read with the sampler of t0, as the layout has a single sampler binding.
  const VkDescriptorImageInfo images[3] = {{VK_NULL_HANDLE, t0.image.view, read},
                                           {VK_NULL_HANDLE, t1.image.view, read},
                                           {t0.sampler, VK_NULL_HANDLE, read}};
  VkWriteDescriptorSet writes[std::size(kBindings)];
  for (size_t i = 0; i < std::size(kBindings); ++i) {
    writes[i] = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = kBindings[i].binding;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = kBindings[i].type;
    writes[i].pBufferInfo = i < 3 ? &buffers[i] : nullptr;
    writes[i].pImageInfo = i < 3 ? nullptr : &images[i - 3];
  }
  s.vk.vkUpdateDescriptorSets(s.device, static_cast<uint32_t>(std::size(writes)), writes, 0,
                              nullptr);

  target_.begin(pipeline, layout_.layout, set);
  // Sets depth to 0 in the leftmost columns, so an equal-depth draw meets a different value there
  // than in the rest of the target. vkCmdClearAttachments is only allowed inside a render pass,
  // hence after begin, and it has to precede the draw to affect its depth test.
  if (d.zero_depth_columns != 0) {
    VkClearAttachment zero{};
    zero.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    zero.clearValue.depthStencil = {0.0f, 0};
    const VkClearRect rect{{{0, 0}, {d.zero_depth_columns, height_}}, 0, 1};
    s.vk.vkCmdClearAttachments(s.cmd, 1, &zero, 1, &rect);
  }
  s.vk.vkCmdDraw(s.cmd, 3, 1, 0, 0);
  Picture out = target_.end(readback_, false);
  // A set or texture may not be released while the GPU uses it, so this must stay after end, which
  // has already returned the finished picture.
  s.vk.vkFreeDescriptorSets(s.device, layout_.pool, 1, &set);
  destroy_texture(t0);
  destroy_texture(t1);
  return out;
}

}  // namespace tervalo::dx12_harness
