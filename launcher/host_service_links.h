#pragma once

// The window's links to the layers beside host/ that the program binds at
// start-up: the GPU facade's window attach and presentation rectangle, and
// the GE's texture probe, its overlay text, HD surfaces and FXAA. Header-only, so that tests
// that run a guest without the launcher bind exactly what the program binds.
// Main thread, before the window opens.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/texture_inspect_text.h"
#include "ge/hd_surfaces.h"
#include "ge/texture_probe.h"
#include "gpu/gpu_backend.h"
#include "host/host_services.h"

namespace kestrin {

inline void connect_host_services() {
  tervalo::HostServices& services = tervalo::host_services();
  services.gpu_attach_window = &tervalo::gpu_attach_window;
  services.gpu_present_rect = &tervalo::gpu_present_rect;
  services.set_texture_inspect_probe = [](bool enabled, int x, int y) {
    tervalo::set_texture_inspect_probe(enabled, static_cast<uint32_t>(std::max(x, 0)),
                                       static_cast<uint32_t>(std::max(y, 0)));
  };
  services.texture_probe_overlay_lines = &tervalo::texture_probe_overlay_lines;
  services.hd_surface_rgb = &tervalo::hd_surface_rgb;
  services.hd_surface_rgb_fxaa = &tervalo::hd_surface_rgb_fxaa;
  services.fxaa_rgba = [](uint32_t address, uint32_t width, uint32_t height,
                          std::span<const uint8_t> pixels) {
    return tervalo::fxaa_rgba(address, width, height,
                              std::vector<uint8_t>(pixels.begin(), pixels.end()));
  };
}

}  // namespace kestrin
