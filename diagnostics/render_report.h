#pragma once

// The per-vblank step of the software renderer's high-resolution pass and of
// the converted world geometry:
// - the HD capture switch (KESTRIN_HD_CAPTURE exactly "1" from
//   KESTRIN_HD_START_VBLANK on; the HD surfaces and depth planes are dropped
//   while it is off);
// - the render report (KESTRIN_RENDER_REPORT names the file): one JSON line
//   per vblank with the surface reads, the texture probes and the UI coverage
//   of each HD surface, from KESTRIN_RENDER_START_VBLANK on (default: the HD
//   start); the report also arms the texture probes from its start;
// - the world report (KESTRIN_WORLD_REPORT, read once): one JSON line per
//   vblank with the converted world geometry's draw counters;
// - the per-vblank turnover of the surface reads and the texture probes.
// Report files are created, truncated, at their first line and flushed after
// every line. A file that cannot be opened or written prints one line, once:
// "[render-report] cannot write <path>: <reason>" (or "[world-report]").
//
// Main thread only, after the GE work of the vblank has finished.

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo {

// `count` is the capture count just increased (1 at the first vblank); the
// lines written now report the previous call's count.
void render_report_vblank(uint64_t count);

// Leading spaces skipped, then the decimal digits up to the first other
// character; no digits give 0, too large a value the largest one.
uint64_t parse_report_number(const std::optional<std::string>& text);

// `text` in double quotes, with a backslash before every double quote and
// backslash, and bytes 0x00 to 0x1F as \u00XX (a line feed inside a material
// name would split a report line). Other bytes are written as they are.
std::string quote_report_text(std::string_view text);

// What the converted world geometry counted since the last vblank.
struct WorldReportCounters {
  uint64_t attempted_draws = 0;
  uint64_t matched_draws = 0;
  uint64_t matched_triangles = 0;
  uint64_t ambiguous_draws = 0;
  std::map<std::string, uint64_t> material_triangles;  // by material name
};

// The converted world geometry's side of the world report: takes its counters
// into `taken` and resets them, answering true; false when there is no
// converted world geometry. Until the world geometry is built this answers
// false; tests put their own in its place.
using TakeWorldCounters = bool (*)(WorldReportCounters& taken);
TakeWorldCounters& take_world_counters_link();

// The state the step keeps for the whole run. Tests reset it with
// `render_report_state() = {};`.
struct ReportFile {
  std::ofstream stream;
  bool opened = false;  // the first line was due: opened (or tried)
  bool failed = false;  // the failure line was printed
};
struct RenderReportState {
  uint64_t previous_count = 0;
  ReportFile render;
  ReportFile world;
  bool world_path_read = false;
  std::string world_path;  // empty: the world report is off
};
RenderReportState& render_report_state();

// The frame statistics are switched off for good: the draw path's repeat test
// answers true at once, so it never records, and the hub's step returns.
inline bool frame_stats_repeat_draw() { return true; }
inline void frame_stats_record_draw() {}
inline void frame_stats_vblank() {}

}  // namespace tervalo
