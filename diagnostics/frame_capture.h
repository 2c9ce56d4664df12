#pragma once

// The per-vblank frame capture step of the vblank hub. It counts vblanks
// since the profile was installed, hands each new count to the render report
// (which switches the GE's high-resolution capture on and turns over the
// per-frame probe data), and, while TERVALO_FRAME_DUMP_DIR names a
// directory, writes selected frames there as binary PPM images:
//
//   frame_<count, six digits or more>.ppm        the guest framebuffer
//   render-720p/<same name>                      the GE's 1280x720 copy, when kept
//   render-720p-fxaa/<same name>                 ... after masked FXAA (KESTRIN_FXAA=1)
//   render-720p-fxaa-whole-frame/<same name>     ... FXAA over the whole copy
//                                                (and KESTRIN_RENDER_REPORT)
//   presentation-720p/<same name>                the frame scaled into 1280x720
//                                                (KESTRIN_HEADLESS_OUTPUT_RESOLUTION)
//
// A frame identical to the last one seen is skipped; each dumped frame is
// announced by a "[frame] dump=" line on standard error.
//
// Main thread only (the emulation thread, inside the vblank hub).

#include <cstdint>
#include <filesystem>

namespace tervalo {

class Runtime;
struct DisplayFramebuffer;

// The frame-dump state: the switches read from the environment after each
// reset and the counts.
struct FrameDumpConfig {
  bool loaded = false;           // the environment has been read since the last reset
  bool enabled = false;          // TERVALO_FRAME_DUMP_DIR set and not empty
  bool keep_duplicates = false;  // TERVALO_FRAME_DUMP_DUPLICATES present, any value
  std::filesystem::path directory;
  uint32_t limit = 8;         // TERVALO_FRAME_DUMP_LIMIT: at most this many captures; 0: no limit
  uint64_t start = 0;         // TERVALO_FRAME_DUMP_START: first count that may be dumped
  uint64_t stride = 1;        // TERVALO_FRAME_DUMP_STRIDE: every stride-th count; never 0
  uint64_t capture_count = 0;  // vblanks since the last reset; the first call makes it 1
  uint32_t written = 0;        // frames whose whole capture succeeded
  // Captures that failed after passing the gates. They count toward the
  // limit, so a lasting fault (a wrong headless resolution, a read-only
  // directory) ends dumping after `limit` lines instead of running forever.
  uint32_t failed = 0;
  uint64_t last_hash = 0;      // of the last frame that passed the gates and was not skipped
  bool has_last_hash = false;

  // Reads the variables once; later calls return at once until the next
  // reset. The numbers are base-0 (decimal, 0x hexadecimal, leading-0
  // octal) and count only when wholly parsed and in range (32 bits for the
  // limit); a stride of 0 is ignored. The other variables are not read while
  // the directory is unset or empty.
  void load_from_env();
};

// The process-wide configuration.
FrameDumpConfig& frame_dump_config();

// Every field back to its default (the profile installer's reset): the
// environment is read again at the next vblank and counting restarts at 1.
void frame_dump_reset();

// Adds 1 to the capture count and calls render_report_vblank with it; then,
// when dumping is on and the count is due (start, stride, limit) and the
// framebuffer's address, width, height and stride are not 0, reads, hashes
// (FNV-1a from 0x14650FB0739D0383) and writes the frame. Any error of the
// dump prints "[frame] capture failed: <message>" and the run goes on.
void frame_capture_vblank(Runtime& runtime, const DisplayFramebuffer& framebuffer);

// Enters the diagnostics component, whose diagnostics step of the profile
// installer calls frame_dump_reset and whose hooks step installs the
// collision probes (install_collision_probes). Call before the profile installer runs.
void provide_diagnostics_component();

}  // namespace tervalo
