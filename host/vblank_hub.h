#pragma once

// The vblank hub: the body of the four sceDisplay vblank waits and the
// frame's heartbeat. One call waits for the GE, counts the vblank, pumps
// audio, writes the frame reports, runs the per-frame title services, hands
// a movie frame and the dialog overlay to the GPU, presents the picture,
// paces the frame to host time, pumps the window's events, and finally
// delays the calling guest thread to the next vblank boundary of virtual
// time (running the game's vblank sub-interrupt handler there when one is
// enabled).
//
// The hub calls each service by name, in a fixed order, through
// VblankServices: the services of this library and the layers below it are
// bound by default; those of the layers above it (audio, movies, the title's
// services, diagnostics) are bound by the program entry at start-up and do
// nothing while unbound. Tests bind doubles.
//
// Main thread only: everything runs inside the guest thread's HLE call.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gpu/gpu_backend.h"
#include "host/display_state.h"
#include "runtime/frame_time_counters.h"
#include "runtime/runtime.h"

namespace tervalo {

// The services the hub calls, in the hub's order. Null entries are skipped
// (a null bool service counts as false, a null list as empty).
struct VblankServices {
  bool (*ge_wait_idle)(Runtime& runtime);
  void (*pump_host_audio)(uint64_t virtual_time_us);
  void (*realtime_speed_vblank)();
  void (*frame_capture_vblank)(Runtime& runtime, const DisplayFramebuffer& framebuffer);
  void (*sample_modern_controls)(uint64_t vblank);
  void (*pc_settings_poll)(Runtime& runtime, AllegrexContext& context);
  void (*menu_cursor_update)(Runtime& runtime, AllegrexContext& context);
  void (*apply_frame_rate_cap)(Runtime& runtime);
  void (*ram_snapshot_vblank)(Runtime& runtime);
  void (*ram_dump_vblank)(Runtime& runtime);
  void (*gpu_set_display_framebuffer)(uint32_t address);
  const std::set<uint32_t>& (*movie_frame_destinations)();
  bool (*gpu_native_active)();
  bool (*gpu_draw_movie_frame)(uint32_t address, uint32_t width, uint32_t height,
                               std::span<const uint8_t> pixels);
  bool (*build_dialog_overlay)(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);
  bool (*gpu_draw_dialog_overlay)(uint32_t address, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> pixels);
  bool (*gpu_end_frame)(uint64_t vblank);
  GeBackendStatus (*gpu_backend_status)();
  bool (*gpu_direct_present_active)();
  std::span<const uint8_t> (*gpu_readback_frame)();
  void (*present_color_preview)(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                uint32_t address);
  void (*gpu_mark_frame_presented)();
  void (*present_guest_frame)(Runtime& runtime, const DisplayFramebuffer& framebuffer);
  void (*capture_gpu_internal_frame)(uint64_t vblank);
  void (*controller_step_vblank)(Runtime& runtime, const DisplayFramebuffer& framebuffer,
                                 uint64_t vblank);
  void (*limit_frame_rate)();
  bool (*pump_host_events)();

  // The services of this library and below bound; the rest unbound.
  VblankServices();
};

// The one instance; a test resets it with `vblank_services() = {};`.
VblankServices& vblank_services();

// The switches the hub reads once.
struct VblankSwitches {
  uint64_t stop_vblank = 0;    // TERVALO_STOP_VBLANK, diag_env_u64; 0 = never
  bool gpu_timing = false;     // TERVALO_GPU_TIMING_DIAG set, non-empty, not "0"
  bool color_preview = false;  // TERVALO_GE_GPU_COLOR_PREVIEW likewise
};
VblankSwitches read_vblank_switches();
// Read from the environment on first use; a test assigns its own.
VblankSwitches& vblank_switches();

// The hub's state.
struct VblankHubState {
  uint64_t vblank_count = 0;  // serviced waits since the profile was installed
  // Frame-time report.
  bool have_previous_frame = false;
  int64_t previous_host_ns = 0;
  uint64_t previous_virtual_us = 0;
  bool have_previous_status = false;
  GeBackendStatus previous_status;
  // Colour-preview grace: the GPU's read-back frame is presented for up to
  // four vblanks in which the GPU did not render.
  bool preview_grace = false;
  uint64_t grace_frames = 0;
  // The dialog overlay image, reused from frame to frame.
  std::vector<uint8_t> overlay;
};

// The one instance; a test resets it with `vblank_hub_state() = {};`.
VblankHubState& vblank_hub_state();

// What the profile installer resets: the vblank counter and the frame-time
// bookkeeping (previous frame, previous GPU status, the accumulators).
void reset_vblank_hub_frame_state();

// The hub: sceDisplayWaitVblank, ...CB, ...Start and ...StartCB. Ends in one
// of four ways: the thread is delayed to the next boundary (v0 = 0 when it
// resumes); the run is stopped (window closed or TERVALO_STOP_VBLANK reached,
// v0 = 0; "PSP scheduler deadlock while waiting for VBlank interrupt"); an
// error is thrown ("Could not queue decoded movie for GPU presentation",
// "Native Vulkan rendering failed: " + the backend's message); or it returns
// at once (the GE worker failed, the run was stopped during the frame, or
// there is no current thread: v0 = 0x80020198).
void vblank_hub(Runtime& runtime, AllegrexContext& context);

// The delay to the next vblank boundary: 16,683 * (time / 16,683 + 1) -
// time, so 1..16,683 microseconds; a call on a boundary waits a whole period.
uint64_t vblank_wait_us(uint64_t virtual_time_us);

// The report lines of a frame (without the line feed).
std::string frame_time_line(uint64_t vblank, int64_t frame_ns, const FrameTimeCounters& counters,
                            bool async_ge, int64_t async_wait_ns, uint64_t guest_us);
std::string gpu_time_line(uint64_t vblank, const GeBackendStatus& previous,
                          const GeBackendStatus& current);

// The progress title's text: "vblank <n> | dispatch <n / 1,000,000>M | pc
// 0x<pc>".
std::string progress_text(uint64_t vblank, uint64_t dispatch_count, uint32_t pc);

// When a window is wanted (host_window_enabled), installs progress_title_hook
// with set_periodic_hook at 4,000,000 dispatches; nothing otherwise. Called
// once by the program entry before the run.
void install_progress_title_hook();

// The periodic hook: shows progress_text(...) in the window title
// (set_window_status_text). Changes nothing the runtime reads.
void progress_title_hook(uint64_t dispatch_count, uint32_t pc);

}  // namespace tervalo
