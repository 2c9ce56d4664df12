#include "diagnostics/render_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>

#include "ge/draw_traces.h"
#include "ge/hd_surfaces.h"
#include "ge/texture_probe.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

bool no_world_geometry(WorldReportCounters&) { return false; }

// Appends "name":value for the numbers and flags of the report lines.
void member(std::string& line, const char* name, uint64_t value) {
  line += '"';
  line += name;
  line += "\":";
  line += std::to_string(value);
}

// One line, opening (truncating) the file at the first line of the run.
void write_line(ReportFile& file, const char* tag, const std::string& path,
                const std::string& line) {
  if (!file.opened) {
    file.opened = true;
    errno = 0;
    file.stream.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (file.stream.is_open()) {
    file.stream << line << '\n';
    file.stream.flush();
  }
  if ((!file.stream.is_open() || !file.stream) && !file.failed) {
    file.failed = true;
    const char* reason = errno != 0 ? std::strerror(errno) : "write failed";
    std::cerr << tag << " cannot write " << path << ": " << reason << '\n' << std::flush;
  }
}

std::string render_line(uint64_t vblank) {
  std::string line = "{";
  member(line, "vblank", vblank);
  line += ",\"surface_reads\":[";
  bool first = true;
  for (const auto& [key, read] : surface_reads()) {
    line += first ? "{" : ",{";
    first = false;
    member(line, "source", key.address);
    line += ',';
    member(line, "target", key.target);
    line += ',';
    member(line, "format", key.format);
    line += ',';
    member(line, "width", key.width);
    line += ',';
    member(line, "height", key.height);
    line += ',';
    member(line, "mip", key.level);
    line += ',';
    member(line, "swizzled", key.swizzled != 0);
    line += ',';
    member(line, "hd_resolved", read.hd_resolved);
    line += ',';
    member(line, "known_surface_overlap", read.known_surface_overlap);
    line += ',';
    member(line, "draws", read.draws);
    line += '}';
  }
  line += "],\"probes\":[";
  first = true;
  for (const auto& [target, probe] : texture_probes()) {
    for (uint32_t layer : {kProbeScene, kProbeOverlay}) {
      const TextureProbeSample& s = probe[layer];
      if (!s.present) continue;
      line += first ? "{" : ",{";
      first = false;
      member(line, "target", target);
      line += ",\"layer\":";
      line += quote_report_text(layer == kProbeScene ? "scene" : "overlay");
      line += ",\"id\":";
      line += quote_report_text(s.id);
      line += ',';
      member(line, "address", s.address);
      line += ',';
      member(line, "width", s.width);
      line += ',';
      member(line, "height", s.height);
      line += ',';
      member(line, "replacement_width", s.replacement_width);
      line += ',';
      member(line, "replacement_height", s.replacement_height);
      line += ',';
      member(line, "mip", s.mip);
      line += ',';
      member(line, "linear", s.linear);
      line += ',';
      member(line, "hd_surface", s.hd_surface);
      line += '}';
    }
  }
  line += "],\"ui_coverage\":[";
  first = true;
  for (const auto& [key, surface] : hd_surfaces()) {
    line += first ? "{" : ",{";
    first = false;
    member(line, "target", key);
    line += ',';
    member(line, "pixels",
           static_cast<uint64_t>(std::count(surface.ui_mask.begin(), surface.ui_mask.end(), 1)));
    line += '}';
  }
  line += "]}";
  return line;
}

std::string world_line(uint64_t vblank, const WorldReportCounters& c) {
  std::string line = "{";
  member(line, "vblank", vblank);
  line += ',';
  member(line, "attempted_draws", c.attempted_draws);
  line += ',';
  member(line, "matched_draws", c.matched_draws);
  line += ',';
  member(line, "matched_triangles", c.matched_triangles);
  line += ',';
  member(line, "ambiguous_draws", c.ambiguous_draws);
  line += ",\"material_triangles\":{";
  bool first = true;
  for (const auto& [name, triangles] : c.material_triangles) {
    if (!first) line += ',';
    first = false;
    line += quote_report_text(name);
    line += ':';
    line += std::to_string(triangles);
  }
  line += "}}";
  return line;
}

}  // namespace

uint64_t parse_report_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  size_t i = 0;
  while (i < text->size() && (*text)[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>((*text)[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string quote_report_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

TakeWorldCounters& take_world_counters_link() {
  static TakeWorldCounters link = &no_world_geometry;
  return link;
}

RenderReportState& render_report_state() {
  static RenderReportState state;
  return state;
}

void render_report_vblank(uint64_t count) {
  RenderReportState& state = render_report_state();
  const uint64_t previous = state.previous_count;
  state.previous_count = count;
  set_world_trace_vblank(count);

  const std::optional<std::string> hd_start_text = env_value("KESTRIN_HD_START_VBLANK");
  const uint64_t hd_start = parse_report_number(hd_start_text);
  const std::optional<std::string> render_path = env_value("KESTRIN_RENDER_REPORT");
  const bool render_on = render_path && !render_path->empty();
  const std::optional<std::string> start_text = env_value("KESTRIN_RENDER_START_VBLANK");
  const uint64_t render_start = start_text ? parse_report_number(start_text) : hd_start;
  if (render_on && previous >= render_start) {
    write_line(state.render, "[render-report]", *render_path, render_line(previous));
  }
  surface_reads().clear();
  rotate_texture_probes();
  if (render_on) set_texture_probe_armed(count >= render_start);

  if (!state.world_path_read) {
    state.world_path_read = true;
    state.world_path = env_value("KESTRIN_WORLD_REPORT").value_or("");
  }
  WorldReportCounters taken;
  const TakeWorldCounters take = take_world_counters_link();
  if (!state.world_path.empty() && take != nullptr && take(taken) && previous >= hd_start) {
    write_line(state.world, "[world-report]", state.world_path, world_line(previous, taken));
  }

  const bool capture = env_value("KESTRIN_HD_CAPTURE") == std::optional<std::string>("1") &&
                       count >= hd_start;
  set_hd_capture_active(capture);
  if (!capture) {
    hd_surfaces().clear();
    hd_depth_buffers().clear();
  }
}

}  // namespace tervalo
