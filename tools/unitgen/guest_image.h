#pragma once

// What the generator knows about one guest executable once it is loaded: the
// words of the translated range as the runtime will see them (segments copied
// and relocated by the runtime's own loader), the import stubs, the code
// addresses named by relocations, and the file's identity.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace unitgen {

constexpr uint32_t kPageSize = 0x2000;
constexpr uint32_t kDefaultLoadBase = 0x08804000;

// One import stub, in the executable's own order (stub-table entries in
// order, and within one entry its NIDs in order). `slot` is dense from 0.
struct ImportStub {
  uint32_t slot = 0;
  std::string module;
  uint32_t nid = 0;
  uint32_t stub_address = 0;
};

struct GuestImage {
  std::string source_name;  // file name only, for comments
  uint64_t file_size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint32_t load_base = kDefaultLoadBase;
  uint32_t entry_point = 0;
  // The translated range: page-aligned, range_start < range_end.
  uint32_t range_start = 0;
  uint32_t range_end = 0;
  // Words from range_start to range_end inclusive (one word past the end, for
  // a delay slot there); unmapped words read as 0.
  std::vector<uint32_t> words;
  std::vector<ImportStub> imports;
  // Word-aligned addresses inside executable parts of the image that the
  // relocations point at (jump tables, function pointers), ascending.
  std::vector<uint32_t> relocation_targets;

  // REQUIRES: range_start <= address <= range_end, address word-aligned.
  uint32_t word(uint32_t address) const { return words[(address - range_start) / 4]; }
  bool in_range(uint32_t address) const {
    return address >= range_start && address < range_end;
  }
  uint32_t page_count() const { return (range_end - range_start) / kPageSize; }
};

struct LoadOptions {
  uint32_t load_base = kDefaultLoadBase;
  uint32_t range_end = 0;  // 0: the end of the loaded image rounded up to a page
};

// Loads the executable with the runtime's loader at options.load_base into a
// fresh 32 MiB guest memory and reads everything above from it. Returns false
// with a whole sentence in *error when the file cannot be loaded, has
// relocations the loader could not apply, or has malformed import tables.
bool load_guest_image(const std::filesystem::path& path, const LoadOptions& options,
                      GuestImage* image, std::string* error);

}  // namespace unitgen
