#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tervalo {

// "Module:0xNNNNNNNN" (eight upper-case digits), the key of the name table
// and of the HLE histogram.
std::string nid_name_key(const std::string& module, uint32_t nid);

// Maps a module and NID to the PSP function's name. Used only to word
// messages (missing imports, the HLE histogram). Main thread only.
class NidNameTable {
 public:
  // Starts with the built-in names.
  NidNameTable();

  // Inserts, or replaces the whole entry of an existing key (later wins).
  void add(std::string module, uint32_t nid, std::string name);
  std::optional<std::string> find(const std::string& module, uint32_t nid) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string module;
    uint32_t nid;
    std::string name;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tervalo
