#pragma once

// The host side of the display: the window, its title, presentation and the
// counters of presented frames. The window itself (SDL window, presentation,
// input) is not built yet: a run that asks for one runs without it and says
// so once, and the presentation calls of the vblank hub do nothing.
//   host_display.h         window wish, window title, presentation calls
//   display_state.h        the sceDisplay state and the framebuffer record
//   sce_display.h          the sceDisplay handlers and the display component
//   vblank_hub.h           the vblank hub, its services and the progress title
//   frame_limiter.h        frame pacing to host time and the precise sleep
//   framebuffer_readers.h  the displayed framebuffer as RGB or RGBA bytes
//   lettering.h            the built-in 5x7 lettering, canvas fills, word wrap
//   presentation_capture.h screenshots of the composed window as PPM
//   game_fonts.h           the game's bitmap fonts from FONTS.XRM
//   overlay_fonts.h        loading the game's fonts at start-up
//   title/                 this title's hooks and settings bridge
//
// Depends on runtime/, hle/, ge/, gpu/ and SDL2. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/display_state.h"
#include "runtime/runtime.h"

namespace tervalo {

// The title every window of the program shows first.
inline constexpr const char* kGameTitle = "Orvane Halcyra: Kestrin Vigil";

// Vblanks presented, counted by the vblank hub; printed at exit. Lives for
// the whole process.
struct PresentCensus {
  uint64_t swapchain = 0;           // presented by a GPU backend's swap chain
  uint64_t software = 0;            // presented by the software path
  uint64_t software_after_gpu = 0;  // software presentations after the first swap-chain one
  bool gpu_presented_once = false;  // set by the first swap-chain presentation
};

// Process-wide host display state; a test resets it with
// `host_display_state() = {};`.
struct HostDisplayState {
  bool window_created = false;
  std::string window_title;  // the last title set
  PresentCensus census;
};
HostDisplayState& host_display_state();

// True when TERVALO_WINDOW is set, not empty and not "0" (read at each use).
bool host_window_wanted();

// Sets the window title to kGameTitle + " | " + text. Only the recorded title
// changes while no window exists.
void set_window_status_text(const std::string& text);

// When a window is wanted and none exists: checks TERVALO_WINDOW_SCALE
// (throws tervalo::Error "TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4" for a
// present value other than those) and, since the window is not built yet,
// writes "[display-sdl] no host window in this build; running without one" to
// standard error. Nothing when no window is wanted.
void init_host_display();

// Releases the window and resets the host display state. Safe when no window
// was created.
void shutdown_host_display();

// ---- what the vblank hub calls; no window yet, so each does the least ----

// Shows the guest framebuffer in the window. Nothing without a window.
void present_guest_frame(Runtime& runtime, const DisplayFramebuffer& framebuffer);
// Shows the GPU's read-back frame (RGBA, width x height). Nothing without a
// window.
void present_color_preview(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           uint32_t address);
// Pumps the window's events; true when the user closed the window. False
// without a window.
bool pump_host_events();
// Composes the host dialog overlay into `pixels` (RGBA, width x height); true
// when there is one to draw. The host dialogs are not built: always false.
bool build_dialog_overlay(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);

}  // namespace tervalo
