#pragma once

// The Direct3D 12 renderer's main GE program (gpu/shaders/dx12_ge.hlsl), as
// glslang compiles it to SPIR-V at build time, drawn on Vulkan with the
// Vulkan renderer's device, queue, command buffer and render pass:
// DrawTransform and DrawPixelState are uniform buffers, LightingBlocks a
// storage buffer of 4096 blocks, the textures and the sampler descriptors,
// and Y is flipped by a negative viewport height as Direct3D's clip space
// wants. Each draw clears its own target, draws one batch and reads colour
// and depth back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "gpu/vulkan/vulkan_state.h"

namespace tervalo::dx12_harness {

// The vertex-stage constants (40 values, register b0).
struct DrawTransform {
  float TransformRow0[4] = {};
  float TransformRow1[4] = {};
  float TransformRow2[4] = {};
  float TransformRow3[4] = {};
  float ModelToViewZ[4] = {};
  float UvScaleOffset[4] = {1, 1, 0, 0};
  float FogParameters[4] = {};
  uint32_t TransformControl[4] = {};
  float VertexColorMul[4] = {1, 1, 1, 1};
  float VertexColorAdd[4] = {};
};
static_assert(sizeof(DrawTransform) == 40 * 4);
static_assert(offsetof(DrawTransform, ModelToViewZ) == 64);
static_assert(offsetof(DrawTransform, UvScaleOffset) == 80);
static_assert(offsetof(DrawTransform, FogParameters) == 96);
static_assert(offsetof(DrawTransform, TransformControl) == 112);
static_assert(offsetof(DrawTransform, VertexColorMul) == 128);
static_assert(offsetof(DrawTransform, VertexColorAdd) == 144);

// The pixel-stage constants (21 values, register b1): eight words set per
// batch, then the sky pass's thirteen that draws never set.
struct DrawPixelState {
  uint32_t AlphaControlPacked = 0;
  uint32_t TextureControlPacked = 0;
  uint32_t TextureEnvPacked = 0;
  uint32_t FogControlPacked = 0;
  uint32_t FramebufferFormat = 3;
  uint32_t LightingSlot = 0;
  uint32_t MaterialFlags = 0;
  uint32_t PaletteControl = 0;
  float Cloud[13] = {};
};
static_assert(sizeof(DrawPixelState) == 21 * 4);
static_assert(offsetof(DrawPixelState, FramebufferFormat) == 16);
static_assert(offsetof(DrawPixelState, PaletteControl) == 28);

// The GPU vertex (48 bytes).
struct GpuVertex {
  float position[4] = {0, 0, 0, 1};
  uint32_t color = 0xFFFFFFFF;  // RGBA8, red in the low byte
  float uv[2] = {};
  float fog = 0;
  float q = 1;
  float normal[3] = {0, 0, 1};
};
static_assert(sizeof(GpuVertex) == 48);
static_assert(offsetof(GpuVertex, color) == 16 && offsetof(GpuVertex, uv) == 20);
static_assert(offsetof(GpuVertex, fog) == 28 && offsetof(GpuVertex, q) == 32);
static_assert(offsetof(GpuVertex, normal) == 36);

// The packed 0x0115 vertex (10 bytes).
struct Packed0115Vertex {
  uint8_t u = 0, v = 0;
  uint16_t color = 0;  // 5551
  int16_t x = 0, y = 0, z = 0;
};
static_assert(sizeof(Packed0115Vertex) == 10);

// RGBA8 levels back to back; 1 x 1 white when empty.
struct HarnessTexture {
  uint32_t width = 1, height = 1, levels = 1;
  std::vector<uint8_t> rgba;
  bool linear = false;
  bool clamp_u = false, clamp_v = false;
};

using Row = std::array<float, 4>;

struct HarnessDraw {
  DrawTransform transform;
  DrawPixelState pixel;
  std::vector<GpuVertex> vertices;  // a triangle list
  std::vector<Packed0115Vertex> packed;  // drawn with VSMainPacked0115 when not empty
  // LightingBlocks from row 0; the rest of the 4096 blocks are zero.
  std::vector<Row> rows;
  std::vector<Row> sun_block;  // rows of block 4096
  HarnessTexture texture;      // t0
  HarnessTexture normal_map;   // t3
  HarnessTexture shadow_map;   // t2: the red channel is the depth
};

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::vector<float> depth;
  Rgba at(uint32_t x, uint32_t y) const;
  float depth_at(uint32_t x, uint32_t y) const { return depth[size_t{y} * width + x]; }
};

// What a pixel no draw wrote holds.
constexpr Rgba kCleared{255, 0, 255, 0};

// A texture uploaded for a draw, with the sampler its HarnessTexture asks for.
struct UploadedTexture {
  VulkanImage image;
  VkSampler sampler = VK_NULL_HANDLE;
};
UploadedTexture upload_texture(const HarnessTexture& t);
void destroy_texture(UploadedTexture& t);
VkShaderModule create_shader_module(std::span<const uint32_t> words);

// A width x height RGBA8 colour image and D32S8 depth image with their
// framebuffer on the Vulkan renderer's render pass.
struct HarnessTarget {
  VulkanImage color, depth;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0;
  void create(uint32_t width, uint32_t height);
  void destroy();
  // Clears to kCleared with depth 1, begins the render pass and binds the
  // pipeline, its descriptor set and the viewport, Y flipped as Direct3D's
  // clip space wants.
  void begin(VkPipeline pipeline, VkPipelineLayout layout, VkDescriptorSet set);
  // Ends the render pass and reads the colour (and the depth) back through
  // `readback`, which holds 8 bytes a pixel.
  Picture end(const VulkanBuffer& readback, bool with_depth);
};

// One descriptor set layout of `bindings`, a pool for a few sets of it, and
// the pipeline layout.
struct HarnessLayout {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  void create(std::span<const VkDescriptorSetLayoutBinding> bindings);
  void destroy();
  VkDescriptorSet allocate();
};

// A triangle-list pipeline on the renderer's render pass: no culling, one
// sample, colour writes without blending, viewport and scissor dynamic;
// the depth test as `depth` says.
enum class HarnessDepth { Off, AlwaysWrite, EqualNoWrite };
VkPipeline create_harness_pipeline(VkPipelineLayout layout, VkShaderModule vertex,
                                   const char* vertex_entry, VkShaderModule pixel,
                                   const char* pixel_entry,
                                   const VkPipelineVertexInputStateCreateInfo& input,
                                   HarnessDepth depth);


class ShaderHarness {
 public:
  // REQUIRES: the Vulkan renderer is up. Throws std::runtime_error on a
  // Vulkan error.
  ShaderHarness(uint32_t width, uint32_t height);
  ~ShaderHarness();
  ShaderHarness(const ShaderHarness&) = delete;
  ShaderHarness& operator=(const ShaderHarness&) = delete;

  // Clears to kCleared with depth 1, draws `d` and reads the target back.
  Picture draw(const HarnessDraw& d);

 private:
  VkPipeline create_pipeline(bool packed);

  uint32_t width_, height_;
  HarnessTarget target_;
  HarnessLayout layout_;
  std::array<VkShaderModule, 3> modules_{};  // VSMain, VSMainPacked0115, PSMain
  std::array<VkPipeline, 2> pipelines_{};    // GPU vertex, packed
  VulkanBuffer transform_, pixel_, blocks_, readback_;
};

}  // namespace tervalo::dx12_harness
