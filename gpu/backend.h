#pragma once

// The renderer behind the facade. gpu_initialize picks one object, the
// Vulkan renderer when Vulkan is configured and the Direct3D 12 side for
// every other backend, and every facade operation goes to it. An interface
// so that tests can install a backend that records the calls.
//
// Main thread only, like the facade.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/ge_records.h"

namespace tervalo {

// The widescreen 2D correction of a through-mode draw.
struct WidescreenHud {
  float scale = 1.0f;     // horizontal 2D scale
  float center = 240.0f;  // centre x in PSP pixels
  float ratio = 1.0f;     // 480 divided by the target width
  bool operator==(const WidescreenHud&) const = default;
};

// One 512-byte lighting block: 32 rows of four floats.
using LightBlockView = std::span<const float, 128>;
// A GPU palette entry: four floats, the channels divided by 255.
using PaletteEntry = std::array<float, 4>;

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;

  // Starts the backend from host_settings(); false with the reason.
  virtual bool initialize(std::string* error) = 0;
  // Releases everything; safe when nothing started.
  virtual void shutdown() = 0;

  virtual bool native_active() = 0;
  virtual GeBackendStatus backend_status() = 0;

  virtual void submit_triangles(const GeDrawState& state,
                                std::span<const GeStagedVertex> vertices) = 0;
  virtual bool draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                                std::span<const uint8_t> vertices, uint32_t vertex_count,
                                std::span<const uint32_t> indices) = 0;
  virtual void draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                           std::span<const GeStagedVertex> vertices,
                           std::span<const uint32_t> indices) = 0;
  virtual bool upload_texture_rgba(const GeDrawState& state, uint32_t width, uint32_t height,
                                   std::vector<uint8_t>&& pixels) = 0;
  virtual bool copy_readback(std::span<uint8_t> destination) = 0;
  virtual uint32_t display_framebuffer() = 0;
  virtual bool end_frame(uint64_t vblank) = 0;
  virtual std::span<const uint8_t> readback_frame() = 0;
  virtual uint32_t upload_light_block(LightBlockView block) = 0;
  virtual uint32_t upload_palette(std::span<const PaletteEntry> entries) = 0;
  virtual bool texture_is_framebuffer(const GeDrawState& state) = 0;
  virtual void mark_frame_presented() = 0;
  virtual void record_camera(std::span<const float, 12> view, std::span<const float, 16> projection,
                             std::span<const float, 6> viewport, std::span<const float, 3> camera,
                             const GeDrawState& state, uint32_t vertex_count) = 0;
  virtual uint32_t presented_framebuffer() = 0;
  virtual void refresh_texture_key(GeDrawState& state) = 0;
  virtual bool present_rect(int window_width, int window_height, int& x, int& y, int& width,
                            int& height) = 0;
  virtual bool direct_present_active() = 0;
  virtual void bind_framebuffer_target(const GeDrawState& state) = 0;
  virtual void set_bloom_enabled(bool enabled) = 0;
  virtual void set_display_framebuffer(uint32_t address) = 0;
  virtual void attach_window(void* window) = 0;
  virtual void set_shadows_enabled(bool enabled) = 0;
  virtual void set_smooth_fog(bool enabled) = 0;
  virtual void count_host_draw(const GeDrawState& state,
                               std::span<const GeStagedVertex> vertices) = 0;
  virtual bool texture_cached(const GeDrawState& state) = 0;
  virtual bool texture_entry(const GeDrawState& state) = 0;
  virtual bool texture_needs_upload(const GeDrawState& state) = 0;
  virtual bool upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> bytes) = 0;
  virtual bool upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                                     uint32_t levels, std::vector<uint8_t>&& bytes) = 0;
  virtual WidescreenHud widescreen_hud(const GeDrawState& state) = 0;
};

}  // namespace tervalo
