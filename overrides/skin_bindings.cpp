/*
 * Turns the text of a bindings file into checked records, and checks a 4x4 skin matrix while
 * deriving the matrix for its normals. A path is read into memory first, then takes the same route
 * as bytes passed in directly. The inner steps report failure by throwing, and the two functions
 * that return bool turn that into *error and false. Records gather in a local vector that reaches
 * the caller only after the last check, so a failure midway leaves the caller's list as it was.
 */
#include "overrides/skin_bindings.h"

#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace kestrin::overrides {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

void parse(std::string_view bytes, std::vector<SkinBinding>& bindings) {
  std::istringstream in{std::string(bytes)};
  in.imbue(std::locale::classic());  // a global locale never changes how numbers read
  std::string keyword;
  if (!(in >> keyword) || keyword != "KV_SKIN_BINDINGS") fail("Invalid skin binding header");
  if (read_skin_binding_integer(in) != 1) fail("Unsupported skin binding version");
  const uint32_t count = read_skin_binding_integer(in);
  // Checked before reserve, so a huge count in the header cannot ask for a huge allocation.
  if (count < 1 || count > kSkinBindingMaxCount) fail("Invalid skin binding count");
  bindings.reserve(count);
  std::unordered_set<uint32_t> nodes;
  for (uint32_t i = 0; i < count; ++i) {
    SkinBinding binding;
    binding.node = read_skin_binding_integer(in);
    binding.pose_slot = read_skin_binding_integer(in);
    if (binding.pose_slot >= kSkinPoseSlots) fail("Skin pose slot exceeds limit");
    if (!nodes.insert(binding.node).second) fail("Duplicate skin bone binding");
    for (float& value : binding.matrix) {
      if (!(in >> value)) fail("Invalid skin binding matrix");
    }
    // Called only for its throw; the normal matrix is dropped here, because deformation derives
    // one from the pose and binding combined.
    check_skin_matrix(binding.matrix);
    bindings.push_back(binding);
  }
  in >> std::ws;
  if (in.peek() != std::char_traits<char>::eof()) fail("Trailing skin binding data");
}

}  // namespace

uint32_t read_skin_binding_integer(std::istream& in) {
  std::string token;
  // Reading a token and testing its characters refuses signs; extracting straight into an unsigned
  // type would accept "-1" and wrap it.
  if (!(in >> token)) fail("Missing skin binding integer");
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') fail("Invalid skin binding integer");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow.
    if (value > UINT32_MAX) fail("Invalid skin binding integer");
  }
  return static_cast<uint32_t>(value);
}

SkinTransform check_skin_matrix(const std::array<float, 16>& m) {
  for (float v : m) {
    if (!std::isfinite(v)) fail("Nonfinite skin matrix");
  }
  if (!(std::fabs(m[3]) < 1e-5f) || !(std::fabs(m[7]) < 1e-5f) || !(std::fabs(m[11]) < 1e-5f) ||
      !(std::fabs(m[15] - 1.0f) < 1e-5f)) {
    fail("Skin matrix must be affine");
  }
  const float c00 = m[5] * m[10] - m[6] * m[9];
  const float c01 = m[6] * m[8] - m[4] * m[10];
  const float c02 = m[4] * m[9] - m[5] * m[8];
  const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Finite elements can still overflow in the products, hence the finite test. A uniform scale of
  // 0.001 has determinant 1e-9 and passes; 0.00001 gives 1e-15 and fails.
  if (!std::isfinite(det) || std::fabs(det) <= 1e-12f) fail("Singular skin matrix");
  const std::array<float, 9> cofactors{
      c00,
      c01,
      c02,
      m[2] * m[9] - m[1] * m[10],
      m[0] * m[10] - m[2] * m[8],
      m[1] * m[8] - m[0] * m[9],
      m[1] * m[6] - m[2] * m[5],
      m[2] * m[4] - m[0] * m[6],
      m[0] * m[5] - m[1] * m[4],
  };
  SkinTransform out;
  out.matrix = m;
  for (size_t i = 0; i < 9; ++i) {
    // Cofactors over the determinant, left untransposed, are the inverse transpose. For a scale of
    // (2, 1, 1) det is 2, so normal[0] is 1 / 2 and normal[4] is 2 / 2.
    out.normal[i] = cofactors[i] / det;
    if (!std::isfinite(out.normal[i])) fail("Invalid skin normal matrix");
  }
  return out;
}

bool parse_skin_bindings(std::string_view bytes, std::vector<SkinBinding>* out, std::string* error) {
  try {
    if (bytes.size() > kSkinBindingMaxBytes) fail("Skin binding file exceeds limit");
    std::vector<SkinBinding> bindings;
    parse(bytes, bindings);
    *out = std::move(bindings);
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool read_skin_bindings(const std::filesystem::path& path, std::vector<SkinBinding>* out, std::string* error) {
  try {
    // Only regular files: a FIFO would block the caller.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) fail("Cannot open skin bindings");
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("Cannot open skin bindings");
    // One byte more than the limit, so that an oversized file still shows as too long to
    // parse_skin_bindings instead of being cut to a valid size.
    std::string bytes(kSkinBindingMaxBytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case; only
    // badbit means a read error.
    if (file.bad()) fail("Cannot read skin bindings");
    bytes.resize(static_cast<size_t>(file.gcount()));
    return parse_skin_bindings(bytes, out, error);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace kestrin::overrides
