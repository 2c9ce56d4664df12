#pragma once

// A Vulkan renderer started on Mesa's software driver at a chosen render
// size and sample count, with verbs to draw through the facade and read the
// frame back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu_backend.h"
#include "runtime/environment.h"
#include "settings/host_settings.h"

namespace tervalo::vulkan_test {

constexpr uint32_t kFramebuffer = 0x04000000;

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
// RGBA8 with red in the low byte, as vertex colours are.
inline uint32_t pack(const Rgba& c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}
// Within one unit per channel.
inline bool near(const Rgba& a, const Rgba& b) {
  return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 &&
         std::abs(a.a - b.a) <= 1;
}

// An untextured, unblended triangle-list state drawing into kFramebuffer in
// 8888.
inline GeDrawState flat_state() {
  GeDrawState s;
  s.primitive = 3;
  s.fb_address = kFramebuffer;
  s.fb_width = 512;
  s.fb_format = 3;
  return s;
}

inline GeStagedVertex vertex(float x, float y, uint32_t color, float u = 0, float v = 0,
                             float z = 0) {
  GeStagedVertex out;
  out.x = x;
  out.y = y;
  out.z = z;
  out.color = color;
  out.u = u;
  out.v = v;
  return out;
}

// Two screen-space triangles over (x, y)-(x + w, y + h), texture
// coordinates (u0, v0)-(u1, v1) in texels.
inline std::vector<GeStagedVertex> rect(float x, float y, float w, float h, uint32_t color,
                                        float u0 = 0, float v0 = 0, float u1 = 0, float v1 = 0,
                                        float z = 0) {
  return {vertex(x, y, color, u0, v0, z),         vertex(x + w, y, color, u1, v0, z),
          vertex(x, y + h, color, u0, v1, z),     vertex(x + w, y, color, u1, v0, z),
          vertex(x + w, y + h, color, u1, v1, z), vertex(x, y + h, color, u0, v1, z)};
}

// A native draw whose transform maps model coordinates onto PSP pixels and
// depth 0..65535 onto 0..1.
inline GeNativeDraw pixel_native_draw() {
  GeNativeDraw d;
  for (int i = 0; i < 4; ++i) d.clip_matrix[i * 5] = 1;
  d.viewport_scale[0] = d.viewport_scale[1] = d.viewport_scale[2] = 1;
  d.depth_clip = 1;
  return d;
}

class VulkanPictureTest : public testing::Test {
 protected:
  void TearDown() override {
    gpu_shutdown();
    host_settings() = HostSettings{};
  }

  // Starts Vulkan at width x height with `msaa` samples and shows kFramebuffer.
  void start(uint32_t width = 480, uint32_t height = 272, uint32_t msaa = 1) {
    RenderingSettings& r = host_settings().Rendering;
    r.Backend = RenderBackend::Vulkan;
    r.InternalResolutionMode = InternalResolutionMode::Custom;
    r.InternalWidth = width;
    r.InternalHeight = height;
    r.MSAA = msaa;
    std::string error;
    ASSERT_TRUE(gpu_initialize(&error)) << error;
    gpu_set_display_framebuffer(kFramebuffer);
    width_ = width;
    height_ = height;
  }

  void draw(const GeDrawState& state, const std::vector<GeStagedVertex>& vertices) {
    gpu_submit_triangles(state, vertices);
  }

  // Ends the frame and keeps its read-back.
  void end_frame() {
    ASSERT_TRUE(gpu_end_frame(++vblank_)) << gpu_backend_status().message;
    const std::span<const uint8_t> frame = gpu_readback_frame();
    frame_.assign(frame.begin(), frame.end());
    ASSERT_EQ(size_t{width_} * height_ * 4, frame_.size());
    // The status describes the read-back it holds (the harness's GPU capture
    // reads these).
    const GeBackendStatus status = gpu_backend_status();
    EXPECT_EQ(vblank_, status.readback_vblank);
    EXPECT_EQ(width_, status.readback_width);
    EXPECT_EQ(height_, status.readback_height);
    const std::optional<std::string> dir = env_value("KESTRIN_TEST_PICTURES");
    if (dir && !dir->empty()) save_ppm(*dir + "/" + picture_name() + ".ppm");
  }

  Rgba pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = &frame_[(size_t{y} * width_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // The pixel under PSP coordinates (x, y).
  Rgba psp_pixel(float x, float y) const {
    return pixel(static_cast<uint32_t>(x * width_ / 480), static_cast<uint32_t>(y * height_ / 272));
  }
  size_t count(const Rgba& color) const {
    size_t n = 0;
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t x = 0; x < width_; ++x) n += pixel(x, y) == color;
    }
    return n;
  }

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t vblank_ = 0;
  std::vector<uint8_t> frame_;

 private:
  std::string picture_name() const {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name()) + "_" + std::to_string(vblank_);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }
  void save_ppm(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%u %u\n255\n", width_, height_);
    for (size_t i = 0; i < frame_.size(); i += 4) std::fwrite(&frame_[i], 1, 3, f);
    std::fclose(f);
  }
};

}  // namespace tervalo::vulkan_test
