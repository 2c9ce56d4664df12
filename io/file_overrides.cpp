/*
 * Finds the replacement for a disc file in the override tree. The incoming path is reduced to its
 * part below the disc root, and that part is looked up under the override root. Whatever step
 * fails, the incoming path comes back unchanged, so a caller can open the result without a
 * separate check.
 */
#include "io/file_overrides.h"

#include <cstdio>
#include <system_error>

#include "runtime/environment.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace fs = std::filesystem;

const fs::path& override_files_root() {
  static const fs::path root = [] {
    const std::optional<std::string> value = env_value("KESTRIN_OVERRIDE_ROOT");
    return value && !value->empty() ? fs::path(*value) / "files" : fs::path();
  }();
  return root;
}

fs::path find_override_file_in(const fs::path& disc_root, const fs::path& override_root,
                               const fs::path& host_path, std::set<std::string>& reported) {
  if (override_root.empty()) return host_path;
  std::error_code ec;
  const fs::path input = fs::weakly_canonical(host_path, ec);
  if (ec) return host_path;
  const fs::path root = fs::weakly_canonical(disc_root, ec);
  if (ec) return host_path;
  // Purely textual, hence the canonical forms above. With root /d, /d/a/b.bin gives a/b.bin, while
  // /e/b.bin gives ../e/b.bin and is turned away by its first part.
  const fs::path rel = input.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return host_path;
  const fs::path candidate = match_host_case(override_root, rel);
  const fs::file_status status = fs::status(candidate, ec);  // a link loop fails here
  if (ec || !fs::is_regular_file(status)) return host_path;
  // insert reports true just once per path, so repeated opens stay quiet.
  if (reported.insert(candidate.string()).second) {
    const std::string line = "[override] file " + rel.generic_string() + " <- " + candidate.string() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return candidate;
}

fs::path find_override_file(const Runtime& runtime, const fs::path& host_path) {
  static std::set<std::string> reported;  // for the process, never cleared
  return find_override_file_in(runtime.host_root(), override_files_root(), host_path, reported);
}

}  // namespace tervalo
