#pragma once

// The virtual disc: there is no disc image at run time, so every disc file
// the game lists gets a range of 2048-byte sectors the first time it is seen,
// and sector numbers reported to the game stay valid for the whole run.
// Sectors 0 to 0xFFFF belong to no file; ranges follow one another in the
// order files are first registered, without holes, and never change.
//
// Thread rule: main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace tervalo {

inline constexpr uint64_t kSectorSize = 2048;
inline constexpr uint32_t kFirstFileSector = 0x10000;

struct DiscFileEntry {
  std::filesystem::path host_path;  // as passed at registration
  uint32_t first_sector = 0;
  uint64_t size = 0;  // bytes when first seen

  // Sectors owned: 1 for 0 to 2048 bytes, else ceil(size / 2048).
  uint64_t sector_count() const {
    return size <= kSectorSize ? 1 : (size + kSectorSize - 1) / kSectorSize;
  }
};

// The key under which a host file is known: its weakly canonical form, else
// its absolute form, else its lexically normal form, as a narrow string.
std::string canonical_disc_key(const std::filesystem::path& host_path);

class DiscSectorMap {
 public:
  // The file's entry, made on first sight; none for anything but an existing
  // regular file (links followed) and when its sectors would pass 2^32.
  const DiscFileEntry* register_disc_file(const std::filesystem::path& host_path);

  // The file whose first sector is `lbn`, when `size` is 0 or not above its
  // byte size.
  const DiscFileEntry* find_disc_file_by_lbn(uint32_t lbn, uint64_t size) const;

  // The entry with the greatest first sector not above `sector`, or null.
  const DiscFileEntry* file_at_or_below(uint32_t sector) const;
  // The first sector of the next file above `sector`, if any.
  std::optional<uint32_t> next_file_sector_above(uint32_t sector) const;
  // The entry registered under `key`, or null.
  const DiscFileEntry* find_by_key(const std::string& key) const;
  // The key of the entry, for the cached handles of disc reads.
  const std::string* key_at(uint32_t first_sector) const;

  // Every entry in sector order.
  void for_each_in_sector_order(const std::function<void(const DiscFileEntry&)>& visit) const;

  // Up to 2^32 once the last sector is taken, hence 64 bits.
  uint64_t next_free_sector() const { return next_free_sector_; }
  uint64_t byte_size() const { return next_free_sector_ * kSectorSize; }

 private:
  std::unordered_map<std::string, DiscFileEntry> by_key_;
  std::map<uint32_t, std::string> by_sector_;
  uint64_t next_free_sector_ = kFirstFileSector;
};

}  // namespace tervalo
