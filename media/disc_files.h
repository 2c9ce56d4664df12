#pragma once

// The disc files the media handlers search for the file behind a guest
// buffer: every file the file system has registered in its virtual disc, in
// the disc's own order. The searches only read this list.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrin {

struct DiscFileRef {
  std::filesystem::path host_path;
  uint64_t size = 0;
};

using DiscFileLister = std::function<std::vector<DiscFileRef>()>;

// The registered disc files: the virtual disc of the file services
// (io/disc_sector_map.h) in its own order, or the list of the lister set last.
std::vector<DiscFileRef> media_disc_files();
// Replaces the lister; tests give fixed lists; an empty one restores the
// virtual disc.
void set_media_disc_file_lister(DiscFileLister lister);

// The extension of the path's file name in upper case (".AT3", ".PMF").
std::string upper_extension(const std::filesystem::path& path);

// Up to `count` leading bytes of a host file (fewer when it is shorter or
// cannot be read).
std::vector<uint8_t> read_file_prefix(const std::filesystem::path& path, size_t count);

}  // namespace kestrin
