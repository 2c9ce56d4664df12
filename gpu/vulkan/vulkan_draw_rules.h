#pragma once

// The decisions of the Vulkan draw paths that need no device: the pipeline
// key and the GE code tables of the pipeline build, the blend factors, the
// scissor rectangle at the render size, the matrix and push block of a draw,
// and the CPU transform and triangle assembly of native draws. Pure
// functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include "gpu/ge_records.h"

namespace tervalo {

// Twenty 32-bit little-endian fields of the fixed-function state, 80 bytes:
// clear, clear_color, clear_alpha, clear_depth, depth_test, depth_write,
// depth_func, blend, blend_equation, blend_src, blend_dst, blend_fix_a,
// blend_fix_b, pixel_mask, stencil_test, stencil_func, stencil_mask,
// stencil_fail, stencil_zfail, stencil_zpass.
std::string vulkan_pipeline_key(const GeDrawState& state);

// GE compare function 0..7 (never, always, equal, not equal, less, less or
// equal, greater, greater or equal); other values compare always.
VkCompareOp vk_compare_op(uint32_t function);
// GE stencil operation 0..5 (keep, zero, replace, invert, increment and
// clamp, decrement and clamp); 6 and above keep.
VkStencilOp vk_stencil_op(uint32_t operation);
// GE blend equation 0..4 (add, subtract, reverse subtract, min, max); none
// for 5 (absolute difference) and above, which Vulkan cannot blend.
std::optional<VkBlendOp> vk_blend_op(uint32_t equation);

// The Vulkan factor of GE blend factor `code` on the source or destination
// side: 0..5 the colour and alpha factors, 10 the fixed colour (ZERO when its
// low 24 bits are 0, ONE when they are all ones, else CONSTANT_COLOR). None
// for the doubled-alpha factors 6..9 and unknown codes.
std::optional<VkBlendFactor> vk_blend_factor(uint32_t code, bool source_side, uint32_t fixed);

// True when the state's blending, if on, is one Vulkan can do: an equation
// of 0..4 and factors vk_blend_factor accepts. Draws of other modes are drawn
// unblended.
bool vulkan_blend_supported(const GeDrawState& state);
// The one line a run prints the first time it draws an unsupported mode:
// "[vulkan] blend equation <e> with factors <src>/<dst> is not supported;
// drawing unblended".
std::string vulkan_unsupported_blend_line(const GeDrawState& state);

// A scissor rectangle in render pixels.
struct VulkanRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const VulkanRect&) const = default;
};
// The state's inclusive PSP scissor (on 480 x 272) scaled to the render size
// W x H, widened outwards to whole pixels and clamped into the target.
VulkanRect vulkan_scissor(const GeDrawState& state, uint32_t width, uint32_t height);

// The 128-byte push block of both shader stages.
struct VulkanPush {
  float rows[4][4] = {};
  float uv[4] = {};
  uint32_t control[4] = {};  // alpha-test word, texture-function word, fog colour, fb format
  float fog[4] = {};         // environment colour / 255
  uint32_t flags[4] = {};    // textured, fogged, smooth fog, screen-space vertices
};
static_assert(sizeof(VulkanPush) == 128, "the shaders' Push block");

// What vulkan_draw knows of a draw besides its state.
struct VulkanPushInputs {
  bool clip_space = false;       // vertices already in clip space
  bool sampled_target = false;   // the texture is a render target
  bool smooth_fog = false;
};
// The push block of a draw: the screen-space matrix (x/240 - 1, y/136 - 1,
// z/65535, 1) or the identity for clip-space vertices; the texel scale; the
// alpha-test word (0 in clear mode), texture-function word, fog colour and
// framebuffer format; the environment colour; the four flags.
VulkanPush vulkan_push_block(const GeDrawState& state, const VulkanPushInputs& inputs);

// The blend constants of a draw: the fixed colour the source factor uses when
// it is 10, else the destination's, each byte / 255, red from the low byte.
std::array<float, 4> vulkan_blend_constants(const GeDrawState& state);

// The native draw's CPU transform of one model-space vertex: clip position
// through clip_matrix and the viewport into Vulkan clip space (depth clamped
// into 0..W when depth clip is off and W > 0), the fog factor from the view
// depth row, the texture coordinates scaled and offset, the colour adjusted.
GeStagedVertex vulkan_native_vertex(const GeNativeDraw& draw, const GeStagedVertex& vertex);

// The triangle list of a native draw: positions i of `indices` (or of the
// vertices when there are none) assembled as a strip (primitive 4), a fan (5)
// or a list, culled when `cull` is on. Returns the indices into `vertices`,
// three per triangle; false with "Vulkan index out of range" in `error` when
// an index is at or beyond the vertex count.
bool vulkan_assemble_triangles(const GeNativeDraw& draw, std::span<const GeStagedVertex> vertices,
                               std::span<const uint32_t> indices, std::vector<uint32_t>* out,
                               std::string* error);

}  // namespace tervalo
