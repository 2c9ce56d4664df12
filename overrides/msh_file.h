#pragma once

// MSH model files: the little-endian chunk tree modders author replacement
// models in, and the parse tree the reader makes of it. A chunk is a four
// character tag, a uint32 payload size and the payload; the whole file is
// one `HEDR` chunk. The reader enforces every structural rule and refuses
// the whole file with one message on the first rule that fails, so a parse
// tree it hands out is always complete and consistent: model names and
// indexes unique, parent chains finite and ending at a root, streams one
// entry per position, triangle, material, envelope and bone indexes in
// range.
//
// Messages (every one is the whole error text):
//   "Cannot open MSH override"        the file cannot be opened
//   "Invalid MSH file size"           0 bytes or above 134,217,728
//   "MSH read failed"
//   "Truncated MSH chunk"             a header or fixed payload does not fit
//   "Expected classic Halcyra HEDR"   "Invalid MSH root size"
//   "Duplicate MSH2"                  "MSH2 has no models"
//   "Duplicate MATL"                  "Too many MSH materials" (above 4,096)
//   "Invalid MATL contents"           "MSH material count mismatch"
//   "Too many MSH models" (a 4,097th) "Duplicate MSH material chunk"
//   "Invalid MSH material DATA size"  "Invalid MSH material ATRB size"
//   "Nonfinite MSH value"             "Invalid MSH string"
//   "Duplicate MSH model chunk"       "Invalid MSH quaternion"
//   "Missing MSH model name or index" "Too many MSH segments" (a 4,097th)
//   "Invalid MSH element count"       "Duplicate MSH segment chunk"
//   "Invalid MSH weight"              "Invalid MSH strip start"
//   "Empty MSH triangle strip"        "MSH normal count mismatch"
//   "MSH UV count mismatch"           "MSH weight count mismatch"
//   "MSH color count mismatch"        "MSH triangle index out of range"
//   "Duplicate MSH model identity"    "Cyclic MSH hierarchy"
//   "Missing MSH parent"              "Missing MSH envelope model"
//   "Invalid MSH material index"      "Invalid MSH bone index"
// and the message of an allocation failure. Nothing is logged here.
// Any thread: the reader keeps no state between calls.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrin::overrides {

inline constexpr uint64_t kMshMaxFileBytes = 134217728;  // 128 MiB
inline constexpr uint32_t kMshMaxElements = 1000000;     // per stream
inline constexpr uint32_t kMshMaxModels = 4096;
inline constexpr uint32_t kMshMaxMaterials = 4096;
inline constexpr uint32_t kMshMaxSegments = 4096;        // per model
inline constexpr uint32_t kMshMaxString = 4096;          // bytes before the zero

struct MshMaterial {
  std::string name;
  // Image 0 diffuse, 1 normal or bump, 2 detail, 3 environment; empty: none.
  std::array<std::string, 4> images;
  uint8_t flags = 0;        // ATRB byte 0
  uint8_t render_type = 0;  // ATRB byte 1
  std::array<uint8_t, 2> attribute_extra{};  // ATRB bytes 2 and 3, kept as read
  // Three RGBA colours from DATA; the second is the specular colour.
  std::array<std::array<float, 4>, 3> colors{{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}};
  float specular_exponent = 50.0f;
};

// One bone influence; weight 0 is an empty slot. With an envelope list the
// bone is a position in it, otherwise a model index (MNDX).
struct MshWeight {
  uint32_t bone = 0;
  float weight = 0.0f;  // 0 to 1
};

struct MshSegment {
  uint32_t material = 0;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;  // empty or one per position
  std::vector<std::array<float, 2>> uvs;      // empty or one per position
  std::vector<uint32_t> colors;               // 0xAARRGGBB; empty or one per position
  std::vector<std::array<MshWeight, 4>> weights;  // empty or one per position
  std::vector<std::array<uint32_t, 3>> triangles;  // every index below positions.size()
};

struct MshModel {
  std::string name;    // not empty
  std::string parent;  // empty for a root
  uint32_t index = 0;  // MNDX, not 0
  uint32_t type = 0;   // MTYP: 2 cloth, 6 shadow volume
  uint32_t flags = 0;  // FLGS: not 0 hides the model
  std::array<float, 3> scale{1, 1, 1};
  std::array<float, 4> rotation{0, 0, 0, 1};  // unit quaternion x, y, z, w
  std::array<float, 3> translation{0, 0, 0};
  std::vector<uint32_t> envelope;  // model indexes
  std::vector<MshSegment> segments;
};

struct MshFile {
  std::vector<MshMaterial> materials;
  std::vector<MshModel> models;
  bool animated = false;  // an ANM2 chunk
  bool cloth = false;     // a CLTH chunk or a model of type 2
  bool shadow = false;    // an SHDW chunk or a model of type 6
};

// Reads the file at `path` whole and parses it with parse_msh. On success
// replaces *out, clears *error and returns true; on failure sets *error to
// the message and leaves *out untouched. Never throws.
bool read_msh_file(const std::filesystem::path& path, MshFile* out, std::string* error);

// Parses the bytes of one whole file and runs resolve_msh_hierarchy; the
// same result contract as read_msh_file.
bool parse_msh(std::span<const uint8_t> bytes, MshFile* out, std::string* error);

// The post-pass over a file being built: unique model identities, parent
// chains, envelope, material and bone indexes. Throws std::runtime_error
// with the first rule's message.
void resolve_msh_hierarchy(const MshFile& file);

}  // namespace kestrin::overrides
