#include "runtime/host_case.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tervalo {
namespace fs = std::filesystem;

namespace {

// The listings of host directories that case matching has read, keyed by the
// directory's host path.
struct HostCaseCache {
  struct Listing {
    std::vector<std::string> names;  // sorted bytewise
    fs::file_time_type written;
  };
  std::map<std::string, Listing> listings;
  // Paths as written (root joined with the relative path) whose case was
  // matched, with the result; used while the result exists.
  std::map<std::string, fs::path> matched;
  // (directory, element) pairs already reported as ambiguous.
  std::set<std::pair<std::string, std::string>> ambiguous_reported;
};

std::mutex cache_mutex;
HostCaseCache cache;  // guarded by cache_mutex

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
// directory cannot be listed. REQUIRES: cache_mutex held.
const HostCaseCache::Listing* listing_of(const fs::path& directory) {
  auto& listings = cache.listings;
  const std::string key = directory.string();
  const auto found = listings.find(key);
  if (found != listings.end()) return &found->second;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return nullptr;
  HostCaseCache::Listing listing;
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

// REQUIRES: cache_mutex held.
void report_ambiguity(const fs::path& directory, const std::string& element,
                      const std::string& chosen) {
  if (!cache.ambiguous_reported.emplace(directory.string(), element).second) return;
  const std::string line = "[io] ambiguous name \"" + element + "\" in \"" + directory.string() +
                           "\" -> \"" + chosen + "\"\n";
  std::fputs(line.c_str(), stderr);
}

// One walk over the cached listings. REQUIRES: cache_mutex held.
fs::path walk_listings(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  bool matching = true;
  for (const fs::path& part : relative) {
    const std::string element = part.string();
    if (!matching) {
      current /= part;
      continue;
    }
    const HostCaseCache::Listing* listing = listing_of(current);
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

void reset_host_case_cache() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  cache = HostCaseCache{};
}

fs::path match_host_case(const fs::path& root, const fs::path& relative) {
  if (relative.empty()) return root;
  fs::path exact = root / relative;
#ifndef _WIN32
  if (exists_no_throw(exact)) return exact;  // the common case: one status query
#endif
  // On Windows a path that exists may still be spelled otherwise than on
  // disk (its file systems ignore case): the cached listings decide there.
  std::lock_guard<std::mutex> lock(cache_mutex);
  auto& remembered = cache.matched;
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
    auto& listings = cache.listings;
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

}  // namespace tervalo
