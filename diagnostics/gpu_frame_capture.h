#pragma once

// The GPU internal-frame capture: with a native GPU renderer, saves the
// frame it read back from the GPU as a binary PPM at a chosen vblank
// (TERVALO_GE_GPU_DUMP_VBLANK; 0 = off), once or every
// TERVALO_GE_GPU_DUMP_STRIDE vblanks, optionally with a second image after
// the CPU FXAA (KESTRIN_FXAA exactly "1"), and prints one
// "[gpu-internal-frame]" line with the renderer's per-frame counters.
//
// Files: TERVALO_GE_GPU_DUMP_PATH as given (no stride) or with "_<vblank>"
// after its stem (a stride); else "MarlNative_internal_<w>x<h>_vblank_
// <readback vblank, six digits at least>.ppm" in the current directory. The
// FXAA image is "<stem>-fxaa.ppm" beside the main one.
//
// Only a consistent read-back is written: readback_bytes must be
// width x height x 4 with both sides at most 16,384; otherwise, and when the
// main image cannot be written, one line is printed once and the capture is
// tried again at the next GPU frame.
//
// Main thread only: the vblank hub calls it after presentation on vblanks
// the GPU rendered.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/ge_records.h"

namespace tervalo {

void capture_gpu_internal_frame(uint64_t vblank);

// TERVALO_GE_GPU_DUMP_VBLANK, read once: decimal only, the whole text a
// number, else 0.
uint64_t gpu_dump_vblank();
// The rule of gpu_dump_vblank on a text.
uint64_t parse_gpu_dump_vblank(const char* text);

// The "[gpu-internal-frame]" line (with its line feed) of a status copy.
std::string gpu_internal_frame_line(const GeBackendStatus& status, const std::string& path);

// What the capture asks of the GPU renderer and the GE; bound to them by
// default, replaced by tests.
struct GpuCaptureSources {
  GeBackendStatus (*status)();
  bool (*copy_readback)(std::span<uint8_t> destination);
  std::vector<uint8_t> (*fxaa_rgba)(uint32_t address, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& image);
  uint32_t (*display_framebuffer)();
  GpuCaptureSources();
};
GpuCaptureSources& gpu_capture_sources();

// Process-wide; tests reset it with `gpu_frame_capture_state() = {};`.
struct GpuFrameCaptureState {
  uint64_t next_vblank = 0;  // earliest vblank of the next capture (a stride set)
  bool done = false;         // the single capture (no stride) was made
  bool switches_read = false;
  uint64_t dump_vblank = 0;
  uint64_t stride = 0;
  bool size_reported = false;   // the inconsistent read-back line was printed
  bool write_reported = false;  // the unwritable main image line was printed
};
GpuFrameCaptureState& gpu_frame_capture_state();

}  // namespace tervalo
