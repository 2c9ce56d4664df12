/*
 * Files world triangles under the cell of their centroid, then rebuilds a drawn triangle strip as
 * a model by finding a stored triangle for each strip triangle. build() fills the cells of a World
 * and match() reads them, so geometry must be built before the draws that should find it. Both
 * take their cell from cell_key() and use the same area limit. One strip triangle without a
 * partner, or with partners that disagree, fails the whole draw.
 */
#pragma once

// A second matcher of converted world geometry, written plainly from the
// rules the real one keeps: every triangle a full copy of its material, the
// cells an ordered map, and all 27 cells around a draw triangle searched.
// The tests compare the two on random draws; the benchmark times both.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "overrides/model.h"
#include "overrides/world_geometry.h"

namespace world_reference {

using kestrin::overrides::Model;
using kestrin::overrides::ModelPart;
using kestrin::overrides::ModelVertex;
using kestrin::overrides::WorldVertexBinding;
using Vec3 = std::array<float, 3>;

// Drawn triangles are compared with positions, while corners go into the result. The two differ
// only in a record filed for bound vertices, whose positions have moved while its corners keep the
// built place.
struct Record {
  std::array<ModelVertex, 3> corners;
  std::array<Vec3, 3> positions;
  ModelPart material;  // without vertices
};

struct Key {
  int32_t x, y, z;
  auto operator<=>(const Key&) const = default;
};

struct World {
  std::map<Key, std::vector<Record>> cells;
  // A draw is attempted once its size is accepted. The matched counts grow only when the whole
  // draw succeeds.
  uint64_t attempted_draws = 0, matched_draws = 0, matched_triangles = 0, ambiguous_draws = 0;
  std::map<std::string, uint64_t> material_triangles;
};

inline float largest_difference(const Vec3& a, const Vec3& b) {
  float d = 0;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

// Squared length of the edge cross product, which is four times the squared area. Legs of 0.01 at
// a right angle give 1e-8, well above the 1e-12 limit used by the callers.
inline float cross_squared(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  const Vec3 a{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const Vec3 b{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const Vec3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
}

inline Key cell_key(const Vec3& a, const Vec3& b, const Vec3& d) {
  int32_t key[3];
  for (int k = 0; k < 3; ++k) {
    // Cells are 0.05 wide. Floor keeps them even across zero: a centroid at -0.01 gives -0.2 and
    // cell -1, where truncation would put it in cell 0.
    const double v = ((double{a[k]} + double{b[k]}) + double{d[k]}) / 3 / 0.05;
    // The 1e8 bound keeps the cast to int32_t defined and leaves room for the neighbour offsets of
    // one in match().
    if (!std::isfinite(v) || std::fabs(v) > 1e8) throw std::runtime_error("Invalid world coordinate");
    key[k] = static_cast<int32_t>(std::floor(v));
  }
  return {key[0], key[1], key[2]};
}

// Files a model (scale, translation and bindings checked by the caller).
inline void build(World& world, const Model& model, const Vec3& s, const Vec3& t,
                  const std::vector<WorldVertexBinding>& bindings) {
  for (const ModelPart& part : model.parts) {
    ModelPart material = part;
    material.vertices.clear();
    // Three vertices make a triangle; one or two left over at the end are ignored.
    for (size_t i = 0; i + 3 <= part.vertices.size(); i += 3) {
      Record r;
      r.material = material;
      for (int k = 0; k < 3; ++k) {
        ModelVertex v = part.vertices[i + k];
        Vec3 n;
        for (int a = 0; a < 3; ++a) {
          v.position[a] = s[a] * part.vertices[i + k].position[a] + t[a];
          // Normals take the inverse scale so that they stay perpendicular to a stretched surface,
          // and are brought back to unit length below. A zero scale gives a non-finite length and
          // throws.
          n[a] = part.vertices[i + k].normal[a] / s[a];
        }
        const float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (!std::isfinite(len2) || len2 < 1e-12f) throw std::runtime_error("Invalid world normal");
        for (int a = 0; a < 3; ++a) v.normal[a] = n[a] / std::sqrt(len2);
        r.corners[k] = v;
        r.positions[k] = v.position;
      }
      // Written as a negated test so that a NaN area passes on to cell_key(), which throws,
      // instead of being dropped silently.
      if (!(cross_squared(r.positions[0], r.positions[1], r.positions[2]) < 1e-12f)) {
        world.cells[cell_key(r.positions[0], r.positions[1], r.positions[2])].push_back(r);
      }
      bool replaced = false;
      for (int k = 0; k < 3; ++k) {
        for (const WorldVertexBinding& b : bindings) {
          // Bindings are looked up by the scaled and translated position, and the first one within
          // 1e-4 wins.
          if (largest_difference(b.from, r.corners[k].position) < 1e-4f) {
            r.positions[k] = b.to;
            replaced = true;
            break;
          }
        }
      }
      // The moved triangle is a second record under its own centroid, so the draw is found in
      // either place. If the move collapses it, only the first record stays.
      if (replaced && !(cross_squared(r.positions[0], r.positions[1], r.positions[2]) < 1e-12f)) {
        world.cells[cell_key(r.positions[0], r.positions[1], r.positions[2])].push_back(r);
      }
    }
  }
}

// kOrders[o][k] is the stored corner compared with drawn corner k. All six orders are listed, so
// neither starting corner nor winding matters.
inline constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

inline bool equal_materials(const ModelPart& a, const ModelPart& b) {
  return a.diffuse_image_name == b.diffuse_image_name && a.material_flags == b.material_flags &&
         a.gloss == b.gloss && a.specular_color == b.specular_color && a.lit_per_pixel == b.lit_per_pixel &&
         a.normal_image_name == b.normal_image_name && a.bump == b.bump && a.bump_scale == b.bump_scale &&
         a.specular_exponent == b.specular_exponent;
}

inline std::shared_ptr<Model> match(World& world, const std::vector<Vec3>& q) {
  const size_t n = q.size();
  if (n < 3 || n > 65535) return nullptr;
  ++world.attempted_draws;
  auto model = std::make_shared<Model>();
  model->source = "converted-world";
  for (size_t b = 2; b < n; ++b) {
    // Odd strip triangles swap their first two points to keep one winding: b = 2 reads points 0,
    // 1, 2 and b = 3 reads 2, 1, 3.
    const std::array<Vec3, 3> d = b % 2 == 0 ? std::array<Vec3, 3>{q[b - 2], q[b - 1], q[b]}
                                             : std::array<Vec3, 3>{q[b - 1], q[b - 2], q[b]};
    if (cross_squared(d[0], d[1], d[2]) < 1e-12f) continue;
    const Key c = cell_key(d[0], d[1], d[2]);
    const Record* chosen = nullptr;
    int chosen_order = 0;
    // Corners within 0.003 move the centroid by at most about that much, far less than a cell, so
    // a partner can only be in this cell or a neighbour.
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          const auto cell = world.cells.find(Key{c.x + dx, c.y + dy, c.z + dz});
          if (cell == world.cells.end()) continue;
          for (const Record& r : cell->second) {
            int order = -1;
            for (int o = 0; o < 6 && order < 0; ++o) {
              bool fits = true;
              for (int k = 0; k < 3; ++k) fits = fits && largest_difference(d[k], r.positions[kOrders[o][k]]) < 0.003f;
              if (fits) order = o;
            }
            if (order < 0) continue;
            // Several records may fit if material and texture coordinates agree; the last one
            // found is used. Otherwise the draw is given up as ambiguous.
            if (chosen != nullptr) {
              bool same = equal_materials(chosen->material, r.material);
              for (int k = 0; k < 3; ++k) {
                same = same && chosen->corners[kOrders[chosen_order][k]].uv == r.corners[kOrders[order][k]].uv;
              }
              if (!same) {
                ++world.ambiguous_draws;
                return nullptr;
              }
            }
            chosen = &r;
            chosen_order = order;
          }
        }
      }
    }
    if (chosen == nullptr) return nullptr;
    const ModelPart& m = chosen->material;
    // Only the last part is compared, so the draw order is kept: materials A, B, A make three
    // parts.
    if (model->parts.empty() || model->parts.back().diffuse_texture != m.diffuse_texture ||
        model->parts.back().normal_texture != m.normal_texture ||
        model->parts.back().material_flags != m.material_flags || model->parts.back().gloss != m.gloss ||
        model->parts.back().specular_color != m.specular_color ||
        model->parts.back().lit_per_pixel != m.lit_per_pixel || model->parts.back().bump != m.bump ||
        model->parts.back().bump_scale != m.bump_scale ||
        model->parts.back().specular_exponent != m.specular_exponent) {
      model->parts.push_back(m);
    }
    for (int k = 0; k < 3; ++k) model->parts.back().vertices.push_back(chosen->corners[kOrders[chosen_order][k]]);
  }
  if (model->parts.empty()) return nullptr;
  ++world.matched_draws;
  for (const ModelPart& p : model->parts) {
    world.matched_triangles += p.vertices.size() / 3;
    world.material_triangles[p.diffuse_image_name] += p.vertices.size() / 3;
  }
  return model;
}

}  // namespace world_reference
