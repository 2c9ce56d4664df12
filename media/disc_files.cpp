/*
 * Lists the registered disc files through a replaceable lister kept in a function-local static,
 * and adds two small helpers for host paths and file prefixes. The lister starts as a walk of the
 * virtual disc; it runs afresh on each request, so files registered since the last one appear in
 * the next list.
 */
#include "media/disc_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "io/io_table.h"

namespace kestrin {

namespace {

// The file services' virtual disc, walked in sector order, which is the order
// files were first listed.
std::vector<DiscFileRef> virtual_disc_files() {
  std::vector<DiscFileRef> files;
  tervalo::io_table().disc.for_each_in_sector_order(
      [&files](const tervalo::DiscFileEntry& entry) { files.push_back({entry.host_path, entry.size}); });
  return files;
}

DiscFileLister& lister() {
  static DiscFileLister instance = virtual_disc_files;
  return instance;
}

}  // namespace

std::vector<DiscFileRef> media_disc_files() {
  return lister() ? lister()() : std::vector<DiscFileRef>{};
}

void set_media_disc_file_lister(DiscFileLister value) {
  lister() = value ? std::move(value) : DiscFileLister(virtual_disc_files);
}

std::string upper_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension;
}

std::vector<uint8_t> read_file_prefix(const std::filesystem::path& path, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A short read fails the stream but still counts its bytes: 64 asked of a 10-byte file leaves
  // 10.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace kestrin
