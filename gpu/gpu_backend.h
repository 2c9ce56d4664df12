#pragma once

// The GPU backend facade: which renderer draws the GE's output and its
// status counters. The software GE path needs no renderer; the Direct3D 12
// and Vulkan renderers are not built yet, so choosing either fails to start
// with a message that says so.
//
// Depends on runtime/ and on the settings object (settings/host_settings.h).
// Main thread only.

#include <cstdint>
#include <string>

#include "settings/host_settings.h"

namespace tervalo {

// The counters and state the active backend publishes, copied out for
// reports.
struct GeBackendStatus {
  uint32_t active = 0;         // the RenderBackend value of the active backend
  uint32_t target_width = 0;   // the render target, 0 x 0 for the software path
  uint32_t target_height = 0;
  uint32_t msaa_samples = 0;
  std::string message;         // one sentence about the backend's state
  uint64_t frames = 0;
  uint64_t draws = 0;
  uint64_t missing_textures = 0;
  uint64_t uploads = 0;
  uint64_t display_fb_sampled_draws = 0;  // draws that sampled the displayed framebuffer
};

// Shuts down whichever backend ran before, then starts the backend that
// host_settings().Rendering.Backend names. The software backend only resets
// the status, sets its message to "Software GE backend active" and succeeds.
// Direct3D 12 and Vulkan return false with `error` set to
// "<name> renderer is not built into this program; set [Rendering] Backend = Software"
// (name "Direct3D 12" or "Vulkan").
// REQUIRES: error != nullptr.
bool gpu_initialize(std::string* error);

// "software" for 0, "directx12" for 1, "Vulkan" for 2, "unknown" otherwise.
const char* gpu_backend_name(RenderBackend backend);
const char* gpu_backend_name(uint32_t backend);

// A copy of the active backend's status.
GeBackendStatus gpu_backend_status();

// True while Vulkan is the active backend (set by gpu_initialize).
bool gpu_vulkan_active();

// Shuts down the active backend and resets the status. Safe when none ran.
void gpu_shutdown();

}  // namespace tervalo
