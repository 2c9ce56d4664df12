#pragma once

// A small ISO 9660 reader for the first-run extraction of the user's disc
// image. It lists the PSP_GAME tree and nothing else, and trusts nothing in
// the image: every directory record is held to the bounds of its directory,
// every name to strict rules before it may become a host path, directories may
// not loop or nest deeper than 16 levels, and every extent must lie inside the
// image. Each refusal is a GameDataError (game_data_error.h) with a fixed message (listed in
// iso9660_reader.cpp). Main thread only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

inline constexpr uint32_t kIsoBlockSize = 2048;
// The most entries one image may list, and the deepest directory level below
// the root (PSP_GAME is level 1).
inline constexpr size_t kIsoMaxEntries = 100000;
inline constexpr int kIsoMaxDepth = 16;
// The largest directory extent, read whole.
inline constexpr uint32_t kIsoMaxDirectoryBytes = 0x1000000;

// One file or directory to extract.
struct IsoEntry {
  // Relative host path of upper-cased names; the first component is always
  // PSP_GAME.
  std::filesystem::path path;
  uint32_t lba = 0;   // extent start in 2048-byte blocks
  uint32_t size = 0;  // data length in bytes
  bool is_directory = false;
};

// The open image.
class IsoImage {
 public:
  // Opens `path` for binary reading. The size comes from the file system: a
  // failure is a std::filesystem::filesystem_error "file_size". Throws
  // "Cannot open game ISO" when the stream does not open.
  explicit IsoImage(const std::filesystem::path& path);

  IsoImage(const IsoImage&) = delete;
  IsoImage& operator=(const IsoImage&) = delete;

  // The PSP_GAME tree in walk order: depth first, a directory before its
  // contents, then its later siblings. Throws on every malformed structure.
  // Call once per image (the cycle guard remembers visited directories).
  std::vector<IsoEntry> read_file_list();

  // `length` bytes at byte `offset`. Throws "ISO extent is outside the file"
  // when the range does not lie inside the image, "Cannot read game ISO" when
  // the read fails.
  std::vector<uint8_t> read_extent(uint64_t offset, uint32_t length);

  std::ifstream& stream() { return stream_; }
  uint64_t size() const { return size_; }

  // Directory extents already walked (the cycle guard).
  std::set<uint32_t> visited;

 private:
  std::ifstream stream_;
  uint64_t size_ = 0;
};

// Walks the directory at block `lba` of `length` bytes, appending the entries
// below it to `list`. `parent` is empty for the root (depth 0), where only
// the record named PSP_GAME is taken.
void walk_iso_directory(IsoImage& image, uint32_t lba, uint32_t length,
                        const std::filesystem::path& parent,
                        std::vector<IsoEntry>& list, int depth);

// The name a directory record contributes to a host path: cut at its version
// suffix, one trailing dot dropped, upper-cased. Throws "Unsafe filename in
// game ISO" or "Reserved filename in ISO" for a name that must not reach the
// host file system.
std::string normalize_iso_name(std::string_view raw);

}  // namespace kestrin
