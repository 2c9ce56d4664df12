/*
 * Checks how host files are laid out on a virtual disc and found again by sector. The tests write
 * real files of chosen sizes into a temporary directory and register them in a fresh map. Ranges
 * are handed out in order of registration, so that order decides the sector numbers expected
 * later. The lookups are then tried at, inside and beyond those ranges.
 */
#include "io/disc_sector_map.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {
namespace fs = std::filesystem;

class DiscSectorMapTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, size_t size) {
    return dir_.write(name, std::string(size, 'x'));
  }
  test_support::ScopedTempDir dir_;
  tervalo::DiscSectorMap map_;
};

TEST_F(DiscSectorMapTest, HandsOutConsecutiveRangesFromSector0x10000) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t first;
  };
  // Sizes round up to whole 2048-byte sectors, with a minimum of one: 2049 bytes take 0x10002 and
  // 0x10003, so NEXT starts at 0x10004. Each row depends on the ones before it.
  const Case cases[] = {
      {"EMPTY", 0, 0x10000},    // one sector
      {"FULL", 2048, 0x10001},  // one sector
      {"OVER", 2049, 0x10002},  // two sectors
      {"NEXT", 1, 0x10004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tervalo::DiscFileEntry* entry = map_.register_disc_file(file(c.name, c.size));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(c.first, entry->first_sector);
    EXPECT_EQ(c.size, entry->size);
  }
  EXPECT_EQ(0x10005u, map_.next_free_sector());
  // The byte size counts from sector 0, so it includes the 0x10000 sectors below the first file.
  EXPECT_EQ(0x10005u * 2048, map_.byte_size());
}

TEST_F(DiscSectorMapTest, AnotherSpellingOfAKnownFileTakesNothing) {
  SKIP_WITHOUT_SYMLINKS();
  const fs::path path = file("SUB/DATA.BIN", 5000);
  fs::create_directory_symlink(dir_.path() / "SUB", dir_.path() / "LINK");
  const tervalo::DiscFileEntry* first = map_.register_disc_file(path);
  for (const fs::path& spelling :
       {dir_.path() / "SUB/./DATA.BIN", dir_.path() / "SUB/../SUB/DATA.BIN",
        dir_.path() / "LINK/DATA.BIN"}) {
    SCOPED_TRACE(spelling.string());
    EXPECT_EQ(first, map_.register_disc_file(spelling));
  }
  // 5000 bytes fill three sectors, 0x10000 to 0x10002. A spelling taken for a new file would have
  // moved this on.
  EXPECT_EQ(0x10003u, map_.next_free_sector());
}

TEST_F(DiscSectorMapTest, RegistersOnlyExistingRegularFiles) {
  dir_.make_dir("DIR");
  EXPECT_EQ(nullptr, map_.register_disc_file(dir_.path() / "DIR"));
  EXPECT_EQ(nullptr, map_.register_disc_file(dir_.path() / "MISSING"));
  EXPECT_EQ(0x10000u, map_.next_free_sector());
}

TEST_F(DiscSectorMapTest, FindsAFileOnlyByItsFirstSectorAndASizeItHolds) {
  map_.register_disc_file(file("A", 100));
  map_.register_disc_file(file("B", 5000));
  struct Case {
    uint32_t lbn;
    uint64_t size;
    const char* found;  // file name, or "" for none
  };
  // A match needs the file's first sector and a size no larger than the file: 5000 finds B, 5001
  // finds nothing.
  const Case cases[] = {
      {0x10001, 0, "B"},   {0x10001, 1, "B"}, {0x10001, 5000, "B"},
      {0x10001, 5001, ""}, {0x10002, 0, ""},  // a sector inside B
      {0x10000, 100, "A"}, {0x0, 0, ""},      {0x10004, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lbn) + "/" + std::to_string(c.size));
    const tervalo::DiscFileEntry* entry = map_.find_disc_file_by_lbn(c.lbn, c.size);
    EXPECT_EQ(c.found, entry != nullptr ? entry->host_path.filename().string() : "");
  }
}

TEST_F(DiscSectorMapTest, AnswersTheSectorQueriesAndWalksInSectorOrder) {
  map_.register_disc_file(file("A", 100));
  map_.register_disc_file(file("B", 5000));
  EXPECT_EQ(nullptr, map_.file_at_or_below(0xFFFF));
  EXPECT_EQ("A", map_.file_at_or_below(0x10000)->host_path.filename());
  EXPECT_EQ("B", map_.file_at_or_below(0x10003)->host_path.filename());
  EXPECT_EQ("B", map_.file_at_or_below(0xFFFFFFFF)->host_path.filename());
  EXPECT_EQ(0x10001u, map_.next_file_sector_above(0x10000).value());
  // The bound itself is excluded and B is the last file, so no first sector lies above 0x10001.
  EXPECT_FALSE(map_.next_file_sector_above(0x10001).has_value());
  std::string order;
  map_.for_each_in_sector_order(
      [&](const tervalo::DiscFileEntry& e) { order += e.host_path.filename().string(); });
  EXPECT_EQ("AB", order);
}

}  // namespace
