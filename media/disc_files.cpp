#include "media/disc_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace kestrin {

namespace {

DiscFileLister& lister() {
  static DiscFileLister instance;
  return instance;
}

}  // namespace

std::vector<DiscFileRef> media_disc_files() {
  return lister() ? lister()() : std::vector<DiscFileRef>{};
}

void set_media_disc_file_lister(DiscFileLister value) { lister() = std::move(value); }

std::string upper_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension;
}

std::vector<uint8_t> read_file_prefix(const std::filesystem::path& path, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace kestrin
