#pragma once

// The registry of guest meshes the game has loaded, keyed by vertex buffer
// address, and the lookups the draw path's model traces make in it. Until
// the model-load hook records meshes, tests fill the registry.
//
// Thread rule: the registry is guarded by guest_mesh_mutex(); the lookups
// take it themselves and return copies. They run on the thread that runs GE
// lists.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tervalo {
class Runtime;
}

namespace kestrin::overrides {

struct GuestMesh {
  std::string name;
  uint32_t record = 0;  // guest address of the mesh record
  uint32_t key = 0;     // the word before the record
  uint32_t vertex_base = 0;
  uint32_t index_base = 0;  // 16-bit indices
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
  uint32_t stride = 0;  // 24 or 32
  uint32_t draw_trace_count = 0;  // render-resource "draw" lines written, at most 8
};

std::mutex& guest_mesh_mutex();
// By vertex_base. REQUIRES: guest_mesh_mutex() held.
std::map<uint32_t, GuestMesh>& guest_mesh_registry();

// Whether the record in guest memory still describes `mesh`: the key word
// before it, the buffer addresses, counts and vertex size byte.
bool guest_mesh_valid(tervalo::Runtime& rt, const GuestMesh& mesh);

struct MeshSegment {
  GuestMesh mesh;
  uint32_t segment = 0;
};
// The registered mesh and segment a triangle-strip draw (PRIM argument
// 0x40000..0x4FFFF) of `vertex_address` and `index_address` belongs to, or
// nothing.
std::optional<MeshSegment> find_mesh_segment_for_draw(tervalo::Runtime& rt,
                                                       uint32_t vertex_address,
                                                       uint32_t index_address, uint32_t primitive);

}  // namespace kestrin::overrides
