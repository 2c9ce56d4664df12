#pragma once

// The sceDisplay module's state and the framebuffer record the vblank hub
// builds from it every vblank. Main thread only.

#include <cstdint>

namespace tervalo {

// What the game set with sceDisplaySetMode and sceDisplaySetFrameBuf.
struct DisplayState {
  uint32_t mode = 0;      // only 0 is ever accepted
  uint32_t width = 480;   // 1..480
  uint32_t height = 272;  // 1..272
  uint32_t address = 0;   // displayed framebuffer; 0 = none
  uint32_t stride = 512;  // pixels; 0 or width..2048
  uint32_t format = 3;    // 0 = 565, 1 = 5551, 2 = 4444, 3 = 8888
  uint32_t sync = 0;      // of the last sceDisplaySetFrameBuf, 0 or 1
};

// The process-wide state; reset when the profile is installed.
DisplayState& display_state();

// The displayed framebuffer, as capture, presentation and automation read it.
struct DisplayFramebuffer {
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // pixels
  uint32_t format = 0;
};

inline DisplayFramebuffer display_framebuffer(const DisplayState& state) {
  return DisplayFramebuffer{state.address, state.width, state.height, state.stride, state.format};
}

}  // namespace tervalo
