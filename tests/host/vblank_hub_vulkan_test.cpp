// The vblank hub in front of the Vulkan renderer on Mesa's software driver,
// with the host window on SDL's dummy video driver: the dummy driver has no
// Vulkan windows, so the read-back frame is shown as the colour preview.

#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/gpu_frame_capture.h"
#include "gpu/gpu_backend.h"
#include "host/host_services.h"
#include "settings/host_settings.h"
#include "tests/host/display_fixture.h"
#include "tests/host/window_fixture.h"
#include "tests/support/test_support.h"

namespace {

using display_test::DisplayTest;
using window_test::Rgb;
using window_test::WindowTest;

class VblankHubVulkanTest : public DisplayTest {
 public:
  VblankHubVulkanTest() : window_("TERVALO_WINDOW", "1") {
    window_test::reset_host_process_state();
    tervalo::host_settings().Rendering.Backend = tervalo::RenderBackend::Vulkan;
    tervalo::host_settings().Rendering.MSAA = 1;
    std::string error;
    started_ = tervalo::gpu_initialize(&error);
    EXPECT_TRUE(started_) << error;
    tervalo::vblank_services().ge_wait_idle = [](tervalo::Runtime&) { return true; };
    tervalo::host_services().gpu_native_active = &tervalo::gpu_native_active;
    tervalo::host_services().gpu_vulkan_active = &tervalo::gpu_vulkan_active;
    call(PSP(sceDisplaySetFrameBuf), {kEdram, 512, 3, 0});
  }
  ~VblankHubVulkanTest() override {
    testing::internal::CaptureStderr();
    window_test::reset_host_process_state();
    testing::internal::GetCapturedStderr();
    tervalo::gpu_shutdown();
    tervalo::host_settings() = tervalo::HostSettings{};
  }

  // One sceDisplayWaitVblankStart; the error text of a failure, else "".
  std::string wait() {
    return test_support::error_text([&] { call(PSP(sceDisplayWaitVblankStart)); });
  }

  // Screen-space rectangle into the displayed framebuffer.
  static void draw_rect(float x, float y, float w, float h, uint32_t color) {
    tervalo::GeDrawState state;
    state.fb_address = kEdram;
    state.fb_format = 3;
    std::vector<tervalo::GeStagedVertex> v(6);
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
      v[i].x = x + w * corners[i][0];
      v[i].y = y + h * corners[i][1];
      v[i].color = color;
    }
    tervalo::gpu_submit_triangles(state, v);
  }

  bool started_ = false;

 private:
  test_support::ScopedEnv window_;
};

TEST_F(VblankHubVulkanTest, ColourPreviewShowsTheReadBackPicture) {
  ASSERT_TRUE(started_);
  testing::internal::CaptureStderr();
  tervalo::init_host_display();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("[display-sdl] Vulkan window unavailable")) << log;
  // Red, green, blue and white quadrants (vertex colours are ABGR).
  const uint32_t colors[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  const Rgb seen[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int q = 0; q < 4; ++q) draw_rect(240.0f * (q % 2), 136.0f * (q / 2), 240, 136, colors[q]);
  ASSERT_EQ("", wait());
  EXPECT_EQ(1u, tervalo::gpu_backend_status().frames);
  EXPECT_EQ(0u, tervalo::host_display_state().census.software);

  const WindowTest::Frame frame = WindowTest::read_back();
  // The picture is letterboxed into the window below the 40-pixel toolbar.
  const int area_h = frame.height - 40;
  const float scale = std::min(frame.width / 480.0f, area_h / 272.0f);
  const int w = static_cast<int>(480 * scale), h = static_cast<int>(272 * scale);
  const int x = (frame.width - w) / 2, y = 40 + (area_h - h) / 2;
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(seen[q], frame.at(x + w / 4 + (q % 2) * w / 2, y + h / 4 + (q / 2) * h / 2))
        << "quadrant " << q;
  }
}

// A decoded movie frame in the displayed buffer goes through the GPU and
// covers the picture the game drew.
TEST_F(VblankHubVulkanTest, MovieFrameInTheDisplayedBufferIsDrawnOnTheGpu) {
  ASSERT_TRUE(started_);
  for (uint32_t y = 0; y < 272; ++y) {
    for (uint32_t x = 0; x < 480; ++x) runtime().memory.write32(kEdram + (y * 512 + x) * 4, 0xFF2080C0);
  }
  tervalo::vblank_services().movie_frame_destinations = []() -> const std::set<uint32_t>& {
    static const std::set<uint32_t> frames = {kEdram};
    return frames;
  };
  draw_rect(0, 0, 480, 272, 0xFFFFFFFF);
  ASSERT_EQ("", wait());
  std::vector<uint8_t> frame(480 * 272 * 4);
  ASSERT_TRUE(tervalo::gpu_copy_readback(frame));
  EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x80, 0x20, 0xFF}),
            std::vector<uint8_t>(frame.begin() + (136 * 480 + 240) * 4,
                                 frame.begin() + (136 * 480 + 240) * 4 + 4));
  EXPECT_EQ(3u, tervalo::gpu_backend_status().draws);  // the game's, the black screen, the movie
}

// The GPU internal-frame capture, bound into the hub as the program binds
// it, saves the read-back frame's RGB and prints the status it was taken from.
TEST_F(VblankHubVulkanTest, InternalFrameCaptureSavesTheReadBackFrame) {
  ASSERT_TRUE(started_);
  test_support::ScopedTempDir dir;
  const std::string path = (dir.path() / "internal.ppm").string();
  const test_support::ScopedEnv vblank("TERVALO_GE_GPU_DUMP_VBLANK", "1");
  const test_support::ScopedEnv dump_path("TERVALO_GE_GPU_DUMP_PATH", path);
  tervalo::gpu_frame_capture_state() = {};
  tervalo::vblank_services().capture_gpu_internal_frame = &tervalo::capture_gpu_internal_frame;
  const uint32_t colors[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  for (int q = 0; q < 4; ++q) draw_rect(240.0f * (q % 2), 136.0f * (q / 2), 240, 136, colors[q]);
  testing::internal::CaptureStderr();
  const std::string error = wait();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ("", error);

  const tervalo::GeBackendStatus status = tervalo::gpu_backend_status();
  ASSERT_EQ(uint64_t{status.readback_width} * status.readback_height * 4, status.readback_bytes);
  std::vector<uint8_t> frame(status.readback_bytes);
  ASSERT_TRUE(tervalo::gpu_copy_readback(frame));
  std::string expected = "P6\n" + std::to_string(status.readback_width) + " " +
                         std::to_string(status.readback_height) + "\n255\n";
  for (size_t i = 0; i < frame.size(); i += 4) expected.append(frame.begin() + i, frame.begin() + i + 3);
  EXPECT_EQ(expected, test_support::read_file(path));
  EXPECT_NE(std::string::npos, log.find(tervalo::gpu_internal_frame_line(status, path))) << log;
  EXPECT_EQ(1u, status.readback_vblank);
  tervalo::gpu_frame_capture_state() = {};
}

TEST_F(VblankHubVulkanTest, ARendererFailureEndsTheRunWithItsReason) {
  ASSERT_TRUE(started_);
  tervalo::GeDrawState state;
  state.fb_address = kEdram;
  testing::internal::CaptureStderr();
  tervalo::gpu_submit_triangles(state, std::vector<tervalo::GeStagedVertex>(4));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ("Native Vulkan rendering failed: Vulkan triangle list is incomplete", wait());
}

}  // namespace
