// The Vulkan renderer's surface and swap chain on a real X window (the test
// entry runs under xvfb-run, with Mesa's software driver).

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "gpu/gpu_backend.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_state.h"

namespace tervalo {
namespace {

class VulkanWindowTest : public testing::Test {
 protected:
  // One connection to the X server for the whole program.
  static void SetUpTestSuite() { video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
  static void TearDownTestSuite() {
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void SetUp() override {
    ASSERT_TRUE(video_) << SDL_GetError();
    window_ = SDL_CreateWindow("vulkan window test", 0, 0, 640, 360,
                               SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(nullptr, window_) << SDL_GetError();
    host_settings().Rendering.Backend = RenderBackend::Vulkan;
    std::string error;
    ASSERT_TRUE(gpu_initialize(&error)) << error;
  }
  void TearDown() override {
    gpu_shutdown();
    host_settings() = HostSettings{};
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }
  // Resizes the window and waits (up to 5 s) until the X server has done it.
  void resize(int width, int height) {
    SDL_SetWindowSize(window_, width, height);
    for (int i = 0; i < 500; ++i) {
      SDL_PumpEvents();
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      if (w == width && h == height) return;
      SDL_Delay(10);
    }
  }
  static inline bool video_ = false;
  SDL_Window* window_ = nullptr;
};

TEST_F(VulkanWindowTest, SwapChainFollowsTheWindow) {
  gpu_attach_window(window_);
  const VulkanGeState& s = vulkan_state();
  ASSERT_TRUE(gpu_native_active()) << s.status.message;
  ASSERT_NE(VK_NULL_HANDLE, s.swap);
  EXPECT_EQ(640u, s.swap_width);
  EXPECT_EQ(360u, s.swap_height);
  EXPECT_GE(s.swap_images.size(), 2u);
  EXPECT_EQ(s.swap_images.size(), s.finished.size());
  EXPECT_TRUE(gpu_direct_present_active());
  int x = -1, y = -1, w = -1, h = -1;
  ASSERT_TRUE(gpu_present_rect(640, 360, x, y, w, h));
  // scale = min(360 / 272, 640 / 480): full height, 635 wide, centred.
  EXPECT_EQ(2, x);
  EXPECT_EQ(0, y);
  EXPECT_EQ(635, w);
  EXPECT_EQ(360, h);

  resize(800, 600);
  vulkan_ensure_swap_chain();
  EXPECT_NE(VK_NULL_HANDLE, s.swap);
  EXPECT_EQ(800u, s.swap_width);
  EXPECT_EQ(600u, s.swap_height);

  // A minimised window (client size 0 x 0) gets none.
  vulkan_destroy_swap_chain();
  vulkan_ensure_swap_chain_for(0, 0);
  EXPECT_EQ(VK_NULL_HANDLE, s.swap);
  vulkan_ensure_swap_chain_for(320, 0);
  EXPECT_EQ(VK_NULL_HANDLE, s.swap);

  gpu_attach_window(nullptr);
  EXPECT_EQ(VK_NULL_HANDLE, s.swap);
  EXPECT_EQ(VK_NULL_HANDLE, s.surface);
  EXPECT_TRUE(gpu_native_active());
  EXPECT_FALSE(gpu_direct_present_active());
  EXPECT_FALSE(gpu_present_rect(640, 360, x, y, w, h));
}

TEST_F(VulkanWindowTest, AWindowWithoutVulkanFailsTheRendererWithSdlsReason) {
  SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 320, 200, 0);
  ASSERT_NE(nullptr, plain) << SDL_GetError();
  gpu_attach_window(plain);
  EXPECT_FALSE(gpu_native_active());
  EXPECT_TRUE(gpu_backend_status().message.starts_with("SDL_Vulkan_CreateSurface: "))
      << gpu_backend_status().message;
  gpu_attach_window(nullptr);
  SDL_DestroyWindow(plain);
}

}  // namespace
}  // namespace tervalo
