#pragma once

// The Direct3D 12 side of the facade. Initialisation, shutdown, the status,
// the display framebuffer and the window go to the renderer of
// gpu/dx12/dx12_renderer.h (which has a device only in the Windows build);
// draws, textures and queries to gpu/dx12/dx12_entry_points.h; the frame
// and the camera answer as an inactive renderer (false or nothing) until
// they are built, and the switches are stored.
//
// Main thread only.

#include "gpu/backend.h"

namespace tervalo {

class Dx12Backend final : public GpuBackend {
 public:
  // Status after a start: configured_backend 1 when DirectX12 is configured,
  // else 0; mode 2; message "Software GE backend active" for the other
  // backends, "DirectX 12 presentation active; native DX12 GE path is
  // available but DX12GEColor=false" without DX12GEColor, the native path's
  // summary after a bring-up, else the failed bring-up ("Native DirectX 12 GE
  // failed; using stable software GE with DX12 presentation: " and the
  // reason; in the Linux build "Direct3D 12 is not part of the Linux build"),
  // which returns false only when TERVALO_DX12_GE_STRICT is set, non-empty
  // and does not start with '0'.
  bool initialize(std::string* error) override;
  void shutdown() override;

  bool native_active() override;
  GeBackendStatus backend_status() override;
  void submit_triangles(const GeDrawState& state,
                        std::span<const GeStagedVertex> vertices) override;
  bool draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                        std::span<const uint8_t> vertices, uint32_t vertex_count,
                        std::span<const uint32_t> indices) override;
  void draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                   std::span<const GeStagedVertex> vertices,
                   std::span<const uint32_t> indices) override;
  // Attaches a replacement normal map to the state's texture.
  bool upload_texture_rgba(const GeDrawState& state, uint32_t width, uint32_t height,
                           std::vector<uint8_t>&& pixels) override;
  bool copy_readback(std::span<uint8_t> destination) override;
  uint32_t display_framebuffer() override;
  bool end_frame(uint64_t vblank) override;
  std::span<const uint8_t> readback_frame() override;
  uint32_t upload_light_block(LightBlockView block) override;
  uint32_t upload_palette(std::span<const PaletteEntry> entries) override;
  bool texture_is_framebuffer(const GeDrawState& state) override;
  void mark_frame_presented() override;
  void record_camera(std::span<const float, 12>, std::span<const float, 16>,
                     std::span<const float, 6>, std::span<const float, 3>, const GeDrawState&,
                     uint32_t) override;
  uint32_t presented_framebuffer() override;
  void refresh_texture_key(GeDrawState& state) override;
  bool present_rect(int window_width, int window_height, int& x, int& y, int& width,
                    int& height) override;
  bool direct_present_active() override;
  void bind_framebuffer_target(const GeDrawState& state) override;
  void set_bloom_enabled(bool enabled) override;
  void set_display_framebuffer(uint32_t address) override;
  // The HWND in the Windows build.
  void attach_window(void* window) override;
  void set_shadows_enabled(bool enabled) override;
  void set_smooth_fog(bool enabled) override;
  void count_host_draw(const GeDrawState& state,
                       std::span<const GeStagedVertex> vertices) override;
  bool texture_cached(const GeDrawState& state) override;
  bool texture_entry(const GeDrawState& state) override;
  bool texture_needs_upload(const GeDrawState& state) override;
  bool upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                          std::span<const uint8_t> bytes) override;
  bool upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                             uint32_t levels, std::vector<uint8_t>&& bytes) override;
  WidescreenHud widescreen_hud(const GeDrawState& state) override;

 private:
  bool bloom_ = false;
  bool shadows_ = false;
  bool smooth_fog_ = false;
};

}  // namespace tervalo
