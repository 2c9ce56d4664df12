#pragma once

// A skinned replacement model: an MSH model built in its bind pose, the
// bindings of its bones to the parts of a captured pose, and for every
// built vertex up to four weighted bindings. Deforming it with a captured
// pose gives a replacement Model for the draw path.
//
// Matrices are float32, row-major, points are row vectors (x, y, z, 1)
// multiplied by the matrix; a vertex is moved by its binding's matrix, then
// by the pose of the binding's slot. Single precision throughout.
//
// Messages, besides those of the MSH reader, the builder, the model
// loader and the bindings file:
//   at load: "Invalid skin binding count"   "Skin pose slot exceeds limit"
//            "Duplicate skin bone binding"  "Invalid skin weight count"
//            "Unweighted mesh node needs explicit binding"
//            "Invalid skin weight"          "Invalid skin envelope index"
//            "Missing positive-weight bone binding"
//            "Skin vertex has no usable weights"  "Skin segment mismatch"
//   at deformation: "Missing camera-composed pose matrices"
//            "Invalid skin binding count"   "Missing captured pose bone"
//            "Skin segment mismatch"        "Skin vertex mismatch"
//            "Invalid compiled skin weight" "Invalid compiled skin binding"
//            "Compiled skin weights not normalized"
//            "Degenerate skinned normal"    "Nonfinite skinned position"
//            and the skin matrix messages of the bindings file.
// Nothing is logged here.
//
// Thread rule: a finished SkinModel never changes; any thread may deform
// it at the same time as others, writing only its own outputs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "overrides/model.h"
#include "overrides/msh_file.h"
#include "overrides/pose_store.h"
#include "overrides/skin_bindings.h"

namespace kestrin::overrides {

// One weighted binding of a vertex; weight 0 is an empty slot (binding 0).
struct SkinInfluence {
  uint32_t binding = 0;  // a position in SkinModel::bindings
  float weight = 0.0f;
};

// The four influences of one built vertex; the non-empty weights are
// positive and add up to 1.
using SkinCorner = std::array<SkinInfluence, 4>;

struct SkinModel {
  Model model;  // the bind pose, with its images and options
  std::vector<SkinBinding> bindings;  // the bindings file's records in file order
  // One entry per part of `model`; corner k of entry i belongs to vertex k
  // of part i.
  std::vector<std::vector<SkinCorner>> weights;

  // Deforms the model with the snapshot's camera-composed matrices (each
  // 4x3 matrix widened to 4x4 with column 3 = (0, 0, 0, 1)). Positions and
  // normals land in the space each part's matrix followed by the camera
  // maps to. On success replaces *out, clears *error and returns true; on
  // failure sets *error and leaves *out untouched. Never throws.
  bool apply_pose(const PoseSnapshot& snapshot, Model* out, std::string* error) const;

  // Deforms the model with one 4x4 pose matrix per pose slot: each vertex
  // is the weighted sum of its position under (binding matrix, then the
  // pose of the binding's slot); normals likewise under the inverse
  // transpose, then made unit length. Same contract as apply_pose.
  bool skin_vertices(const std::vector<std::array<float, 16>>& poses, Model* out, std::string* error) const;
};

// B x A for row-major 4x4 matrices: element [r][c] = sum over k of
// B[r][k] x A[k][c]; for row vectors, B's transform followed by A's.
std::array<float, 16> multiply_skin_matrices(const std::array<float, 16>& a, const std::array<float, 16>& b);

// Builds the bind-pose model of `file` (its weights and animated flag set
// aside) and compiles the weights of every vertex the builder emitted,
// walking the same shown models, segments and kept triangles in the same
// order. On success replaces out's model, bindings and weights, clears
// *error and returns true; on failure sets *error and leaves *out
// untouched. Never throws.
bool compile_skin_bindings(const MshFile& file, const std::vector<SkinBinding>& bindings, SkinModel* out,
                           std::string* error);

// Reads the bindings, reads the MSH file, compiles them and applies the
// model's images and options (read_msh_options). The first failing step's
// message ends the call. Same result contract as compile_skin_bindings.
bool load_skin_files(const std::filesystem::path& msh_path, const std::filesystem::path& bindings_path,
                     SkinModel* out, std::string* error);

}  // namespace kestrin::overrides
