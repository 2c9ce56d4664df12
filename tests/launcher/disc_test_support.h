#pragma once

// Verbs for the disc tests: a scratch directory, a small ISO 9660 writer for
// images no real mastering tool would produce, a well-formed image made by
// xorriso, and a capture of standard error.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace disc_test {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::ScopedTempDir;
using test_support::write_file;

// Every path under `root`, relative to it, sorted; directories end in "/".
inline std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sends std::cerr into a string for the lifetime of the object.
class CaptureCerr {
 public:
  CaptureCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CaptureCerr() { std::cerr.rdbuf(old_); }
  CaptureCerr(const CaptureCerr&) = delete;
  CaptureCerr& operator=(const CaptureCerr&) = delete;

  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// ---- a small ISO 9660 writer ----

constexpr uint32_t kBlock = 2048;
constexpr uint8_t kDirectory = 0x02;

// One directory record. `length` 0 means the natural length: 33 bytes plus
// the name, padded to an even count.
struct Record {
  std::string name;
  uint32_t lba = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  uint8_t length = 0;
  uint8_t extended_attribute_length = 0;
  uint8_t file_unit_size = 0;
  uint8_t interleave_gap = 0;
};

inline Record dir(std::string name, uint32_t lba, uint32_t size = kBlock) {
  return Record{std::move(name), lba, size, kDirectory};
}

inline Record file(std::string name, uint32_t lba, uint32_t size) {
  return Record{std::move(name), lba, size, 0};
}

inline void put_both_endian32(std::vector<uint8_t>& out, size_t at,
                              uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    out[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline std::vector<uint8_t> record_bytes(const Record& r) {
  const size_t natural = (33 + r.name.size() + 1) & ~size_t{1};
  std::vector<uint8_t> out(r.length != 0 ? r.length : natural);
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = r.extended_attribute_length;
  put_both_endian32(out, 2, r.lba);
  put_both_endian32(out, 10, r.size);
  out[25] = r.flags;
  out[26] = r.file_unit_size;
  out[27] = r.interleave_gap;
  out[28] = 1;  // volume sequence number
  out[31] = 1;
  out[32] = static_cast<uint8_t>(r.name.size());
  const size_t copied = std::min(r.name.size(), out.size() - 33);
  std::memcpy(out.data() + 33, r.name.data(), copied);
  return out;
}

// An image assembled block by block in memory.
class ImageWriter {
 public:
  explicit ImageWriter(uint32_t blocks) : bytes(size_t{blocks} * kBlock) {}

  // A volume descriptor of `type` at `sector` ("CD001", version 1).
  void descriptor(uint32_t sector, uint8_t type) {
    uint8_t* d = at(size_t{sector} * kBlock);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
  }

  // The primary descriptor at `sector` with the root directory at
  // `root_lba`, and the set terminator right after it.
  void primary(uint32_t root_lba, uint32_t root_size,
               uint16_t block_size = kBlock, uint32_t sector = 16) {
    descriptor(sector, 1);
    descriptor(sector + 1, 255);
    uint8_t* d = at(size_t{sector} * kBlock);
    d[128] = static_cast<uint8_t>(block_size);
    d[129] = static_cast<uint8_t>(block_size >> 8);
    const std::vector<uint8_t> root =
        record_bytes(dir(std::string(1, '\0'), root_lba, root_size));
    std::memcpy(d + 156, root.data(), root.size());
  }

  // Writes "." and ".." and then `records` into the directory at `lba`, one
  // after another; a record that would cross a block starts the next one,
  // unless `packed` (for images that break that rule). Returns the
  // directory's length in whole blocks.
  uint32_t directory(uint32_t lba, const std::vector<Record>& records,
                     bool packed = false) {
    std::vector<Record> all = {dir(std::string(1, '\0'), lba),
                               dir(std::string(1, '\1'), lba)};
    all.insert(all.end(), records.begin(), records.end());
    size_t offset = 0;
    for (const Record& r : all) {
      const std::vector<uint8_t> b = record_bytes(r);
      if (!packed && offset % kBlock + b.size() > kBlock) {
        offset = (offset / kBlock + 1) * kBlock;
      }
      put(size_t{lba} * kBlock + offset, b);
      offset += b.size();
    }
    return static_cast<uint32_t>((offset + kBlock - 1) / kBlock * kBlock);
  }

  void put(size_t offset, const std::vector<uint8_t>& data) {
    std::memcpy(at(offset), data.data(), data.size());
  }

  void put(size_t offset, const std::string& data) {
    std::memcpy(at(offset), data.data(), data.size());
  }

  // Writes the image; `total_size` above the written bytes extends the file
  // with a hole (zeros).
  void save(const fs::path& path, uint64_t total_size = 0) const {
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    if (total_size > bytes.size()) fs::resize_file(path, total_size);
  }

  std::vector<uint8_t> bytes;

 private:
  uint8_t* at(size_t offset) {
    if (offset > bytes.size()) throw std::out_of_range("image offset");
    return bytes.data() + offset;
  }
};

// The usual frame around a test's records: primary descriptor at 16, the
// root at block 18 holding PSP_GAME (block 19), whose records are `game`;
// blocks from 20 on are free for the test. `game_size` is PSP_GAME's length
// as its record gives it; `packed` as for ImageWriter::directory.
inline ImageWriter game_image(const std::vector<Record>& game,
                              uint32_t blocks = 32, uint32_t game_size = kBlock,
                              bool packed = false) {
  ImageWriter image(blocks);
  image.primary(18, kBlock);
  image.directory(18, {dir("PSP_GAME", 19, game_size)});
  image.directory(19, game, packed);
  return image;
}

// ---- well-formed images ----

// Masters `source` into `iso` with xorriso (mkisofs emulation, ISO level 3,
// Rock Ridge on, as a real disc image would be mastered).
inline void master_with_xorriso(const fs::path& source, const fs::path& iso) {
  const std::string command = "xorriso -as mkisofs -quiet -iso-level 3 -o '" +
                              iso.string() + "' '" + source.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

}  // namespace disc_test
