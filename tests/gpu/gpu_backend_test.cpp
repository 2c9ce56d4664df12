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

}  // namespace
}  // namespace tervalo
