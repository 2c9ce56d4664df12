#include "host/title/pc_settings.h"

namespace kestrin {
namespace {

std::filesystem::path& stored_path() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

void set_pc_settings_ini_path(const std::filesystem::path& path) { stored_path() = path; }

const std::filesystem::path& pc_settings_ini_path() { return stored_path(); }

}  // namespace kestrin
