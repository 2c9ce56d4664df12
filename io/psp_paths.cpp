/*
 * Turns guest path strings into host paths or into disc sector ranges. Host paths are rebuilt from
 * individually checked elements before match_host_case looks for them on disk, and a path that
 * would leave the root throws. The raw-sector parser works on the string alone and returns no
 * value for any other form.
 */
#include "io/psp_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "runtime/error.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_traversal(std::string_view psp_path) {
  throw Error("Rejected PSP path traversal: " + std::string(psp_path));
}

}  // namespace

fs::path resolve_psp_path_under(const fs::path& root, std::string_view psp_path) {
  std::string text(psp_path);
  if (const size_t colon = text.find(':'); colon != std::string::npos) text.erase(0, colon + 1);
  size_t first = 0;
  while (first < text.size() && (text[first] == '/' || text[first] == '\\')) ++first;
  text.erase(0, first);
  std::replace(text.begin(), text.end(), '\\', '/');

  fs::path relative;
  size_t start = 0;
  // The bound is inclusive so that an empty text or a trailing separator ends in one last empty
  // element, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string element = text.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;  // runs of separators count as one
    if (element == "..") throw_traversal(psp_path);
    relative /= element;
  }
  // On Windows "disc0:c:/x" leaves the element "c:", which would replace the path built so far
  // instead of extending it, so a rooted result is refused.
  if (relative.has_root_path()) throw_traversal(psp_path);
  return match_host_case(root, relative);
}

fs::path resolve_psp_path(const Runtime& runtime, std::string_view psp_path) {
  return resolve_psp_path_under(runtime.host_root(), psp_path);
}

std::optional<RawSectorPath> parse_raw_sector_path(std::string_view psp_path) {
  static constexpr std::string_view kPrefix = "disc0:/sce_lbn0x";
  static constexpr std::string_view kSize = "_size0x";
  if (psp_path.size() < kPrefix.size() || psp_path.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  const size_t size_at = psp_path.find(kSize);
  if (size_at == std::string_view::npos || size_at < kPrefix.size()) return std::nullopt;
  // Base 16 with the C library's conversion: leading white space, a sign and
  // a "0x" are accepted; at least one digit and nothing after the number.
  auto parse = [](std::string_view text) -> std::optional<uint64_t> {
    const std::string copy(text);
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 16);
    // Rejects text without digits, trailing characters and overflow; strtoull signals overflow
    // only through errno, hence the reset before the call.
    if (end == copy.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return static_cast<uint64_t>(value);
  };
  const auto lbn = parse(psp_path.substr(kPrefix.size(), size_at - kPrefix.size()));
  const auto size = parse(psp_path.substr(size_at + kSize.size()));
  if (!lbn || !size || *lbn > 0xFFFFFFFF) return std::nullopt;
  // Example: "disc0:/sce_lbn0x10_size0x800" gives sector 16 and 2048 bytes.
  return RawSectorPath{static_cast<uint32_t>(*lbn), *size};
}

}  // namespace tervalo
