#pragma once

// The drawing half of the Vulkan renderer: render targets, pipelines, the
// two draw paths, the frame end with its read-back and the letterboxed
// present. The state is vulkan_state() (gpu/vulkan/vulkan_state.h).
//
// The facade-level operations (vulkan_submit_triangles, vulkan_draw_native,
// vulkan_end_frame) catch the renderer's errors, report them with
// report_vulkan_error (the renderer becomes failed) and answer false or
// nothing; the others throw std::runtime_error.
//
// Main thread only.

#include <cstdint>
#include <span>

#include "gpu/vulkan/vulkan_state.h"

namespace tervalo {

// The target of framebuffer address AND 0x3FFFFFF, created on first use:
// colour (cleared to opaque black), depth-stencil (depth 1, stencil 0), the
// MSAA colour image when msaa > 1, and the framebuffer.
VulkanTarget& vulkan_target(uint32_t address);
// Destroys the target's framebuffer and images.
void vulkan_destroy_target(VulkanTarget& target);
// Not a plain texture and a target exists under tex_address AND 0x3FFFFFF.
bool vulkan_texture_is_framebuffer(const GeDrawState& state);
// The pipeline of the state's fixed-function state, built on a miss.
VkPipeline vulkan_pipeline(const GeDrawState& state);

// Records one triangle-list draw into the target of fb_address. Vertices in
// PSP screen space, or in Vulkan clip space when `clip_space`. Throws
// "Vulkan triangle list is incomplete" and "Vulkan draw exceeds vertex
// buffer capacity". Blend modes Vulkan cannot do are drawn unblended and
// counted; a texture missing from the cache is drawn with the white default
// texture and counted.
void vulkan_draw(const GeDrawState& state, std::span<const GeStagedVertex> vertices,
                 bool clip_space);

// Screen-space triangles; errors reported.
void vulkan_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices);
// Model-space vertices transformed, assembled and culled on the CPU, then
// drawn in clip space; errors reported.
void vulkan_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                        std::span<const GeStagedVertex> vertices,
                        std::span<const uint32_t> indices);

// Flushes, reads the displayed (else the last drawn) target back into
// `readback`, presents it when a window is attached, resets the vertex ring
// and counts the frame. False when there is nothing to read back or on an
// error (reported).
bool vulkan_end_frame(uint64_t vblank);
// Letterboxed blit of `image` into the next swap chain image and present.
// Out-of-date swap chains are dropped and made again at the next present.
void vulkan_present(VulkanImage& image);

}  // namespace tervalo
