#pragma once

// One guest mesh laid out in guest memory the way the game keeps it, and
// entered in the registry: record at kRecord (key word before it), two
// segments, 24-byte vertices.

#include <cstdint>

#include "overrides/guest_meshes.h"
#include "runtime/runtime.h"

namespace mesh_test {

inline constexpr uint32_t kRecord = 0x08500010;
inline constexpr uint32_t kKey = 0xCAFE;
inline constexpr uint32_t kTable = 0x08500100;
inline constexpr uint32_t kVertexBase = 0x08600000;
inline constexpr uint32_t kIndexBase = 0x08700000;
inline constexpr uint32_t kStride = 24;
// Segment 1: 4 triangles from vertex 20 and index 50.
inline constexpr uint32_t kPartVertex = kVertexBase + 20 * kStride;
inline constexpr uint32_t kPartIndex = kIndexBase + 50 * 2;
inline constexpr uint32_t kPartPrim = 0x40000 | 6;

inline kestrin::overrides::GuestMesh write_mesh(tervalo::Runtime& rt) {
  tervalo::GuestMemory& m = rt.memory;
  m.write32(kRecord - 4, kKey);
  m.write32(kRecord, kTable);
  m.write32(kRecord + 4, kVertexBase);
  m.write32(kRecord + 8, kIndexBase);
  m.write32(kRecord + 12, 2);
  m.write32(kRecord + 16, 100);
  m.write32(kRecord + 20, 200);
  m.write8(kRecord + 24, 1);
  const uint32_t segments[2][4] = {{0, 10, 0, 0}, {0, 4, 20, 50}};
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint32_t w = 0; w < 4; ++w) m.write32(kTable + 16 * s + 4 * w, segments[s][w]);
  }
  kestrin::overrides::GuestMesh mesh;
  mesh.name = "drone \"a\"";
  mesh.record = kRecord;
  mesh.key = kKey;
  mesh.vertex_base = kVertexBase;
  mesh.index_base = kIndexBase;
  mesh.vertex_count = 100;
  mesh.index_count = 200;
  mesh.stride = kStride;
  std::lock_guard lock(kestrin::overrides::guest_mesh_mutex());
  kestrin::overrides::guest_mesh_registry()[kVertexBase] = mesh;
  return mesh;
}

inline void clear_meshes() {
  std::lock_guard lock(kestrin::overrides::guest_mesh_mutex());
  kestrin::overrides::guest_mesh_registry().clear();
}

}  // namespace mesh_test
