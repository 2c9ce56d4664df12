#pragma once

// Converted world geometry: models already converted into the game's world
// space, filed by triangle into cells 0.05 units wide, and matched triangle
// by triangle against the world-space positions of the game's strip draws.
// A draw whose every non-degenerate triangle finds one converted triangle
// (each corner within 0.003 units, in any corner order) is drawn as those
// triangles, in the draw's corner order, with the converted materials.
//
// Messages (thrown as std::runtime_error):
//   "Invalid world scale"                "Invalid world translation"
//   "World vertex binding budget exceeded"
//   "Invalid world vertex binding"       "World vertex binding displacement exceeded"
//   "Duplicate world vertex binding"     "Invalid world normal"
//   "Invalid world coordinate"
// Nothing is logged here (world_manifest.h reads the manifest and logs).
//
// Thread rule: built on one thread, then only read, except the draw
// counters, which build_converted_world_model changes on the thread that
// runs display lists and take_world_draw_counters reads and resets on the
// emulation thread; the vblank hub waits for the GE to go idle before it
// takes them, so the two never overlap and the counters have no lock.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "overrides/model.h"

namespace kestrin::overrides {

inline constexpr float kWorldCellSize = 0.05f;
inline constexpr float kWorldMatchTolerance = 0.003f;
inline constexpr uint32_t kWorldMaxBindings = 4096;

// Moves a converted vertex for matching: a corner at `from` (within 1e-4)
// is matched as if it stood at `to`.
struct WorldVertexBinding {
  std::array<float, 3> from{};
  std::array<float, 3> to{};
};

struct WorldCellKey {
  int32_t x = 0, y = 0, z = 0;
  bool operator==(const WorldCellKey&) const = default;
};

// One converted triangle as filed: its corners (transformed), the positions
// it is matched by (the corners' positions, or the bound ones of a bound
// copy) and its material, an index into WorldGeometry::materials.
struct WorldTriangle {
  std::array<ModelVertex, 3> corners;
  std::array<std::array<float, 3>, 3> positions{};
  uint32_t material = 0;
  uint32_t next = 0;  // the next record of the same cell, kNoRecord at the end
};

// What the matching counted since the counters were last taken.
struct WorldDrawCounters {
  uint64_t attempted_draws = 0;
  uint64_t matched_draws = 0;
  uint64_t matched_triangles = 0;
  uint64_t ambiguous_draws = 0;
  std::map<std::string, uint64_t> material_triangles;  // by diffuse image name
};

inline constexpr uint32_t kNoWorldRecord = 0xFFFFFFFFu;

// The cells that hold records: an open-addressing hash table (linear
// probing, at most three quarters full), so that a lookup touches one or
// two cache lines.
class WorldCellTable {
 public:
  struct Cell {
    uint32_t first = kNoWorldRecord;  // records in build order, linked by WorldTriangle::next
    uint32_t last = kNoWorldRecord;
  };

  // The cell of `key`, or null when it holds no record.
  const Cell* find(const WorldCellKey& key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.cell.first == kNoWorldRecord) return nullptr;
      if (slot.key == key) return &slot.cell;
    }
  }
  // Makes `record` the last record of the cell of `key` (adding the cell)
  // and returns the record that was last before it, kNoWorldRecord when the
  // cell is new.
  uint32_t append(const WorldCellKey& key, uint32_t record);

  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }
  static constexpr size_t slot_bytes() { return sizeof(Slot); }

 private:
  struct Slot {
    WorldCellKey key;
    Cell cell;  // first == kNoWorldRecord: the slot is free
  };
  static size_t hash(const WorldCellKey& key) {
    uint64_t h = static_cast<uint32_t>(key.x) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint32_t>(key.y) * 0xC2B2AE3D27D4EB4Full ^
                 static_cast<uint32_t>(key.z) * 0x165667B19E3779F9ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
  void grow();

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

struct WorldGeometry {
  static constexpr uint32_t kNoRecord = kNoWorldRecord;
  using Cell = WorldCellTable::Cell;

  uint32_t model_count = 0;  // models of the manifest
  // Each part's material once (a copy of the part without its vertices).
  std::vector<ModelPart> materials;
  std::vector<WorldTriangle> records;
  WorldCellTable cells;
  mutable WorldDrawCounters counters;
};

// Files the triangles of `model` into `geometry`, each corner's position
// scaled by `scale` and moved by `translation`, with the model's
// `bindings` (manifest order). Throws with one of the messages above;
// records filed before the error stay (the caller drops the geometry).
void build_world_geometry(WorldGeometry& geometry, const Model& model, const std::array<float, 3>& scale,
                          const std::array<float, 3>& translation,
                          const std::vector<WorldVertexBinding>& bindings);

// The cell of the centroid of three positions: per axis
// floor(((a + b) + d) / 3 / 0.05) in double precision. Throws "Invalid world
// coordinate" when that is not finite or beyond 1e8 in magnitude.
WorldCellKey world_cell_key(const std::array<float, 3>& p0, const std::array<float, 3>& p1,
                            const std::array<float, 3>& p2);

// The converted model for a triangle-strip draw with the world-space
// `positions` of its vertices in draw order; null when fewer than 3 or more
// than 65,535 positions are given (not counted), a strip triangle has no
// match, two matches differ in material or uvs (counted as ambiguous), or
// every triangle is degenerate. Its source is "converted-world". Throws
// "Invalid world coordinate" (after counting the attempt) for a position
// that is not finite or too large for a cell.
std::shared_ptr<const Model> build_converted_world_model(const WorldGeometry& geometry,
                                                         const std::vector<std::array<float, 3>>& positions);

// Takes the counters and the material map of `geometry` into *out and
// resets them.
void take_world_draw_counters(const WorldGeometry& geometry, WorldDrawCounters* out);

// Called by the draw path for its draws; keeps nothing.
inline void snapshot_draw_state(const void* /*draw_state*/, uint32_t /*vertex_count*/) {}

}  // namespace kestrin::overrides
