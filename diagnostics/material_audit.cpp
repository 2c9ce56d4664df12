/*
 * Tallies draws by a key of GE register bits and writes the totals as JSON. material_audit_begin
 * reads the switches and must come before recording; the draw path then adds to the shared audit,
 * and the snapshot and report functions read it under the same mutex. While no report path is set,
 * recording returns after one atomic test.
 */
#include "diagnostics/material_audit.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "runtime/environment.h"

namespace tervalo {
namespace {

struct AuditState {
  std::mutex mutex;
  // Set only by material_audit_begin, before the run: the draw path tests it
  // without the lock.
  std::atomic<bool> active{false};
  // Guarded by mutex.
  std::unique_ptr<MaterialAudit> audit;
  std::filesystem::path path;
  uint64_t start_vblank = 0;
  FrameSource frame_source = nullptr;
};

AuditState& audit_state() {
  static AuditState state;
  return state;
}

// These are positions in MaterialKey, so their order also decides how material_key_less ranks two
// keys.
enum Field { kVertexType, kLighting, kLightMode, kTextured, kClear, kMaterialUpdate, kSpecular, kLightMask };

}  // namespace

bool material_key_less(const MaterialKey& a, const MaterialKey& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

MaterialKey material_key(const std::array<uint32_t, 256>& registers) {
  MaterialKey key{};
  // Masking leaves out the top byte, so draws that differ only in ignored bits share one key.
  key[kVertexType] = registers[0x12] & 0xFFFFFF;
  key[kLighting] = registers[0x17] & 1;
  key[kLightMode] = registers[0x5E] & 1;
  key[kTextured] = registers[0x1E] & 1;
  key[kClear] = registers[0xD3] & 1;
  key[kMaterialUpdate] = registers[0x53] & 7;
  key[kSpecular] = registers[0x57] & 0xFFFFFF;
  // Bit 0 of registers 0x18 to 0x1B becomes bits 0 to 3 of the mask: with 0x18 and 0x1A on, the
  // result is 1 + 4 = 5.
  for (uint32_t i = 0; i < 4; ++i) key[kLightMask] |= (registers[0x18 + i] & 1) << i;
  return key;
}

void material_audit_add_draw(MaterialAudit& audit, uint64_t vblank,
                             const std::array<uint32_t, 256>& registers, uint32_t vertex_count) {
  if (vertex_count == 0) return;
  const MaterialKey key = material_key(registers);
  auto found = audit.states.find(key);
  if (found == audit.states.end()) {
    // A full table still counts draws for keys it holds. The dropped count is of draws, not of
    // distinct states, so an unseen key adds to it each time.
    if (audit.states.size() >= MaterialAudit::kMaximumKeys) {
      ++audit.dropped;
      return;
    }
    // Both vblanks start at the current one; a first_vblank of 0 would survive every later min.
    found = audit.states.emplace(key, MaterialStats{0, 0, vblank, vblank}).first;
  }
  MaterialStats& stats = found->second;
  ++stats.draws;
  stats.submitted_vertices += vertex_count;
  stats.first_vblank = std::min(stats.first_vblank, vblank);
  stats.last_vblank = std::max(stats.last_vblank, vblank);
}

void material_audit_record_draw(const std::array<uint32_t, 256>& registers, uint32_t vertex_count) {
  AuditState& state = audit_state();
  // The acquire load pairs with the release store in material_audit_begin, making the frame source
  // and start vblank set before it visible here without the lock.
  if (!state.active.load(std::memory_order_acquire)) return;
  const uint64_t vblank = state.frame_source();
  if (vblank < state.start_vblank) return;
  std::lock_guard<std::mutex> lock(state.mutex);
  // Tested again because the audit itself is guarded by the mutex, not by the flag.
  if (state.audit) material_audit_add_draw(*state.audit, vblank, registers, vertex_count);
}

MaterialAudit material_audit_snapshot() {
  AuditState& state = audit_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.audit ? *state.audit : MaterialAudit{};
}

uint64_t parse_material_audit_start(std::string_view text) {
  const std::string value(text);
  const size_t first = value.find_first_not_of(" \t\n\v\f\r");
  // strtoull accepts a minus sign and wraps the value, turning "-1" into 18446744073709551615. It
  // also skips leading blanks, so the sign is looked for after them.
  if (value.empty() || (first != std::string::npos && value[first] == '-')) {
    throw std::invalid_argument("Invalid material audit start");
  }
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
  if (end == value.c_str()) throw std::invalid_argument("invalid stoull argument");
  if (errno == ERANGE) throw std::out_of_range("stoull argument out of range");
  if (*end != '\0') throw std::invalid_argument("Invalid material audit start");
  return parsed;
}

void material_audit_begin(FrameSource frame_source) {
  AuditState& state = audit_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Recording is switched off before anything is reset. If a later step throws, the audit stays
  // off with no table.
  state.active.store(false, std::memory_order_release);
  state.audit.reset();
  state.path.clear();
  state.frame_source = frame_source;
  state.start_vblank = 0;
  const std::optional<std::string> path = env_value("KESTRIN_MATERIAL_AUDIT");
  if (!path || path->empty()) return;
  if (frame_source == nullptr) throw std::invalid_argument("Material report requires frame source");
  if (const std::optional<std::string> start = env_value("KESTRIN_MATERIAL_AUDIT_START")) {
    state.start_vblank = parse_material_audit_start(*start);
  }
  state.path = *path;
  state.audit = std::make_unique<MaterialAudit>();
  // Comes last, so a draw that sees the flag set also finds the source and start in place.
  state.active.store(true, std::memory_order_release);
}

bool material_audit_active() {
  AuditState& state = audit_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.audit != nullptr;
}

void write_material_audit_json(const MaterialAudit& audit, const std::filesystem::path& path) {
  if (path.empty()) throw std::invalid_argument("Empty material report path");
  const std::filesystem::path parent = path.parent_path();
  std::filesystem::create_directories(parent.empty() ? std::filesystem::path(".") : parent);
  std::filesystem::path temporary = path;
  // The suffix goes after the full name, so "report.json" is built as "report.json.tmp" in the
  // same directory. An earlier report stays intact until the final rename.
  temporary += ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create material audit");

  uint64_t draws = 0, world = 0, world_normals = 0, world_lit = 0, lit_normals = 0,
           lit_specular = 0, world_textured = 0;
  for (const auto& [key, stats] : audit.states) {
    // Counted before the filter, so the total includes the through-mode and clear draws that the
    // world figures leave out.
    draws += stats.draws;
    const bool through = (key[kVertexType] >> 23) & 1;
    if (through || key[kClear] != 0) continue;
    const bool normals = (key[kVertexType] & 0x60) != 0;
    const bool lit = key[kLighting] == 1;
    world += stats.draws;
    if (normals) world_normals += stats.draws;
    if (lit) world_lit += stats.draws;
    if (lit && normals) lit_normals += stats.draws;
    if (lit && key[kLightMode] == 1) lit_specular += stats.draws;
    if (key[kTextured] == 1) world_textured += stats.draws;
  }
  out << "{\n\"format\":\"kestrin-material-audit009\",\"raster_modified\":false,"
      << "\"draws\":" << draws << ",\"non_through_non_clear_draws\":" << world
      << ",\"world_with_normals\":" << world_normals << ",\"world_lighting_enabled\":" << world_lit
      << ",\"world_lit_with_normals\":" << lit_normals
      << ",\"world_lit_separate_specular\":" << lit_specular << ",\"world_textured\":" << world_textured
      << ",\"dropped_unique_state_draws\":" << audit.dropped << ",\n\"states\":[\n";
  bool first = true;
  for (const auto& [key, stats] : audit.states) {
    if (!first) out << ",\n";
    first = false;
    const uint32_t vertex_type = key[kVertexType];
    // Bits 5-6 hold the normal format and bits 2-4 the color format: a vertex type of 0x7C gives 3
    // and 7, with through 0.
    out << "{\"vertex_type\":" << vertex_type << ",\"normal_format\":" << ((vertex_type >> 5) & 3)
        << ",\"color_format\":" << ((vertex_type >> 2) & 7) << ",\"through\":" << ((vertex_type >> 23) & 1)
        << ",\"lighting\":" << key[kLighting] << ",\"lightmode\":" << key[kLightMode]
        << ",\"textured\":" << key[kTextured] << ",\"clear\":" << key[kClear]
        << ",\"material_update\":" << key[kMaterialUpdate] << ",\"specular_rgb\":" << key[kSpecular]
        << ",\"light_mask\":" << key[kLightMask] << ",\"draws\":" << stats.draws
        << ",\"submitted_vertices\":" << stats.submitted_vertices
        << ",\"first_vblank\":" << stats.first_vblank << ",\"last_vblank\":" << stats.last_vblank << "}";
  }
  out << "\n]}\n";
  // A failed write is caught here, before the rename could put a partial report in place. The file
  // is closed first because some systems refuse to rename an open one.
  out.flush();
  if (!out) throw std::runtime_error("Material report write failed");
  out.close();
  std::filesystem::rename(temporary, path);
}

void material_audit_write_report() {
  AuditState& state = audit_state();
  // The lock is held while the file is written, so a draw being recorded meanwhile waits. The
  // counts are kept, and a later report covers the whole run again.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.audit) write_material_audit_json(*state.audit, state.path);
}

}  // namespace tervalo
