#include "overrides/model_builder.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace kestrin::overrides {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

using Vec3 = std::array<float, 3>;

// Single precision throughout, in this order of operations: the results
// are compared against a reference computed the same way.
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float length2(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

Vec3 face_normal(const MshSegment& segment, const std::array<uint32_t, 3>& corner) {
  const Vec3& p0 = segment.positions[corner[0]];
  const Vec3& p1 = segment.positions[corner[1]];
  const Vec3& p2 = segment.positions[corner[2]];
  return cross(Vec3{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, Vec3{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]});
}

// The builder drops a triangle whose face normal is this short.
bool degenerate_face(float face2) { return face2 <= 1e-20f; }

// v' = v + w t + (q.xyz x t) with t = 2 (q.xyz x v), for a unit quaternion.
// Written out in scalars: the same operations as cross() twice, without
// round trips through memory.
inline Vec3 rotate(const std::array<float, 4>& q, const Vec3& v) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float tx = 2.0f * (y * v[2] - z * v[1]);
  const float ty = 2.0f * (z * v[0] - x * v[2]);
  const float tz = 2.0f * (x * v[1] - y * v[0]);
  const float ux = y * tz - z * ty;
  const float uy = z * tx - x * tz;
  const float uz = x * ty - y * tx;
  return {v[0] + w * tx + ux, v[1] + w * ty + uy, v[2] + w * tz + uz};
}

constexpr int kRoot = -1;
constexpr int kMissing = -2;

class Builder {
 public:
  explicit Builder(const MshFile& file) : file_(file), models_(file.models) {}

  Model build() {
    if (file_.animated || file_.cloth) fail("Animated and cloth MSH features need a separate adapter");
    index_models();
    Model model;
    uint64_t budget = 0;
    for (size_t m = 0; m < models_.size(); ++m) {
      const MshModel& source = models_[m];
      if (source.flags != 0 || source.type == 6) continue;
      for (const MshSegment& segment : source.segments) {
        if (!segment.weights.empty()) fail("Skinned MSH requires bone mapping");
        if (segment.triangles.empty()) continue;
        const uint64_t corners = 3 * static_cast<uint64_t>(segment.triangles.size());
        ModelPart part = start_part(segment, budget + corners);
        part.vertices.reserve(static_cast<size_t>(corners));
        emit_segment(m, segment, part, model);
        if (!part.vertices.empty()) model.parts.push_back(std::move(part));
        budget += corners;
      }
    }
    if (model.parts.empty()) fail("No visible MSH triangles");
    return model;
  }

 private:
  // Every model's parent as an index, and the number of steps its walk
  // takes, found once so that no vertex looks a name up.
  void index_models() {
    std::unordered_map<std::string_view, int> by_name;
    by_name.reserve(models_.size());
    for (size_t i = 0; i < models_.size(); ++i) {
      if (!by_name.emplace(models_[i].name, static_cast<int>(i)).second) fail("Duplicate model node");
    }
    parents_.resize(models_.size());
    for (size_t i = 0; i < models_.size(); ++i) {
      const std::string& parent = models_[i].parent;
      if (parent.empty()) {
        parents_[i] = kRoot;
      } else {
        const auto found = by_name.find(parent);
        parents_[i] = found == by_name.end() ? kMissing : found->second;
      }
    }
    chains_.assign(models_.size(), Chain{});
  }

  // What the walk from a model to its root meets: the steps it takes and
  // the message that ends it early, if any. Found once per model.
  struct Chain {
    uint64_t steps = 0;  // 0: not found yet
    const char* fault = nullptr;
  };

  const Chain& chain(size_t m) {
    Chain& c = chains_[m];
    if (c.steps != 0) return c;
    for (int at = static_cast<int>(m);;) {
      if (++c.steps > models_.size()) {
        c.fault = "Cyclic model hierarchy";
        break;
      }
      const auto& scale = models_[at].scale;
      if (!(std::fabs(scale[0]) > 1e-8f) || !(std::fabs(scale[1]) > 1e-8f) || !(std::fabs(scale[2]) > 1e-8f)) {
        c.fault = "Singular model scale";
        break;
      }
      if (parents_[at] == kRoot) break;
      at = parents_[at];
      if (at == kMissing) {
        c.fault = "Missing model parent";
        break;
      }
    }
    return c;
  }

  ModelPart start_part(const MshSegment& segment, uint64_t budget_after) const {
    if (segment.material >= file_.materials.size()) fail("Invalid material");
    const MshMaterial& material = file_.materials[segment.material];
    const uint8_t type = material.render_type;
    if (type != 0 && type != 4 && type != 27 && type != 28) fail("Unsupported MSH material render type");
    if (!material.images[2].empty() || !material.images[3].empty()) {
      fail("MSH detail/environment maps need a shader adapter");
    }
    if (budget_after > kModelMaxCorners) fail("Override triangle budget exceeded");
    ModelPart part;
    part.diffuse_image_name = material.images[0];
    part.material_flags = material.flags;
    part.lit_per_pixel = (material.flags & 0x20) != 0 || type == 27 || type == 28;
    if (type == 27 || type == 28) {
      if (material.images[1].empty()) fail("Normalmapped MSH requires a normal/bump image");
      part.normal_image_name = material.images[1];
    } else if (!material.images[1].empty()) {
      fail("Unexpected MSH secondary image");
    }
    part.gloss = type == 4 || type == 28 || (material.flags & 0x80) != 0;
    const float exponent = material.specular_exponent;
    if (!std::isfinite(exponent) || exponent < 0.0f || exponent > 1024.0f) {
      fail("Unsupported MSH specular exponent");
    }
    part.specular_exponent = exponent;
    if (part.gloss) {
      if (material.images[0].empty()) fail("Gloss MSH requires a diffuse alpha mask");
      for (int k = 0; k < 3; ++k) {
        const float c = material.colors[1][k];
        if (!std::isfinite(c) || c < 0.0f || c > 1.0f) fail("Unsupported MSH specular color range");
        part.specular_color[k] = c;
      }
    }
    return part;
  }


  // Refuses the segment before any vertex walks its chain when the corners
  // it will emit, times the chain's steps, would take the build's total
  // above the limit. Counts up to the first triangle that the emission
  // refuses, so the emission's own messages come as they would.
  void check_hierarchy_work(size_t m, const MshSegment& segment) {
    const size_t positions = segment.positions.size();
    uint64_t kept = 0;
    for (const auto& corner : segment.triangles) {
      if (corner[0] >= positions || corner[1] >= positions || corner[2] >= positions) break;
      const float face2 = length2(face_normal(segment, corner));
      if (!std::isfinite(face2)) break;
      if (!degenerate_face(face2)) ++kept;
    }
    hierarchy_work_ += 3 * kept * chain(m).steps;
    if (hierarchy_work_ > kModelMaxHierarchyWork) fail("Override model hierarchy too deep");
  }

  // Emits the segment's vertices in three passes that give each vertex the
  // same operations, in the same order, as one walk per vertex would, and
  // raise the same first message: the source values of every vertex up to
  // the first refusal, then the chain applied model by model to all of
  // them (independent vertices keep the processor busy), then the final
  // checks in emission order before the refusal found in the first pass.
  void emit_segment(size_t m, const MshSegment& segment, ModelPart& part, Model& model) {
    check_hierarchy_work(m, segment);
    const char* refusal = source_vertices(m, segment, part, model);
    walk_chain(m, part.vertices);
    for (ModelVertex& v : part.vertices) {
      const float n2 = length2(v.normal);
      if (!std::isfinite(n2) || !(n2 > 1e-16f)) fail("Invalid transformed normal");
      const float length = std::sqrt(n2);
      for (float& c : v.normal) c /= length;
      for (float c : v.position) {
        if (!std::isfinite(c)) fail("Invalid transformed position");
      }
    }
    if (refusal != nullptr) fail(refusal);
  }

  // Appends every kept corner with its source position, normal, uv and
  // colour; returns the message that stops the segment, or null.
  const char* source_vertices(size_t m, const MshSegment& segment, ModelPart& part, Model& model) {
    const size_t positions = segment.positions.size();
    const char* fault = chain(m).fault;
    for (const auto& corner : segment.triangles) {
      if (corner[0] >= positions || corner[1] >= positions || corner[2] >= positions) return "Invalid vertex index";
      const Vec3 face = face_normal(segment, corner);
      const float face2 = length2(face);
      if (!std::isfinite(face2)) return "Invalid triangle geometry";
      if (degenerate_face(face2)) {
        ++model.degenerate_triangles;
        continue;
      }
      for (uint32_t v : corner) {
        ModelVertex out;
        if (const char* refusal = source_vertex(segment, v, face, model, out)) return refusal;
        if (fault != nullptr) return fault;  // the walk of this vertex would stop here
        part.vertices.push_back(out);
      }
    }
    return nullptr;
  }

  static const char* source_vertex(const MshSegment& segment, uint32_t v, const Vec3& face, Model& model,
                                   ModelVertex& out) {
    out.position = segment.positions[v];
    if (!segment.colors.empty()) {
      if (v >= segment.colors.size()) return "Invalid color count";
      out.color = segment.colors[v];
      out.has_color = true;
    }
    if (!segment.normals.empty()) {
      if (v >= segment.normals.size()) return "Invalid normal count";
      out.normal = segment.normals[v];
      const float n2 = length2(out.normal);
      if (!std::isfinite(n2)) return "Invalid source normal";
      if (n2 <= 1e-16f) {
        out.normal = face;
        ++model.derived_normals;
      }
    }
    if (!segment.uvs.empty()) {
      if (v >= segment.uvs.size()) return "Invalid UV count";
      out.uv = segment.uvs[v];
    }
    return nullptr;
  }

  // Each step maps model space into the parent's: scale (normals divided),
  // rotation, translation. Only called for chains without a fault.
  void walk_chain(size_t m, std::vector<ModelVertex>& vertices) const {
    if (vertices.empty()) return;
    for (int at = static_cast<int>(m); at >= 0; at = parents_[at]) {
      const MshModel& node = models_[at];
      for (ModelVertex& v : vertices) {
        for (int k = 0; k < 3; ++k) {
          v.position[k] *= node.scale[k];
          v.normal[k] /= node.scale[k];
        }
        v.normal = rotate(node.rotation, v.normal);
        v.position = rotate(node.rotation, v.position);
        for (int k = 0; k < 3; ++k) v.position[k] += node.translation[k];
      }
    }
  }

  const MshFile& file_;
  const std::vector<MshModel>& models_;
  std::vector<int> parents_;         // kRoot, kMissing or a model
  std::vector<Chain> chains_;
  uint64_t hierarchy_work_ = 0;      // corners to emit x their chain steps
};

}  // namespace

bool build_override_model(const MshFile& file, Model* out, std::string* error) {
  try {
    Model model = Builder(file).build();
    out->parts = std::move(model.parts);
    out->derived_normals = model.derived_normals;
    out->degenerate_triangles = model.degenerate_triangles;
    out->source.clear();
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool msh_triangle_dropped(const MshSegment& segment, const std::array<uint32_t, 3>& corner) {
  return degenerate_face(length2(face_normal(segment, corner)));
}

}  // namespace kestrin::overrides
