#pragma once

// The Direct3D 12 side of the facade. Initialisation, shutdown, the status,
// the display framebuffer and the window go to the renderer of
// gpu/dx12/dx12_renderer.h (which has a device only in the Windows build);
// the draws, textures and frame answer as an inactive renderer (false, 0 or
// empty) until they are built, and the switches are stored.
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
  void submit_triangles(const GeDrawState&, std::span<const GeStagedVertex>) override {}
  bool draw_packed_0115(const GeDrawState&, const GeNativeDraw&, std::span<const uint8_t>,
                        uint32_t, std::span<const uint32_t>) override {
    return false;
  }
  void draw_native(const GeDrawState&, const GeNativeDraw&, std::span<const GeStagedVertex>,
                   std::span<const uint32_t>) override {}
  bool upload_texture_rgba(const GeDrawState&, uint32_t, uint32_t,
                           std::vector<uint8_t>&& pixels) override;
  bool copy_readback(std::span<uint8_t>) override { return false; }
  uint32_t display_framebuffer() override;
  bool end_frame(uint64_t) override { return false; }
  std::span<const uint8_t> readback_frame() override { return {}; }
  uint32_t upload_light_block(LightBlockView) override { return 0; }
  uint32_t upload_palette(std::span<const PaletteEntry>) override { return 0; }
  bool texture_is_framebuffer(const GeDrawState&) override { return false; }
  void mark_frame_presented() override {}
  void record_camera(std::span<const float, 12>, std::span<const float, 16>,
                     std::span<const float, 6>, std::span<const float, 3>, const GeDrawState&,
                     uint32_t) override {}
  uint32_t presented_framebuffer() override { return 0; }
  void refresh_texture_key(GeDrawState&) override {}
  bool present_rect(int, int, int&, int&, int&, int&) override { return false; }
  bool direct_present_active() override { return false; }
  void bind_framebuffer_target(const GeDrawState&) override {}
  void set_bloom_enabled(bool enabled) override { bloom_ = enabled; }
  void set_display_framebuffer(uint32_t address) override;
  // The HWND in the Windows build.
  void attach_window(void* window) override;
  void set_shadows_enabled(bool enabled) override { shadows_ = enabled; }
  void set_smooth_fog(bool enabled) override { smooth_fog_ = enabled; }
  void count_host_draw(const GeDrawState&, std::span<const GeStagedVertex>) override {}
  bool texture_cached(const GeDrawState&) override { return false; }
  bool texture_entry(const GeDrawState&) override { return false; }
  bool texture_needs_upload(const GeDrawState&) override { return false; }
  bool upload_texture_raw(const GeDrawState&, uint32_t, uint32_t,
                          std::span<const uint8_t>) override {
    return false;
  }
  bool upload_texture_levels(const GeDrawState&, uint32_t, uint32_t, uint32_t,
                             std::vector<uint8_t>&& bytes) override;
  WidescreenHud widescreen_hud(const GeDrawState&) override { return {}; }

 private:
  bool bloom_ = false;
  bool shadows_ = false;
  bool smooth_fog_ = false;
};

}  // namespace tervalo
