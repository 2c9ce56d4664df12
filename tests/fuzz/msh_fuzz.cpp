// Fuzz target for replacement models: the first four bytes (little-endian)
// give the length of an MSH file that follows, the rest is the text of an
// option file. The file is parsed, and built when it parses; the option
// text is read as an option file. No input may crash, and every refusal
// must leave its output as it was (sentinels show it).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>
#include <sstream>
#include <string>

#include "overrides/model_builder.h"
#include "overrides/model_loader.h"
#include "overrides/msh_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrin::overrides;
  if (size < 4) return 0;
  uint32_t length;
  std::memcpy(&length, data, 4);
  const size_t msh_size = std::min<size_t>(length, size - 4);
  const std::span<const uint8_t> msh(data + 4, msh_size);

  MshFile file;
  file.materials.resize(3);  // sentinel
  std::string error;
  if (parse_msh(msh, &file, &error)) {
    if (!error.empty()) std::abort();
    Model model;
    model.source = "sentinel";
    model.derived_normals = 77;
    if (build_override_model(file, &model, &error)) {
      if (!model.source.empty() || model.parts.empty()) std::abort();
    } else if (model.source != "sentinel" || model.derived_normals != 77 || error.empty()) {
      std::abort();
    }
  } else if (file.materials.size() != 3 || error.empty()) {
    std::abort();
  }

  std::istringstream options(std::string(reinterpret_cast<const char*>(data + 4 + msh_size), size - 4 - msh_size));
  bool bump = false;
  float scale = -3.0f;  // sentinel
  try {
    read_msh_option_tokens(options, &bump, &scale);
    if (scale != -3.0f && !(scale > 0.0f && scale <= 1024.0f)) std::abort();
  } catch (const std::exception& e) {
    if (bump || scale != -3.0f || std::string(e.what()) != "Invalid MSH bump scale") std::abort();
  }
  return 0;
}
