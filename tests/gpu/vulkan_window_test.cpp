// The Vulkan renderer's surface and swap chain on a real window, with Mesa's
// software driver: on Linux an X window (the test entry runs under
// xvfb-run), on Windows a Win32 window handed over as its HWND.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_backend.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_state.h"
#include "host/native_window.h"

#ifndef _WIN32
// Last: Xlib's macros would rename names in the headers above.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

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
  // Hands the window to the renderer as host/ does.
  void attach() {
    void* handle = native_window_handle(window_);
    ASSERT_NE(nullptr, handle) << SDL_GetError();
    gpu_attach_window(handle);
  }
  static inline bool video_ = false;
  SDL_Window* window_ = nullptr;
};

TEST_F(VulkanWindowTest, SwapChainFollowsTheWindow) {
  attach();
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

#ifndef _WIN32
// The window's pixel at (x, y) as 0xRRGGBB, read from the X server.
uint32_t window_pixel(SDL_Window* window, int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0xDEADBEEF;
  XSync(info.info.x11.display, False);
  XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return 0xDEADBEEF;
  const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}
#endif

// Four coloured quadrants drawn through the facade and presented into the
// window lie where gpu_present_rect puts the picture, with black around it,
// before and after a resize.
TEST_F(VulkanWindowTest, PresentedQuadrantsLieInThePresentRectangle) {
  attach();
  ASSERT_TRUE(gpu_native_active()) << gpu_backend_status().message;
  constexpr uint32_t kFramebuffer = 0x04000000;
  gpu_set_display_framebuffer(kFramebuffer);
  GeDrawState state;
  state.fb_address = kFramebuffer;
  state.fb_format = 3;
  // Red, green, blue and white quadrants (vertex colours are ABGR).
  const uint32_t colors[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  [[maybe_unused]] const uint32_t seen[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (int q = 0; q < 4; ++q) {
    const float x = 240.0f * (q % 2), y = 136.0f * (q / 2);
    std::vector<GeStagedVertex> v(6);
    const float corners[6][2] = {{0, 0}, {240, 0}, {0, 136}, {240, 0}, {240, 136}, {0, 136}};
    for (int i = 0; i < 6; ++i) {
      v[i].x = x + corners[i][0];
      v[i].y = y + corners[i][1];
      v[i].color = colors[q];
    }
    gpu_submit_triangles(state, v);
  }
  for (const auto& [width, height] : {std::pair{640, 360}, std::pair{800, 600}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    resize(width, height);
    ASSERT_TRUE(gpu_end_frame(1)) << gpu_backend_status().message;
    ASSERT_EQ(static_cast<uint32_t>(width), vulkan_state().swap_width);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(gpu_present_rect(width, height, x, y, w, h));
#ifndef _WIN32
    // Under wine the swap chain is drawn straight into the X window, past
    // GDI: a Windows program has nothing to read the picture back from.
    for (int q = 0; q < 4; ++q) {
      const int px = x + w / 4 + (q % 2) * w / 2;
      const int py = y + h / 4 + (q / 2) * h / 2;
      EXPECT_EQ(seen[q], window_pixel(window_, px, py)) << "quadrant " << q;
    }
    // Just inside the corners, and the bars outside the rectangle.
    EXPECT_EQ(seen[0], window_pixel(window_, x + 2, y + 2));
    EXPECT_EQ(seen[3], window_pixel(window_, x + w - 3, y + h - 3));
    if (x > 0) {
      EXPECT_EQ(0u, window_pixel(window_, x - 1, height / 2));
    }
    if (y > 0) {
      EXPECT_EQ(0u, window_pixel(window_, width / 2, y - 1));
    }
#endif
  }
}

#ifndef _WIN32
// On Windows the surface is made from the HWND, which every window has.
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
#endif

}  // namespace
}  // namespace tervalo
