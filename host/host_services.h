#pragma once

// What the window and the input readers ask of the layers beside and above
// host/: the GPU backend's direct presentation, the GE's texture probe and
// HD surface, the title's modern controls and settings page, and the
// controller-step harness. Each entry is a plain function pointer; a null
// entry gives the answer of a build without that layer:
//   gpu_attach_window            nothing (no backend presents into a window)
//   gpu_present_rect             false
//   set_texture_inspect_probe    nothing
//   texture_probe_overlay_lines  no lines
//   hd_surface_rgb(_fxaa)        empty (no HD surface)
//   fxaa_rgba                    the pixels unchanged
//   control_map_recently_changed false
//   pc_settings_not_installed    true
//   modern_controls_mouse_active false
//   sample_modern_controls       nothing
//   controller_step_buttons      0
//   controller_step_analog       false
// Tests bind doubles. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tervalo {

struct HostServices {
  bool (*gpu_native_active)();
  // True while Vulkan is the started backend: its window needs SDL_WINDOW_VULKAN.
  bool (*gpu_vulkan_active)();
  // The window's native_window_handle (host/native_window.h); null detaches.
  void (*gpu_attach_window)(void* handle) = nullptr;
  bool (*gpu_present_rect)(int window_width, int window_height, int& x, int& y, int& width,
                           int& height) = nullptr;
  void (*set_texture_inspect_probe)(bool enabled, int x, int y) = nullptr;
  std::vector<std::string> (*texture_probe_overlay_lines)(uint32_t address) = nullptr;
  std::vector<uint8_t> (*hd_surface_rgb)(uint32_t address, uint32_t format) = nullptr;
  std::vector<uint8_t> (*hd_surface_rgb_fxaa)(uint32_t address, uint32_t format) = nullptr;
  std::vector<uint8_t> (*fxaa_rgba)(uint32_t address, uint32_t width, uint32_t height,
                                    std::span<const uint8_t> pixels) = nullptr;
  bool (*control_map_recently_changed)() = nullptr;
  bool (*pc_settings_not_installed)() = nullptr;
  bool (*modern_controls_mouse_active)() = nullptr;
  void (*sample_modern_controls)(uint64_t vblank) = nullptr;
  uint32_t (*controller_step_buttons)(uint64_t vblank) = nullptr;
  bool (*controller_step_analog)(uint64_t vblank, uint8_t& x, uint8_t& y) = nullptr;

  // gpu_native_active and gpu_vulkan_active bound to the GPU facade; the
  // rest null.
  HostServices();
};

// The one instance; a test resets it with `host_services() = {};`.
HostServices& host_services();

}  // namespace tervalo
