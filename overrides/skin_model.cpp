/*
 * Builds skinned models and deforms them on the CPU by blending, for each vertex, up to four bone
 * transforms. Loading reads the bindings and the mesh, lets the model builder emit the bind pose,
 * then walks the same mesh again to compile weights that match the builder's parts by position.
 * Deforming combines each binding matrix with its pose matrix, checks the result, and moves the
 * vertices of a copy of the bind pose. Parts, vertices and weights are tied only by their order,
 * so a change in what the builder emits must be mirrored in compile_weights.
 */
#include "overrides/skin_model.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "overrides/model_builder.h"
#include "overrides/model_loader.h"

namespace kestrin::overrides {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Every binding's index by node, after the checks of a binding list.
std::unordered_map<uint32_t, uint32_t> index_bindings(const std::vector<SkinBinding>& bindings) {
  if (bindings.empty() || bindings.size() > kSkinBindingMaxCount) fail("Invalid skin binding count");
  std::unordered_map<uint32_t, uint32_t> by_node;
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].pose_slot >= kSkinPoseSlots) fail("Skin pose slot exceeds limit");
    // The stored index is what SkinInfluence::binding later holds, so the bindings must keep this
    // order in the finished SkinModel.
    if (!by_node.emplace(bindings[i].node, static_cast<uint32_t>(i)).second) fail("Duplicate skin bone binding");
    check_skin_matrix(bindings[i].matrix);
  }
  return by_node;
}

// The caller passes the message, since a missing node means something different for weighted and
// unweighted segments.
uint32_t binding_of(const std::unordered_map<uint32_t, uint32_t>& by_node, uint32_t node, const char* missing) {
  const auto found = by_node.find(node);
  if (found == by_node.end()) fail(missing);
  return found->second;
}

// The influences of vertex v of a weighted segment, normalised.
SkinCorner weighted_corner(const MshModel& model, const MshSegment& segment, uint32_t v,
                           const std::unordered_map<uint32_t, uint32_t>& by_node) {
  SkinCorner corner{};
  float sum = 0.0f;
  for (size_t j = 0; j < 4; ++j) {
    const MshWeight& pair = segment.weights[v][j];
    if (!std::isfinite(pair.weight) || pair.weight < 0.0f) fail("Invalid skin weight");
    // Skipped before any lookup, so an unused pair may carry a bone number that has no envelope
    // entry or binding.
    if (pair.weight == 0.0f) continue;
    uint32_t node = pair.bone;
    // With an envelope, the bone number is a position in it: for envelope {7, 12}, bone 1 means
    // node 12. Without one it is the node itself.
    if (!model.envelope.empty()) {
      if (pair.bone >= model.envelope.size()) fail("Invalid skin envelope index");
      node = model.envelope[pair.bone];
    }
    corner[j] = {binding_of(by_node, node, "Missing positive-weight bone binding"), pair.weight};
    sum += pair.weight;
  }
  if (!std::isfinite(sum) || !(sum > 1e-8f)) fail("Skin vertex has no usable weights");
  // Weights 0.5 and 1.5 sum to 2 and become 0.25 and 0.75; empty slots stay 0.
  for (SkinInfluence& influence : corner) influence.weight /= sum;
  return corner;
}

// The weights entries of every part the builder emits: the shown models
// (flags 0, not type 6), their segments with triangles, the triangles it
// keeps, three corners each.
std::vector<std::vector<SkinCorner>> compile_weights(const MshFile& file,
                                                     const std::unordered_map<uint32_t, uint32_t>& by_node) {
  std::vector<std::vector<SkinCorner>> weights;
  for (const MshModel& model : file.models) {
    if (model.flags != 0 || model.type == 6) continue;
    for (const MshSegment& segment : model.segments) {
      if (segment.triangles.empty()) continue;
      const bool weighted = !segment.weights.empty();
      // weighted_corner indexes weights by vertex number, while the range check below is against
      // positions, so both must have the same length.
      if (weighted && segment.weights.size() != segment.positions.size()) fail("Invalid skin weight count");
      SkinCorner unweighted{};
      if (!weighted) {
        // A segment without weights follows its own model's node rigidly, with all of the weight
        // in the first slot.
        unweighted[0] = {binding_of(by_node, model.index, "Unweighted mesh node needs explicit binding"), 1.0f};
      }
      std::vector<SkinCorner> corners;
      corners.reserve(3 * segment.triangles.size());
      for (const auto& triangle : segment.triangles) {
        for (uint32_t v : triangle) {
          // All three indices are checked before msh_triangle_dropped receives the triangle and
          // before any corner is made from it.
          if (v >= segment.positions.size()) fail("Invalid vertex index");
        }
        if (msh_triangle_dropped(segment, triangle)) continue;
        for (uint32_t v : triangle) {
          corners.push_back(weighted ? weighted_corner(model, segment, v, by_node) : unweighted);
        }
      }
      // A segment whose triangles were all dropped adds no entry; an empty one would shift every
      // later entry against the parts.
      if (!corners.empty()) weights.push_back(std::move(corners));
    }
  }
  return weights;
}

// Needs one corner per source vertex, which skin_vertices checks first. part starts as a copy of
// source, and only its positions and normals are overwritten.
void skin_part(const ModelPart& source, const std::vector<SkinCorner>& corners,
               const std::vector<SkinTransform>& transforms, ModelPart& part) {
  for (size_t k = 0; k < source.vertices.size(); ++k) {
    const ModelVertex& in = source.vertices[k];
    const float x = in.position[0], y = in.position[1], z = in.position[2];
    const float u = in.normal[0], v = in.normal[1], w = in.normal[2];
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, n0 = 0.0f, n1 = 0.0f, n2 = 0.0f, sum = 0.0f;
    for (const SkinInfluence& influence : corners[k]) {
      const float weight = influence.weight;
      if (!std::isfinite(weight) || weight < 0.0f) fail("Invalid compiled skin weight");
      if (weight == 0.0f) continue;
      if (influence.binding >= transforms.size()) fail("Invalid compiled skin binding");
      const float* s = transforms[influence.binding].matrix.data();
      const float* nm = transforms[influence.binding].normal.data();
      // Each transform moves the bind position in full and the results are blended. For x = 1
      // under translations of 2 (weight 0.25) and 4 (weight 0.75), p0 is 3 x 0.25 + 5 x 0.75 =
      // 4.5.
      p0 += (x * s[0] + y * s[4] + z * s[8] + s[12]) * weight;
      p1 += (x * s[1] + y * s[5] + z * s[9] + s[13]) * weight;
      p2 += (x * s[2] + y * s[6] + z * s[10] + s[14]) * weight;
      // Normals use the 3x3 inverse transpose and take no translation.
      n0 += (u * nm[0] + v * nm[3] + w * nm[6]) * weight;
      n1 += (u * nm[1] + v * nm[4] + w * nm[7]) * weight;
      n2 += (u * nm[2] + v * nm[5] + w * nm[8]) * weight;
      sum += weight;
    }
    // The tolerance leaves room for rounding in the division that normalised the weights.
    if (!std::isfinite(sum) || !(std::fabs(sum - 1.0f) < 1e-4f)) fail("Compiled skin weights not normalized");
    const float length2 = n0 * n0 + n1 * n1 + n2 * n2;
    // Blended normals can cancel: two opposite ones at weight 0.5 each sum to zero, which has no
    // direction to scale to unit length.
    if (!std::isfinite(length2) || !(length2 > 1e-16f)) fail("Degenerate skinned normal");
    if (!std::isfinite(p0) || !std::isfinite(p1) || !std::isfinite(p2)) fail("Nonfinite skinned position");
    const float length = std::sqrt(length2);
    ModelVertex& out = part.vertices[k];
    out.position = {p0, p1, p2};
    out.normal = {n0 / length, n1 / length, n2 / length};
  }
}

}  // namespace

std::array<float, 16> multiply_skin_matrices(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> out{};
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      // The second argument is the left factor, so it acts first on a row vector. With a
      // translating x by 1 and b scaling by 2, x = 3 becomes 6, then 7.
      out[4 * r + c] = b[4 * r] * a[c] + b[4 * r + 1] * a[4 + c] + b[4 * r + 2] * a[8 + c] + b[4 * r + 3] * a[12 + c];
    }
  }
  return out;
}

bool SkinModel::skin_vertices(const std::vector<std::array<float, 16>>& poses, Model* out,
                              std::string* error) const {
  try {
    if (bindings.empty() || bindings.size() > kSkinBindingMaxCount) fail("Invalid skin binding count");
    std::vector<SkinTransform> transforms;
    transforms.reserve(bindings.size());
    for (const SkinBinding& binding : bindings) {
      if (binding.pose_slot >= poses.size()) fail("Missing captured pose bone");
      // The product is checked even though the binding matrix passed at load, because the pose can
      // make it singular or nonfinite. This also yields the normal matrix.
      transforms.push_back(check_skin_matrix(multiply_skin_matrices(poses[binding.pose_slot], binding.matrix)));
    }
    if (weights.size() != model.parts.size()) fail("Skin segment mismatch");
    for (size_t i = 0; i < weights.size(); ++i) {
      // skin_part reads corners by vertex number, so every length is compared before any vertex is
      // touched.
      if (weights[i].size() != model.parts[i].vertices.size()) fail("Skin vertex mismatch");
    }
    Model deformed = model;
    for (size_t i = 0; i < weights.size(); ++i) {
      skin_part(model.parts[i], weights[i], transforms, deformed.parts[i]);
    }
    *out = std::move(deformed);
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool SkinModel::apply_pose(const PoseSnapshot& snapshot, Model* out, std::string* error) const {
  // A snapshot without a composed matrix for each of its matrices is refused. Two empty lists pass
  // here, and skin_vertices then rejects the first binding for lack of a pose.
  if (snapshot.composed.size() != snapshot.matrices.size()) {
    *error = "Missing camera-composed pose matrices";
    return false;
  }
  try {
    std::vector<std::array<float, 16>> poses;
    poses.reserve(snapshot.composed.size());
    for (const std::array<float, 12>& r : snapshot.composed) {
      // Each row of three gains its column 3 element, so r[9] to r[11] land in elements 12 to 14,
      // the translation row.
      poses.push_back({r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, r[9], r[10], r[11], 1});
    }
    return skin_vertices(poses, out, error);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool compile_skin_bindings(const MshFile& file, const std::vector<SkinBinding>& bindings, SkinModel* out,
                           std::string* error) {
  try {
    const std::unordered_map<uint32_t, uint32_t> by_node = index_bindings(bindings);
    MshFile bind_pose = file;
    bind_pose.animated = false;
    for (MshModel& model : bind_pose.models) {
      // Only the copy loses its weights; compile_weights below still reads them from the untouched
      // file.
      for (MshSegment& segment : model.segments) segment.weights.clear();
    }
    Model model;
    if (!build_override_model(bind_pose, &model, error)) return false;
    std::vector<std::vector<SkinCorner>> weights = compile_weights(file, by_node);
    // This compares only the number of parts; vertex counts within each part are compared when the
    // model is deformed.
    if (weights.size() != model.parts.size()) fail("Skin segment mismatch");
    out->model = std::move(model);
    out->bindings = bindings;
    out->weights = std::move(weights);
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool load_skin_files(const std::filesystem::path& msh_path, const std::filesystem::path& bindings_path,
                     SkinModel* out, std::string* error) {
  try {
    std::vector<SkinBinding> bindings;
    if (!read_skin_bindings(bindings_path, &bindings, error)) return false;
    MshFile file;
    if (!read_msh_file(msh_path, &file, error)) return false;
    SkinModel loaded;
    if (!compile_skin_bindings(file, bindings, &loaded, error)) return false;
    // Works on the built model, so it has to follow the compile step. The result stays in a local
    // until this last step succeeds.
    if (!read_msh_options(msh_path, &loaded.model, error)) return false;
    *out = std::move(loaded);
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace kestrin::overrides
