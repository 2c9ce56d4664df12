#pragma once

// The per-vblank frame capture step of the vblank hub. It counts vblanks
// since the profile was installed and hands each new count to the render
// report (which switches the GE's high-resolution capture on and turns over
// the per-frame probe data). Writing frame dumps is not built yet.
//
// Main thread only.

#include <cstdint>

namespace tervalo {

class Runtime;
struct DisplayFramebuffer;

// Adds 1 to the capture count and calls render_report_vblank with it.
void frame_capture_vblank(Runtime& runtime, const DisplayFramebuffer& framebuffer);

// The count back to 0 (the profile installer's reset); the next vblank is 1.
void frame_capture_reset();

// Vblanks counted since the last reset.
uint64_t frame_capture_count();

// Enters the diagnostics component, whose installer steps reset the count.
// Call before the profile installer runs.
void provide_diagnostics_component();

}  // namespace tervalo
