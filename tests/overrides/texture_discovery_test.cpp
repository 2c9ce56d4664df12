// The discovery dump: the TGA bytes, the record line, which calls write
// what, and failures that log a line while the lookup goes on.

#include "overrides/texture_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "overrides/texture_identity.h"
#include "overrides/texture_overrides.h"
#include "tests/support/test_support.h"

namespace kestrin::overrides {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Tests the discovery dump at three levels: the image writer and the line builder on their own,
// record_texture_discovery over a state with a temporary dump folder, and find_texture_override
// with a dump that cannot be written. The fixture keeps one TextureOverrideState per test, and its
// dumped_lines set carries what was written from one call to the next. Expected lines mostly come
// from texture_discovery_line itself, so the test that spells its output out as literals is the
// one that fixes the format for the others.
const std::string kId = "tex-v1-" + std::string(64, 'a');

std::string lines_of(const fs::path& file) { return test_support::read_file(file); }

class Discovery : public ::testing::Test {
 protected:
  Discovery() { state_.dump_directory = dir_.path() / "dump" / "run"; }
  fs::path dump(const std::string& name) const { return state_.dump_directory / name; }
  // One dimension is fixed at 1 and the other is the byte count over four, so the default four
  // bytes give a 1 x 1 image.
  void record(const GuestTextureInfo* info, const Bytes& pixels = Bytes{1, 2, 3, 4}, const std::string& id = kId) {
    record_texture_discovery(state_, id, 1, static_cast<uint32_t>(pixels.size() / 4), pixels, info);
  }

  test_support::ScopedTempDir dir_;
  TextureOverrideState state_;
};

TEST(DiscoveryImage, OnePixelMakesTheTwentyTwoByteFileAndWidthsKeepTheirLowBits) {
  test_support::ScopedTempDir dir;
  write_discovery_tga(dir.path() / "one.tga", 1, 1, Bytes{0x11, 0x22, 0x33, 0x44});
  // The literal holds zero bytes, so its length of 22 is given: 18 header bytes and one pixel. TGA
  // stores blue first, so 11 22 33 44 comes out as 33 22 11 44, with alpha still last.
  EXPECT_EQ(std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x28\x33\x22\x11\x44", 22),
            test_support::read_file(dir.path() / "one.tga"));

  write_discovery_tga(dir.path() / "wide.tga", 4096, 2, Bytes(4096 * 2 * 4, 0));
  const std::string wide = test_support::read_file(dir.path() / "wide.tga");
  // The size is asserted before substr, which throws when its start lies past the end. Here it is
  // 18 + 32,768 = 32,786 bytes.
  ASSERT_EQ(18u + 4096 * 2 * 4, wide.size());
  // Sizes are stored low byte first from offset 12. 4096 is 0x1000, so its low byte is zero and
  // the width is lost if just one byte is kept; the height 2 follows as 02 00.
  EXPECT_EQ(std::string("\x00\x10\x02\x00", 4), wide.substr(12, 4));
  // The image is written under a temporary name first, and that name must be gone once the call
  // returns.
  EXPECT_FALSE(fs::exists(dir.path() / "wide.tga.tmp"));
}

TEST(DiscoveryLine, KeysInOrderWithTheGuestFieldsOnlyWhenGiven) {
  GuestTextureInfo info;
  // The line prints addresses in decimal: 0x08812340 is 142680896 and 0x09000000 is 150994944.
  info.address = 0x08812340;
  info.format = 5;
  info.buffer_width = 64;
  info.level = 2;
  info.clut_address = 0x09000000;
  info.swizzled = true;
  EXPECT_EQ("{\"id\":\"" + kId + "\",\"file\":\"" + kId + ".tga\",\"width\":64,\"height\":32," +
                "\"address\":142680896,\"format\":5,\"buffer_width\":64,\"mip_level\":2," +
                "\"clut_address\":150994944,\"swizzled\":true}",
            texture_discovery_line(kId, 64, 32, &info));
  // Without guest info the six guest keys are left out altogether, not written as null or zero.
  EXPECT_EQ("{\"id\":\"" + kId + "\",\"file\":\"" + kId + ".tga\",\"width\":4096,\"height\":1}",
            texture_discovery_line(kId, 4096, 1, nullptr));
}

TEST_F(Discovery, MissingFoldersAreMadeAndEachGuestPlaceGetsItsLine) {
  GuestTextureInfo first, second;
  first.address = 0x08800000;
  second.address = 0x08900000;
  record(&first);
  record(&first);  // already written: nothing
  // The id is the same but the address differs, so the line differs and is appended, while the
  // image of that id is shared.
  record(&second);
  const std::string expected =
      texture_discovery_line(kId, 1, 1, &first) + "\n" + texture_discovery_line(kId, 1, 1, &second) + "\n";
  EXPECT_EQ(expected, lines_of(dump("textures.jsonl")));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(state_.dump_directory)) files.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted. "tex-" comes before "text"
  // because '-' sorts below 't'.
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<fs::path>{kId + ".tga", "textures.jsonl"}), files);
}

TEST_F(Discovery, AnEarlierRunsImageIsKeptAndItsLineAppendedAgain) {
  test_support::write_file(dump(kId + ".tga"), "earlier run");
  test_support::write_file(dump("textures.jsonl"), "earlier line\n");
  // This state has no written lines yet, so the line is appended although the image exists. The
  // image is judged by the file on disk and is not overwritten.
  record(nullptr);
  EXPECT_EQ("earlier run", test_support::read_file(dump(kId + ".tga")));
  EXPECT_EQ("earlier line\n" + texture_discovery_line(kId, 1, 1, nullptr) + "\n", lines_of(dump("textures.jsonl")));
}

TEST_F(Discovery, TheSetOfWrittenLinesStartsAfreshAtItsLimit) {
  // Fills the set to 16,384 entries with plain numbers, none of which can equal a real line. The
  // next record empties the set and leaves just its own line.
  for (int i = 0; i < 16384; ++i) state_.dumped_lines.insert(std::to_string(i));
  record(nullptr);
  EXPECT_EQ(std::set<std::string>{texture_discovery_line(kId, 1, 1, nullptr)}, state_.dumped_lines);
}

TEST_F(Discovery, FailuresThrowTheirMessageAndRecordNothing) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below may not capture; kId is reachable because it
    // lives at namespace scope.
    void (*prepare)(const fs::path& dump);
    const char* message;  // a prefix of what() for file-system errors
    bool image_stays;
  };
  // The image is written before the list. A list that cannot be written therefore leaves the image
  // behind, while a failure on the folder or the temporary image leaves none.
  const Case cases[] = {
      {"a file in the folder's place", [](const fs::path& d) { test_support::write_file(d, "x"); },
       "filesystem error: cannot create directories", false},
      {"a folder named like the list",
       [](const fs::path& d) { fs::create_directories(d / "textures.jsonl"); },
       "Cannot write texture discovery manifest", true},
#ifndef _WIN32  // Windows has no FIFOs in its file system
      {"a FIFO named like the list",
       [](const fs::path& d) {
         // Opening a FIFO to write blocks until a reader appears, so this row would hang if the
         // list were opened without regard to its kind.
         fs::create_directories(d);
         ASSERT_EQ(0, mkfifo((d / "textures.jsonl").c_str(), 0600));
       },
       "Cannot write texture discovery manifest", true},
#endif
      {"a folder in the temporary image's place",
       [](const fs::path& d) { fs::create_directories(d / (kId + ".tga.tmp")); },
       "Cannot write texture discovery image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScopedTempDir dir;
    // Each row needs an empty state, or a line left by the row before could count as already
    // written.
    state_ = {};
    state_.dump_directory = dir.path() / "dump";
    c.prepare(state_.dump_directory);
    const std::string message = test_support::error_text([&] { record(nullptr); });
    // rfind with position 0 returns 0 just when the message starts with the expected text; the
    // system's own path and reason may follow it.
    EXPECT_EQ(0u, message.rfind(c.message, 0)) << message;
    // A line is remembered after it has been written, so a failed record is not taken for a repeat
    // later.
    EXPECT_TRUE(state_.dumped_lines.empty());
    EXPECT_EQ(c.image_stays, fs::is_regular_file(state_.dump_directory / (kId + ".tga")));
  }
}

// Through the lookup: a dump that cannot be written gives one line per
// lookup, and the texture is still looked up.
TEST(DiscoveryInTheLookup, AFailingDumpLogsAndTheLookupGoesOn) {
  test_support::ScopedTempDir dir;
  // A regular file at the dump path makes create_directories fail.
  test_support::write_file(dir.path() / "dump", "a file");
  TextureOverrideState state;
  state.dump_directory = dir.path() / "dump";
  const Bytes pixels{9, 8, 7, 6};
  const std::string id = texture_identity_v1(1, 1, pixels);
  // The second lookup logs again: a failed dump is tried anew even when the answer for the texture
  // is already known.
  for (int lookup = 0; lookup < 2; ++lookup) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, find_texture_override(state, host_texture_files(), 1, 1, pixels, nullptr));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, printed.rfind("[overrides] discovery: filesystem error: cannot create directories", 0)) << printed;
    EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
  }
  // The identity has an entry although nothing was found, which shows that the lookup ran to its
  // end after the dump failed.
  EXPECT_TRUE(state.results.contains(id));
}

}  // namespace
}  // namespace kestrin::overrides
