/*
 * Windows builds return a constant, while other builds ask the platform layer at run time and keep
 * a constant fallback.
 */
#include "launcher/program_name.h"

#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace kestrin {

std::string program_file_name() {
#ifdef _WIN32
  return "KestrinVigil.exe";
#else
  const std::optional<std::filesystem::path> path = platform::executable_path();
  if (path && !path->filename().empty()) return path->filename().string();
  return "KestrinNative";
#endif
}

}  // namespace kestrin
