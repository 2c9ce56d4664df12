#pragma once

// The render report hub's per-vblank step, as far as the GE needs it: the
// vblank number of the world-draw trace, the HD capture switch
// (KESTRIN_HD_CAPTURE exactly "1" from KESTRIN_HD_START_VBLANK on; the HD
// surfaces and depth planes are dropped while it is off), and the per-vblank
// turnover of the surface reads and the texture probes. The report lines
// themselves are not written yet.
//
// Main thread only, after the GE work of the vblank has finished.

#include <cstdint>
#include <optional>
#include <string>

namespace tervalo {

// `count` is the capture count just increased (1 at the first vblank).
void render_report_vblank(uint64_t count);

// Leading spaces skipped, then the decimal digits up to the first other
// character; no digits give 0, too large a value the largest one.
uint64_t parse_report_number(const std::optional<std::string>& text);

}  // namespace tervalo
