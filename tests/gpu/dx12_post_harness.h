#pragma once

// The Direct3D 12 renderer's full-screen programs (the post and cloud
// sources), as glslang compiles them, drawn on Vulkan through the Vulkan
// renderer's device: constant blocks b0, b1 and b2 are uniform buffers,
// t0 and t1 textures with one sampler s0 (t0's settings), no vertex input,
// three vertices into an RGBA8 target read back after each draw.

#include <cstdint>
#include <span>
#include <vector>

#include "tests/gpu/dx12_shader_harness.h"

namespace tervalo {

// The build's SPIR-V of the full-screen entry points.
std::span<const uint32_t> dx12_postvs_spirv();
std::span<const uint32_t> dx12_bloomps_spirv();
std::span<const uint32_t> dx12_presentvs_spirv();
std::span<const uint32_t> dx12_cloudmarchps_spirv();
std::span<const uint32_t> dx12_cloudresolveps_spirv();
std::span<const uint32_t> dx12_cloudcompositeps_spirv();

namespace dx12_harness {

struct PostDraw {
  std::span<const uint32_t> vertex, pixel;  // SPIR-V
  const char* vertex_entry = "PostVS";
  const char* pixel_entry = "BloomPS";
  std::vector<uint32_t> b0, b1, b2;  // 32-bit constants, zero beyond
  HarnessTexture t0, t1;
  // With an EQUAL depth test (no writes) against a depth buffer of 1 with
  // its first `zero_depth_columns` columns at 0; else no depth test.
  bool depth_equal = false;
  uint32_t zero_depth_columns = 0;
};

class PostHarness {
 public:
  // REQUIRES: the Vulkan renderer is up. Throws std::runtime_error on a
  // Vulkan error.
  PostHarness(uint32_t width, uint32_t height);
  ~PostHarness();
  PostHarness(const PostHarness&) = delete;
  PostHarness& operator=(const PostHarness&) = delete;

  // Clears to kCleared, draws `d` and reads the target back.
  Picture draw(const PostDraw& d);

 private:
  // The pipeline of a program pair, made on first use.
  VkPipeline pipeline_for(const PostDraw& d);

  struct Program {
    const uint32_t* vertex = nullptr;
    const uint32_t* pixel = nullptr;
    bool depth_equal = false;
    VkShaderModule vertex_module = VK_NULL_HANDLE, pixel_module = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  std::vector<Program> programs_;

  uint32_t width_, height_;
  HarnessTarget target_;
  HarnessLayout layout_;
  VulkanBuffer constants_[3], readback_;
};

}  // namespace dx12_harness
}  // namespace tervalo
