/*
 * Runs the disc image reader on images written to temporary directories and compares its file
 * list, its bytes or its error text. One image is mastered by xorriso; most of the others are laid
 * out block by block with ImageWriter, so a single field can be wrong. Opening, listing and
 * reading an extent are separate steps, and error_text turns a thrown error into its message, or
 * an empty string when nothing was thrown. The tables of refused and accepted images mirror each
 * other: a limit is accepted exactly and refused one step beyond. The last test checks the name
 * rules alone, without an image.
 */
#include "launcher/iso9660_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/launcher/disc_test_support.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using namespace disc_test;
using test_support::error_text;

// A chain of directories below the root: PSP_GAME is level 1 (block 19),
// level n sits at block 18 + n.
ImageWriter nested_image(int levels) {
  ImageWriter image(20 + levels);
  image.primary(18, kBlock);
  image.directory(18, {dir("PSP_GAME", 19)});
  // Each level names the next one, so level 1 in block 19 lists L2 in block 20. The deepest
  // directory stays empty, which ends the chain and gives exactly one list entry per level.
  for (int level = 1; level <= levels; ++level) {
    const uint32_t lba = 18 + level;
    if (level == levels) {
      image.directory(lba, {});
    } else {
      image.directory(lba, {dir("L" + std::to_string(level + 1), lba + 1)});
    }
  }
  return image;
}

// `count` records named F in PSP_GAME, all sharing one empty extent.
ImageWriter wide_image(size_t count) {
  const std::vector<Record> files(count, file("F", 0, 0));
  // A 2048-byte block holds 60 records of 34 bytes, as records do not cross blocks. The + 2 covers
  // the partly filled last block and the "." and ".." records: 99999 files give 1668 blocks, and
  // 1667 are used.
  const uint32_t blocks = static_cast<uint32_t>(count / 60 + 2);
  ImageWriter image(19 + blocks);
  image.primary(18, kBlock);
  // PSP_GAME is written before the root because the root's record needs its length. At about 3.4
  // MB it stays well under the 16 MiB directory limit, so the entry limit is the one reached.
  const uint32_t length = image.directory(19, files);
  image.directory(18, {dir("PSP_GAME", 19, length)});
  return image;
}

// A directory comes before its contents and is walked to its end before the next sibling. What
// lies beside PSP_GAME is left out, and names written in lower case are expected in upper case.
TEST(IsoImage, ListsPspGameTreeOfMasteredImageInWalkOrder) {
  ScopedTempDir tmp;
  const fs::path src = tmp.path() / "src";
  write_file(src / "UMD_DATA.BIN", "QRVS-40713|");
  write_file(src / "OTHER" / "X.TXT", "ignored");
  write_file(src / "PSP_GAME" / "PARAM.SFO", "sfo");
  write_file(src / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", "boot!");
  write_file(src / "PSP_GAME" / "USRDIR" / "empty.dat", "");
  write_file(src / "PSP_GAME" / "USRDIR" / "sub" / "lower.txt", "lo");
  const fs::path iso = tmp.path() / "game.iso";
  master_with_xorriso(src, iso);

  struct Expected {
    const char* path;
    bool is_directory;
    std::string data;
  };
  const Expected expected[] = {
      {"PSP_GAME", true, ""},
      {"PSP_GAME/PARAM.SFO", false, "sfo"},
      {"PSP_GAME/SYSDIR", true, ""},
      {"PSP_GAME/SYSDIR/BOOT.BIN", false, "boot!"},
      {"PSP_GAME/USRDIR", true, ""},
      {"PSP_GAME/USRDIR/EMPTY.DAT", false, ""},
      {"PSP_GAME/USRDIR/SUB", true, ""},
      {"PSP_GAME/USRDIR/SUB/LOWER.TXT", false, "lo"},
  };
  IsoImage image(iso);
  const std::vector<IsoEntry> list = image.read_file_list();
  // The loop indexes expected by the length of list, so a longer list has to end the test here.
  ASSERT_EQ(std::size(expected), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(fs::path(expected[i].path), list[i].path);
    EXPECT_EQ(expected[i].is_directory, list[i].is_directory);
    // A directory's extent holds its records, not file data, so only files are read back.
    if (!expected[i].is_directory) {
      // The block number is widened before the multiplication: block 2097152 times 2048 is already
      // 2^32.
      const std::vector<uint8_t> bytes =
          image.read_extent(uint64_t{list[i].lba} * kBlock, list[i].size);
      EXPECT_EQ(expected[i].data, std::string(bytes.begin(), bytes.end()));
    }
  }
}

// A record in PSP_GAME with one field changed.
Record with(Record r, uint8_t Record::*field, uint8_t value) {
  // r is a copy, so the record passed in stays intact and can serve several cases.
  r.*field = value;
  return r;
}

// Each image is sound except for one point, so the message shows which check caught it. Extents
// are remembered over the whole walk, root included: two siblings sharing block 20 are refused
// just like a directory that points back at itself.
TEST(IsoImage, RefusesMalformedImages) {
  constexpr char kNotIso[] = "Not an ISO9660 PSP disc image";
  constexpr char kNoPrimary[] = "ISO has no primary volume descriptor";
  constexpr char kCyclic[] = "Invalid or cyclic ISO directory";
  constexpr char kBadRecord[] = "Invalid ISO directory record";
  constexpr char kUnsafe[] = "Unsafe filename in game ISO";
  constexpr char kUnsupported[] =
      "Unsupported ISO interleaving or multi-extent file";
  constexpr char kBeyond[] = "ISO file exceeds image size";
  // 57 records of 34 bytes after "." and ".." end at 2006; a record of 43
  // bytes then crosses into the next block by one byte.
  std::vector<Record> crossing(57, file("F", 0, 0));
  // A nine-letter name needs 33 + 9 = 42 bytes and would just fit, since 2006 + 42 = 2048. Only
  // the raised length makes this record cross.
  crossing.push_back(with(file("ABCDEFGHI", 0, 0), &Record::length, 43));
  // A one-byte file that is valid as it stands; cases change one field of it.
  const Record a = file("A", 20, 1);

  struct Case {
    const char* label;
    const char* message;
    std::function<ImageWriter()> build;
    // Set where the file must be longer than the blocks written. The oversized directory starts at
    // block 20 and ends exactly at this size, so its length is refused and not its position.
    uint64_t total_size = 0;
  };
  const Case cases[] = {
      {"identifier not CD001", kNotIso,
       [] {
         ImageWriter i = game_image({});
         // The identifier starts at byte 1 of the descriptor, after the type byte.
         i.put(16 * kBlock + 1, std::string("CD002"));
         return i;
       }},
      {"descriptor version 2", kNotIso,
       [] {
         ImageWriter i = game_image({});
         // Byte 6 is the version, right after the five identifier letters.
         i.bytes[16 * kBlock + 6] = 2;
         return i;
       }},
      {"blank sector after a supplementary descriptor", kNotIso,
       [] {
         ImageWriter i(32);
         // The supplementary descriptor is passed over, so the scan goes on to sector 17, where
         // the blank bytes carry no identifier.
         i.descriptor(16, 2);
         return i;
       }},
      {"set terminator first", kNoPrimary,
       [] {
         ImageWriter i(32);
         // Type 255 closes the descriptor set, so the search ends before any primary descriptor
         // was seen.
         i.descriptor(16, 255);
         return i;
       }},
      {"64 supplementary descriptors", kNoPrimary,
       [] {
         ImageWriter i(80);
         // Sectors 16 to 79 are 64 descriptors and fill the image to its end. A scan that went on
         // to a 65th would report an extent outside the file instead.
         for (uint32_t s = 16; s < 80; ++s) i.descriptor(s, 2);
         return i;
       }},
      {"block size 4096", "ISO sector size must be 2048",
       [] {
         ImageWriter i(32);
         i.primary(18, kBlock, 4096);
         return i;
       }},
      {"image ends inside sector 16", "ISO extent is outside the file",
       [] {
         ImageWriter i = game_image({});
         // Sector 16 ends at 17 * 2048 = 34816, so this leaves it one byte short.
         i.bytes.resize(34815);
         return i;
       }},
      {"root directory beyond the image", "ISO extent is outside the file",
       [] {
         ImageWriter i(20);
         i.primary(400, kBlock);
         return i;
       }},
      {"root without PSP_GAME", "ISO has no PSP_GAME directory",
       [] {
         ImageWriter i(32);
         i.primary(18, kBlock);
         // PSP_GAM is a directory one letter short, so the name must match in full. Block 19 is a
         // proper directory, which leaves the name as the only cause.
         i.directory(18, {file("UMD_DATA.BIN", 20, 10), dir("PSP_GAM", 19)});
         i.directory(19, {});
         return i;
       }},
      {"directory pointing at itself", kCyclic,
       [] { return game_image({dir("LOOP", 19)}); }},
      {"directory pointing at the root", kCyclic,
       [] { return game_image({dir("UP", 18)}); }},
      {"two directories sharing an extent", kCyclic,
       [] {
         // This is no cycle, but the second use of block 20 is refused all the same.
         return game_image({dir("A", 20), dir("B", 20)});
       }},
      {"directory on level 17", kCyclic, [] { return nested_image(17); }},
      {"directory of 16 MiB + 1", kCyclic,
       [] { return game_image({dir("BIG", 20, 0x1000001)}); },
       20 * kBlock + 0x1000001},
      {"record shorter than 34 bytes", kBadRecord,
       [&] { return game_image({with(a, &Record::length, 33)}); }},
      {"record running past its directory", kBadRecord,
       [&] { return game_image({a}, 32, 100); }},
      {"record crossing a block by one byte", kBadRecord,
       [&] { return game_image(crossing, 32, 2 * kBlock, true); }},
      {"name longer than its record", "Invalid ISO filename length",
       [] {
         // The name needs 33 + 5 = 38 bytes, while a record length of 34 leaves room for one
         // letter.
         return game_image({with(file("ABCDE", 20, 1), &Record::length, 34)});
       }},
      {"name '..'", kUnsafe, [] { return game_image({dir("..", 20)}); }},
      {"name with a slash", kUnsafe,
       [] { return game_image({file("A/B", 20, 1)}); }},
      {"unsafe name in the root", kUnsafe,
       [] {
         ImageWriter i = game_image({});
         // The bad name follows PSP_GAME, so a root scan that stopped at its match would miss it.
         i.directory(18, {dir("PSP_GAME", 19), file("..", 20, 1)});
         return i;
       }},
      {"reserved name", "Reserved filename in ISO",
       [] { return game_image({file("COM1.TXT;1", 20, 1)}); }},
      {"extended attribute record", kUnsupported,
       [&] {
         return game_image({with(a, &Record::extended_attribute_length, 1)});
       }},
      {"file unit size", kUnsupported,
       [&] { return game_image({with(a, &Record::file_unit_size, 1)}); }},
      {"interleave gap", kUnsupported,
       [&] { return game_image({with(a, &Record::interleave_gap, 1)}); }},
      {"multi-extent file", kUnsupported,
       [&] { return game_image({with(a, &Record::flags, 0x80)}); }},
      {"file one byte past the image", kBeyond,
       [] { return game_image({file("END", 31, kBlock + 1)}); }},
      {"directory past the image", kBeyond,
       [] { return game_image({dir("D", 40)}); }},
  };
  ScopedTempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path iso = tmp.path() / "bad.iso";
    c.build().save(iso, c.total_size);
    // Opening and listing both run inside the lambda, so an error from either is caught. The
    // reader is a temporary and is gone before the next case writes the same path again.
    EXPECT_EQ(c.message, error_text([&] { IsoImage(iso).read_file_list(); }));
  }
  // The reader only reads: the scratch directory holds the image alone.
  EXPECT_EQ(std::vector<std::string>{"bad.iso"}, tree_listing(tmp.path()));
}

// The limits hold exactly at their boundaries; what lies outside PSP_GAME in
// the root is skipped without being judged beyond its name.
TEST(IsoImage, AcceptsImagesAtTheLimits) {
  // "." and ".." and 57 records of 34 bytes, then one of 42: 2006..2047.
  std::vector<Record> filling(57, file("F", 0, 0));
  // Left at its natural 42 bytes, this record ends at 2048, the counterpart of the refused one of
  // 43.
  filling.push_back(file("ABCDEFGHI", 0, 0));
  // Block 500 is far outside the image, and the flag and gap set below are refused inside
  // PSP_GAME. In the root none of this may matter.
  Record odd_root_file = file("UMD_DATA.BIN", 500, 10);
  odd_root_file.flags = 0x80;
  odd_root_file.interleave_gap = 3;

  struct Case {
    const char* label;
    // Counts PSP_GAME itself: the filled block gives 1 + 57 + 1 = 59.
    size_t entries;
    const char* last_path;
    std::function<ImageWriter()> build;
    // Used for the 16 MiB directory, whose extent then ends exactly at the end of the image. It
    // holds no records, hence only two entries.
    uint64_t total_size = 0;
  };
  const Case cases[] = {
      {"16 levels", 16,
       "PSP_GAME/L2/L3/L4/L5/L6/L7/L8/L9/L10/L11/L12/L13/L14/L15/L16",
       [] { return nested_image(16); }},
      {"record ending exactly at the block end", 59, "PSP_GAME/ABCDEFGHI",
       [&] { return game_image(filling, 32, 2 * kBlock, true); }},
      {"directory of exactly 16 MiB", 2, "PSP_GAME/BIG",
       [] { return game_image({dir("BIG", 20, 0x1000000)}); },
       20 * kBlock + 0x1000000},
      {"file ending exactly at the image end", 2, "PSP_GAME/END",
       [] { return game_image({file("END", 31, kBlock)}); }},
      {"empty file at block 0", 2, "PSP_GAME/EMPTY",
       [] { return game_image({file("EMPTY", 0, 0)}); }},
      {"odd records in the root", 2, "PSP_GAME/README",
       [&] {
         ImageWriter i = game_image({file("readme.;1", 20, 0)});
         // Writes a new root over the one game_image made. OTHER points at the root's own block,
         // which would be refused as cyclic if the walk entered it.
         i.directory(18,
                     {odd_root_file, dir("PSP_GAME", 19), dir("OTHER", 18)});
         return i;
       }},
  };
  ScopedTempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path iso = tmp.path() / "ok.iso";
    c.build().save(iso, c.total_size);
    std::vector<IsoEntry> list;
    EXPECT_EQ("", error_text([&] { list = IsoImage(iso).read_file_list(); }));
    // Every row expects at least two entries, so passing this also makes front() and back() valid.
    ASSERT_EQ(c.entries, list.size());
    EXPECT_EQ(fs::path("PSP_GAME"), list.front().path);
    EXPECT_EQ(fs::path(c.last_path), list.back().path);
  }
}

TEST(IsoImage, RefusesMoreThan100000Entries) {
  ScopedTempDir tmp;
  const fs::path iso = tmp.path() / "wide.iso";
  // PSP_GAME itself is the first entry.
  wide_image(99999).save(iso);
  // 1 + 99999 entries just reach the limit; one more file below goes over it. The files all carry
  // the name F, so the listing does not refuse duplicates.
  EXPECT_EQ(100000u, IsoImage(iso).read_file_list().size());
  wide_image(100000).save(iso);
  EXPECT_EQ("Too many files in ISO",
            error_text([&] { IsoImage(iso).read_file_list(); }));
}

TEST(IsoImage, ReadExtentStaysInsideTheImage) {
  ScopedTempDir tmp;
  const fs::path iso = tmp.path() / "small.iso";
  // These bytes are no disc image, yet opening them succeeds: the descriptors are judged when the
  // list is read, not in the constructor.
  write_file(iso, std::string(100, 'x'));
  IsoImage image(iso);
  struct Case {
    // The largest offset plus a length of 1 wraps to 0, so a check on the plain sum would let it
    // pass. An empty read is accepted at offset 100, the end of the file, but not at 101.
    uint64_t offset;
    uint32_t length;
    const char* message;
  };
  const Case cases[] = {
      {0, 100, ""},
      {100, 0, ""},
      {99, 2, "ISO extent is outside the file"},
      {101, 0, "ISO extent is outside the file"},
      {~uint64_t{0}, 1, "ISO extent is outside the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.message,
              error_text([&] { image.read_extent(c.offset, c.length); }));
  }
}

TEST(IsoImage, MissingImageIsAFileSystemError) {
  ScopedTempDir tmp;
  EXPECT_THROW(IsoImage(tmp.path() / "none.iso"), fs::filesystem_error);
}

// The version after ";" and then one final dot are dropped before the name is judged. "README.."
// therefore still ends in a dot and is refused, and "TRAIL ." ends in a blank. Reserved device
// names are compared with the part before the first dot, so LPT5.A.B is refused while COM10 and
// CONX.TXT pass.
TEST(IsoName, NormalisesOrRefuses) {
  struct Case {
    const char* raw;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"boot.bin;1", "BOOT.BIN", ""},
      {"README.", "README", ""},
      {"README.;1", "README", ""},
      {"A.B.C", "A.B.C", ""},
      {"COMX", "COMX", ""},
      {"CONSOLE", "CONSOLE", ""},
      {"COM10", "COM10", ""},
      {"CONX.TXT", "CONX.TXT", ""},
      {" LEAD", " LEAD", ""},
      {"~!@#$%^&()_+=`'{}[],", "~!@#$%^&()_+=`'{}[],", ""},
      {"", "", "Unsafe filename in game ISO"},
      {";1", "", "Unsafe filename in game ISO"},
      {".", "", "Unsafe filename in game ISO"},
      {"..", "", "Unsafe filename in game ISO"},
      {"...", "", "Unsafe filename in game ISO"},
      {"README..", "", "Unsafe filename in game ISO"},
      {"TRAIL ", "", "Unsafe filename in game ISO"},
      {"TRAIL .", "", "Unsafe filename in game ISO"},
      {"A\\B", "", "Unsafe filename in game ISO"},
      {"A/B", "", "Unsafe filename in game ISO"},
      {"C:X", "", "Unsafe filename in game ISO"},
      {"A*", "", "Unsafe filename in game ISO"},
      {"A?", "", "Unsafe filename in game ISO"},
      {"A\"B", "", "Unsafe filename in game ISO"},
      {"A<B", "", "Unsafe filename in game ISO"},
      {"A>B", "", "Unsafe filename in game ISO"},
      {"A|B", "", "Unsafe filename in game ISO"},
      {"TAB\tX", "", "Unsafe filename in game ISO"},
      {"DEL\x7F", "", "Unsafe filename in game ISO"},
      {"\xC9T\xC9", "", "Unsafe filename in game ISO"},
      {"CON", "", "Reserved filename in ISO"},
      {"prn.txt", "", "Reserved filename in ISO"},
      {"Aux.", "", "Reserved filename in ISO"},
      {"NUL;1", "", "Reserved filename in ISO"},
      {"COM1.TXT", "", "Reserved filename in ISO"},
      {"com0", "", "Reserved filename in ISO"},
      {"lpt9", "", "Reserved filename in ISO"},
      {"LPT5.A.B", "", "Reserved filename in ISO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string name;
    EXPECT_EQ(c.message, error_text([&] { name = normalize_iso_name(c.raw); }));
    // A refusal throws before the assignment, so name is still empty, as those rows expect.
    EXPECT_EQ(c.name, name);
  }
  // A NUL byte inside a longer name is not the "." record.
  EXPECT_EQ("Unsafe filename in game ISO",
            error_text([] { normalize_iso_name(std::string("A\0B", 3)); }));
}

}  // namespace
}  // namespace kestrin
