/*
 * Gives host files consecutive sector ranges and answers lookups by path key or by sector. An
 * ordered map leads from first sector to key and a hash map from key to entry, so a sector query
 * goes through both. Registration fills the two together, and no method removes an entry, so
 * returned pointers stay valid while files are added.
 */
#include "io/disc_sector_map.h"

#include <system_error>

namespace tervalo {
namespace fs = std::filesystem;

std::string canonical_disc_key(const fs::path& host_path) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(host_path, ec);
  if (ec) key = fs::absolute(host_path, ec);
  if (ec) key = host_path.lexically_normal();
  return key.string();
}

const DiscFileEntry* DiscSectorMap::register_disc_file(const fs::path& host_path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(host_path, ec)) || ec) return nullptr;
  std::string key = canonical_disc_key(host_path);
  // A known file keeps its first entry, even if its size on the host has changed.
  if (const auto found = by_key_.find(key); found != by_key_.end()) return &found->second;
  const uintmax_t size = fs::file_size(host_path, ec);
  if (ec) return nullptr;
  if (next_free_sector_ > 0xFFFFFFFF) return nullptr;  // the disc is full
  // Kept and shown in the system's own form, whatever separators the caller
  // joined it with.
  DiscFileEntry entry{fs::path(host_path).make_preferred(), static_cast<uint32_t>(next_free_sector_),
                      static_cast<uint64_t>(size)};
  const uint64_t count = entry.sector_count();
  if (count > 0xFFFFFFFF || next_free_sector_ + count > (uint64_t{1} << 32)) return nullptr;
  // A 5000-byte file takes 3 sectors: 0x10000 to 0x10002, leaving 0x10003 as the next start.
  next_free_sector_ += count;
  by_sector_.emplace(entry.first_sector, key);
  return &by_key_.emplace(std::move(key), std::move(entry)).first->second;
}

const DiscFileEntry* DiscSectorMap::find_disc_file_by_lbn(uint32_t lbn, uint64_t size) const {
  const auto it = by_sector_.find(lbn);
  if (it == by_sector_.end()) return nullptr;
  const DiscFileEntry* entry = find_by_key(it->second);
  if (entry == nullptr || (size != 0 && size > entry->size)) return nullptr;
  return entry;
}

const DiscFileEntry* DiscSectorMap::file_at_or_below(uint32_t sector) const {
  auto it = by_sector_.upper_bound(sector);
  // The entry before the first start above `sector` is the answer; it may end short of `sector`,
  // so callers compare with its size.
  if (it == by_sector_.begin()) return nullptr;
  return find_by_key((--it)->second);
}

std::optional<uint32_t> DiscSectorMap::next_file_sector_above(uint32_t sector) const {
  const auto it = by_sector_.upper_bound(sector);
  if (it == by_sector_.end()) return std::nullopt;
  return it->first;
}

const DiscFileEntry* DiscSectorMap::find_by_key(const std::string& key) const {
  const auto it = by_key_.find(key);
  return it != by_key_.end() ? &it->second : nullptr;
}

const std::string* DiscSectorMap::key_at(uint32_t first_sector) const {
  const auto it = by_sector_.find(first_sector);
  return it != by_sector_.end() ? &it->second : nullptr;
}

void DiscSectorMap::for_each_in_sector_order(
    const std::function<void(const DiscFileEntry&)>& visit) const {
  for (const auto& [sector, key] : by_sector_) visit(by_key_.at(key));
}

}  // namespace tervalo
