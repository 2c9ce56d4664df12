// The installed demo without a settings file, in a real X window (the ctest
// entry runs under xvfb-run, on Mesa's software Vulkan driver): the Vulkan
// renderer presents the demo's picture into the window. The window is read
// back from the X server with XGetImage while the demo runs, and compared
// at points worked out here: the gradient rows, the unlit boxes, each at the
// centre of its PSP pixel inside the letterboxed picture.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

// Row y of the demo's gradient (demo.c).
Rgb gradient(int y) { return {y / 4, y / 2, 96 + y / 2}; }

// The largest mapped child of the root window: the demo's window.
Window find_window(Display* display, XWindowAttributes* found) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window best = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width >= 480 && (best == 0 || a.width * a.height > found->width * found->height)) {
      best = children[i];
      *found = a;
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

TEST(DemoWindow, VulkanShowsTheDemoPicture) {
#if !defined(ENTRY_DEMO_EXE)
  GTEST_SKIP() << "the launcher's program is not the demo";
#else
  const fs::path dir = fs::temp_directory_path() / ("kestrin-demo-window-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(ENTRY_DEMO_EXE, dir / "KestrinNative");
  fs::copy_file(ENTRY_DEMO_ISO, dir / "KestrinVigilDemo.iso");
  std::ofstream(dir / "replay.txt") << "900 960 0x8 128 128\n";  // START late: the test ends the run
  const fs::path log = dir / "stderr.txt";

  const pid_t child = fork();
  if (child == 0) {
    chdir(dir.c_str());
    std::freopen(log.c_str(), "w", stderr);
    setenv("TERVALO_WINDOW", "1", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KESTRIN_INPUT_REPLAY", (dir / "replay.txt").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "user-data").c_str(), 1);
    execl("./KestrinNative", "KestrinNative", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(nullptr, display) << "no X server (run under xvfb-run)";
  XWindowAttributes attributes{};
  Window window = 0;
  std::string presented;
  for (int tries = 0; tries < 600; ++tries) {  // up to 60 seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(log);
    presented.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    window = find_window(display, &attributes);
    if (window != 0 && presented.find("[display-sdl] direct GPU presentation") != std::string::npos) break;
  }
  ASSERT_NE(0u, window) << presented;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // some frames presented
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_NE(nullptr, image);

  // The letterboxed picture: 480 x 272 scaled to fit, centred.
  const int w = attributes.width, h = attributes.height;
  const float scale = std::min(float(h) / 272.0f, float(w) / 480.0f);
  const int pw = int(scale * 480.0f), ph = int(272.0f * scale);
  const int x0 = (w - pw) / 2, y0 = (h - ph) / 2;
  auto window_pixel = [&](int px, int py) {
    const int x = x0 + int((px + 0.5f) * pw / 480.0f);
    const int y = y0 + int((py + 0.5f) * ph / 272.0f);
    const unsigned long v = XGetPixel(image, x, y);
    return Rgb{int((v & image->red_mask) >> 16), int((v & image->green_mask) >> 8), int(v & image->blue_mask)};
  };
  auto near = [](const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
  };
  // Gradient rows clear of the square (rows 120..151) and of the badge.
  for (int py : {4, 40, 80, 100, 170, 200, 230}) {
    for (int px : {40, 200, 380}) {
      const Rgb got = window_pixel(px, py);
      EXPECT_TRUE(near(gradient(py), got)) << px << "," << py << ": " << got.r << " " << got.g << " " << got.b;
    }
  }
  // The eight unlit boxes.
  for (int i = 0; i < 8; ++i) {
    const Rgb got = window_pixel(16 + 32 * i + 12, 252);
    EXPECT_TRUE(near(Rgb{0x40, 0x40, 0x40}, got)) << "box " << i << ": " << got.r << " " << got.g << " " << got.b;
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  std::ifstream in(log);
  presented.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, presented.find("[ge-backend] active=Vulkan")) << presented;
  fs::remove_all(dir);
#endif
}

}  // namespace
