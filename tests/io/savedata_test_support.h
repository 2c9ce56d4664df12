#pragma once

// Verbs shared by the save-data tests: the content of a directory tree and
// blobs of given sizes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/savedata_commit.h"
#include "tests/support/test_support.h"

namespace savedata_test {

// Every entry below `root` by relative path, without following links:
// a regular file maps to its bytes, a directory to "<dir>", a link to
// "<link>", anything else to "<other>". The files the root's locks leave
// (".kestrin-save.lock", ".kestrin-save.copies") are not listed.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (name == tervalo::kSavedataLockName || name == ".kestrin-save.copies") continue;
    const fs::file_type type = it->symlink_status().type();
    if (type == fs::file_type::regular) {
      entries[name] = test_support::read_file(it->path());
    } else if (type == fs::file_type::directory) {
      entries[name] = "<dir>";
    } else if (type == fs::file_type::symlink) {
      entries[name] = "<link>";
    } else {
      entries[name] = "<other>";
    }
  }
  return entries;
}

inline tervalo::SavedataBlob blob(const std::string& name, const std::string& bytes) {
  return {name, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

inline tervalo::SavedataBlob sized_blob(const std::string& name, uint64_t size) {
  return {name, std::vector<uint8_t>(size, 0x5A)};
}

}  // namespace savedata_test
