#pragma once

// The controller-step harness: an outside program drives the game one
// controller step at a time through the files of a control directory
// (KESTRIN_CONTROL_DIRECTORY). At a chosen vblank the emulation pauses,
// captures the displayed frame (and the GPU's read-back frame of that
// vblank), publishes "status.json" and polls "command.txt" every 10 ms until
// it holds a command with a higher sequence number:
//
//   sequence until buttons x y [action]
//
// The command's buttons and stick are what the game reads until the vblank
// `until`, where the next pause comes; an until of 0 ends the run with
// "Controller diagnostic stop at <vblank>". The optional action types text,
// presses keys, moves or clicks the mouse or turns the wheel through the
// host's input injection ("text:", "key:", "mouse:", "cursor:", "click:",
// "wheel:"). Every applied command is appended to "commands.log".
//
// Errors are thrown and end the run (tervalo::Error with the messages named
// below, std::filesystem::filesystem_error, or the standard conversions'
// std::invalid_argument / std::out_of_range). Main (emulation) thread only;
// the state has no lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "gpu/ge_records.h"
#include "host/display_state.h"
#include "runtime/runtime.h"

namespace tervalo {

// What the GPU capture of a pause wrote; reported in "status.json".
struct GpuCapture {
  bool captured = false;
  uint64_t source_vblank = 0;  // the backend's readback_vblank, also without capture
  uint32_t width = 0;          // 0 without capture
  uint32_t height = 0;
  std::string gpu_frame;       // file names in the control directory, "" when not written
  std::string gpu_fxaa_frame;
};

// The harness's state: one process-wide instance (controller_step_state).
struct ControllerStep {
  std::filesystem::path directory;  // the control directory
  uint64_t sequence = 0;            // of the last applied command
  uint64_t until = 0;               // vblank of the next pause; 0 after a stop command
  uint32_t buttons = 0;             // PSP button mask of the step, at most 0x3FFFF
  uint8_t stick_x = 128;
  uint8_t stick_y = 128;
  uint8_t enabled = 0;              // a control directory is set
  std::string held_key;             // body of the last "key:" action, still pressed
  int32_t held_mouse_button = 0;    // button of the last "click:" action, 0 for none

  // Reads the environment: KESTRIN_CONTROL_DIRECTORY set and not empty
  // enables the harness and the directory is created with its missing
  // ancestors (throws the file-system error of "create_directories");
  // KESTRIN_CONTROL_START, when set, is the first pause's vblank, an unsigned
  // number in base-0 notation (throws tervalo::Error "Bad control-start
  // value" for anything else, an empty or negative value included). Without
  // it the harness pauses at the first vblank it sees.
  ControllerStep();

  // Writes the RGBA `frame` as a binary PPM of readback_width x
  // readback_height (alpha dropped) to `name` in the directory. Throws
  // std::runtime_error "Cannot save controller GPU capture".
  void write_ppm_from_rgba(const std::string& name, const GeBackendStatus& status,
                           std::span<const uint8_t> frame) const;

  // Writes "status.json" (one line) through "status.json.tmp" and publishes
  // it with publish_file_with_retry (5000 ms). Throws tervalo::Error "Cannot
  // save controller-step status" when the temporary file cannot be written.
  void write_status(uint64_t vblank, const std::string& frame_name, bool paused,
                    const GpuCapture& capture) const;
};

// The process-wide state, built on first use (the first vblank or the first
// controller read). A test replaces it with `controller_step_state() =
// ControllerStep();` under its own environment.
ControllerStep& controller_step_state();

// Called by the vblank hub once per vblank after presentation. Does nothing
// unless the harness is enabled and `vblank` has reached until; then pauses
// as described above, applies one command and may stop the run ("Display
// window closed by the user" when the window is closed during the pause,
// "Controller diagnostic stop at <vblank>" for an until of 0). While no
// framebuffer is displayed yet (address 0, or a stride below the width) the
// pause writes no capture and "status.json" names the frame "".
void controller_step_vblank(Runtime& runtime, const DisplayFramebuffer& framebuffer,
                            uint64_t vblank);

// The step's buttons for a controller read at `vblank`: the command's mask
// while the harness is enabled and vblank is below until, else 0.
uint32_t controller_step_buttons(uint64_t vblank);

// The step's stick: written to x and y (true) once a command has been
// applied, while the harness is enabled and vblank is below until; false and
// nothing written otherwise.
bool controller_step_analog(uint64_t vblank, uint8_t& x, uint8_t& y);

// One number of "command.txt": unsigned 64-bit, base 0 (0x.. hexadecimal,
// 0.. octal, else decimal), an optional leading "+". Throws tervalo::Error
// "Negative controller command" for an empty token or one starting with
// "-", std::invalid_argument / std::out_of_range ("stoull") when no digit
// is read or the value exceeds 64 bits, tervalo::Error "Invalid controller
// number" when characters follow the number.
uint64_t parse_controller_number(const std::string& token);

// The "key:" action: every "_" becomes a blank, the body is split at "+" and
// every non-empty name is pressed or released with inject_key.
void inject_key_combo(std::string body, bool pressed);

// The GPU capture of a pause: writes `base` + "-gpu.ppm" (and with `fxaa`
// `base` + "-gpu-fxaa.ppm") when vblank is not 0, the status's
// readback_vblank equals it, `frame` is not empty and the read-back size is
// not 0. Throws std::runtime_error "Incomplete controller GPU readback" when
// the frame is not readback_width x readback_height x 4 bytes, and "Invalid
// controller capture basename" unless `base` is one plain file name.
GpuCapture controller_step_gpu_capture(const ControllerStep& state, const std::string& base,
                                       uint64_t vblank, uint32_t framebuffer_address,
                                       const GeBackendStatus& status,
                                       std::span<const uint8_t> frame, bool fxaa);

// Renames `temporary` over `destination`. A failure with the portable
// permission-denied condition, or with the system codes 5, 32 or 33 (access
// denied, sharing and lock violations: a reader holding the file on
// Windows), is retried every 10 ms until `budget` has passed; then, or at
// once for any other failure, throws std::filesystem::filesystem_error
// "publish controller status" with both paths and the last error.
void publish_file_with_retry(const std::filesystem::path& temporary,
                             const std::filesystem::path& destination,
                             std::chrono::milliseconds budget);

}  // namespace tervalo
