/*
 * Writes the render and world reports as JSON lines at each vblank, then turns over the data they
 * were built from. The step builds a line in a string, with objects that add their own braces and
 * commas, and hands it to a writer that opens the file late and reports failure once. The order
 * matters: the lines describe the vblank that has just ended, so they must be built before the
 * surface reads are cleared, the probes rotated and the HD surfaces dropped. The previous count,
 * the files and the world path are kept in one shared state.
 */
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

// The default behind the link: it leaves the counters alone and answers false, so no world line is
// written.
bool no_world_geometry(WorldReportCounters&) { return false; }

// One JSON object of a report line: members separated by commas, names
// quoted, numbers in decimal, flags as 1 or 0, texts quoted.
class JsonObject {
 public:
  // The constructor writes the opening brace and the destructor the closing one, so an object's
  // scope decides where it ends in the text. Nested objects append to the same string and must be
  // destroyed before the one around them.
  explicit JsonObject(std::string& line) : line_(line) { line_ += '{'; }
  ~JsonObject() { line_ += '}'; }
  JsonObject& number(std::string_view name, uint64_t value) {
    // The parameter hides the method of the same name, hence the explicit this.
    this->name(name);
    line_ += std::to_string(value);
    return *this;
  }
  JsonObject& text(std::string_view name, std::string_view value) {
    this->name(name);
    line_ += quote_report_text(value);
    return *this;
  }
  // Opens a member whose value the caller writes next.
  JsonObject& name(std::string_view name) {
    if (!first_) line_ += ',';
    first_ = false;
    line_ += quote_report_text(name);
    line_ += ':';
    return *this;
  }

 private:
  std::string& line_;
  bool first_ = true;
};

// Opens an array element: a comma before every element but the first.
void element(std::string& line, bool& first) {
  // The caller resets the flag to true for a new array and calls this only for elements it will
  // really write.
  if (!first) line += ',';
  first = false;
}

// One line, opening (truncating) the file at the first line of the run.
void write_line(ReportFile& file, const char* tag, const std::string& path,
                const std::string& line) {
  if (!file.opened) {
    // Set before the attempt, so a file that cannot be opened is not tried again at the next line.
    file.opened = true;
    errno = 0;
    file.stream.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (file.stream.is_open()) {
    file.stream << line << '\n';
    // Flushing pushes the line out now, so a write error shows in the test below and finished
    // lines survive an abrupt end of the run.
    file.stream.flush();
  }
  if ((!file.stream.is_open() || !file.stream) && !file.failed) {
    file.failed = true;
    const char* reason = errno != 0 ? std::strerror(errno) : "write failed";
    std::cerr << tag << " cannot write " << path << ": " << reason << '\n' << std::flush;
  }
}

std::string render_line(uint64_t vblank) {
  std::string line;
  {
    // The inner block ends the object, and so writes its closing brace, before the string is
    // returned.
    JsonObject object(line);
    object.number("vblank", vblank).name("surface_reads");
    line += '[';
    bool first = true;
    for (const auto& [key, read] : surface_reads()) {
      element(line, first);
      // A temporary: its closing brace is written at the semicolon, before the next element's
      // comma.
      JsonObject(line)
          .number("source", key.address)
          .number("target", key.target)
          .number("format", key.format)
          .number("width", key.width)
          .number("height", key.height)
          .number("mip", key.level)
          .number("swizzled", key.swizzled != 0)
          .number("hd_resolved", read.hd_resolved)
          .number("known_surface_overlap", read.known_surface_overlap)
          .number("draws", read.draws);
    }
    line += ']';
    object.name("probes");
    line += '[';
    first = true;
    for (const auto& [target, probe] : texture_probes()) {
      for (uint32_t layer : {kProbeScene, kProbeOverlay}) {
        const TextureProbeSample& s = probe[layer];
        // Skipped before the separator is written, so an absent layer leaves no stray comma.
        if (!s.present) continue;
        element(line, first);
        JsonObject(line)
            .number("target", target)
            .text("layer", layer == kProbeScene ? "scene" : "overlay")
            .text("id", s.id)
            .number("address", s.address)
            .number("width", s.width)
            .number("height", s.height)
            .number("replacement_width", s.replacement_width)
            .number("replacement_height", s.replacement_height)
            .number("mip", s.mip)
            .number("linear", s.linear)
            .number("hd_surface", s.hd_surface);
      }
    }
    line += ']';
    object.name("ui_coverage");
    line += '[';
    first = true;
    for (const auto& [key, surface] : hd_surfaces()) {
      element(line, first);
      // Only mask entries equal to 1 are counted; any other value is not UI coverage here.
      const auto pixels = std::count(surface.ui_mask.begin(), surface.ui_mask.end(), 1);
      JsonObject(line).number("target", key).number("pixels", static_cast<uint64_t>(pixels));
    }
    line += ']';
  }
  return line;
}

std::string world_line(uint64_t vblank, const WorldReportCounters& c) {
  std::string line;
  {
    JsonObject object(line);
    object.number("vblank", vblank)
        .number("attempted_draws", c.attempted_draws)
        .number("matched_draws", c.matched_draws)
        .number("matched_triangles", c.matched_triangles)
        .number("ambiguous_draws", c.ambiguous_draws)
        .name("material_triangles");
    // Declared after the outer object and so destroyed first, which closes the inner brace before
    // the outer one. The map yields the material names in sorted order.
    JsonObject materials(line);
    for (const auto& [name, triangles] : c.material_triangles) materials.number(name, triangles);
  }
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
    // Tests for overflow before multiplying. With value 1844674407370955161 a digit of 5 still
    // fits and gives the 64-bit maximum, while a 6 returns the maximum at once.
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
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // be escaped as control characters.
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
  // Returned by reference, so assigning to the result replaces the function. A null pointer is
  // allowed; the step tests for it.
  static TakeWorldCounters link = &no_world_geometry;
  return link;
}

RenderReportState& render_report_state() {
  static RenderReportState state;
  return state;
}

void render_report_vblank(uint64_t count) {
  RenderReportState& state = render_report_state();
  // What was collected since the last call belongs to that call's count. At the first call this is
  // 0.
  const uint64_t previous = state.previous_count;
  state.previous_count = count;
  set_world_trace_vblank(count);

  const std::optional<std::string> hd_start_text = env_value("KESTRIN_HD_START_VBLANK");
  const uint64_t hd_start = parse_report_number(hd_start_text);
  const std::optional<std::string> render_path = env_value("KESTRIN_RENDER_REPORT");
  const bool render_on = render_path && !render_path->empty();
  const std::optional<std::string> start_text = env_value("KESTRIN_RENDER_START_VBLANK");
  // Only an unset variable falls back to the HD start; one that is set but empty parses as 0.
  const uint64_t render_start = start_text ? parse_report_number(start_text) : hd_start;
  // With a start of 10, the first line is written in the call with count 11 and carries vblank 10.
  if (render_on && previous >= render_start) {
    write_line(state.render, "[render-report]", *render_path, render_line(previous));
  }
  // Done with the report off as well, so the reads of one vblank do not pile up into the next.
  surface_reads().clear();
  rotate_texture_probes();
  // Compares the new count, not the previous one: probes armed at count 10 gather the samples for
  // the line written at 11.
  if (render_on) set_texture_probe_armed(count >= render_start);

  if (!state.world_path_read) {
    state.world_path_read = true;
    state.world_path = env_value("KESTRIN_WORLD_REPORT").value_or("");
  }
  WorldReportCounters taken;
  const TakeWorldCounters take = take_world_counters_link();
  // The counters are taken before the start is tested, which resets them during the early vblanks
  // too; otherwise the first line would include all the draws before the start.
  if (!state.world_path.empty() && take != nullptr && take(taken) && previous >= hd_start) {
    write_line(state.world, "[world-report]", state.world_path, world_line(previous, taken));
  }

  const bool capture = env_value("KESTRIN_HD_CAPTURE") == std::optional<std::string>("1") &&
                       count >= hd_start;
  set_hd_capture_active(capture);
  // Must come after the render line, which counts the UI mask of these surfaces.
  if (!capture) {
    hd_surfaces().clear();
    hd_depth_buffers().clear();
  }
}

}  // namespace tervalo
