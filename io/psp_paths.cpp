#include "io/psp_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "runtime/error.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_traversal(std::string_view psp_path) {
  throw Error("Rejected PSP path traversal: " + std::string(psp_path));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool exists_no_throw(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The cached listing of `directory`, read now when missing; null when the
// directory cannot be listed.
const PspPathCache::Listing* listing_of(const fs::path& directory) {
  auto& listings = psp_path_cache().listings;
  const std::string key = directory.string();
  const auto found = listings.find(key);
  if (found != listings.end()) return &found->second;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return nullptr;
  PspPathCache::Listing listing;
  listing.written = fs::last_write_time(directory, ec);
  fs::directory_iterator it(directory, ec);
  if (ec) return nullptr;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return nullptr;
    listing.names.push_back(it->path().filename().string());
  }
  std::sort(listing.names.begin(), listing.names.end());  // bytewise, as unsigned bytes
  return &listings.emplace(key, std::move(listing)).first->second;
}

void report_ambiguity(const fs::path& directory, const std::string& element,
                      const std::string& chosen) {
  auto& reported = psp_path_cache().ambiguous_reported;
  if (!reported.emplace(directory.string(), element).second) return;
  const std::string line = "[io] ambiguous name \"" + element + "\" in \"" + directory.string() +
                           "\" -> \"" + chosen + "\"\n";
  std::fputs(line.c_str(), stderr);
}

// One walk over the cached listings.
fs::path walk_listings(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  bool matching = true;
  for (const fs::path& part : relative) {
    const std::string element = part.string();
    if (!matching) {
      current /= part;
      continue;
    }
    const PspPathCache::Listing* listing = listing_of(current);
    if (listing == nullptr) {
      matching = false;
      current /= part;
      continue;
    }
    if (std::binary_search(listing->names.begin(), listing->names.end(), element)) {
      current /= part;
      continue;
    }
    const std::string* chosen = nullptr;
    bool several = false;
    for (const std::string& name : listing->names) {  // byte order: the first match wins
      if (!equal_ignoring_ascii_case(name, element)) continue;
      if (chosen == nullptr) {
        chosen = &name;
      } else {
        several = true;
        break;
      }
    }
    if (chosen == nullptr) {
      matching = false;
      current /= part;
      continue;
    }
    const std::string name = *chosen;
    if (several) report_ambiguity(current, element, name);
    current /= name;
  }
  return current;
}

}  // namespace

PspPathCache& psp_path_cache() {
  static PspPathCache cache;
  return cache;
}

fs::path match_host_case(const fs::path& root, const fs::path& relative) {
  if (relative.empty()) return root;
  fs::path exact = root / relative;
  if (exists_no_throw(exact)) return exact;  // the common case: one status query
  auto& remembered = psp_path_cache().matched;
  const auto known = remembered.find(exact.string());
  if (known != remembered.end() && exists_no_throw(known->second)) return known->second;
  fs::path matched = walk_listings(root, relative);
  if (exists_no_throw(matched)) {
    remembered[exact.string()] = matched;
    return matched;
  }
  // Find the first element of the result that is missing. When its
  // directory's cached listing named it (it vanished) or the directory
  // changed since it was read, read that listing again and walk once more.
  fs::path probe = root;
  for (const fs::path& part : matched.lexically_relative(root)) {
    const fs::path directory = probe;
    probe /= part;
    if (exists_no_throw(probe)) continue;
    auto& listings = psp_path_cache().listings;
    const auto it = listings.find(directory.string());
    if (it == listings.end()) return matched;
    std::error_code ec;
    const auto written = fs::last_write_time(directory, ec);
    const auto& names = it->second.names;
    const bool vanished = std::binary_search(names.begin(), names.end(), part.string());
    if (!vanished && !ec && written == it->second.written) return matched;
    listings.erase(it);
    matched = walk_listings(root, relative);
    if (exists_no_throw(matched)) remembered[exact.string()] = matched;
    return matched;
  }
  return matched;
}

fs::path resolve_psp_path_under(const fs::path& root, std::string_view psp_path) {
  std::string text(psp_path);
  if (const size_t colon = text.find(':'); colon != std::string::npos) text.erase(0, colon + 1);
  size_t first = 0;
  while (first < text.size() && (text[first] == '/' || text[first] == '\\')) ++first;
  text.erase(0, first);
  std::replace(text.begin(), text.end(), '\\', '/');

  fs::path relative;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string element = text.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;  // runs of separators count as one
    if (element == "..") throw_traversal(psp_path);
    relative /= element;
  }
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
    if (end == copy.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return static_cast<uint64_t>(value);
  };
  const auto lbn = parse(psp_path.substr(kPrefix.size(), size_at - kPrefix.size()));
  const auto size = parse(psp_path.substr(size_at + kSize.size()));
  if (!lbn || !size || *lbn > 0xFFFFFFFF) return std::nullopt;
  return RawSectorPath{static_cast<uint32_t>(*lbn), *size};
}

}  // namespace tervalo
