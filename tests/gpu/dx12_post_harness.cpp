#include "tests/gpu/dx12_post_harness.h"

#include <cstring>

namespace tervalo::dx12_harness {
namespace {

constexpr uint64_t kConstantBytes = 256;
constexpr VkImageAspectFlags kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// b<n> is binding n, t<n> binding 10 + n, s0 binding 20.
struct Binding {
  uint32_t binding;
  VkDescriptorType type;
};
constexpr Binding kBindings[] = {
    {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
    {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {10, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
    {11, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE}, {20, VK_DESCRIPTOR_TYPE_SAMPLER},
};

}  // namespace

PostHarness::PostHarness(uint32_t width, uint32_t height) : width_(width), height_(height) {
  VulkanGeState& s = vulkan_state();
  color_ = vulkan_create_image(width, height, 1, VK_FORMAT_R8G8B8A8_UNORM,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
  depth_ = vulkan_create_image(width, height, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               kDepthStencil, VK_SAMPLE_COUNT_1_BIT);
  const VkImageView views[2] = {color_.view, depth_.view};
  auto fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = s.pass;
  fb.attachmentCount = 2;
  fb.pAttachments = views;
  fb.width = width;
  fb.height = height;
  fb.layers = 1;
  check_vk(s.vk.vkCreateFramebuffer(s.device, &fb, nullptr, &framebuffer_), "vkCreateFramebuffer");

  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<VkDescriptorPoolSize> sizes;
  for (const Binding& b : kBindings) {
    bindings.push_back({b.binding, b.type, 1,
                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    sizes.push_back({b.type, 4});
  }
  auto sl = vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  sl.bindingCount = static_cast<uint32_t>(bindings.size());
  sl.pBindings = bindings.data();
  check_vk(s.vk.vkCreateDescriptorSetLayout(s.device, &sl, nullptr, &set_layout_),
           "vkCreateDescriptorSetLayout");
  auto dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  dp.maxSets = 4;
  dp.poolSizeCount = static_cast<uint32_t>(sizes.size());
  dp.pPoolSizes = sizes.data();
  check_vk(s.vk.vkCreateDescriptorPool(s.device, &dp, nullptr, &pool_), "vkCreateDescriptorPool");
  auto pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &set_layout_;
  check_vk(s.vk.vkCreatePipelineLayout(s.device, &pl, nullptr, &layout_), "vkCreatePipelineLayout");
  for (VulkanBuffer& b : constants_) {
    b = vulkan_create_buffer(kConstantBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  }
  readback_ = vulkan_create_buffer(uint64_t{width} * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

PostHarness::~PostHarness() {
  VulkanGeState& s = vulkan_state();
  for (const Program& p : programs_) {
    s.vk.vkDestroyPipeline(s.device, p.pipeline, nullptr);
    s.vk.vkDestroyShaderModule(s.device, p.vertex_module, nullptr);
    s.vk.vkDestroyShaderModule(s.device, p.pixel_module, nullptr);
  }
  for (VulkanBuffer& b : constants_) vulkan_destroy_buffer(b);
  vulkan_destroy_buffer(readback_);
  s.vk.vkDestroyPipelineLayout(s.device, layout_, nullptr);
  s.vk.vkDestroyDescriptorPool(s.device, pool_, nullptr);
  s.vk.vkDestroyDescriptorSetLayout(s.device, set_layout_, nullptr);
  s.vk.vkDestroyFramebuffer(s.device, framebuffer_, nullptr);
  color_.destroy();
  depth_.destroy();
}

VkPipeline PostHarness::create_pipeline(VkShaderModule vertex, VkShaderModule pixel,
                                        const PostDraw& d) {
  VulkanGeState& s = vulkan_state();
  VkPipelineShaderStageCreateInfo stages[2] = {
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = d.vertex_entry;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = pixel;
  stages[1].pName = d.pixel_entry;
  auto vi = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto ia = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto vp = vk_struct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  auto rs = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  auto ms = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = vk_struct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = 0xF;
  auto cb = vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  const VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dy = vk_struct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dynamic;
  auto ci = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = layout_;
  ci.renderPass = s.pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  check_vk(s.vk.vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline),
           "vkCreateGraphicsPipelines");
  return pipeline;
}

VkPipeline PostHarness::pipeline_for(const PostDraw& d) {
  for (const Program& p : programs_) {
    if (p.vertex == d.vertex.data() && p.pixel == d.pixel.data()) return p.pipeline;
  }
  Program p;
  p.vertex = d.vertex.data();
  p.pixel = d.pixel.data();
  p.vertex_module = create_shader_module(d.vertex);
  p.pixel_module = create_shader_module(d.pixel);
  p.pipeline = create_pipeline(p.vertex_module, p.pixel_module, d);
  programs_.push_back(p);
  return p.pipeline;
}

Picture PostHarness::draw(const PostDraw& d) {
  VulkanGeState& s = vulkan_state();
  const std::vector<uint32_t>* blocks[3] = {&d.b0, &d.b1, &d.b2};
  for (int i = 0; i < 3; ++i) {
    std::memset(constants_[i].mapped, 0, kConstantBytes);
    std::memcpy(constants_[i].mapped, blocks[i]->data(),
                std::min<size_t>(blocks[i]->size() * 4, kConstantBytes));
  }
  UploadedTexture t0 = upload_texture(d.t0);
  UploadedTexture t1 = upload_texture(d.t1);
  const VkPipeline pipeline = pipeline_for(d);

  auto ai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  ai.descriptorPool = pool_;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &set_layout_;
  VkDescriptorSet set = VK_NULL_HANDLE;
  check_vk(s.vk.vkAllocateDescriptorSets(s.device, &ai, &set), "vkAllocateDescriptorSets");
  const VkDescriptorBufferInfo buffers[3] = {{constants_[0].handle, 0, kConstantBytes},
                                            {constants_[1].handle, 0, kConstantBytes},
                                            {constants_[2].handle, 0, kConstantBytes}};
  const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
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

  color_.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  const VkClearColorValue clear{{kCleared.r / 255.0f, kCleared.g / 255.0f, kCleared.b / 255.0f,
                                 kCleared.a / 255.0f}};
  const VkImageSubresourceRange color_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s.vk.vkCmdClearColorImage(s.cmd, color_.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                            &color_range);
  color_.transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  depth_.transition(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, kDepthStencil);
  auto rp = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  rp.renderPass = s.pass;
  rp.framebuffer = framebuffer_;
  rp.renderArea = {{0, 0}, {width_, height_}};
  s.vk.vkCmdBeginRenderPass(s.cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
  s.vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // Direct3D's clip space has Y up.
  const VkViewport viewport{0, static_cast<float>(height_), static_cast<float>(width_),
                            -static_cast<float>(height_), 0, 1};
  s.vk.vkCmdSetViewport(s.cmd, 0, 1, &viewport);
  s.vk.vkCmdSetScissor(s.cmd, 0, 1, &rp.renderArea);
  s.vk.vkCmdBindDescriptorSets(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0,
                               nullptr);
  s.vk.vkCmdDraw(s.cmd, 3, 1, 0, 0);
  s.vk.vkCmdEndRenderPass(s.cmd);
  color_.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width_, height_, 1};
  s.vk.vkCmdCopyImageToBuffer(s.cmd, color_.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              readback_.handle, 1, &copy);
  vulkan_flush_commands();

  Picture out;
  out.width = width_;
  out.height = height_;
  const auto* bytes = static_cast<const uint8_t*>(readback_.mapped);
  out.rgba.assign(bytes, bytes + uint64_t{width_} * height_ * 4);
  s.vk.vkFreeDescriptorSets(s.device, pool_, 1, &set);
  destroy_texture(t0);
  destroy_texture(t1);
  return out;
}

}  // namespace tervalo::dx12_harness
