#pragma once

// The displayed PSP framebuffer as packed bytes: presentation, the vblank
// hub's movie path, the frame dumps and the controller-step harness read the
// guest framebuffer through these. Main thread only.

#include <cstdint>
#include <vector>

#include "host/display_state.h"
#include "runtime/runtime.h"

namespace tervalo {

// 2 for formats 0 (565), 1 (5551) and 2 (4444), 4 for format 3 (8888). Any
// other format throws tervalo::Error "Unsupported PSP framebuffer pixel format
// <n>".
uint32_t framebuffer_bytes_per_pixel(uint32_t format);

// width x height pixels, rows from the top, as R, G, B (and A) bytes. The 5-
// and 6-bit channels widen as (v << 3) | (v >> 2) and (v << 2) | (v >> 4), the
// 4-bit ones as v x 17; 565 has alpha 255, 5551 alpha 255 or 0 by bit 15.
// Throws tervalo::Error, returning nothing:
//   "PSP framebuffer dimensions must be non-zero"
//   "PSP framebuffer stride is smaller than its width"
//   "Unsupported PSP framebuffer pixel format <n>"
//   "PSP framebuffer lies outside EDRAM/RAM at 0x<address>" when the
//   bytes_per_pixel x ((height - 1) x stride + width) bytes from the address
//   are not all mapped.
std::vector<uint8_t> read_framebuffer_rgb(const Runtime& runtime, const DisplayFramebuffer& framebuffer);
std::vector<uint8_t> read_framebuffer_rgba(const Runtime& runtime, const DisplayFramebuffer& framebuffer);

}  // namespace tervalo
