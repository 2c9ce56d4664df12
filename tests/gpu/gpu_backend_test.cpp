#include "gpu/gpu_backend.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

TEST(GpuBackend, NamesByValue) {
  EXPECT_STREQ("software", gpu_backend_name(0u));
  EXPECT_STREQ("directx12", gpu_backend_name(1u));
  EXPECT_STREQ("Vulkan", gpu_backend_name(2u));
  EXPECT_STREQ("unknown", gpu_backend_name(3u));
}

TEST(GpuBackend, OnlyTheSoftwarePathStarts) {
  struct Case {
    RenderBackend backend;
    bool starts;
    const char* text;  // the status message, or the error
  };
  const Case cases[] = {
      {RenderBackend::Software, true, "Software GE backend active"},
      {RenderBackend::DirectX12, false,
       "Direct3D 12 renderer is not built into this program; set [Rendering] Backend = Software"},
      {RenderBackend::Vulkan, false,
       "Vulkan renderer is not built into this program; set [Rendering] Backend = Software"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gpu_backend_name(c.backend));
    host_settings() = HostSettings{};
    host_settings().Rendering.Backend = c.backend;
    std::string error;
    EXPECT_EQ(c.starts, gpu_initialize(&error));
    EXPECT_EQ(c.text, c.starts ? gpu_backend_status().message : error);
    EXPECT_FALSE(gpu_vulkan_active());
    gpu_shutdown();
    EXPECT_EQ("", gpu_backend_status().message);
  }
  host_settings() = HostSettings{};
}

TEST(GpuBackend, SoftwareRendersAndPresentsNothingPerFrame) {
  host_settings() = HostSettings{};
  std::string error;
  ASSERT_TRUE(gpu_initialize(&error));
  const std::vector<uint8_t> overlay(2 * 2 * 4, 0xFF);
  gpu_set_display_framebuffer(0x44000000);
  EXPECT_FALSE(gpu_native_active());
  EXPECT_FALSE(gpu_draw_movie_frame(0x04000000, 2, 2, overlay));
  EXPECT_FALSE(gpu_draw_dialog_overlay(0x04000000, 2, 2, overlay));
  EXPECT_FALSE(gpu_end_frame(1));
  EXPECT_FALSE(gpu_direct_present_active());
  EXPECT_TRUE(gpu_readback_frame().empty());
  gpu_mark_frame_presented();
  EXPECT_EQ(0u, gpu_backend_status().direct_present);
  gpu_shutdown();
}

}  // namespace
}  // namespace tervalo
