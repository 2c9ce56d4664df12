// The Vulkan renderer's texture cache, its draw failures and the synthetic
// draws of the facade, on Mesa's software driver.

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/vulkan/vulkan_state.h"
#include "tests/gpu/vulkan_picture_fixture.h"

namespace tervalo::vulkan_test {
namespace {

// Drives the texture cache, the draw errors and the dialog and movie draws through the facade,
// then judges them by status counters, captured stderr and read-back pixels. Each test calls
// start() first, after any setting of its own, and TearDown() shuts the renderer down and restores
// the settings. Pixels can be read only after end_frame(), which copies the read-back that pixel()
// and psp_pixel() index. A failed draw returns nothing to its caller: it shows in
// gpu_native_active(), in the status message and in gpu_end_frame() refusing the frame.
constexpr Rgba kBlack{0, 0, 0, 255};

GeDrawState texture_state(uint32_t address) {
  GeDrawState state = flat_state();
  state.textured = 1;
  state.tex_address = address;
  state.tex_width = state.tex_height = 1024;
  gpu_refresh_texture_key(state);
  return state;
}

class VulkanCacheTest : public VulkanPictureTest {
 protected:
  // A 1024 x 1024 texture (4 MiB) at `address`.
  void upload(uint32_t address) {
    ASSERT_TRUE(gpu_upload_texture_raw(texture_state(address), 1024, 1024, four_mib_));
  }
  // Ends a frame, so the next use counts as more recent.
  void next_frame() {
    draw(flat_state(), rect(0, 0, 1, 1, 0xFFFFFFFF));
    end_frame();
  }
  bool cached(uint32_t address) { return gpu_texture_cached(texture_state(address)); }

  const std::vector<uint8_t> four_mib_ = std::vector<uint8_t>(1024 * 1024 * 4, 0x7F);
};

TEST_F(VulkanCacheTest, BudgetEvictsTheLeastRecentlyUsedButNeverTheUploadedKey) {
  // Eight textures of 4 MiB fill this budget exactly, so a ninth has to push one out. It is set
  // before start(), which changes other rendering settings but not this one.
  host_settings().Rendering.TextureCacheMB = 32;
  start();
  for (uint32_t i = 0; i < 8; ++i) {
    upload(0x08900000 + i * 0x1000);
    next_frame();
  }
  for (uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(cached(0x08900000 + i * 0x1000)) << i;
  // The oldest, used again, outlives the second oldest.
  EXPECT_FALSE(gpu_texture_entry(texture_state(0x08900000)));
  // A ninth texture would make 36 MiB. The lookup above answered that nothing needs uploading and
  // counted as a use of 0x08900000, which leaves 0x08901000 as the oldest.
  upload(0x08990000);
  EXPECT_TRUE(cached(0x08900000));
  EXPECT_FALSE(cached(0x08901000));
  EXPECT_TRUE(cached(0x08990000));
  // The least recently used entry is the one uploaded again: the next
  // oldest goes instead.
  upload(0x08902000);
  EXPECT_TRUE(cached(0x08902000));
  EXPECT_FALSE(cached(0x08903000));
  // Eight entries less 0x08903000 leave seven. Had the second upload of 0x08902000 been kept
  // beside the first, there would be eight.
  EXPECT_EQ(7u, vulkan_state().textures.size());  // the one uploaded again was replaced
}

TEST_F(VulkanCacheTest, SameContentUploadsOnce) {
  start();
  GeDrawState state = texture_state(0x08900000);
  // Set after texture_state() has refreshed the key, with no refresh afterwards here, so both
  // halves of the test pass the same key and differ only in this hash.
  state.level_hash = 0x1234;
  // True from gpu_texture_entry() means the caller has to upload, so a second pass with known
  // content must leave the counter alone.
  const auto draw_path_upload = [&] {
    if (gpu_texture_entry(state)) {
      ASSERT_TRUE(gpu_upload_texture_raw(state, 1024, 1024, four_mib_));
    }
  };
  const uint64_t before = gpu_backend_status().uploads;
  draw_path_upload();
  draw_path_upload();
  EXPECT_EQ(before + 1, gpu_backend_status().uploads);
  state.level_hash = 0x5678;
  draw_path_upload();
  EXPECT_EQ(before + 2, gpu_backend_status().uploads);
}

TEST_F(VulkanCacheTest, UploadSizeLimits) {
  start();
  struct Case {
    uint32_t width, height, levels;
    bool accepted;
  };
  const Case cases[] = {{16384, 16, 1, true}, {16385, 16, 1, false}, {16, 16, 16, false},
                        {0, 16, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels);
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < c.levels; ++k) {
      // No side drops below 1, so the buffer matches the level sizes and a refusal comes from the
      // limits. For 16 x 16 with 16 levels, the five levels down to 1 x 1 take 1364 bytes and
      // eleven more of 4 bytes make 1408.
      bytes += uint64_t{std::max(1u, c.width >> k)} * std::max(1u, c.height >> k) * 4;
    }
    EXPECT_EQ(c.accepted, gpu_upload_texture_levels(texture_state(0x08900000), c.width, c.height,
                                                    c.levels, std::vector<uint8_t>(bytes)));
  }
  EXPECT_TRUE(gpu_native_active());
}

TEST_F(VulkanCacheTest, RgbaUploadsAreRefused) {
  start();
  std::vector<uint8_t> pixels(16);
  EXPECT_FALSE(gpu_upload_texture_rgba(texture_state(0x08900000), 2, 2, std::move(pixels)));
}

using VulkanFailureTest = VulkanPictureTest;

TEST_F(VulkanFailureTest, DrawsThatCannotBeRecordedFailTheRenderer) {
  struct Case {
    const char* name;
    size_t vertices;
    const char* message;
  };
  // 4 is no multiple of 3. 493449 is one, but at 68 bytes a vertex it takes 33,554,532 bytes, 100
  // more than 32 MiB. One triangle fewer is the draw that TheLargestDrawFitsAfterARingReset
  // expects to succeed.
  const Case cases[] = {
      {"incomplete list", 4, "Vulkan triangle list is incomplete"},
      {"beyond the ring", 493449, "Vulkan draw exceeds vertex buffer capacity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    testing::internal::CaptureStderr();
    draw(flat_state(), std::vector<GeStagedVertex>(c.vertices));
    EXPECT_EQ(std::string("[vulkan] ") + c.message + "\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(gpu_native_active());
    EXPECT_EQ(c.message, gpu_backend_status().message);
    EXPECT_FALSE(gpu_end_frame(1));
    gpu_shutdown();
  }
}

// Custom 16384 x 16384 with 4 samples: the first draw's target needs an
// 8 GiB depth image, more than the driver's heap. The draw fails with the
// call's text and nothing of the target is kept.
TEST_F(VulkanFailureTest, ATargetTheDeviceCannotHoldFailsTheRenderer) {
  start(16384, 16384, 4);
  testing::internal::CaptureStderr();
  draw(flat_state(), rect(0, 0, 480, 272, 0xFFFFFFFF));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string message = gpu_backend_status().message;
  // The text repeats the failing call as the renderer spells it, so renaming a variable in that
  // call changes this string. -2 is VK_ERROR_OUT_OF_DEVICE_MEMORY.
  EXPECT_EQ("vkAllocateMemory(s.device, &ai, nullptr, &i.memory) (VkResult -2)", message);
  EXPECT_EQ("[vulkan] " + message + "\n", log);
  EXPECT_FALSE(gpu_native_active());
  EXPECT_TRUE(vulkan_state().targets.empty());
  EXPECT_FALSE(gpu_end_frame(1));
}

TEST_F(VulkanFailureTest, TheLargestDrawFitsAfterARingReset) {
  start();
  draw(flat_state(), rect(0, 0, 480, 272, 0xFF0000FF));
  EXPECT_GT(vulkan_state().vertex_offset, 0u);
  // Behind the first draw's 6 vertices (408 bytes) these would end at byte 33,554,736, past 32
  // MiB, so they fit only once the ring starts again from offset 0.
  std::vector<GeStagedVertex> largest(493446);  // 33,554,328 bytes
  for (GeStagedVertex& v : largest) v.color = 0xFF00FF00;
  largest[1].x = 480;  // one visible triangle: (0, 0), (480, 0), (0, 272)
  largest[2].y = 272;
  draw(flat_state(), largest);
  ASSERT_TRUE(gpu_native_active()) << gpu_backend_status().message;
  end_frame();
  EXPECT_EQ((Rgba{0, 255, 0, 255}), pixel(10, 10));
  EXPECT_EQ((Rgba{255, 0, 0, 255}), pixel(470, 260));  // the first draw, kept by the flush
  EXPECT_EQ(2u, gpu_backend_status().draws);
}

TEST_F(VulkanFailureTest, IndexBeyondTheVerticesFailsTheRenderer) {
  start();
  GeNativeDraw draw;
  const std::vector<GeStagedVertex> vertices(3);
  const std::vector<uint32_t> indices = {0, 1, 3};
  testing::internal::CaptureStderr();
  gpu_draw_native(flat_state(), draw, vertices, indices);
  EXPECT_EQ("[vulkan] Vulkan index out of range\n", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(gpu_native_active());
}

using VulkanSyntheticDrawTest = VulkanPictureTest;

TEST_F(VulkanSyntheticDrawTest, DialogOverlayBlendsOverTheDisplayTarget) {
  start();
  const Rgba background{40, 80, 160, 255};
  draw(flat_state(), rect(0, 0, 480, 272, pack(background)));
  // A 2 x 1 overlay: left half opaque white, right half half-transparent red.
  const std::vector<uint8_t> overlay = {255, 255, 255, 255, 255, 0, 0, 128};
  ASSERT_TRUE(gpu_draw_dialog_overlay(kFramebuffer, 2, 1, overlay));
  end_frame();
  EXPECT_EQ((Rgba{255, 255, 255, 255}), psp_pixel(100, 136));
  const float a = 128 / 255.0f;
  // Source-over blending at 128/255, with the alpha channel blended by the same factors as the
  // colours: (148, 40, 80, 191).
  const Rgba want{static_cast<int>(std::lround(255 * a + 40 * (1 - a))),
                  static_cast<int>(std::lround(80 * (1 - a))),
                  static_cast<int>(std::lround(160 * (1 - a))),
                  static_cast<int>(std::lround(128 * a + 255 * (1 - a)))};
  EXPECT_TRUE(near(want, psp_pixel(380, 136))) << "want " << want << " got " << psp_pixel(380, 136);
}

TEST_F(VulkanSyntheticDrawTest, MovieFrameIsLetterboxedAtTheRenderSize) {
  start(1920, 1080);
  const Rgba movie{200, 120, 30, 255};
  std::vector<uint8_t> frame;
  for (int i = 0; i < 480 * 272; ++i) frame.insert(frame.end(), {200, 120, 30, 255});
  draw(flat_state(), rect(0, 0, 480, 272, 0xFFFFFFFF));  // the game's picture underneath
  ASSERT_TRUE(gpu_draw_movie_frame(kFramebuffer, 480, 272, frame));
  end_frame();
  // scale = min(1080 / 272, 1920 / 480); the image is 480 x scale pixels
  // wide, centred: black columns of (1920 - 480 x scale) / 2 on each side.
  const double scale = std::min(1080.0 / 272.0, 1920.0 / 480.0);
  const double left = (1920 - 480 * scale) / 2;
  ASSERT_NEAR(7.06, left, 0.01);
  for (uint32_t y : {0u, 540u, 1079u}) {
    for (uint32_t x = 0; x < 1920; ++x) {
      // With left = 7.06 this skips columns 7, 8, 1911 and 1912, where the picture's edges fall.
      // Columns 0 to 6 and 1913 to 1919 must be black, and 9 to 1910 must have the movie's colour.
      const bool edge = std::abs(x - left) < 1 || std::abs(x + 1 - (1920 - left)) < 1;
      if (edge) continue;
      const bool inside = x > left && x + 1 < 1920 - left;
      ASSERT_EQ(inside ? movie : kBlack, pixel(x, y)) << x << "," << y;
    }
  }
}

TEST_F(VulkanSyntheticDrawTest, WidestMovieFrameIsDrawn) {
  start();
  std::vector<uint8_t> frame(size_t{16384} * 16 * 4, 0x80);
  ASSERT_TRUE(gpu_draw_movie_frame(kFramebuffer, 16384, 16, frame));
  end_frame();
  // Letterboxed to 480 x 0.47 pixels: the black screen and the image quad.
  const GeBackendStatus status = gpu_backend_status();
  // Centred, the strip runs from about y = 135.77 to 136.23 and crosses no pixel centre at this
  // render size. Pixels cannot show that it was drawn, so the draw count and the texture width
  // have to.
  EXPECT_EQ(2u, status.draws);
  EXPECT_EQ(16384u, status.last_texture_width);
  EXPECT_EQ(kBlack, pixel(240, 100));
  EXPECT_TRUE(gpu_native_active());
}

}  // namespace
}  // namespace tervalo::vulkan_test
