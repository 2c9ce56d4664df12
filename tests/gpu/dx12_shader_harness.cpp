/*
 * Draws a list of triangles through the main GE program's SPIR-V on the Vulkan device and hands
 * back the colour and depth it produced. ShaderHarness owns the modules, two pipelines, the
 * uniform and block buffers and a HarnessTarget; its draw() fills the buffers, uploads textures,
 * writes a descriptor set, and then calls the target's begin(), the draw command and end(). All
 * commands go into the one command buffer in vulkan_state(), so begin() and end() must come as a
 * pair, with end() flushing before pixels are read. vulkan_state() must already hold a device and
 * a render pass, because framebuffers and pipelines are both built against its pass.
 */
#include "tests/gpu/dx12_shader_harness.h"

#include <cstring>
#include <span>

namespace tervalo {

// The build's SPIR-V of the main GE program's entry points.
std::span<const uint32_t> dx12_vsmain_spirv();
std::span<const uint32_t> dx12_vsmain_packed0115_spirv();
std::span<const uint32_t> dx12_psmain_spirv();

namespace dx12_harness {
namespace {

// Each block is 512 bytes, and draw() addresses the storage buffer in these steps when it places
// the sun block.
constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kBlocks = 4096;
// The depth image has a combined format, so its layout transitions name both aspects together. The
// depth readback narrows this to the depth aspect, since a buffer copy takes one aspect at a time.
constexpr VkImageAspectFlags kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Register b<n> is binding n, t<n> binding 10 + n, s<n> binding 20 + n.
struct Binding {
  // By the rule above, b1 is binding 1, t2 is binding 12 and s0 is binding 20. The offsets keep
  // registers of different kinds from sharing a number in the single descriptor set.
  uint32_t binding;
  VkDescriptorType type;
  VkShaderStageFlags stages;
};
// The order of the rows matters as well as their contents: draw() walks this table by index
// alongside buffer_of and image_of, so a row added or moved here needs the same change in both of
// those arrays.
constexpr Binding kBindings[] = {
    {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT},
    {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT},
    {10, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
    {11, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT},
    {12, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
    {13, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
    {20, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT},
};

}  // namespace

// The caller owns the module and must destroy it. Vulkan takes the code size in bytes, hence
// size_bytes() and not the number of words.
VkShaderModule create_shader_module(std::span<const uint32_t> words) {
  VulkanGeState& s = vulkan_state();
  auto ci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  ci.codeSize = words.size_bytes();
  ci.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  check_vk(s.vk.vkCreateShaderModule(s.device, &ci, nullptr, &module), "vkCreateShaderModule");
  return module;
}

// Rows are tightly packed with four bytes a pixel, top row first. In a picture 16 wide, pixel (3,
// 2) starts at byte (2 * 16 + 3) * 4 = 140. There is no range check, so x and y must lie inside
// the picture.
Rgba Picture::at(uint32_t x, uint32_t y) const {
  const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Makes the two images and the framebuffer that joins them. Call it once before begin(), and pair
// it with destroy(), which releases all three.
void HarnessTarget::create(uint32_t w, uint32_t h) {
  VulkanGeState& s = vulkan_state();
  width = w;
  height = h;
  // Beyond being an attachment, the image is a transfer destination for the clear in begin() and a
  // transfer source for the copy in end(). Dropping either usage makes that command invalid.
  color = vulkan_create_image(w, h, 1, VK_FORMAT_R8G8B8A8_UNORM,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
  depth = vulkan_create_image(w, h, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                              VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                              kDepthStencil, VK_SAMPLE_COUNT_1_BIT);
  // Colour is attachment 0 and depth is attachment 1. This order, like the formats and the single
  // sample, has to agree with the render pass in the shared state.
  const VkImageView views[2] = {color.view, depth.view};
  auto fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = s.pass;
  fb.attachmentCount = 2;
  fb.pAttachments = views;
  fb.width = w;
  fb.height = h;
  fb.layers = 1;
  check_vk(s.vk.vkCreateFramebuffer(s.device, &fb, nullptr, &framebuffer), "vkCreateFramebuffer");
}

// Clears both images, opens the render pass and sets all the state a draw needs except its vertex
// buffers. The caller then records its draws and must finish with end(), as the pass is left open.
void HarnessTarget::begin(VkPipeline pipeline, VkPipelineLayout layout, VkDescriptorSet set) {
  VulkanGeState& s = vulkan_state();
  // The clears are transfer commands that have to be recorded outside a render pass, so both
  // images go to the transfer layout first and to their attachment layouts afterwards.
  color.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  depth.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kDepthStencil);
  // An 8-bit channel divided by 255 converts back to the same byte in a UNORM image: 51 becomes
  // 0.2 and is stored as 51. Tests can therefore compare untouched pixels with kCleared exactly.
  const VkClearColorValue clear{{kCleared.r / 255.0f, kCleared.g / 255.0f, kCleared.b / 255.0f,
                                 kCleared.a / 255.0f}};
  const VkImageSubresourceRange color_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s.vk.vkCmdClearColorImage(s.cmd, color.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                            &color_range);
  // Pixels that no triangle covers read back with depth 1.0.
  const VkClearDepthStencilValue far{1.0f, 0};
  const VkImageSubresourceRange depth_range{kDepthStencil, 0, 1, 0, 1};
  s.vk.vkCmdClearDepthStencilImage(s.cmd, depth.handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &far,
                                   1, &depth_range);
  color.transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  depth.transition(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, kDepthStencil);

  auto rp = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  rp.renderPass = s.pass;
  rp.framebuffer = framebuffer;
  rp.renderArea = {{0, 0}, {width, height}};
  s.vk.vkCmdBeginRenderPass(s.cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
  s.vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // Direct3D's clip space has Y up: the viewport starts at the bottom row
  // and runs upwards.
  const VkViewport viewport{0, static_cast<float>(height), static_cast<float>(width),
                            -static_cast<float>(height), 0, 1};
  // With the negative height, clip-space y = +1 lands on row 0: height / 2 - height / 2 = 0. A y
  // of -1 lands on the bottom edge. Pipelines declare the viewport and scissor as dynamic, so both
  // must be set here before a draw.
  s.vk.vkCmdSetViewport(s.cmd, 0, 1, &viewport);
  s.vk.vkCmdSetScissor(s.cmd, 0, 1, &rp.renderArea);
  s.vk.vkCmdBindDescriptorSets(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0,
                               nullptr);
}

// Closes the pass, copies the images into `readback` and returns them as a Picture. The buffer
// must be mapped and hold width * height * 4 bytes, or twice that with depth. Without `with_depth`
// the picture's depth stays empty.
Picture HarnessTarget::end(const VulkanBuffer& readback, bool with_depth) {
  VulkanGeState& s = vulkan_state();
  // Copies from an image are not allowed inside a render pass, so the pass ends before the
  // transitions and copies.
  s.vk.vkCmdEndRenderPass(s.cmd);
  color.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  const uint64_t color_bytes = uint64_t{width} * height * 4;
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  s.vk.vkCmdCopyImageToBuffer(s.cmd, color.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              readback.handle, 1, &copy);
  if (with_depth) {
    depth.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kDepthStencil);
    // Depth follows straight after colour in the same buffer. For a 16 x 8 target colour fills
    // bytes 0 to 511 and depth starts at 512. The depth aspect of this format is copied out as one
    // 32-bit float a pixel, which is why the memcpy into floats below needs no conversion.
    copy.bufferOffset = color_bytes;
    copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    s.vk.vkCmdCopyImageToBuffer(s.cmd, depth.handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                readback.handle, 1, &copy);
  }
  // The copies are only recorded up to this point. They have to be finished before the mapped
  // memory is read, so nothing may read `readback` ahead of this call.
  vulkan_flush_commands();

  Picture out;
  out.width = width;
  out.height = height;
  const auto* bytes = static_cast<const uint8_t*>(readback.mapped);
  out.rgba.assign(bytes, bytes + color_bytes);
  if (with_depth) {
    out.depth.resize(size_t{width} * height);
    std::memcpy(out.depth.data(), bytes + color_bytes, out.depth.size() * sizeof(float));
  }
  return out;
}

// The framebuffer refers to the views of both images, so it goes first. No recorded or running
// command may still use the target.
void HarnessTarget::destroy() {
  VulkanGeState& s = vulkan_state();
  s.vk.vkDestroyFramebuffer(s.device, framebuffer, nullptr);
  color.destroy();
  depth.destroy();
}

// Builds the set layout, a small pool and a pipeline layout with that one set and no push
// constants. The bindings are read during the call and need not outlive it.
void HarnessLayout::create(std::span<const VkDescriptorSetLayoutBinding> bindings) {
  VulkanGeState& s = vulkan_state();
  std::vector<VkDescriptorPoolSize> sizes;
  // One pool entry of 4 goes in for each binding, enough for four sets when every binding has a
  // descriptor count of 1. Repeated types are fine because Vulkan adds their entries up: three
  // sampled-image bindings give room for 12.
  for (const VkDescriptorSetLayoutBinding& b : bindings) sizes.push_back({b.descriptorType, 4});
  auto sl = vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  sl.bindingCount = static_cast<uint32_t>(bindings.size());
  sl.pBindings = bindings.data();
  check_vk(s.vk.vkCreateDescriptorSetLayout(s.device, &sl, nullptr, &set_layout),
           "vkCreateDescriptorSetLayout");
  auto dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // draw() returns its set to the pool by itself after each picture, which Vulkan permits only for
  // pools made with this flag.
  dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  dp.maxSets = 4;
  dp.poolSizeCount = static_cast<uint32_t>(sizes.size());
  dp.pPoolSizes = sizes.data();
  check_vk(s.vk.vkCreateDescriptorPool(s.device, &dp, nullptr, &pool), "vkCreateDescriptorPool");
  auto pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &set_layout;
  check_vk(s.vk.vkCreatePipelineLayout(s.device, &pl, nullptr, &layout), "vkCreatePipelineLayout");
}

// At most four sets can be live at once. The caller frees each one to the pool, or leaves it to
// destroy(), since destroying a pool releases its sets.
VkDescriptorSet HarnessLayout::allocate() {
  VulkanGeState& s = vulkan_state();
  auto ai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  ai.descriptorPool = pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  check_vk(s.vk.vkAllocateDescriptorSets(s.device, &ai, &set), "vkAllocateDescriptorSets");
  return set;
}

void HarnessLayout::destroy() {
  VulkanGeState& s = vulkan_state();
  s.vk.vkDestroyPipelineLayout(s.device, layout, nullptr);
  s.vk.vkDestroyDescriptorPool(s.device, pool, nullptr);
  s.vk.vkDestroyDescriptorSetLayout(s.device, set_layout, nullptr);
}

// The order of these steps matters: create_pipeline() reads layout_ and modules_, so both must be
// filled before pipelines_.
ShaderHarness::ShaderHarness(uint32_t width, uint32_t height) : width_(width), height_(height) {
  target_.create(width, height);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const Binding& b : kBindings) bindings.push_back({b.binding, b.type, 1, b.stages, nullptr});
  layout_.create(bindings);
  // Index 0 is the vertex shader for GpuVertex, 1 the one for packed vertices and 2 the pixel
  // shader they share. create_pipeline() picks by these positions.
  modules_ = {create_shader_module(dx12_vsmain_spirv()), create_shader_module(dx12_vsmain_packed0115_spirv()),
              create_shader_module(dx12_psmain_spirv())};
  // Index 0 takes GpuVertex input and index 1 packed input; draw() selects with the same
  // numbering.
  pipelines_ = {create_pipeline(false), create_pipeline(true)};
  transform_ = vulkan_create_buffer(sizeof(DrawTransform), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  pixel_ = vulkan_create_buffer(sizeof(DrawPixelState), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  // 4096 blocks of 512 bytes make 2 MiB, and the whole buffer is bound as one storage buffer.
  blocks_ = vulkan_create_buffer(uint64_t{kBlocks} * kBlockBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // Eight bytes a pixel: four for colour and four for the depth float that end() places behind it.
  readback_ = vulkan_create_buffer(uint64_t{width} * height * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

// Each draw() flushes its commands before returning, so none of these objects is still referenced
// by commands the harness recorded.
ShaderHarness::~ShaderHarness() {
  VulkanGeState& s = vulkan_state();
  for (VulkanBuffer* b : {&transform_, &pixel_, &blocks_, &readback_}) vulkan_destroy_buffer(*b);
  for (VkPipeline p : pipelines_) s.vk.vkDestroyPipeline(s.device, p, nullptr);
  for (VkShaderModule m : modules_) s.vk.vkDestroyShaderModule(s.device, m, nullptr);
  layout_.destroy();
  target_.destroy();
}

// Builds one of the two vertex-input variants; everything else about the pipelines is the same.
// The entry-point name has to match the one stored in the chosen SPIR-V module.
VkPipeline ShaderHarness::create_pipeline(bool packed) {
  // The input layouts of the Direct3D 12 renderer, location by location in
  // the order the vertex structures declare their fields.
  const VkVertexInputBindingDescription binding{
      0, packed ? uint32_t{sizeof(Packed0115Vertex)} : uint32_t{sizeof(GpuVertex)},
      VK_VERTEX_INPUT_RATE_VERTEX};
  // Each entry is location, binding, format and byte offset. The packed form reads integers at
  // offsets 0 to 9, leaving their scaling to the shader. In the GpuVertex form, location 3 reads
  // offset 32 and location 4 reads offset 28, so locations do not follow byte order there. A
  // change to either vertex structure must be carried into these offsets.
  const std::vector<VkVertexInputAttributeDescription> attributes =
      packed ? std::vector<VkVertexInputAttributeDescription>{{0, 0, VK_FORMAT_R8G8_UINT, 0},
                                                              {1, 0, VK_FORMAT_R16_UINT, 2},
                                                              {2, 0, VK_FORMAT_R16_SINT, 4},
                                                              {3, 0, VK_FORMAT_R16_SINT, 6},
                                                              {4, 0, VK_FORMAT_R16_SINT, 8}}
             : std::vector<VkVertexInputAttributeDescription>{
                   {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 16},
                   {2, 0, VK_FORMAT_R32G32_SFLOAT, 20},      {3, 0, VK_FORMAT_R32_SFLOAT, 32},
                   {4, 0, VK_FORMAT_R32_SFLOAT, 28},         {5, 0, VK_FORMAT_R32G32B32_SFLOAT, 36}};
  auto vi = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &binding;
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();
  return create_harness_pipeline(layout_.layout, modules_[packed ? 1 : 0],
                                 packed ? "VSMainPacked0115" : "VSMain", modules_[2], "PSMain", vi,
                                 HarnessDepth::AlwaysWrite);
}

// Builds a pipeline for triangle lists against the shared render pass. The vertex input and the
// depth mode are the caller's choice, the rest is fixed. The caller owns the result and must
// destroy it.
VkPipeline create_harness_pipeline(VkPipelineLayout layout, VkShaderModule vertex,
                                   const char* vertex_entry, VkShaderModule pixel,
                                   const char* pixel_entry,
                                   const VkPipelineVertexInputStateCreateInfo& input,
                                   HarnessDepth depth) {
  VulkanGeState& s = vulkan_state();
  VkPipelineShaderStageCreateInfo stages[2] = {
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = vertex_entry;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = pixel;
  stages[1].pName = pixel_entry;
  auto ia = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto vp = vk_struct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are given, because the rectangles themselves are dynamic state that
  // HarnessTarget::begin() records.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  auto rs = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, triangles appear whatever their winding, so test vertices may come in either
  // order and the flipped viewport cannot hide them.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  auto ms = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = vk_struct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // Vulkan writes depth only while the depth test is enabled. AlwaysWrite therefore turns the test
  // on with a compare that passes everything, instead of switching it off. EqualNoWrite keeps the
  // stored depth and lets through just the fragments that match it.
  ds.depthTestEnable = depth != HarnessDepth::Off ? VK_TRUE : VK_FALSE;
  ds.depthWriteEnable = depth == HarnessDepth::AlwaysWrite ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp =
      depth == HarnessDepth::EqualNoWrite ? VK_COMPARE_OP_EQUAL : VK_COMPARE_OP_ALWAYS;
  // Zero-initialised, so blending is disabled and the shader's output reaches the target
  // unchanged. The mask must be set by hand, as zero would write no channel at all.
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
  ci.pVertexInputState = &input;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = layout;
  ci.renderPass = s.pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  check_vk(s.vk.vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline),
           "vkCreateGraphicsPipelines");
  return pipeline;
}

// Turns a test's texture into a sampled image and a sampler, both owned by the caller until
// destroy_texture(). It records and flushes commands of its own, so it must not be called between
// a target's begin() and end().
UploadedTexture upload_texture(const HarnessTexture& t) {
  VulkanGeState& s = vulkan_state();
  static const std::vector<uint8_t> kWhite = {255, 255, 255, 255};
  // A texture without pixels becomes a single white texel, so a draw that leaves it out still has
  // a valid image to bind. Its width, height and level count are then ignored, while its filter
  // and wrap settings still apply.
  const bool white = t.rgba.empty();
  const uint32_t width = white ? 1 : t.width, height = white ? 1 : t.height;
  const uint32_t levels = white ? 1 : t.levels;
  const std::vector<uint8_t>& bytes = white ? kWhite : t.rgba;
  UploadedTexture out;
  out.image = vulkan_create_image(width, height, levels, VK_FORMAT_R8G8B8A8_UNORM,
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                  VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_1_BIT);
  VulkanBuffer staging = vulkan_create_buffer(bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (!bytes.empty()) std::memcpy(staging.mapped, bytes.data(), bytes.size());
  out.image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  std::vector<VkBufferImageCopy> regions(levels);
  uint64_t offset = 0;
  // The pixels hold the levels back to back, largest first, with no padding. A 4 x 4 texture with
  // three levels has them at bytes 0, 64 and 80 and needs 84 bytes in all. The clamp to 1 matters
  // for uneven sizes: at level 2 an 8 x 2 texture is 2 x 1, not 2 x 0.
  for (uint32_t k = 0; k < levels; ++k) {
    const uint32_t w = std::max(1u, width >> k), h = std::max(1u, height >> k);
    regions[k] = VkBufferImageCopy{};
    regions[k].bufferOffset = offset;
    regions[k].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, k, 0, 1};
    regions[k].imageExtent = {w, h, 1};
    offset += uint64_t{w} * h * 4;
  }
  s.vk.vkCmdCopyBufferToImage(s.cmd, staging.handle, out.image.handle,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, levels, regions.data());
  out.image.transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  // The staging buffer is destroyed next, so the copy that reads it has to be carried out first.
  vulkan_flush_commands();
  vulkan_destroy_buffer(staging);
  auto ci = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  ci.magFilter = ci.minFilter = t.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = t.clamp_u ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  ci.addressModeV = t.clamp_v ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // Allows sampling down to the last level; with one level this is 0. `levels` must be at least 1,
  // since the subtraction is unsigned.
  ci.maxLod = static_cast<float>(levels - 1);
  check_vk(s.vk.vkCreateSampler(s.device, &ci, nullptr, &out.sampler), "vkCreateSampler");
  return out;
}

// Call it once for each upload, after the commands that sample the texture have been flushed. The
// handle is not cleared here.
void destroy_texture(UploadedTexture& t) {
  VulkanGeState& s = vulkan_state();
  if (t.sampler != VK_NULL_HANDLE) s.vk.vkDestroySampler(s.device, t.sampler, nullptr);
  t.image.destroy();
}

// Renders one picture from scratch: the target is cleared and the buffers are rewritten on each
// call, so pictures do not depend on earlier draws. The buffers can be reused because the previous
// call flushed its commands before it returned.
Picture ShaderHarness::draw(const HarnessDraw& d) {
  VulkanGeState& s = vulkan_state();
  // Packed vertices win: if the draw carries both kinds, the GpuVertex list is ignored.
  const bool packed = !d.packed.empty();
  const size_t vertex_bytes =
      packed ? d.packed.size() * sizeof(Packed0115Vertex) : d.vertices.size() * sizeof(GpuVertex);
  const uint32_t vertex_count =
      static_cast<uint32_t>(packed ? d.packed.size() : d.vertices.size());
  // Vulkan does not allow a buffer of size zero, so an empty draw still gets 16 bytes. It then
  // draws 0 vertices and returns the cleared picture.
  VulkanBuffer vertices =
      vulkan_create_buffer(std::max<size_t>(vertex_bytes, 16), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (vertex_bytes != 0) {
    std::memcpy(vertices.mapped, packed ? static_cast<const void*>(d.packed.data()) : d.vertices.data(),
                vertex_bytes);
  }
  std::memcpy(transform_.mapped, &d.transform, sizeof(DrawTransform));
  std::memcpy(pixel_.mapped, &d.pixel, sizeof(DrawPixelState));
  auto* rows = static_cast<uint8_t*>(blocks_.mapped);
  // Blocks the draw does not supply read as zero, not as what an earlier draw left behind.
  std::memset(rows, 0, blocks_.size);
  if (!d.rows.empty()) {
    std::memcpy(rows, d.rows.data(), std::min<size_t>(d.rows.size() * sizeof(Row), blocks_.size));
  }
  if (!d.sun_block.empty()) {
    // The sun block goes into the last block, number 4095 at byte 2096640. It is copied after the
    // rows, so it replaces them if they reach that far, and it is cut off at 512 bytes to stay
    // inside the buffer.
    std::memcpy(rows + size_t{kBlocks - 1} * kBlockBytes, d.sun_block.data(),
                std::min<size_t>(d.sun_block.size() * sizeof(Row), kBlockBytes));
  }
  // These uploads flush the shared command buffer, so they come before the target's begin() opens
  // the render pass.
  UploadedTexture texture = upload_texture(d.texture);
  UploadedTexture normal_map = upload_texture(d.normal_map);
  UploadedTexture shadow_map = upload_texture(d.shadow_map);

  const VkDescriptorSet set = layout_.allocate();
  const VkDescriptorBufferInfo buffers[3] = {{transform_.handle, 0, sizeof(DrawTransform)},
                                            {pixel_.handle, 0, sizeof(DrawPixelState)},
                                            {blocks_.handle, 0, blocks_.size}};
  const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // A sampled-image descriptor ignores the sampler field, and a sampler descriptor ignores the
  // view and layout. The one sampler bound, at binding 20, is that of `texture`; the settings of
  // the other two maps do not reach the shader.
  const VkDescriptorImageInfo images[4] = {{VK_NULL_HANDLE, texture.image.view, read},
                                           {VK_NULL_HANDLE, shadow_map.image.view, read},
                                           {VK_NULL_HANDLE, normal_map.image.view, read},
                                           {texture.sampler, VK_NULL_HANDLE, read}};
  VkWriteDescriptorSet writes[std::size(kBindings)];
  const VkDescriptorBufferInfo* buffer_of[] = {&buffers[0], &buffers[1], nullptr, &buffers[2],
                                               nullptr,     nullptr,     nullptr};
  // Both arrays run parallel to kBindings, with exactly one non-null entry for each binding.
  // Binding 12 receives the shadow map and binding 13 the normal map, the reverse of the order in
  // which they are uploaded.
  const VkDescriptorImageInfo* image_of[] = {nullptr,    nullptr, &images[0], nullptr,
                                             &images[1], &images[2], &images[3]};
  for (size_t i = 0; i < std::size(kBindings); ++i) {
    writes[i] = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = kBindings[i].binding;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = kBindings[i].type;
    writes[i].pBufferInfo = buffer_of[i];
    writes[i].pImageInfo = image_of[i];
  }
  // The set is written before begin() binds it, because a set may not be updated this way once
  // recorded commands use it.
  s.vk.vkUpdateDescriptorSets(s.device, static_cast<uint32_t>(std::size(writes)), writes, 0,
                              nullptr);

  target_.begin(pipelines_[packed ? 1 : 0], layout_.layout, set);
  const VkDeviceSize offset = 0;
  s.vk.vkCmdBindVertexBuffers(s.cmd, 0, 1, &vertices.handle, &offset);
  s.vk.vkCmdDraw(s.cmd, vertex_count, 1, 0, 0);
  Picture out = target_.end(readback_, true);
  // end() has flushed the commands that used the set, the textures and the vertex buffer, so they
  // can be released from here on and not earlier.
  s.vk.vkFreeDescriptorSets(s.device, layout_.pool, 1, &set);
  for (UploadedTexture* t : {&texture, &normal_map, &shadow_map}) destroy_texture(*t);
  vulkan_destroy_buffer(vertices);
  return out;
}

}  // namespace dx12_harness
}  // namespace tervalo
