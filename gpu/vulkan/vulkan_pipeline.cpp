// The pipeline cache of the Vulkan renderer: one graphics pipeline per
// fixed-function state (blend, depth, stencil, write masks).

#include "gpu/vulkan/vulkan_draw.h"
#include "gpu/vulkan/vulkan_draw_rules.h"

namespace tervalo {
namespace {

// Translates the depth and stencil part of the state. Clear mode ignores the ordinary test
// settings and derives everything from clear_depth and clear_alpha.
VkPipelineDepthStencilStateCreateInfo depth_stencil(const GeDrawState& st) {
  auto ds = vk_struct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  VkStencilOpState face{};
  if (st.clear) {
    // Vulkan writes depth only while the depth test is enabled, so a depth clear turns both on and
    // lets every fragment pass with ALWAYS.
    ds.depthTestEnable = st.clear_depth;
    ds.depthWriteEnable = st.clear_depth;
    ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    ds.stencilTestEnable = st.clear_alpha;
    if (st.clear_alpha) {
      // Clearing alpha also writes the stencil: with all three operations set to REPLACE, the
      // reference value is stored whatever the tests decide.
      face.failOp = face.passOp = face.depthFailOp = VK_STENCIL_OP_REPLACE;
      face.compareOp = VK_COMPARE_OP_ALWAYS;
      face.compareMask = face.writeMask = 0xFF;
    }
  } else {
    ds.depthTestEnable = st.depth_test;
    ds.depthWriteEnable = st.depth_write;
    ds.depthCompareOp = vk_compare_op(st.depth_func);
    ds.stencilTestEnable = st.stencil_test;
    face.failOp = vk_stencil_op(st.stencil_fail);
    face.passOp = vk_stencil_op(st.stencil_zpass);
    face.depthFailOp = vk_stencil_op(st.stencil_zfail);
    face.compareOp = vk_compare_op(st.stencil_func);
    face.compareMask = st.stencil_mask;
    // The top byte of pixel_mask protects bits where it is 1, while Vulkan's write mask enables
    // them, hence the inversion. A pixel_mask of 0x0F000000 gives 0xF0, so only the upper four
    // stencil bits change.
    face.writeMask = (~st.pixel_mask) >> 24;
    // Vulkan ignores this value because the stencil reference is a dynamic state. That is why the
    // pipeline key can do without it.
    face.reference = st.stencil_ref;
  }
  ds.front = ds.back = face;
  return ds;
}

VkPipelineColorBlendAttachmentState color_blend(const GeDrawState& st) {
  VkPipelineColorBlendAttachmentState a{};
  if (st.blend && !st.clear) {
    // The draw hands over only modes Vulkan can do (vulkan_blend_supported).
    a.blendEnable = VK_TRUE;
    // value() throws std::bad_optional_access on a mode without a Vulkan equivalent, such as
    // factor 6, instead of building a wrong pipeline. The fixed colours only select ZERO, ONE or
    // CONSTANT_COLOR here; the constant itself is dynamic.
    a.srcColorBlendFactor = vk_blend_factor(st.blend_src, true, st.blend_fix_a).value();
    a.dstColorBlendFactor = vk_blend_factor(st.blend_dst, false, st.blend_fix_b).value();
    a.colorBlendOp = vk_blend_op(st.blend_equation).value();
    a.srcAlphaBlendFactor = a.srcColorBlendFactor;
    a.dstAlphaBlendFactor = a.dstColorBlendFactor;
    a.alphaBlendOp = a.colorBlendOp;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    // Vulkan masks whole channels, so a channel is switched off only when all eight of its mask
    // bits are set. A pixel_mask of 0x00FF000F drops blue but keeps red, whose byte is 0x0F,
    // giving the write mask 0xB (R, G and A).
    const bool write = st.clear ? (i < 3 ? st.clear_color != 0 : st.clear_alpha != 0)
                                : ((st.pixel_mask >> (8 * i)) & 0xFF) != 0xFF;
    if (write) a.colorWriteMask |= 1u << i;  // R, G, B, A are bits 0..3
  }
  return a;
}

// Builds the pipeline from the keyed state plus s.msaa, s.layout and s.pass. Those three are not
// in the key, so cached pipelines hold only as long as they stay the same.
VkPipeline create_pipeline(const GeDrawState& st) {
  VulkanGeState& s = vulkan_state();
  VkPipelineShaderStageCreateInfo stages[2] = {
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = s.vs;
  stages[0].pName = "VSMain";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = s.ps;
  stages[1].pName = "PSMain";

  const VkVertexInputBindingDescription binding{0, sizeof(GeStagedVertex),
                                                VK_VERTEX_INPUT_RATE_VERTEX};
  // The offsets must follow the layout of GeStagedVertex and the locations the inputs of VSMain.
  // Bytes 28 to 39 and 44 to 47 of a vertex are not fed to the shader.
  const VkVertexInputAttributeDescription attributes[5] = {
      {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 16},
      {2, 0, VK_FORMAT_R32G32_SFLOAT, 20},
      {3, 0, VK_FORMAT_R32_SFLOAT, 40},
      {4, 0, VK_FORMAT_R32_SFLOAT, 48}};
  auto vi = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &binding;
  vi.vertexAttributeDescriptionCount = 5;
  vi.pVertexAttributeDescriptions = attributes;
  auto ia = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  // One topology is enough for native strips and fans because vulkan_assemble_triangles turns them
  // into lists first.
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto vp = vk_struct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are given. The rectangles are dynamic, so the pointers may stay null.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  auto rs = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Culling of native draws happens on the CPU in vulkan_assemble_triangles, so neither cull mode
  // nor winding has to be part of the key.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  auto ms = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(s.msaa);
  const VkPipelineDepthStencilStateCreateInfo ds = depth_stencil(st);
  const VkPipelineColorBlendAttachmentState attachment = color_blend(st);
  auto cb = vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &attachment;
  // Each of these must be set in the command buffer before a draw with the pipeline, since nothing
  // here supplies a value for them.
  const VkDynamicState dynamic[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                     VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                     VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  auto dy = vk_struct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dy.dynamicStateCount = 4;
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
  ci.layout = s.layout;
  ci.renderPass = s.pass;
  ci.subpass = 0;
  VkPipeline p = VK_NULL_HANDLE;
  check_vk(s.vk.vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
           "vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p)");
  return p;
}

}  // namespace

// Looks the state up by its key and builds a pipeline on the first miss. The cache keeps
// ownership, so callers must not destroy the result. If creation throws, nothing is inserted and a
// later call tries again.
VkPipeline vulkan_pipeline(const GeDrawState& state) {
  VulkanGeState& s = vulkan_state();
  std::string key = vulkan_pipeline_key(state);
  const auto found = s.pipelines.find(key);
  if (found != s.pipelines.end()) return found->second;
  const VkPipeline p = create_pipeline(state);
  s.pipelines.emplace(std::move(key), p);
  s.status.pipeline_count = s.pipelines.size();
  return p;
}

}  // namespace tervalo
