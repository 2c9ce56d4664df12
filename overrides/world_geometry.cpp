/*
 * Matches triangle strips against the triangles of known models and rebuilds each strip as a model
 * with those models' vertices and materials. Building transforms every model triangle, files the
 * usable ones as records in a hash grid keyed by the cell of their centroid, and chains the
 * records of one cell through their `next` index. A draw is split into triangles; each searches
 * its own cell and the near neighbours, and one triangle without a clear answer gives up the whole
 * draw. A model must be built in before draws can match it, and the counters kept in the geometry
 * change even through a const reference until they are taken.
 */
#include "overrides/world_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace kestrin::overrides {

namespace {

using Vec3 = std::array<float, 3>;

// Used for unusable input, in building and in matching alike; a draw that merely matches nothing
// returns null instead.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The largest coordinate difference in magnitude.
float distance(const Vec3& a, const Vec3& b) {
  // Measures per axis, so a tolerance describes a box, not a sphere. std::max can pass over a NaN
  // difference, so coordinates have to be known as finite before a result is relied on.
  return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The squared length of (p1 - p0) x (p2 - p0).
float cross_squared(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  const Vec3 a{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const Vec3 b{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  return x * x + y * y + z * z;
}

// Compared with the squared length of the cross product: 1e-12 means a length of 1e-6, which is a
// triangle area of 5e-7.
constexpr float kDegenerateArea = 1e-12f;
constexpr float kBindingReach = 1e-4f;
constexpr float kBindingDisplacement = 32.0f;

// The centroid in cell units, per axis, as the cell key computes it.
std::array<double, 3> centroid_cells(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  std::array<double, 3> v;
  for (int axis = 0; axis < 3; ++axis) {
    v[axis] = ((double{p0[axis]} + double{p1[axis]}) + double{p2[axis]}) / 3.0 / double{kWorldCellSize};
    // A NaN or infinity in any corner reaches the sum and is caught here. The bound of 1e8 keeps
    // the later cast to int32_t, and a step to the neighbouring cell, far inside the type's range.
    if (!std::isfinite(v[axis]) || std::fabs(v[axis]) > 1e8) fail("Invalid world coordinate");
  }
  return v;
}

void file_record(WorldGeometry& geometry, const WorldTriangle& record) {
  // Computed first because it can throw; at that point neither the record list nor the cell table
  // has changed.
  const WorldCellKey key = world_cell_key(record.positions[0], record.positions[1], record.positions[2]);
  const uint32_t index = static_cast<uint32_t>(geometry.records.size());
  geometry.records.push_back(record);
  geometry.records.back().next = WorldGeometry::kNoRecord;
  const uint32_t previous = geometry.cells.append(key, index);
  // Linking the cell's former last record to the new one keeps a chain in filing order. If records
  // 4 and 9 share a cell, it holds first 4 and last 9, and records[4].next is 9.
  if (previous != WorldGeometry::kNoRecord) geometry.records[previous].next = index;
}

// The model's bindings sorted by "from" x, to find the first binding
// (manifest order) within reach of a corner without scanning them all.
class BindingFinder {
 public:
  // Keeps a reference, and find returns pointers into the same vector, so the vector must outlive
  // both. The sort needs "from" values without NaN, which is why check_bindings runs first.
  explicit BindingFinder(const std::vector<WorldVertexBinding>& bindings) : bindings_(bindings) {
    order_.resize(bindings.size());
    std::iota(order_.begin(), order_.end(), uint32_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](uint32_t a, uint32_t b) { return bindings[a].from[0] < bindings[b].from[0]; });
  }

  // The first binding whose "from" lies within reach of `p`, or null.
  const WorldVertexBinding* find(const Vec3& p) const {
    if (order_.empty()) return nullptr;
    // Candidates have from.x in (p.x - reach, p.x + reach); a wider window
    // costs nothing but keeps the float subtraction's rounding harmless.
    const float low = p[0] - 2 * kBindingReach;
    auto it = std::lower_bound(order_.begin(), order_.end(), low,
                               [&](uint32_t i, float x) { return bindings_[i].from[0] < x; });
    uint32_t best = std::numeric_limits<uint32_t>::max();
    for (; it != order_.end() && bindings_[*it].from[0] <= p[0] + 2 * kBindingReach; ++it) {
      // The walk goes in x order, so the whole window is visited and the smallest index wins, not
      // the nearest binding. A corner midway between two bindings 0.00015 apart is in reach of
      // both and takes the earlier one.
      if (*it < best && distance(bindings_[*it].from, p) < kBindingReach) best = *it;
    }
    return best == std::numeric_limits<uint32_t>::max() ? nullptr : &bindings_[best];
  }

 private:
  const std::vector<WorldVertexBinding>& bindings_;
  std::vector<uint32_t> order_;
};

void check_bindings(const std::vector<WorldVertexBinding>& bindings) {
  if (bindings.size() > kWorldMaxBindings) fail("World vertex binding budget exceeded");
  for (size_t i = 0; i < bindings.size(); ++i) {
    const WorldVertexBinding& b = bindings[i];
    if (!finite(b.from) || !finite(b.to)) fail("Invalid world vertex binding");
    if (distance(b.from, b.to) > kBindingDisplacement) fail("World vertex binding displacement exceeded");
    // Compares every pair, which is quadratic work; the limit on the count, tested first, keeps it
    // bounded.
    for (size_t j = 0; j < i; ++j) {
      if (!(distance(bindings[j].from, b.from) >= kBindingReach)) fail("Duplicate world vertex binding");
    }
  }
}

ModelVertex transformed(const ModelVertex& v, const Vec3& scale, const Vec3& translation) {
  ModelVertex out = v;
  Vec3 n;
  for (int axis = 0; axis < 3; ++axis) {
    out.position[axis] = scale[axis] * v.position[axis] + translation[axis];
    // Normals are divided by the scale so that they stay perpendicular to the stretched surface.
    // With scale (2, 1, 1) the normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0), and after normalising
    // about (0.351, 0.936, 0).
    n[axis] = v.normal[axis] / scale[axis];
  }
  const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // A zero normal would be divided by a zero length below, so it throws here, as a non-finite one
  // does.
  if (!std::isfinite(squared) || squared < 1e-12f) fail("Invalid world normal");
  const float length = std::sqrt(squared);
  for (int axis = 0; axis < 3; ++axis) out.normal[axis] = n[axis] / length;
  return out;
}

// Material equality as the matcher compares two records' materials.
bool same_material_values(const ModelPart& a, const ModelPart& b) {
  // Compares images by name, unlike same_part_material, which looks at the texture fields.
  return a.diffuse_image_name == b.diffuse_image_name && a.material_flags == b.material_flags &&
         a.gloss == b.gloss && a.specular_color == b.specular_color && a.lit_per_pixel == b.lit_per_pixel &&
         a.normal_image_name == b.normal_image_name && a.bump == b.bump && a.bump_scale == b.bump_scale &&
         a.specular_exponent == b.specular_exponent;
}

// Whether a record's material may extend the model's last part.
bool same_part_material(const ModelPart& a, const ModelPart& b) {
  return a.diffuse_texture == b.diffuse_texture && a.normal_texture == b.normal_texture &&
         a.material_flags == b.material_flags && a.gloss == b.gloss && a.specular_color == b.specular_color &&
         a.lit_per_pixel == b.lit_per_pixel && a.bump == b.bump && a.bump_scale == b.bump_scale &&
         a.specular_exponent == b.specular_exponent;
}

using Ordering = std::array<uint8_t, 3>;
// Entry k of an ordering is the record corner that belongs to draw corner k. If the record holds
// A, B, C and the draw gives B, C, A, the match is {1, 2, 0}, index 3.
constexpr Ordering kOrderings[6] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// The first ordering under which each draw corner lies within tolerance of
// the record's position, or -1.
int matching_ordering(const WorldTriangle& record, const std::array<Vec3, 3>& draw) {
  // near[k][j]: draw corner k lies within tolerance of record position j.
  bool near[3][3];
  bool any[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      near[k][j] = distance(draw[k], record.positions[j]) < kWorldMatchTolerance;
      any[k] = any[k] || near[k][j];
    }
    // A draw corner near none of the three positions rules out all six orderings, which rejects
    // most unrelated records early.
    if (!any[k]) return -1;
  }
  for (int o = 0; o < 6; ++o) {
    const Ordering& p = kOrderings[o];
    if (near[0][p[0]] && near[1][p[1]] && near[2][p[2]]) return o;
  }
  return -1;
}

// Tells whether two matches would give the draw the same look: equal material values and, at each
// draw corner, equal texture coordinates. Each record is read through its own ordering, since the
// two may store their corners in different order. Normals and positions are not compared.
bool equivalent(const WorldGeometry& geometry, const WorldTriangle& a, int order_a, const WorldTriangle& b,
                int order_b) {
  if (a.material != b.material &&
      !same_material_values(geometry.materials[a.material], geometry.materials[b.material])) {
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (a.corners[kOrderings[order_a][k]].uv != b.corners[kOrderings[order_b][k]].uv) return false;
  }
  return true;
}

// How far, in cell units, a matching record's centroid may lie from the
// draw triangle's: the tolerance, and a margin for the rounding of the two
// centroid sums.
constexpr double kCellReach = double{kWorldMatchTolerance} / double{kWorldCellSize} + 0.005;

// Which neighbours along one axis can hold a match: the cell below only
// when the centroid lies near the cell's lower face, the one above only
// near its upper face.
std::pair<int, int> neighbour_range(double v, int32_t cell) {
  const double fraction = v - static_cast<double>(cell);
  // For v = 7.002 in cell 7 the fraction is 0.002, below the margin of 0.005 alone, so cell 6 is
  // searched too. One neighbour each way is enough only while kCellReach stays below 1, so the
  // match tolerance must stay well under the cell size.
  return {fraction < kCellReach ? -1 : 0, fraction > 1.0 - kCellReach ? 1 : 0};
}

enum class TriangleMatch { kFound, kNone, kAmbiguous };

// The chosen record for one draw triangle, visiting the 27 cells around its
// centroid in x, y, z order (those that cannot hold a match are skipped).
TriangleMatch match_triangle(const WorldGeometry& geometry, const std::array<Vec3, 3>& draw,
                             const WorldTriangle** chosen, int* chosen_order) {
  // Also throws on non-finite draw corners, before any distance is taken from them.
  const std::array<double, 3> v = centroid_cells(draw[0], draw[1], draw[2]);
  const WorldCellKey centre{static_cast<int32_t>(std::floor(v[0])), static_cast<int32_t>(std::floor(v[1])),
                            static_cast<int32_t>(std::floor(v[2]))};
  const auto [x0, x1] = neighbour_range(v[0], centre.x);
  const auto [y0, y1] = neighbour_range(v[1], centre.y);
  const auto [z0, z1] = neighbour_range(v[2], centre.z);
  *chosen = nullptr;
  for (int dx = x0; dx <= x1; ++dx) {
    for (int dy = y0; dy <= y1; ++dy) {
      for (int dz = z0; dz <= z1; ++dz) {
        const WorldGeometry::Cell* cell = geometry.cells.find(WorldCellKey{centre.x + dx, centre.y + dy, centre.z + dz});
        if (cell == nullptr) continue;
        for (uint32_t i = cell->first; i != WorldGeometry::kNoRecord; i = geometry.records[i].next) {
          const WorldTriangle& record = geometry.records[i];
          const int order = matching_ordering(record, draw);
          if (order < 0) continue;
          // Each further match is compared with the one chosen last. An equivalent one replaces
          // it, so among equals the last visited supplies the vertices; a different one ends the
          // search at once.
          if (*chosen != nullptr && !equivalent(geometry, **chosen, *chosen_order, record, order)) {
            return TriangleMatch::kAmbiguous;
          }
          *chosen = &record;
          *chosen_order = order;
        }
      }
    }
  }
  return *chosen != nullptr ? TriangleMatch::kFound : TriangleMatch::kNone;
}

}  // namespace

// Adds `record` to the end of the cell for `key` and returns the record that was last before it,
// or kNoWorldRecord for a new cell. The caller links the chain and tests against
// WorldGeometry::kNoRecord, so the two constants must be equal.
uint32_t WorldCellTable::append(const WorldCellKey& key, uint32_t record) {
  // Keeps at least a quarter of the slots empty, so the probe below always reaches an end. With 64
  // slots the 48th key still fits (192 against 192) and the 49th doubles the table. An empty table
  // grows here before its mask is used.
  if (4 * (size_ + 1) > 3 * slots_.size()) grow();
  for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.cell.first == kNoWorldRecord) {
      slot.key = key;
      slot.cell = Cell{record, record};
      ++size_;
      return kNoWorldRecord;
    }
    if (slot.key == key) return std::exchange(slot.cell.last, record);
  }
}

// Sizes go 64, 128, 256 and so on; they must stay powers of two, because the mask stands in for a
// modulo. Each slot's place depends on the mask, so all used slots are inserted anew.
void WorldCellTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
  mask_ = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.cell.first == kNoWorldRecord) continue;
    // The old keys are all different, so finding a free slot is enough and no key needs comparing.
    size_t i = hash(slot.key) & mask_;
    while (slots_[i].cell.first != kNoWorldRecord) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

WorldCellKey world_cell_key(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  const std::array<double, 3> v = centroid_cells(p0, p1, p2);
  return WorldCellKey{static_cast<int32_t>(std::floor(v[0])), static_cast<int32_t>(std::floor(v[1])),
                      static_cast<int32_t>(std::floor(v[2]))};
}

void build_world_geometry(WorldGeometry& geometry, const Model& model, const Vec3& scale, const Vec3& translation,
                          const std::vector<WorldVertexBinding>& bindings) {
  // The scale is also a divisor for the normals, so values near zero are refused; negative ones,
  // which mirror the model, are allowed.
  for (float s : scale) {
    if (!std::isfinite(s) || std::fabs(s) < 1e-6f) fail("Invalid world scale");
  }
  if (!finite(translation)) fail("Invalid world translation");
  check_bindings(bindings);
  const BindingFinder finder(bindings);

  for (const ModelPart& part : model.parts) {
    // The stored material is the part without its vertices; shrink_to_fit asks for the copied
    // memory back, since the records carry their own corners.
    ModelPart material = part;
    material.vertices.clear();
    material.vertices.shrink_to_fit();
    const uint32_t material_index = static_cast<uint32_t>(geometry.materials.size());
    geometry.materials.push_back(std::move(material));
    // One or two vertices left over at the end of a part form no triangle and are ignored.
    for (size_t t = 0; t + 3 <= part.vertices.size(); t += 3) {
      WorldTriangle record;
      record.material = material_index;
      for (int k = 0; k < 3; ++k) {
        record.corners[k] = transformed(part.vertices[t + k], scale, translation);
        record.positions[k] = record.corners[k].position;
      }
      // Written as a negated "less than" so that a NaN counts as not degenerate and goes on to
      // file_record, which throws, instead of the triangle vanishing silently.
      if (!(cross_squared(record.positions[0], record.positions[1], record.positions[2]) < kDegenerateArea)) {
        file_record(geometry, record);
      }
      bool bound = false;
      for (int k = 0; k < 3; ++k) {
        if (const WorldVertexBinding* binding = finder.find(record.corners[k].position)) {
          // Only the position used for matching moves; `corners` keeps the model's own vertex,
          // which is what a matched draw will show.
          record.positions[k] = binding->to;
          bound = true;
        }
      }
      // A triangle with a bound corner is filed a second time, so it can be found at its own place
      // and at the bound one. The second record may land in another cell, and it is left out when
      // the binding collapses the triangle.
      if (bound && !(cross_squared(record.positions[0], record.positions[1], record.positions[2]) < kDegenerateArea)) {
        file_record(geometry, record);
      }
    }
  }
}

// Gives a model only when every non-degenerate triangle of the strip finds its record, otherwise
// null. The counters are changed without a lock, so two threads must not use one geometry here at
// the same time.
std::shared_ptr<const Model> build_converted_world_model(const WorldGeometry& geometry,
                                                         const std::vector<std::array<float, 3>>& positions) {
  const size_t n = positions.size();
  if (n < 3 || n > 65535) return nullptr;
  ++geometry.counters.attempted_draws;
  auto model = std::make_shared<Model>();
  model->source = "converted-world";
  for (size_t b = 2; b < n; ++b) {
    // Every second strip triangle swaps its first two corners to keep the winding the same. Five
    // positions give the triangles 0 1 2, 2 1 3 and 2 3 4.
    const std::array<Vec3, 3> draw = b % 2 == 0 ? std::array<Vec3, 3>{positions[b - 2], positions[b - 1], positions[b]}
                                                : std::array<Vec3, 3>{positions[b - 1], positions[b - 2], positions[b]};
    // Strips repeat vertices to join separate runs; the flat triangles this makes cover nothing
    // and need no match.
    if (cross_squared(draw[0], draw[1], draw[2]) < kDegenerateArea) continue;
    const WorldTriangle* chosen = nullptr;
    int order = 0;
    switch (match_triangle(geometry, draw, &chosen, &order)) {
      case TriangleMatch::kAmbiguous:
        ++geometry.counters.ambiguous_draws;
        return nullptr;
      case TriangleMatch::kNone:
        return nullptr;
      case TriangleMatch::kFound:
        break;
    }
    const ModelPart& material = geometry.materials[chosen->material];
    // Only the last part can be extended, which keeps the triangles in draw order; a material that
    // returns later starts a new part.
    if (model->parts.empty() || !same_part_material(model->parts.back(), material)) {
      model->parts.push_back(material);
      // Room for all triangles still to come: with n = 6 and b = 2 there are four, so 12 vertices.
      // The copied material has no vertices, so the part starts empty.
      model->parts.back().vertices.reserve(3 * (n - b));
    }
    std::vector<ModelVertex>& vertices = model->parts.back().vertices;
    // Vertices go out in the order of the draw's corners, so the result keeps the draw's winding
    // whatever the record's own order was.
    for (int k = 0; k < 3; ++k) vertices.push_back(chosen->corners[kOrderings[order][k]]);
  }
  // Reached with no part when every triangle was degenerate; such a draw counts as attempted but
  // not as matched.
  if (model->parts.empty()) return nullptr;
  ++geometry.counters.matched_draws;
  for (const ModelPart& part : model->parts) {
    const uint64_t triangles = part.vertices.size() / 3;
    geometry.counters.matched_triangles += triangles;
    // Counted only after the whole draw has matched, so a draw given up half way adds nothing.
    // Triangles merged into a part count under the image name of the material that opened it.
    geometry.counters.material_triangles[part.diffuse_image_name] += triangles;
  }
  return model;
}

void take_world_draw_counters(const WorldGeometry& geometry, WorldDrawCounters* out) {
  *out = std::move(geometry.counters);
  // Moving leaves plain numbers as they were, so without this reset the next report would count
  // them again.
  geometry.counters = WorldDrawCounters{};
}

}  // namespace kestrin::overrides
