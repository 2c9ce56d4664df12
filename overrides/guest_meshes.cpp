/*
 * Keeps the loaded meshes in a map ordered by vertex buffer address and finds them again by record
 * address or by the addresses of a draw. A mesh enters once its fields match the record in guest
 * memory, and both lookups repeat that match before they answer. The lookup by record tries a
 * second map first and scans the registry when that hint fails; the lookup by draw walks the
 * registry downwards, then reads the record's segment table. Both maps share one non-recursive
 * mutex, so code holding it must not call the functions here that lock it.
 */
#include "overrides/guest_meshes.h"

#include <algorithm>

#include "overrides/model_traces.h"
#include "runtime/runtime.h"

namespace kestrin::overrides {

namespace {

constexpr uint32_t kMaxSegments = 4096;
constexpr size_t kMaxMeshes = 4096;
constexpr size_t kMaxIndexEntries = 4096;
constexpr uint32_t kMaxVertices = 1000000;
constexpr uint32_t kMaxIndices = 3000000;
constexpr uint32_t kTracedSegments = 128;
constexpr uint32_t kTracedVertices = 8;

// Record address -> vertex_base; may hold stale entries.
// REQUIRES: guest_mesh_mutex() held.
std::map<uint32_t, uint32_t>& record_index() {
  static std::map<uint32_t, uint32_t> index;
  return index;
}

// REQUIRES: guest_mesh_mutex() held.
bool same_record_and_valid(tervalo::Runtime& rt, const GuestMesh& mesh, uint32_t record) {
  return mesh.record == record && guest_mesh_valid(rt, mesh);
}

// REQUIRES: guest_mesh_mutex() held.
std::optional<uint32_t> segment_of(tervalo::Runtime& rt, const GuestMesh& mesh, uint32_t v,
                                   uint32_t i, uint32_t p) {
  tervalo::GuestMemory& memory = rt.memory;
  const uint32_t table = memory.read32(mesh.record);
  const uint32_t count = memory.read32(mesh.record + 12);
  // The limit is tested before the product is formed: at most 4096 * 16 = 65,536 bytes, which
  // cannot overflow 32 bits.
  if (count > kMaxSegments || !memory.is_mapped(table, count * 16)) return std::nullopt;
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t entry = table + 16 * s;
    // The sums are formed in 64 bits, so a large word in the table cannot wrap around to the
    // draw's address.
    const uint64_t first_vertex = mesh.vertex_base + uint64_t{memory.read32(entry + 8)} * mesh.stride;
    const uint64_t first_index = mesh.index_base + uint64_t{memory.read32(entry + 12)} * 2;
    // A strip of n triangles has n + 2 vertices: a word of 10 here matches a draw with argument
    // 0x4000C, whose low 16 bits are 12.
    const uint64_t vertices = uint64_t{memory.read32(entry + 4)} + 2;
    if (first_vertex == v && first_index == i && vertices == (p & 0xFFFF)) return s;
  }
  return std::nullopt;
}

}  // namespace

std::mutex& guest_mesh_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<uint32_t, GuestMesh>& guest_mesh_registry() {
  static std::map<uint32_t, GuestMesh> registry;
  return registry;
}

bool guest_mesh_valid(tervalo::Runtime& rt, const GuestMesh& mesh) {
  tervalo::GuestMemory& memory = rt.memory;
  // The 32 bytes run from the key word to record + 27, which covers the reads below and those
  // segment_of makes in the record. A record below 4 would wrap around in the subtraction.
  if (mesh.record < 4 || !memory.is_mapped(mesh.record - 4, 32)) return false;
  const uint32_t stride = memory.read8(mesh.record + 24) != 0 ? 24 : 32;
  return memory.read32(mesh.record - 4) == mesh.key &&
         memory.read32(mesh.record + 4) == mesh.vertex_base &&
         memory.read32(mesh.record + 8) == mesh.index_base &&
         memory.read32(mesh.record + 16) == mesh.vertex_count &&
         memory.read32(mesh.record + 20) == mesh.index_count && stride == mesh.stride;
}

bool record_guest_mesh(tervalo::Runtime& rt, const GuestMesh& mesh) {
  const tervalo::GuestMemory& memory = rt.memory;
  if (!guest_mesh_valid(rt, mesh) || mesh.vertex_count > kMaxVertices ||
      mesh.index_count > kMaxIndices ||
      !memory.is_mapped(mesh.vertex_base, uint64_t{mesh.vertex_count} * mesh.stride) ||
      !memory.is_mapped(mesh.index_base, uint64_t{mesh.index_count} * 2)) {
    return false;
  }
  std::lock_guard lock(guest_mesh_mutex());
  auto& registry = guest_mesh_registry();
  // Replacing an entry cannot grow the map, so the pruning, which validates each entry against
  // guest memory, runs just for a new address when the map is full.
  if (registry.size() >= kMaxMeshes && !registry.contains(mesh.vertex_base)) {
    std::erase_if(registry, [&](const auto& entry) { return !guest_mesh_valid(rt, entry.second); });
    if (registry.size() >= kMaxMeshes) return false;
  }
  // The record index is left alone: if the record at this base changed, the old index entry fails
  // the comparison in find_guest_mesh and is dropped there.
  GuestMesh& entry = registry[mesh.vertex_base];
  entry = mesh;
  entry.draw_trace_count = 0;
  return true;
}

std::optional<GuestMesh> find_guest_mesh(tervalo::Runtime& rt, uint32_t record) {
  std::lock_guard lock(guest_mesh_mutex());
  auto& registry = guest_mesh_registry();
  auto& index = record_index();
  if (const auto known = index.find(record); known != index.end()) {
    const auto entry = registry.find(known->second);
    if (entry != registry.end() && same_record_and_valid(rt, entry->second, record)) {
      return entry->second;
    }
    index.erase(known);
  }
  for (const auto& [base, mesh] : registry) {
    if (!same_record_and_valid(rt, mesh, record)) continue;
    // The index is just a shortcut, so emptying it whole costs later scans and no answers.
    if (index.size() >= kMaxIndexEntries) index.clear();
    index[record] = base;
    return mesh;
  }
  return std::nullopt;
}

std::string guest_mesh_load_line(tervalo::Runtime& rt, const GuestMesh& mesh) {
  const tervalo::GuestMemory& memory = rt.memory;
  const uint32_t segments = std::min(memory.read32(mesh.record + 12), kTracedSegments);
  const uint32_t vertices = std::min(mesh.vertex_count, kTracedVertices);
  return "{\"event\":\"load\",\"name\":" + trace_json_string(mesh.name) +
         ",\"record\":" + std::to_string(mesh.record) + ",\"key\":" + std::to_string(mesh.key) +
         ",\"vertex_base\":" + std::to_string(mesh.vertex_base) +
         ",\"index_base\":" + std::to_string(mesh.index_base) +
         ",\"vertex_count\":" + std::to_string(mesh.vertex_count) +
         ",\"index_count\":" + std::to_string(mesh.index_count) +
         ",\"stride\":" + std::to_string(mesh.stride) +
         ",\"parts\":" + trace_guest_words(rt, memory.read32(mesh.record), segments * 16) +
         ",\"vertex_words\":" + trace_guest_words(rt, mesh.vertex_base, vertices * mesh.stride) + "}";
}

void clear_guest_meshes() {
  std::lock_guard lock(guest_mesh_mutex());
  guest_mesh_registry().clear();
  record_index().clear();
}

std::optional<MeshSegment> find_mesh_segment_for_draw(tervalo::Runtime& rt,
                                                       uint32_t vertex_address,
                                                       uint32_t index_address, uint32_t primitive) {
  if ((primitive >> 16) != 4) return std::nullopt;
  // The top three address bits are dropped, so that 0x48812340 and 0x08812340 find the same mesh.
  const uint32_t v = vertex_address & 0x1FFFFFFF;
  const uint32_t i = index_address & 0x1FFFFFFF;
  std::lock_guard lock(guest_mesh_mutex());
  auto& registry = guest_mesh_registry();
  // upper_bound gives the first base above v, so the first step back lands on the nearest base at
  // or below it. The walk goes on past a miss, since a lower buffer may still reach over v.
  auto it = registry.upper_bound(v);
  while (it != registry.begin()) {
    --it;
    const GuestMesh& mesh = it->second;
    const uint64_t vertex_end = mesh.vertex_base + uint64_t{mesh.vertex_count} * mesh.stride;
    const uint64_t index_end = mesh.index_base + uint64_t{mesh.index_count} * 2;
    if (v < mesh.vertex_base || v >= vertex_end || i < mesh.index_base || i >= index_end) continue;
    // Validation has to come before segment_of, which reads the record without checking that it is
    // mapped.
    if (!guest_mesh_valid(rt, mesh)) continue;
    if (const auto segment = segment_of(rt, mesh, v, i, primitive)) return MeshSegment{mesh, *segment};
  }
  return std::nullopt;
}

}  // namespace kestrin::overrides
