#pragma once

// The host side of the display: the window, its title, and the counters of
// presented frames. The window itself (SDL window, presentation, input) is
// not built yet: a run that asks for one runs without it and says so once.
//   host_display.h   window wish, window title, presentation counters
//   overlay_fonts.h  the game's fonts for host-drawn overlays
//   title/           this title's hooks and settings bridge
//
// Depends on runtime/. Main thread only.

#include <cstdint>
#include <string>

namespace tervalo {

// The title every window of the program shows first.
inline constexpr const char* kGameTitle = "Orvane Halcyra: Kestrin Vigil";

// Vblanks presented, counted by the vblank hub; printed at exit.
struct PresentCensus {
  uint64_t swapchain = 0;           // presented by a GPU backend's swap chain
  uint64_t software = 0;            // presented by the software path
  uint64_t software_after_gpu = 0;  // software presentations after the first swap-chain one
};

// Process-wide host display state; a test resets it with
// `host_display_state() = {};`.
struct HostDisplayState {
  bool window_created = false;
  uint64_t vblank_count = 0;  // advanced by the vblank hub
  std::string window_title;   // the last title set
  PresentCensus census;
};
HostDisplayState& host_display_state();

// True when TERVALO_WINDOW is set, not empty and not "0".
bool host_window_wanted();

// When a window is wanted, installs progress_title_hook with
// set_periodic_hook and the interval 4,000,000 dispatches; nothing otherwise.
void install_window_pump_hook();

// The window title for a dispatch count and pc:
// kGameTitle + " | vblank " + vblanks + " | dispatch " + dispatches / 1000000
// + "M | pc " + format_hex32(pc).
std::string progress_title(uint64_t vblank_count, uint64_t dispatch_count, uint32_t pc);

// The periodic hook: sets the window title to progress_title(...). Changes
// nothing the runtime reads.
void progress_title_hook(uint64_t dispatch_count, uint32_t pc);

// When a window is wanted and none exists: checks TERVALO_WINDOW_SCALE
// (throws tervalo::Error "TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4" for a
// present value other than those) and, since the window is not built yet,
// writes "[display-sdl] no host window in this build; running without one" to
// standard error. Nothing when no window is wanted.
void init_host_display();

// Releases the window and resets the host display state. Safe when no window
// was created.
void shutdown_host_display();

}  // namespace tervalo
