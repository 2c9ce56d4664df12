// Fuzz target for skin bindings: the input is the text of a bindings file.
// It is read, and when it reads, compiled against a fixed writer-made
// two-bone model and the result deformed with identity poses. No input may
// crash, and every refusal must leave its output as it was (sentinels show
// it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "overrides/skin_bindings.h"
#include "overrides/skin_model.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"

namespace {

using namespace kestrin::overrides;

const MshFile& fixed_model() {
  static const MshFile file = [] {
    const msh_writer::Bytes bytes = msh_writer::encode(skin_fixture::two_bone_file());
    MshFile parsed;
    std::string error;
    if (!parse_msh(bytes, &parsed, &error)) std::abort();
    return parsed;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SkinBinding> bindings{SkinBinding{77, 0, {}}};  // sentinel
  std::string error;
  if (!parse_skin_bindings(text, &bindings, &error)) {
    if (bindings.size() != 1 || bindings[0].node != 77 || error.empty()) std::abort();
    return 0;
  }
  if (!error.empty() || bindings.empty() || bindings.size() > kSkinBindingMaxCount) std::abort();

  SkinModel skin;
  skin.bindings = {SkinBinding{77, 0, {}}};
  if (!compile_skin_bindings(fixed_model(), bindings, &skin, &error)) {
    if (skin.bindings.size() != 1 || !skin.weights.empty() || error.empty()) std::abort();
    return 0;
  }
  if (skin.weights.size() != skin.model.parts.size()) std::abort();

  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<std::array<float, 16>> poses(kSkinPoseSlots, identity);
  Model out;
  out.source = "sentinel";
  if (skin.skin_vertices(poses, &out, &error)) {
    if (out.parts.size() != skin.model.parts.size()) std::abort();
  } else if (out.source != "sentinel" || error.empty()) {
    std::abort();
  }
  return 0;
}
