#pragma once

// The bindings file of a skinned replacement ("model.bindings" beside its
// "model.msh"): text tokens separated by whitespace, read whole in the C
// locale, at most 1,048,576 bytes:
//
//   KV_SKIN_BINDINGS <version 1> <count 1..4096>
//   then per record: <node> <pose slot 0..255> <16 numbers, row-major>
//
// A record ties MSH model `node` (its MNDX) to part `pose slot` of the
// captured pose, with its matrix applied first. Matrices are row-major
// (element 4 x r + c is row r, column c), points are row vectors, so the
// translation is row 3 and column 3 must be (0, 0, 0, 1).
//
// Messages:
//   "Cannot open skin bindings"          "Cannot read skin bindings"
//   "Skin binding file exceeds limit"    "Invalid skin binding header"
//   "Unsupported skin binding version"   "Invalid skin binding count"
//   "Missing skin binding integer"       "Invalid skin binding integer"
//   "Skin pose slot exceeds limit"       "Duplicate skin bone binding"
//   "Invalid skin binding matrix"        "Trailing skin binding data"
//   "Nonfinite skin matrix"              "Skin matrix must be affine"
//   "Singular skin matrix"               "Invalid skin normal matrix"
// Nothing is logged. Any thread: no state between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::overrides {

inline constexpr size_t kSkinBindingMaxBytes = 1048576;
inline constexpr uint32_t kSkinBindingMaxCount = 4096;
inline constexpr uint32_t kSkinPoseSlots = 256;

struct SkinBinding {
  uint32_t node = 0;       // the MSH model index of the bone
  uint32_t pose_slot = 0;  // the part of the captured pose that moves it
  std::array<float, 16> matrix{};  // applied before the pose
};

struct SkinTransform {
  std::array<float, 16> matrix{};
  // The inverse transpose of the upper-left 3x3 part, 3 rows of 3: maps
  // normals given as row vectors.
  std::array<float, 9> normal{};
};

// Reads the file at `path`. On success replaces *out with the records in
// file order, clears *error and returns true; on failure sets *error to the
// message and leaves *out unchanged. Never throws.
bool read_skin_bindings(const std::filesystem::path& path, std::vector<SkinBinding>* out, std::string* error);

// The same on the bytes of a whole file (the size limit applies).
bool parse_skin_bindings(std::string_view bytes, std::vector<SkinBinding>* out, std::string* error);

// Reads one integer token: decimal digits only, at most 4294967295 (leading
// zeros allowed). Throws std::runtime_error with "Missing skin binding
// integer" or "Invalid skin binding integer".
uint32_t read_skin_binding_integer(std::istream& in);

// Checks a skin matrix and derives its normal matrix. Throws
// std::runtime_error with "Nonfinite skin matrix", "Skin matrix must be
// affine", "Singular skin matrix" or "Invalid skin normal matrix".
SkinTransform check_skin_matrix(const std::array<float, 16>& m);

}  // namespace kestrin::overrides
