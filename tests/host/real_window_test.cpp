// The one check on a real X server (ctest runs it under xvfb-run with
// SDL_VIDEODRIVER=x11): the window opens, presents a guest framebuffer of
// four coloured quadrants, and the window is read back from the X server
// with XGetImage. Where the toolbar and the quadrants lie is worked out here
// from the 960x584 window alone: toolbar rows 0..39, then each 480x272
// quadrant of the guest picture at 2x, 480x272 window pixels each.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/host_display.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"

// Last: the X11 headers define macros (None, Bool, ...) that clash with
// other headers.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using test_support::ScopedEnv;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

TEST(RealWindow, FourQuadrantsBelowTheToolbarReadBackFromTheXServer) {
  ScopedEnv window("TERVALO_WINDOW", "1");
  ASSERT_STREQ("x11", std::getenv("SDL_VIDEODRIVER"));
  tervalo::Runtime runtime(0x2000000);
  constexpr uint32_t kEdram = 0x04000000;
  // Quadrants, top-left, top-right, bottom-left, bottom-right (A B G R words).
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF};
  for (uint32_t y = 0; y < 272; ++y) {
    for (uint32_t x = 0; x < 480; ++x) {
      const int quadrant = (y >= 136 ? 2 : 0) + (x >= 240 ? 1 : 0);
      runtime.memory.write32(kEdram + (y * 512 + x) * 4, colours[quadrant]);
    }
  }
  tervalo::init_host_display();
  tervalo::HostDisplay& d = tervalo::host_display_state();
  ASSERT_NE(nullptr, d.window);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(d.window, &info)) << SDL_GetError();
  ASSERT_EQ(SDL_SYSWM_X11, info.subsystem);
  Display* x_display = info.info.x11.display;
  const Window x_window = info.info.x11.window;

  // Present until the X server shows the frame (the window maps
  // asynchronously).
  XImage* image = nullptr;
  for (int attempt = 0; attempt < 50; ++attempt) {
    tervalo::present_guest_frame(runtime, {kEdram, 480, 272, 512, 3});
    XSync(x_display, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(x_display, x_window, &attributes);
    if (attributes.map_state == IsViewable && attributes.width == 960 && attributes.height == 584) {
      if (image != nullptr) XDestroyImage(image);
      image = XGetImage(x_display, x_window, 0, 0, 960, 584, AllPlanes, ZPixmap);
      if (image != nullptr && XGetPixel(image, 700, 500) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(nullptr, image);
  const auto at = [&](int x, int y) {
    const unsigned long pixel = XGetPixel(image, x, y);
    return Rgb{int((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask)),
               int((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask)),
               int((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
  };
  const Rgb toolbar{27, 32, 42};
  EXPECT_EQ(toolbar, at(0, 0));
  EXPECT_EQ(toolbar, at(959, 0));
  EXPECT_EQ(toolbar, at(600, 30));
  EXPECT_EQ((Rgb{70, 82, 99}), at(600, 39));
  const Rgb expected[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    const int left = (q % 2) * 480;
    const int top = 40 + (q / 2) * 272;
    for (const auto& [x, y] : {std::pair{left, top}, std::pair{left + 479, top},
                              std::pair{left, top + 271}, std::pair{left + 479, top + 271},
                              std::pair{left + 240, top + 136}}) {
      EXPECT_EQ(expected[q], at(x, y)) << x << ", " << y;
    }
  }
  XDestroyImage(image);
  tervalo::shutdown_host_display();
}

}  // namespace
