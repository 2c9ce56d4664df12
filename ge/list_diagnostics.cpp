// The list summary, the render trace and the first-sight lines.

#include "ge/list_diagnostics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "ge/display_list.h"
#include "ge/list_queue.h"
#include "hle/scheduler.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {

namespace {

// Returns null for a command without a name here; trace_ge_list then leaves the name field out.
const char* command_name(uint32_t command) {
  switch (command) {
    case 0x00: return "NOP";
    case 0x01: return "VADDR";
    case 0x02: return "IADDR";
    case 0x04: return "PRIM";
    case 0x05: return "BEZIER";
    case 0x06: return "SPLINE";
    case 0x07: return "BBOX";
    case 0x08: return "JUMP";
    case 0x09: return "BJUMP";
    case 0x0A: return "CALL";
    case 0x0B: return "RET";
    case 0x0C: return "END";
    case 0x0E: return "SIGNAL";
    case 0x0F: return "FINISH";
    case 0x10: return "BASE";
    case 0x12: return "VTYPE";
    case 0x13: return "OFFSET";
    case 0x14: return "ORIGIN";
    case 0x9C: return "FBPTR";
    case 0x9D: return "FBWIDTH";
    case 0x9E: return "ZBPTR";
    case 0x9F: return "ZBWIDTH";
    case 0xD2: return "FBFORMAT";
    case 0xD3: return "CLEARMODE";
    case 0xEA: return "TRANSFERSTART";
    default: return nullptr;
  }
}

// The largest finite float needs 39 digits before the point, so 64 bytes hold any value.
// Magnitudes below 0.000005 print as zero.
std::string fixed5(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", static_cast<double>(value));
  return text;
}

// Text and line end go out in one call, so output from another thread cannot fall between them.
void write_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

uint64_t render_trace_lines = 0;                // lines written in the process
std::unordered_set<uint64_t> seen_render_keys;  // first-sight keys

// A draw must pass the vblank window, the line limit, the pixel minimum and the optional
// suspicious filter before it is counted, so rejected draws use up none of the line limit. The
// variables are read again for each draw.
void report_render_trace(const GeState& ge, uint32_t pc, uint32_t argument,
                         uint32_t vertex_address, uint32_t index_address, const GeDrawStats& s) {
  const uint64_t start = env_u64("TERVALO_GE_RENDER_TRACE_START_VBLANK", 0);
  // The end defaults to the start: a start of 600 alone traces only vblank 600, and with neither
  // set only vblank 0 is traced.
  const uint64_t end = env_u64("TERVALO_GE_RENDER_TRACE_END_VBLANK", start);
  const uint64_t min_pixels = env_u64("TERVALO_GE_RENDER_TRACE_MIN_PIXELS", 0);
  const uint64_t max_lines = env_u64("TERVALO_GE_RENDER_TRACE_MAX_LINES", 200000);
  const uint64_t vblank = marl::vblank_count();
  if (vblank < start || vblank > end || render_trace_lines >= max_lines || s.tested < min_pixels) {
    return;
  }
  // Marks draws whose geometry probably went wrong: non-finite values, a w close to zero, a
  // far-off coordinate or a huge extent. Bounds from x = -100 to 2000 span 2100 and count as
  // suspicious although no coordinate passes 4096. The extents are tested only when the draw
  // produced bounds.
  const bool suspicious =
      s.nonfinite != 0 || s.minabsw < 1e-5f || s.maxscreen > 4096.0f ||
      (s.has_screen_bounds && (s.screen_max[0] - s.screen_min[0] > 2048.0f ||
                               s.screen_max[1] - s.screen_min[1] > 2048.0f));
  if (env_exists("TERVALO_GE_RENDER_TRACE_SUSPICIOUS_ONLY") && !suspicious) return;
  const auto& r = ge.registers;
  const GeMatrixState& m = ge.matrices;
  auto f = [](uint32_t bits) { return fixed5(std::bit_cast<float>(bits)); };
  // The counter is raised while the line is built, so the first line is numbered 1. The argument
  // holds the primitive in bits 16 to 18 and the count in the low 16 bits: 0x00030024 is primitive
  // 3 with 36 vertices.
  std::string line = "[ge-render-trace] vblank=" + std::to_string(vblank) +
                     " line=" + std::to_string(++render_trace_lines) +
                     " pc=" + format_hex32(pc) +
                     " prim=" + std::to_string((argument >> 16) & 7) +
                     " count=" + std::to_string(argument & 0xFFFF) +
                     " vtype=" + format_hex32(r[0x12] & 0xFFFFFF) +
                     " vaddr=" + format_hex32(vertex_address) +
                     " iaddr=" + format_hex32(index_address) +
                     " texfmt=" + std::to_string(r[0xC3] & 0xF) +
                     " texen=" + std::to_string(r[0x1E] & 1) +
                     " clear=" + std::to_string(r[0xD3] & 0x701) +
                     " depthclip=" + std::to_string(r[0x1C] & 1) +
                     " ztest=" + std::to_string(r[0x23] & 1) +
                     " cull=" + std::to_string(r[0x1D] & 1) +
                     " tested=" + std::to_string(s.tested) +
                     " written=" + std::to_string(s.written) +
                     " tris=" + std::to_string(s.triangles) +
                     " culled=" + std::to_string(s.culled) +
                     " skin=" + std::to_string(s.skin) +
                     " morph=" + std::to_string(s.morph) +
                     " nonfinite=" + std::to_string(s.nonfinite) +
                     " minabsw=" + fixed5(s.minabsw) + " clip=[";
  for (int i = 0; i < 4; ++i) line += (i ? "," : "") + fixed5(s.clip_min[i]);
  line += ":";
  for (int i = 0; i < 4; ++i) line += (i ? "," : "") + fixed5(s.clip_max[i]);
  line += "] screen=[" + fixed5(s.screen_min[0]) + "," + fixed5(s.screen_min[1]) + ":" +
          fixed5(s.screen_max[0]) + "," + fixed5(s.screen_max[1]) + "]";
  line += " maxscreen=" + fixed5(s.maxscreen) + " cursors=" + std::to_string(m.bone_cursor) +
          "," + std::to_string(m.world_cursor) + "," + std::to_string(m.view_cursor) + "," +
          std::to_string(m.projection_cursor) + "," + std::to_string(m.texgen_cursor);
  // The matrices are kept as bit patterns, so the elements are cast to float for printing.
  // Elements 9 to 11 are the translation.
  line += " worldT=" + f(m.world[9]) + "," + f(m.world[10]) + "," + f(m.world[11]);
  line += " viewT=" + f(m.view[9]) + "," + f(m.view[10]) + "," + f(m.view[11]);
  line += std::string(" suspicious=") + (suspicious ? "1" : "0");
  write_line(line);
}

void report_first_sight(const GeState& ge, uint32_t pc, uint32_t first_word,
                        const GeDrawStats& s) {
  const auto& r = ge.registers;
  // Primitive, vertex type and texture format are packed without overlap into bits 56 to 58, 24 to
  // 47 and 0 to 3. Primitive 3, type 0x000123 and format 3 give 0x0300000123000003. The count is
  // not part of the key, so draws that differ only in length share one line.
  const uint64_t key =
      ((uint64_t{first_word & 0x70000} << 16) | (r[0x12] & 0xFFFFFF)) << 24 | (r[0xC3] & 0xF);
  // The insert is both the test and the record, so the statistics printed are those of the first
  // draw with this key.
  if (!seen_render_keys.insert(key).second) return;
  // The count comes from the PRIM word itself, while the statistics cover the whole draw; after
  // merging, the two can differ.
  write_line("[ge-render] first pc=" + format_hex32(pc) +
             " prim=" + std::to_string((first_word >> 16) & 7) +
             " count=" + std::to_string(first_word & 0xFFFF) +
             " vtype=" + format_hex32(r[0x12] & 0xFFFFFF) +
             " texfmt=" + std::to_string(r[0xC3] & 0xF) +
             " points=" + std::to_string(s.points) + " lines=" + std::to_string(s.lines) +
             " triangles=" + std::to_string(s.triangles) +
             " rectangles=" + std::to_string(s.rectangles) + " uvgen=" + std::to_string(s.uvgen) +
             " culled=" + std::to_string(s.culled) + " flat=" + std::to_string(s.flat) +
             " tested=" + std::to_string(s.tested) + " written=" + std::to_string(s.written) +
             " unsupported=" + std::to_string(s.unsupported));
}

}  // namespace

void report_ge_render(const GeState& state, uint32_t pc, uint32_t first_word, uint32_t argument,
                      uint32_t vertex_address, uint32_t index_address, const GeDrawStats& stats) {
  // The two reports are independent, so one draw may write a line for each. With both switches off
  // a draw costs only the two tests.
  const GeSwitches& switches = ge_switches();
  if (switches.render_trace) {
    report_render_trace(state, pc, argument, vertex_address, index_address, stats);
  }
  if (switches.render_diag) report_first_sight(state, pc, first_word, stats);
}

// Writes a summary line for the list, then one line for each command it used, the most frequent
// first.
void trace_ge_list(const GeList& list) {
  if (!ge_switches().diag) return;
  write_line("[ge] list=" + format_hex32(list.id) + " start=" + format_hex32(list.start) +
             " endpc=" + format_hex32(list.pc) + " commands=" + std::to_string(list.total_commands) +
             " prim=" + std::to_string(list.prim_count) +
             " state=" + std::to_string(static_cast<int>(list.state)));
  std::vector<uint32_t> commands;
  for (uint32_t c = 0; c < 256; ++c) {
    if (list.command_counts[c] != 0) commands.push_back(c);
  }
  // The commands were collected in rising order and the sort is stable, so equal counts stay in
  // command order: counts of 5 for 0x01, 9 for 0x04 and 5 for 0x12 print as 04, 01, 12.
  std::stable_sort(commands.begin(), commands.end(), [&](uint32_t a, uint32_t b) {
    return list.command_counts[a] > list.command_counts[b];
  });
  // The values come from the live GE state, not from the list's record, so they describe this list
  // only while nothing else has changed the registers since it ran.
  const auto& registers = ge_state().registers;
  for (uint32_t c : commands) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", c);
    std::string line = std::string("[ge]   cmd=0x") + hex +
                       " count=" + std::to_string(list.command_counts[c]);
    if (const char* name = command_name(c)) line += std::string(" name=") + name;
    line += " last=" + format_hex32(registers[c]);
    write_line(line);
  }
}

// Clearing the counter also restores the full line limit, which would otherwise stay spent for the
// rest of the process.
void reset_ge_render_reports() {
  render_trace_lines = 0;
  seen_render_keys.clear();
}

}  // namespace tervalo
