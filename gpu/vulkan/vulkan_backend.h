#pragma once

// The Vulkan renderer as the facade sees it. The answers the renderer gives
// without work of its own are fixed here: no packed 0x0115 draws, no lighting
// blocks or GPU palettes, no normal maps, no widescreen correction; shadows,
// bloom, the camera record, host-draw counts and the presented mark do
// nothing.
//
// The drawing half is in gpu/vulkan/vulkan_draw.h.
//
// Main thread only.

#include "gpu/backend.h"

namespace tervalo {

// The texture cache key of a draw: its texture_key when nonzero, else an
// FNV-1a variant over the texture's description.
uint64_t vulkan_texture_key(const GeDrawState& state);

class VulkanBackend final : public GpuBackend {
 public:
  bool initialize(std::string* error) override;
  void shutdown() override;

  bool native_active() override;
  GeBackendStatus backend_status() override;
  void submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices) override;
  bool draw_packed_0115(const GeDrawState&, const GeNativeDraw&, std::span<const uint8_t>,
                        uint32_t, std::span<const uint32_t>) override {
    return false;
  }
  void draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                   std::span<const GeStagedVertex> vertices,
                   std::span<const uint32_t> indices) override;
  bool upload_texture_rgba(const GeDrawState&, uint32_t, uint32_t,
                           std::vector<uint8_t>&& pixels) override;
  bool copy_readback(std::span<uint8_t> destination) override;
  uint32_t display_framebuffer() override;
  bool end_frame(uint64_t vblank) override;
  std::span<const uint8_t> readback_frame() override;
  uint32_t upload_light_block(LightBlockView) override { return 0; }
  uint32_t upload_palette(std::span<const PaletteEntry>) override { return 0; }
  bool texture_is_framebuffer(const GeDrawState& state) override;
  void mark_frame_presented() override {}
  void record_camera(std::span<const float, 12>, std::span<const float, 16>,
                     std::span<const float, 6>, std::span<const float, 3>, const GeDrawState&,
                     uint32_t) override {}
  uint32_t presented_framebuffer() override;
  void refresh_texture_key(GeDrawState& state) override;
  bool present_rect(int window_width, int window_height, int& x, int& y, int& width,
                    int& height) override;
  bool direct_present_active() override;
  void bind_framebuffer_target(const GeDrawState& state) override;
  void set_bloom_enabled(bool) override {}
  void set_display_framebuffer(uint32_t address) override;
  void attach_window(void* window) override;
  void set_shadows_enabled(bool) override {}
  void set_smooth_fog(bool enabled) override;
  void count_host_draw(const GeDrawState&, std::span<const GeStagedVertex>) override {}
  bool texture_cached(const GeDrawState& state) override;
  bool texture_entry(const GeDrawState& state) override;
  bool texture_needs_upload(const GeDrawState& state) override;
  bool upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                          std::span<const uint8_t> bytes) override;
  bool upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                             uint32_t levels, std::vector<uint8_t>&& bytes) override;
  WidescreenHud widescreen_hud(const GeDrawState&) override { return {}; }
};

}  // namespace tervalo
