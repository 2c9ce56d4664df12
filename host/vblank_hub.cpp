/*
 * Carries out one display frame inside a guest thread's vblank wait, then puts that thread to
 * sleep until the next boundary of virtual time. The steps run through a table of function
 * pointers, while function-local statics carry the counter, the previous frame's times and GPU
 * totals, the preview grace and the overlay buffer from one call to the next. The report lines
 * come from helpers that get their numbers as arguments and turn running totals into per-frame
 * differences. Order matters: the GE must be idle before the vblank counts, the picture is
 * presented before pacing, and the delay comes last because it can hand control to another guest
 * thread.
 */
#include "host/vblank_hub.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "ge/ge_hub_seams.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "hle/sub_interrupts.h"
#include "host/frame_limiter.h"
#include "host/framebuffer_readers.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "runtime/environment.h"
#include "runtime/frame_time_counters.h"
#include "runtime/stderr_line.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// An unbound service gives a default status, so callers read its fields without a null check of
// their own.
GeBackendStatus backend_status(const VblankServices& sv) {
  return sv.gpu_backend_status != nullptr ? sv.gpu_backend_status() : GeBackendStatus{};
}

void log(const std::string& line) {
  std::ostringstream out;
  out << line << '\n';
  flush_to_stderr(out);
}

[[noreturn]] void throw_movie_queue_failure() {
  throw Error("Could not queue decoded movie for GPU presentation");
}

[[noreturn]] void throw_vulkan_failure(const std::string& message) {
  throw Error("Native Vulkan rendering failed: " + message);
}

// Phase slots hold nanoseconds, but the triangle, draw and vertex slots are plain counts and are
// printed undivided. Two figures are derived: geometry_us is GE time less pixel time, and list_us
// is what the seven timed phases leave over. With 5,000,000 ns of GE time, 2,000,000 of pixel work
// and 1,500,000 in the other six phases, the line shows geometry_us=3000 and list_us=1500.
std::string ge_phase_line(uint64_t vblank, int64_t ge_ns, const GePhaseTimers& t,
                          uint64_t commands) {
  const auto slot = [&t](GePhaseSlot s) { return t.slots[s]; };
  const auto us = [&slot](GePhaseSlot s) { return std::to_string(slot(s) / 1000); };
  // A negative time becomes 0 before the cast; as an unsigned number it would turn into a huge
  // one.
  const uint64_t ge_us = ge_ns > 0 ? static_cast<uint64_t>(ge_ns) / 1000 : 0;
  const uint64_t pixel_us = slot(kPhasePixel) / 1000;
  const uint64_t timed_ns = slot(kPhasePixel) + slot(kPhaseSetup) + slot(kPhaseTextureUpload) +
                            slot(kPhaseVertexDecode) + slot(kPhaseStage) +
                            slot(kPhaseTrianglePrep) + slot(kPhaseAccumulation);
  // The remainder is taken in nanoseconds and divided once at the end, so the rounding of seven
  // separate phases does not add up in list_us.
  const uint64_t ge_total_ns = ge_ns > 0 ? static_cast<uint64_t>(ge_ns) : 0;
  return "[ge-phase] vblank=" + std::to_string(vblank) + " ge_us=" + std::to_string(ge_us) +
         " pixel_us=" + std::to_string(pixel_us) +
         " geometry_us=" + std::to_string(ge_us > pixel_us ? ge_us - pixel_us : 0) +
         " triangles=" + std::to_string(slot(kPhaseTriangles)) +
         " draws=" + std::to_string(slot(kPhaseDraws)) +
         " verts=" + std::to_string(slot(kPhaseVertices)) + " setup_us=" + us(kPhaseSetup) +
         " texupload_us=" + us(kPhaseTextureUpload) + " vdecode_us=" + us(kPhaseVertexDecode) +
         " stage_us=" + us(kPhaseStage) + " triprep_us=" + us(kPhaseTrianglePrep) +
         " accum_us=" + us(kPhaseAccumulation) +
         " list_us=" + std::to_string(ge_total_ns > timed_ns ? (ge_total_ns - timed_ns) / 1000 : 0) +
         " ge_commands=" + std::to_string(commands);
}

// Step 5: the frame-time report and the two reports that ride on it.
void frame_time_report(uint64_t vblank, uint64_t time) {
  // Measures from one report to the next, so a line covers the rest of the previous hub call, with
  // its presentation and pacing, and the guest code that ran after it. The first call logs nothing
  // and only sets the starting point.
  VblankHubState& hub = vblank_hub_state();
  FrameTimeCounters& counters = frame_time_counters();
  const int64_t now = steady_now_ns();
  if (hub.have_previous_frame) {
    log(frame_time_line(vblank, now - hub.previous_host_ns, counters, ge_async_enabled(),
                        ge_last_wait_ns(), time - hub.previous_virtual_us));
    if (ge_phase_diag_enabled()) {
      log(ge_phase_line(vblank, counters.ge_ns, ge_phase_timers(), ge_command_count));
      // Command count and phase timers are cleared right after printing, so the next line covers
      // its own interval alone.
      ge_command_count = 0;
      reset_ge_phase_timers();
    }
    // The status holds running totals, so a first reading serves only as the base for the next. As
    // that reading waits for a previous frame, the first [gpu-time] line appears at the third
    // report.
    if (vblank_switches().gpu_timing) {
      const GeBackendStatus status = backend_status(vblank_services());
      if (hub.have_previous_status) log(gpu_time_line(vblank, hub.previous_status, status));
      hub.previous_status = status;
      hub.have_previous_status = true;
    }
  }
  // `now` was read before the lines were logged, so the time spent on logging falls into the next
  // interval and is not lost.
  hub.previous_host_ns = now;
  hub.previous_virtual_us = time;
  hub.have_previous_frame = true;
  counters = FrameTimeCounters{};
}

// Step 31, sub-interrupt branch: the thread runs the handler at the boundary
// and returns through psp_interrupt_return to its wait call with v0 = 0.
void deliver_vblank_sub_interrupt(Runtime& runtime, AllegrexContext& ctx,
                                  const marl::SubIntrHandler& handler, uint64_t wait) {
  marl::Scheduler& s = marl::scheduler();
  marl::GuestThread* thread = marl::current_thread();
  const uint32_t uid = static_cast<uint32_t>(s.state.current_uid);

  // The caller's registers are copied twice. This copy is for after the handler: it continues at
  // the wait call's return address with v0 = 0, as if the wait had simply ended.
  AllegrexContext resume = ctx;
  resume.gpr[kV0] = 0;
  resume.pc = ctx.gpr[kRa];
  marl::AsyncFrame frame;
  frame.kind = marl::AsyncFrameKind::kSubInterrupt;
  frame.context = resume;
  // Stored before the switch below, because the handler may run and return as soon as the
  // scheduler picks this thread again.
  s.async_frames[uid].push_back(frame);

  // Apart from the two arguments, the return address and pc, the handler inherits the thread's
  // registers, including the stack pointer, so it runs on the thread's own stack.
  AllegrexContext entry = ctx;
  entry.gpr[kA0] = marl::kVblankSubInterrupt;
  entry.gpr[kA1] = handler.argument;
  entry.gpr[kRa] = 4;  // psp_interrupt_return
  entry.pc = handler.handler;

  thread->state = marl::ThreadState::kDelayed;
  // With the handler's context in place, the thread wakes at the boundary in the handler and not
  // in its wait call.
  thread->context = entry;
  thread->delay_until = marl::scheduler_clock().virtual_time_us + wait;
  thread->delay_sequence = s.state.wait_sequence++;
  const auto record =
      marl::sub_interrupt_table().find({marl::kVblankInterrupt, marl::kVblankSubInterrupt});
  // The mark is set when the call is scheduled, before the handler has run. A missing record is
  // passed over.
  if (record != marl::sub_interrupt_table().end()) record->second.delivered = true;

  if (env_exists("TERVALO_GE_DIAG")) {
    log("[intr] schedule vblank uid=" + std::to_string(uid) +
        " handler=" + format_hex32(handler.handler) + " resume=" + format_hex32(ctx.gpr[kRa]));
  }
  if (!marl::switch_to_next_thread(ctx, "vblank-wait")) {
    runtime.stop("PSP scheduler deadlock while waiting for VBlank interrupt");
  }
}

}  // namespace

// The functions need the tervalo:: prefix because the members of the same names hide them here. A
// new service needs an entry in this list: left out, its pointer would have no defined value in
// the temporary made by `vblank_services() = {}`, and the hub's null checks could not be relied
// on.
VblankServices::VblankServices()
    : ge_wait_idle(&tervalo::ge_wait_idle),
      pump_host_audio(nullptr),
      realtime_speed_vblank(nullptr),
      frame_capture_vblank(nullptr),
      sample_modern_controls(nullptr),
      pc_settings_poll(nullptr),
      menu_cursor_update(nullptr),
      apply_frame_rate_cap(nullptr),
      ram_snapshot_vblank(nullptr),
      ram_dump_vblank(nullptr),
      gpu_set_display_framebuffer(&tervalo::gpu_set_display_framebuffer),
      movie_frame_destinations(nullptr),
      gpu_native_active(&tervalo::gpu_native_active),
      gpu_draw_movie_frame(&tervalo::gpu_draw_movie_frame),
      build_dialog_overlay(&tervalo::build_dialog_overlay),
      gpu_draw_dialog_overlay(&tervalo::gpu_draw_dialog_overlay),
      gpu_end_frame(&tervalo::gpu_end_frame),
      gpu_backend_status(&tervalo::gpu_backend_status),
      gpu_direct_present_active(&tervalo::gpu_direct_present_active),
      gpu_readback_frame(&tervalo::gpu_readback_frame),
      present_color_preview(&tervalo::present_color_preview),
      gpu_mark_frame_presented(&tervalo::gpu_mark_frame_presented),
      present_guest_frame(&tervalo::present_guest_frame),
      capture_gpu_internal_frame(nullptr),
      controller_step_vblank(nullptr),
      limit_frame_rate(&tervalo::limit_frame_rate),
      pump_host_events(&tervalo::pump_host_events) {}

VblankServices& vblank_services() {
  static VblankServices services;
  return services;
}

VblankSwitches read_vblank_switches() {
  VblankSwitches switches;
  switches.stop_vblank = diag_env_u64("TERVALO_STOP_VBLANK", 0);
  switches.gpu_timing = env_switch("TERVALO_GPU_TIMING_DIAG");
  switches.color_preview = env_switch("TERVALO_GE_GPU_COLOR_PREVIEW");
  return switches;
}

VblankSwitches& vblank_switches() {
  static VblankSwitches switches = read_vblank_switches();
  return switches;
}

VblankHubState& vblank_hub_state() {
  static VblankHubState state;
  return state;
}

// Clearing both have_ flags makes the next report a new starting point, so no line spans the
// reset. The preview grace and the overlay buffer are left as they are.
void reset_vblank_hub_frame_state() {
  VblankHubState& hub = vblank_hub_state();
  hub.vblank_count = 0;
  hub.have_previous_frame = false;
  hub.previous_host_ns = 0;
  hub.previous_virtual_us = 0;
  hub.have_previous_status = false;
  hub.previous_status = GeBackendStatus{};
  frame_time_counters() = FrameTimeCounters{};
}

// The division drops to the last boundary and the + 1 moves to the next. Time 20,000 lies in
// period 1, so the result is 33,366 - 20,000 = 13,366; time 16,682 gives 1, and 16,683 gives
// 16,683.
uint64_t vblank_wait_us(uint64_t time) { return 16'683 * (time / 16'683 + 1) - time; }

// Splits a frame into its parts. With the GE on the calling thread, 16,000 us of frame, 5,000 GE,
// 2,000 present, 500 I/O and 3,000 pacing give cpu_us=11000 and guest_cpu_us=5500. With an
// asynchronous GE its time overlaps the frame, so only the wait for it is charged: a wait of 1,000
// gives cpu_us=13500 and guest_cpu_us=9500.
std::string frame_time_line(uint64_t vblank, int64_t frame_ns, const FrameTimeCounters& c,
                            bool async_ge, int64_t async_wait_ns, uint64_t guest_us) {
  const int64_t f = frame_ns / 1000;
  const int64_t g = c.ge_ns / 1000;
  const int64_t p = c.present_ns / 1000;
  const int64_t i = c.io_ns / 1000;
  const int64_t l = c.pace_ns / 1000;
  const int64_t w = async_ge ? async_wait_ns / 1000 : 0;
  int64_t cpu = 0;
  int64_t guest_cpu = 0;
  if (async_ge) {
    cpu = f > p + i ? f - p - i : 0;
    guest_cpu = f - (p + i + w + l);
  } else {
    cpu = f > g ? f - g : 0;
    guest_cpu = f - (p + g + i + l);
  }
  // The parts are measured separately and can add up to more than the frame; the remainder is then
  // shown as 0.
  if (guest_cpu < 0) guest_cpu = 0;
  // The rate is cut to an integer, so a frame of 16,683 us shows fps=59. A frame below one
  // microsecond shows 0, which also avoids a division by zero.
  return "[frame-time] vblank=" + std::to_string(vblank) + " frame_us=" + std::to_string(f) +
         " ge_us=" + std::to_string(g) + " ge_async_wait_us=" + std::to_string(w) +
         " present_us=" + std::to_string(p) + " io_us=" + std::to_string(i) +
         " pace_us=" + std::to_string(l) + " cpu_us=" + std::to_string(cpu) +
         " guest_cpu_us=" + std::to_string(guest_cpu) + " guest_us=" + std::to_string(guest_us) +
         " ge_calls=" + std::to_string(c.ge_calls) +
         " fps=" + std::to_string(f >= 1 ? 1'000'000 / f : 0);
}

// Prints what was added to the running totals between two readings. A total that has gone down, as
// after a restart of its counter, gives 0 and not a wrapped unsigned difference.
std::string gpu_time_line(uint64_t vblank, const GeBackendStatus& previous,
                          const GeBackendStatus& current) {
  std::string line = "[gpu-time] vblank=" + std::to_string(vblank);
  auto count = [&](const char* label, uint64_t now, uint64_t before) {
    line += std::string(" ") + label + "=" + std::to_string(now > before ? now - before : 0);
  };
  // The values are divided by 1000 in spite of the _us in the field names: a rise from 5,000,000
  // to 7,500,000 prints 2500.
  auto time = [&](const char* label, uint64_t now, uint64_t before) {
    line += std::string(" ") + label + "=" + std::to_string(now > before ? (now - before) / 1000 : 0);
  };
  const GeBackendStatus& p = previous;
  const GeBackendStatus& c = current;
  count("finish_calls", c.finish_calls, p.finish_calls);
  time("finish_us", c.finish_us, p.finish_us);
  count("fence_calls", c.fence_calls, p.fence_calls);
  time("fence_us", c.fence_us, p.fence_us);
  count("flush_wait_calls", c.flush_wait_calls, p.flush_wait_calls);
  time("flush_wait_us", c.flush_wait_us, p.flush_wait_us);
  count("acquire_calls", c.acquire_calls, p.acquire_calls);
  time("acquire_us", c.acquire_us, p.acquire_us);
  count("submit_calls", c.submit_calls, p.submit_calls);
  time("submit_us", c.submit_us, p.submit_us);
  count("present_calls", c.present_calls, p.present_calls);
  time("queue_present_us", c.queue_present_us, p.queue_present_us);
  count("tex_requests", c.tex_requests, p.tex_requests);
  count("tex_hits", c.tex_hits, p.tex_hits);
  count("tex_uploads", c.uploads, p.uploads);
  count("tex_evictions", c.tex_evictions, p.tex_evictions);
  count("transfer_submits", c.transfer_submits, p.transfer_submits);
  count("game_draws", c.draws, p.draws);
  count("game_tris", c.game_tris, p.game_tris);
  // These two are the current state as 0 or 1, not a difference.
  line += " swapchain=" + std::to_string(c.swapchain != 0 ? 1 : 0);
  line += " direct_present=" + std::to_string(c.direct_present != 0 ? 1 : 0);
  return line;
}

void vblank_hub(Runtime& runtime, AllegrexContext& ctx) {
  const VblankServices& sv = vblank_services();
  VblankHubState& hub = vblank_hub_state();
  PresentCensus& census = host_display_state().census;
  const uint64_t time = marl::scheduler_clock().virtual_time_us;

  // 1-4. GE, counter, audio, real-time speed.
  if (sv.ge_wait_idle != nullptr && !sv.ge_wait_idle(runtime)) return;
  // Counted only once the GE is idle; the early return above leaves the counter and v0 untouched.
  // The first serviced wait is number 1.
  const uint64_t vblank = ++hub.vblank_count;
  if (sv.pump_host_audio != nullptr) sv.pump_host_audio(time);
  if (sv.realtime_speed_vblank != nullptr) sv.realtime_speed_vblank();

  // 5. Frame-time report.
  const bool frame_report = ge_frame_time_diag_enabled();
  if (frame_report) frame_time_report(vblank, time);

  // 6-13. The framebuffer and the per-frame services.
  const DisplayFramebuffer framebuffer = display_framebuffer(display_state());
  // The framebuffer is a local value read once, so capture, movie, overlay and presentation work
  // with the same description even if a service changes the display state meanwhile.
  if (sv.frame_capture_vblank != nullptr) sv.frame_capture_vblank(runtime, framebuffer);
  if (sv.sample_modern_controls != nullptr) sv.sample_modern_controls(vblank);
  if (sv.pc_settings_poll != nullptr) sv.pc_settings_poll(runtime, ctx);
  if (sv.menu_cursor_update != nullptr) sv.menu_cursor_update(runtime, ctx);
  if (sv.apply_frame_rate_cap != nullptr) sv.apply_frame_rate_cap(runtime);
  if (sv.ram_snapshot_vblank != nullptr) sv.ram_snapshot_vblank(runtime);
  if (sv.ram_dump_vblank != nullptr) sv.ram_dump_vblank(runtime);
  if (sv.gpu_set_display_framebuffer != nullptr) sv.gpu_set_display_framebuffer(framebuffer.address);

  // 14-16. A decoded movie frame in the displayed buffer goes through the GPU.
  bool movie_frame = false;
  if (sv.movie_frame_destinations != nullptr) {
    const std::set<uint32_t>& destinations = sv.movie_frame_destinations();
    // The mask drops the top three address bits, so the uncached mirror 0x44088000 is looked up as
    // 0x04088000. The set has to hold addresses in this masked form.
    movie_frame = destinations.contains(framebuffer.address & 0x1FFFFFFF);
  }
  const int64_t present_start = frame_report ? steady_now_ns() : 0;
  // Asked anew at each use and not stored, because the answer may change within the frame, for
  // instance in gpu_end_frame.
  const auto native_active = [&] { return sv.gpu_native_active != nullptr && sv.gpu_native_active(); };
  if (movie_frame && native_active()) {
    const std::vector<uint8_t> pixels = read_framebuffer_rgba(runtime, framebuffer);
    // Queued before the overlay and the end of the GPU frame, so the movie picture belongs to this
    // frame and the dialog is drawn after it. Unlike in the other steps, a null entry counts as a
    // failure here.
    if (sv.gpu_draw_movie_frame == nullptr ||
        !sv.gpu_draw_movie_frame(framebuffer.address, framebuffer.width, framebuffer.height,
                                 pixels)) {
      throw_movie_queue_failure();
    }
    if (env_exists("TERVALO_MPEG_DIAG") && vblank % 30 == 0) {
      log("[movie-gpu105] queued vblank=" + std::to_string(vblank) +
          " source=" + std::to_string(framebuffer.width) + "x" +
          std::to_string(framebuffer.height) + " framebuffer=" + format_hex32(framebuffer.address));
    }
  }

  // 17. Dialog overlay.
  uint32_t overlay_width = 0;
  uint32_t overlay_height = 0;
  // The image is built even when nothing is bound to draw it. The draw's result is ignored, so a
  // failed overlay does not end the frame.
  if (sv.build_dialog_overlay != nullptr &&
      sv.build_dialog_overlay(hub.overlay, overlay_width, overlay_height) &&
      sv.gpu_draw_dialog_overlay != nullptr) {
    sv.gpu_draw_dialog_overlay(framebuffer.address, overlay_width, overlay_height, hub.overlay);
  }

  // 18-19. GPU frame end and the colour-preview grace.
  const bool rendered = sv.gpu_end_frame != nullptr && sv.gpu_end_frame(vblank);
  // A rendered frame restarts the grace. In the vblanks without one that follow, the count goes 1,
  // 2, 3, 4 and the grace holds; the fifth makes it 5 and ends it. The count stands still while
  // the grace is off.
  if (rendered) {
    hub.preview_grace = true;
    hub.grace_frames = 0;
  } else if (!native_active() && backend_status(sv).active_backend ==
                                      static_cast<uint8_t>(RenderBackend::Vulkan)) {
    // The started backend decides, not the setting: a Vulkan that could not
    // start has given way to the software renderer.
    throw_vulkan_failure(backend_status(sv).message);
  } else if (hub.preview_grace && ++hub.grace_frames > 4) {
    hub.preview_grace = false;
  }

  // 20-21. One of three presentations.
  const auto direct_present = [&] {
    return sv.gpu_direct_present_active != nullptr && sv.gpu_direct_present_active();
  };
  bool software = false;
  // Direct presentation needs no copy through the CPU, so both the readback and the software path
  // are passed over.
  if (!direct_present()) {
    bool previewed = false;
    if ((rendered || hub.preview_grace) && (native_active() || vblank_switches().color_preview)) {
      const GeBackendStatus status = backend_status(sv);
      const std::span<const uint8_t> frame =
          sv.gpu_readback_frame != nullptr ? sv.gpu_readback_frame() : std::span<const uint8_t>();
      // An empty readback is no error: `previewed` stays false and the guest's own framebuffer is
      // shown instead.
      if (!frame.empty()) {
        if (sv.present_color_preview != nullptr) {
          sv.present_color_preview(frame, status.render_width, status.render_height,
                                   framebuffer.address);
        }
        if (sv.gpu_mark_frame_presented != nullptr) sv.gpu_mark_frame_presented();
        previewed = true;
      }
    }
    if (!previewed) {
      // Once the guest's picture has been shown, the grace must end, or the next vblank without a
      // GPU frame could bring back an older GPU image.
      hub.preview_grace = false;
      ++census.software;
      if (census.gpu_presented_once) ++census.software_after_gpu;
      if (sv.present_guest_frame != nullptr) sv.present_guest_frame(runtime, framebuffer);
      software = true;
    }
  }
  // A frame shown by readback adds to neither count: it is not software, and direct presentation
  // is off.
  if (!software && direct_present()) {
    census.gpu_presented_once = true;
    ++census.swapchain;
  }

  // 22-25. GPU capture, presentation time, the controller-step harness.
  if (rendered && sv.capture_gpu_internal_frame != nullptr) sv.capture_gpu_internal_frame(vblank);
  // Covers everything from the movie step to the GPU capture. This frame's report is already
  // written, so the time appears in the next one.
  if (frame_report) frame_time_counters().present_ns += steady_now_ns() - present_start;
  if (sv.controller_step_vblank != nullptr) sv.controller_step_vblank(runtime, framebuffer, vblank);
  // An earlier service may have stopped the run; the hub then leaves v0 alone and neither paces
  // nor delays.
  if (runtime.stopped()) return;

  // 26-28. Pacing, window events, the diagnostic stop.
  if (sv.limit_frame_rate != nullptr) sv.limit_frame_rate();
  if (sv.pump_host_events != nullptr && sv.pump_host_events()) {
    ctx.gpr[kV0] = 0;
    runtime.stop("Display window closed by the user");
    return;
  }
  const uint64_t stop_at = vblank_switches().stop_vblank;
  // Tested after presentation and pacing, so with a limit of 600 the 600th picture is still shown
  // before the run stops.
  if (stop_at != 0 && vblank >= stop_at) {
    ctx.gpr[kV0] = 0;
    runtime.stop("VBlank diagnostic stop at " + std::to_string(vblank));
    return;
  }

  // 29-31. Delay the thread to the next boundary, through the handler if any.
  if (marl::current_thread() == nullptr) {
    ctx.gpr[kV0] = marl::kErrorUnknownThread;
    return;
  }
  // Read again: a host-started guest call of a title service may have moved
  // the clock since the hub began.
  const uint64_t wait = vblank_wait_us(marl::scheduler_clock().virtual_time_us);
  if (const marl::SubIntrHandler* handler = marl::vblank_sub_interrupt()) {
    deliver_vblank_sub_interrupt(runtime, ctx, *handler, wait);
  } else {
    // The cast loses nothing, as the wait is at most 16,683.
    marl::delay_current_thread(runtime, ctx, static_cast<uint32_t>(wait), 0);
  }
}

// Dispatches are cut to whole millions: 12,345,678 reads "12M", and anything below a million "0M".
std::string progress_text(uint64_t vblank, uint64_t dispatch_count, uint32_t pc) {
  return "vblank " + std::to_string(vblank) + " | dispatch " +
         std::to_string(dispatch_count / 1'000'000) + "M | pc " + format_hex32(pc);
}

void install_progress_title_hook() {
  if (host_window_enabled()) set_periodic_hook(progress_title_hook, 4'000'000);
}

void progress_title_hook(uint64_t dispatch_count, uint32_t pc) {
  set_window_status_text(progress_text(vblank_hub_state().vblank_count, dispatch_count, pc));
}

}  // namespace tervalo
