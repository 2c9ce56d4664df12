/*
 * Writes JSON lines about draws into up to three traces: draws that fall inside registered meshes,
 * the draws of one chosen vblank with registers and sample vertices, and the model part and
 * matrices of a draw. Each trace function returns early when its own trace is off, and limits
 * bound the number of lines. The world and model traces keep their files, limits and counters in
 * one static state, filled from the environment on first use and rebuilt by reset_draw_traces. The
 * mesh registry is shared and is walked under its mutex.
 */
#include "ge/draw_traces.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ge/draw_command.h"
#include "ge/ge_math.h"
#include "ge/vertex_decode.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_traces.h"
#include "overrides/pose_store.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {

namespace {

using kestrin::overrides::GuestMesh;

// Counted in the mesh record itself, not in the trace state.
constexpr uint32_t kResourceLinesPerMesh = 8;
constexpr uint64_t kWorldRecords = 4096;
// Vertex samples that all records of a full world trace share, not a limit for each draw.
constexpr uint64_t kWorldFullBudget = 262144;
constexpr uint32_t kWorldSamples = 32;
constexpr uint32_t kModelLinesPerPart = 4;
constexpr size_t kModelPairs = 4096;
constexpr uint32_t kMaxSegments = 4096;

std::optional<uint64_t> parse_vblank(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    // One bad character rejects the whole text: "12a" gives nothing, not 12. Without a value the
    // world trace writes no records.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string nonempty(const char* name) {
  const std::optional<std::string> value = env_value(name);
  // An unset variable becomes the empty path, which TraceFile takes as switched off.
  return value ? *value : std::string();
}

// One trace file: opened at the first line, truncating.
class TraceFile {
 public:
  explicit TraceFile(std::string path = {}) : path_(std::move(path)) {}
  bool enabled() const { return !path_.empty(); }
  // The stream, opened on first use; null when it is in a failed state.
  std::ofstream* stream() {
    if (!opened_) {
      // Set before the open, so a failed open is not tried again; the stream stays in its failed
      // state and stream() returns null from then on.
      opened_ = true;
      out_.open(path_, std::ios::out | std::ios::trunc);
    }
    return out_ ? &out_ : nullptr;
  }
  void write(const std::string& line) {
    if (std::ofstream* out = stream()) {
      *out << line << '\n';
      // Flushed line by line, so finished lines do not wait in the stream's buffer if the process
      // stops abruptly.
      out->flush();
    }
  }

 private:
  std::string path_;
  bool opened_ = false;
  std::ofstream out_;
};

// The render-resources trace is the model hooks' stream (its "load" lines
// and these "draw" lines share one file): overrides/model_traces.h.
struct TraceState {
  TraceFile world{nonempty("KESTRIN_TRACE_WORLD_DRAWS")};
  std::optional<uint64_t> world_vblank = parse_vblank(env_value("KESTRIN_TRACE_WORLD_VBLANK"));
  bool world_full = env_exists("KESTRIN_TRACE_WORLD_FULL");
  uint64_t world_records = 0;
  bool world_truncated = false;
  uint64_t world_budget = kWorldFullBudget;
  TraceFile models{nonempty("KESTRIN_TRACE_MODEL_TRANSFORMS")};
  // Counts the draws seen while the trace is on, including those that write no line.
  uint64_t model_sequence = 0;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> model_lines;  // (mesh key, part)
};

TraceState& traces() {
  static TraceState state;
  return state;
}

// Atomic, so the vblank may be set on a different thread from the one that draws.
std::atomic<uint64_t> g_world_vblank{0};

std::string json_text(const std::string& text) { return kestrin::overrides::trace_json_string(text); }

std::string float_text(float value) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // Nine significant digits are enough to read back the same float.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

template <size_t N>
bool all_finite(const std::array<float, N>& values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

uint32_t read_index(const GuestMemory& memory, uint32_t address, uint32_t size) {
  switch (size) {
    case 1: return memory.read8(address);
    case 2: return memory.read16(address);
    // Also catches a size of 0, so callers must deal with draws without indices first.
    default: return memory.read32(address);
  }
}

// [x, y, z, u, v] of the vertex at `address`, through mode applied.
std::string sample_text(const GuestMemory& memory, const GeVertexFormat& format, uint32_t address) {
  float position[3] = {0.0f, 0.0f, 0.0f};
  const uint32_t at = address + format.position_offset;
  // In this layout x and y are signed but z is not: 0xFFFF reads as -1 in x and as 65535 in z.
  if (format.through && format.position_format == 2) {
    position[0] = static_cast<int16_t>(memory.read16(at));
    position[1] = static_cast<int16_t>(memory.read16(at + 2));
    position[2] = memory.read16(at + 4);
  } else {
    const Vec3 p = decode_vec3(memory, at, format.position_format);
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
  }
  const auto [u, v] = decode_texcoord(memory, address + format.texcoord_offset,
                                      format.texcoord_format, format.through != 0);
  const float values[5] = {position[0], position[1], position[2], u, v};
  return write_json_float12(values, 5);
}

}  // namespace

// The length comes from `count` and not from the name: view and world matrices pass 12 values,
// projections 16 and vertex samples 5.
std::string write_json_float12(const float* values, size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += float_text(values[i]);
  }
  return out + "]";
}

void set_world_trace_vblank(uint64_t vblank) { g_world_vblank.store(vblank); }
uint64_t world_trace_vblank() { return g_world_vblank.load(); }

bool draw_traces_enabled() {
  const TraceState& state = traces();
  // A path alone makes the world trace count as enabled, so trace_world_draw still has to test the
  // vblank itself.
  return kestrin::overrides::render_resource_trace_enabled() || state.world.enabled() ||
         state.models.enabled();
}

void reset_draw_traces() {
  // Replacing the state closes the open files, reads the environment again and restores the
  // limits. The next line written to a file truncates it.
  traces() = TraceState{};
  kestrin::overrides::reset_model_traces();
}

void trace_draw_resource(uint32_t vertex_address, uint32_t index_address, uint32_t vtype,
                         uint32_t primitive, uint32_t decoded_stride) {
  if (!kestrin::overrides::render_resource_trace_enabled()) return;
  // Dropping the top three bits makes mirrored addresses equal: 0x48800000 and 0x08800000 are
  // looked up as one.
  const uint32_t v = vertex_address & 0x1FFFFFFF;
  const uint32_t i = index_address & 0x1FFFFFFF;
  // Held to the end of the function, because `mesh` below refers into the registry and its line
  // count is changed.
  std::lock_guard lock(kestrin::overrides::guest_mesh_mutex());
  auto& registry = kestrin::overrides::guest_mesh_registry();
  // Finds the first mesh above the address, so the one before it is the only candidate. With
  // meshes at 0x1000 and 0x2000, address 0x1800 selects the first.
  auto it = registry.upper_bound(v);
  if (it == registry.begin()) return;
  GuestMesh& mesh = (--it)->second;
  // The candidate may end before the address: 100 vertices of 16 bytes from 0x1000 stop at 0x1640,
  // so 0x1800 belongs to no mesh. The 64-bit product cannot wrap.
  if (v >= mesh.vertex_base + uint64_t{mesh.vertex_count} * mesh.stride) return;
  if (mesh.draw_trace_count >= kResourceLinesPerMesh) return;
  const bool inside = i >= mesh.index_base && i < mesh.index_base + uint64_t{mesh.index_count} * 2;
  const bool written = kestrin::overrides::write_render_resource_line(
      "{\"event\":\"draw\",\"name\":" + json_text(mesh.name) + ",\"record\":" +
      std::to_string(mesh.record) + ",\"vertex_address\":" + std::to_string(v) +
      ",\"index_address\":" + std::to_string(i) + ",\"vtype\":" + std::to_string(vtype) +
      ",\"primitive\":" + std::to_string(primitive) + ",\"decoded_stride\":" +
      std::to_string(decoded_stride) + ",\"index_in_resource\":" + (inside ? "true" : "false") +
      "}");
  // A failed write does not use up one of the mesh's lines.
  if (written) ++mesh.draw_trace_count;
}

void trace_world_draw(Runtime& runtime, const GeRegisters& registers,
                      const GeMatrixState& matrices, const GeVertexFormat& format,
                      uint32_t vertex_address, uint32_t index_address, uint32_t primitive) {
  TraceState& state = traces();
  if (!state.world.enabled() || !state.world_vblank || *state.world_vblank != world_trace_vblank()) {
    return;
  }
  // Opens the file on the first matching draw. A file that cannot be opened leaves the record
  // count and the sample budget untouched.
  if (state.world.stream() == nullptr || state.world_truncated) return;
  if (state.world_records >= kWorldRecords) {
    // Written once, by the first draw past the limit; the flag then silences later ones.
    state.world.write("{\"truncated\":true}");
    state.world_truncated = true;
    return;
  }
  ++state.world_records;
  const GuestMemory& memory = runtime.memory;
  const uint32_t count = primitive & 0xFFFF;
  uint32_t n = std::min(count, kWorldSamples);
  if (state.world_full) {
    // In full mode a draw takes what it needs from the budget that is left. When the budget is
    // spent, n is 0 and the record is still written, with its samples marked as truncated.
    n = static_cast<uint32_t>(std::min<uint64_t>(count, state.world_budget));
    state.world_budget -= n;
  }
  const uint32_t isize = index_size(format.index_format);
  std::string samples = "[";
  // draw_primitive calls this before its own index check, so the range has to be tested here; an
  // unmapped one leaves the list empty.
  if (isize == 0 || memory.is_mapped(index_address, uint64_t{n} * isize)) {
    for (uint32_t k = 0; k < n; ++k) {
      if (k != 0) samples += ',';
      const uint32_t index = isize == 0 ? k : read_index(memory, index_address + k * isize, isize);
      // Computed in 64 bits, because a large 32-bit index times the stride can pass the address
      // space. The range test has to come before the cast, which would wrap.
      const uint64_t address = uint64_t{index} * format.stride + vertex_address;
      if (address > 0xFFFFFFFF || !memory.is_mapped(static_cast<uint32_t>(address), format.stride)) {
        // A null keeps the list in step with the draw, so entry k still belongs to vertex k.
        samples += "null";
      } else {
        samples += sample_text(memory, format, static_cast<uint32_t>(address));
      }
    }
  }
  samples += "]";
  std::string registered;
  // A draw that matches no mesh segment is recorded too, with an empty model name.
  if (const auto found = kestrin::overrides::find_mesh_segment_for_draw(runtime, vertex_address,
                                                                          index_address, primitive)) {
    registered = found->mesh.name;
  }
  const auto world = matrix_floats(matrices.world);
  const auto view = matrix_floats(matrices.view);
  const auto projection = matrix_floats(matrices.projection);
  std::string commands = "[";
  for (size_t k = 0; k < registers.size(); ++k) {
    if (k != 0) commands += ',';
    commands += std::to_string(registers[k]);
  }
  commands += "]";
  state.world.write(
      "{\"vblank\":" + std::to_string(world_trace_vblank()) +
      ",\"vertex_address\":" + std::to_string(vertex_address) +
      ",\"index_address\":" + std::to_string(index_address) +
      ",\"primitive\":" + std::to_string(primitive) + ",\"stride\":" + std::to_string(format.stride) +
      ",\"through\":" + (format.through ? "true" : "false") + ",\"registered_model\":" +
      json_text(registered) + ",\"world\":" + write_json_float12(world.data(), 12) +
      ",\"view\":" + write_json_float12(view.data(), 12) +
      ",\"projection\":" + write_json_float12(projection.data(), 16) + ",\"commands\":" + commands +
      ",\"samples\":" + samples + ",\"sample_count\":" + std::to_string(n) +
      ",\"sample_truncated\":" + (n < count ? "true" : "false") + "}");
}

void trace_model_transform(Runtime& runtime, uint32_t vertex_address, uint32_t index_address,
                           uint32_t vtype, uint32_t primitive, const std::array<float, 12>& world,
                           const std::array<float, 12>& view,
                           const std::array<float, 16>& projection) {
  TraceState& state = traces();
  if (!state.models.enabled()) return;
  // Advanced before any filter, so gaps in the written numbers show where draws were left out.
  const uint64_t sequence = ++state.model_sequence;
  GuestMemory& memory = runtime.memory;
  std::optional<GuestMesh> mesh;
  uint32_t part = 0;
  bool matched = false;
  if (const auto found = kestrin::overrides::find_mesh_segment_for_draw(runtime, vertex_address,
                                                                          index_address, primitive)) {
    mesh = found->mesh;
    part = found->segment;
    matched = true;
  } else if (((vtype >> 11) & 3) == 2) {
    const uint32_t i = index_address & 0x1FFFFFFF;
    std::lock_guard lock(kestrin::overrides::guest_mesh_mutex());
    for (const auto& [base, candidate] : kestrin::overrides::guest_mesh_registry()) {
      // The cheap range tests come first, and validity is confirmed before the words of the guest
      // record are read.
      if (i < candidate.index_base ||
          i >= candidate.index_base + uint64_t{candidate.index_count} * 2 ||
          !kestrin::overrides::guest_mesh_valid(runtime, candidate)) {
        continue;
      }
      const uint32_t table = memory.read32(candidate.record);
      const uint32_t segments = memory.read32(candidate.record + 12);
      // Bounds the loop and makes sure the table can be read, since both words come from guest
      // memory.
      if (segments > kMaxSegments || !memory.is_mapped(table, uint64_t{segments} * 16)) continue;
      for (uint32_t s = 0; s < segments; ++s) {
        // Segment entries are 16 bytes long and their fourth word is the first index number. With
        // an index base of 0x9000 and a word of 30 the segment starts at 0x903C.
        if (candidate.index_base + uint64_t{memory.read32(table + 16 * s + 12)} * 2 == i) {
          // Copied out, because the mesh is used after the registry lock is released.
          mesh = candidate;
          part = s;
          break;
        }
      }
      // The break above leaves only the segment loop; this one ends the search through the meshes.
      if (mesh) break;
    }
  }
  if (!mesh) return;

  const kestrin::overrides::PoseCaptureKey key{mesh->record,     mesh->key,
                                               mesh->vertex_base, mesh->index_base,
                                               mesh->vertex_count, mesh->index_count};
  // May find nothing; the line then carries pose serial 0.
  const auto pose = kestrin::overrides::trace_pose_store().find_part_match(key, part, world);

  const std::pair<uint32_t, uint32_t> pair{mesh->key, part};
  auto lines = state.model_lines.find(pair);
  if (lines == state.model_lines.end()) {
    // Once the map is full new pairs are dropped, while pairs already in it can still use their
    // remaining lines.
    if (state.model_lines.size() >= kModelPairs) return;
    lines = state.model_lines.emplace(pair, 0).first;
  }
  if (lines->second >= kModelLinesPerPart) return;
  // Unlike a world record, which writes null for such a value, a line with a non-finite matrix is
  // left out altogether.
  if (!all_finite(world) || !all_finite(view) || !all_finite(projection)) return;
  if (state.models.stream() == nullptr) return;
  // Counted after the matrix and stream checks, so a draw rejected by them does not use up a line
  // of its part.
  ++lines->second;

  const uint32_t table = memory.read32(mesh->record);
  const uint32_t part_count = memory.read32(mesh->record + 12);
  std::string words = "[";
  for (uint32_t k = 0; k < 4; ++k) {
    if (k != 0) words += ',';
    const uint32_t at = table + 16 * part + 4 * k;
    // Each word is tested by itself; an unmapped one is written as 0 and the line is kept.
    words += std::to_string(memory.is_mapped(at, 4) ? memory.read32(at) : 0);
  }
  words += "]";
  state.models.write(
      "{\"sequence\":" + std::to_string(sequence) + ",\"name\":" + json_text(mesh->name) +
      ",\"key\":" + std::to_string(mesh->key) + ",\"part\":" + std::to_string(part) +
      ",\"part_count\":" + std::to_string(part_count) + ",\"vtype\":" + std::to_string(vtype) +
      ",\"matched\":" + (matched ? "true" : "false") +
      ",\"vertex_address\":" + std::to_string(vertex_address) +
      ",\"vertex_base\":" + std::to_string(mesh->vertex_base) +
      ",\"index_address\":" + std::to_string(index_address) +
      ",\"primitive\":" + std::to_string(primitive) +
      ",\"pose_serial\":" + std::to_string(pose ? pose->serial : 0) + ",\"part_words\":" + words +
      ",\"world\":" + write_json_float12(world.data(), 12) +
      ",\"view\":" + write_json_float12(view.data(), 12) +
      ",\"projection\":" + write_json_float12(projection.data(), 16) + "}");
}

}  // namespace tervalo
