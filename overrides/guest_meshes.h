#pragma once

// The registry of guest meshes the game has loaded, keyed by vertex buffer
// address (at most 4,096), which the model-load hook fills, and the lookups
// the model replacements and the draw path's traces make in it. Every
// lookup validates the guest record again, so a mesh whose record the game
// freed or reused is never returned.
//
// Thread rule: the registry and the record index are guarded by
// guest_mesh_mutex(); the functions here take it themselves and return
// copies. The hook runs on the emulation thread, the lookups on the thread
// that runs GE lists (the GE worker under TERVALO_GE_ASYNC).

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

// Records `mesh` under its vertex_base, replacing an entry there whole.
// Refused (false) when it is not valid, has more than 1,000,000 vertices or
// 3,000,000 indices, or its buffers are not wholly mapped; and, for a new
// vertex buffer, when 4,096 entries stay valid after the invalid ones are
// pruned.
bool record_guest_mesh(tervalo::Runtime& rt, const GuestMesh& mesh);

// The registered, still valid mesh whose record is at `record`, or nothing.
std::optional<GuestMesh> find_guest_mesh(tervalo::Runtime& rt, uint32_t record);

// The render-resources "load" line of `mesh`, without line feed: its fields,
// the words of its first 128 segment entries and of its first 8 vertices.
std::string guest_mesh_load_line(tervalo::Runtime& rt, const GuestMesh& mesh);

// Tests: empties the registry and the record index.
void clear_guest_meshes();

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
