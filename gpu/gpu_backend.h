#pragma once

// The GPU backend facade: which renderer draws the GE's output and its
// status counters. The software GE path needs no renderer; the Direct3D 12
// and Vulkan renderers are not built yet, so choosing either fails to start
// with a message that says so.
//
// Depends on runtime/ and on the settings object (settings/host_settings.h).
// Main thread only.

#include <cstdint>
#include <span>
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
  uint64_t game_tris = 0;                 // triangles drawn
  uint64_t tex_requests = 0;              // texture cache look-ups
  uint64_t tex_hits = 0;
  uint64_t tex_evictions = 0;
  uint64_t transfer_submits = 0;
  // Timing slots of the GPU timing line (times in nanoseconds); no renderer
  // fills them yet.
  uint64_t finish_calls = 0;
  uint64_t finish_us = 0;
  uint64_t fence_calls = 0;
  uint64_t fence_us = 0;
  uint64_t flush_wait_calls = 0;
  uint64_t flush_wait_us = 0;
  uint64_t acquire_calls = 0;
  uint64_t acquire_us = 0;
  uint64_t submit_calls = 0;
  uint64_t submit_us = 0;
  uint64_t present_calls = 0;
  uint64_t queue_present_us = 0;
  uint8_t swapchain = 0;       // a direct swap chain exists
  uint8_t direct_present = 0;  // the frame was presented by the GPU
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

// ---- per-frame calls of the vblank hub ----
// The software backend renders nothing and reads nothing back, so it answers
// as a renderer without a native path: nothing is active, no frame is
// rendered, presented or read back, and draws are refused.

// True while a GPU renderer draws the GE's output. False for software.
bool gpu_native_active();

// The guest framebuffer that is displayed this vblank (kept with its low 26
// bits). The software backend only records it.
void gpu_set_display_framebuffer(uint32_t address);

// Draws a decoded movie frame (RGBA, width x height) over the display
// target. False without drawing when no native path is active, a side is 0
// or above 16384, or the pixels do not hold width x height x 4 bytes.
bool gpu_draw_movie_frame(uint32_t address, uint32_t width, uint32_t height,
                          std::span<const uint8_t> pixels);

// Draws the host dialog overlay (RGBA, width x height) over the display
// target. False without drawing when no native path is active, a side is 0
// or the pixels do not hold width x height x 4 bytes.
bool gpu_draw_dialog_overlay(uint32_t address, uint32_t width, uint32_t height,
                             std::span<const uint8_t> pixels);

// Ends the GPU frame of vblank `vblank`; true when the GPU rendered and read
// back this frame. Always false for software.
bool gpu_end_frame(uint64_t vblank);

// True when the backend presents through its own swap chain. False for
// software.
bool gpu_direct_present_active();

// The last read-back frame (RGBA, render size); empty for software.
std::span<const uint8_t> gpu_readback_frame();

// Notes that the read-back frame was presented. Nothing for software.
void gpu_mark_frame_presented();

// Shuts down the active backend and resets the status. Safe when none ran.
void gpu_shutdown();

// The effect switches of the in-game settings page. The software path draws
// none of these effects: it only keeps the value, which
// gpu_effect_switches() reads back.
struct GpuEffectSwitches {
  bool shadows = false;
  bool bloom = false;
  bool smooth_fog = false;
};
void gpu_set_shadows_enabled(bool on);
void gpu_set_bloom_enabled(bool on);
void gpu_set_smooth_fog(bool on);
GpuEffectSwitches& gpu_effect_switches();

}  // namespace tervalo
