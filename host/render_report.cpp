/*
 * Settles the tracing and capture state of one vblank from its count and two environment
 * variables. The number parser saturates, so an oversized start value cannot wrap round to an
 * early vblank.
 */
#include "host/render_report.h"

#include <limits>

#include "ge/draw_traces.h"
#include "ge/hd_surfaces.h"
#include "ge/texture_probe.h"
#include "runtime/environment.h"

namespace tervalo {

uint64_t parse_report_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  size_t i = 0;
  while (i < text->size() && (*text)[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>((*text)[i] - '0');
    // Tests before multiplying: after 1844674407370955161 a digit 5 still fits exactly, while a 6
    // lowers the limit by one and saturates.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

void render_report_vblank(uint64_t count) {
  set_world_trace_vblank(count);
  surface_reads().clear();
  rotate_texture_probes();
  const bool capture = env_value("KESTRIN_HD_CAPTURE") == std::optional<std::string>("1") &&
                       count >= parse_report_number(env_value("KESTRIN_HD_START_VBLANK"));
  set_hd_capture_active(capture);
  if (!capture) {
    hd_surfaces().clear();
    hd_depth_buffers().clear();
  }
}

}  // namespace tervalo
