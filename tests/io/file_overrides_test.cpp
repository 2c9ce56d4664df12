/*
 * Runs find_override_file_in over a temporary disc tree and a separate override tree, checking
 * both the path it picks and what it prints to standard error. The fixture writes one disc file,
 * each test fills the override tree as its case needs, and lookup() runs the search under a stderr
 * capture. Lookups within a test share one set of reported names, so their order decides what is
 * printed.
 */
#include "io/file_overrides.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {
namespace fs = std::filesystem;

class OverrideTest : public ::testing::Test {
 protected:
  OverrideTest() {
    disc_file_ = disc_.write("PSP_GAME/USRDIR/DATA.BIN", "disc");
    root_ = overrides_.path() / "files";
  }
  // The lookup for the disc file, with what it printed.
  fs::path lookup(std::string* printed, const fs::path& file = {}) {
    testing::internal::CaptureStderr();
    const fs::path result = tervalo::find_override_file_in(
        disc_.path(), root_, file.empty() ? disc_file_ : file, reported_);
    *printed = testing::internal::GetCapturedStderr();
    return result;
  }

  test_support::ScopedTempDir disc_;
  test_support::ScopedTempDir overrides_;
  fs::path disc_file_;
  fs::path root_;
  std::set<std::string> reported_;
};

TEST_F(OverrideTest, ARegularFileReplacesTheDiscFileWithOneLine) {
  const fs::path replacement = overrides_.write("files/PSP_GAME/USRDIR/DATA.BIN", "new");
  std::string printed;
  EXPECT_EQ(replacement, lookup(&printed));
  EXPECT_EQ("[override] file PSP_GAME/USRDIR/DATA.BIN <- " + fs::path(replacement).make_preferred().string() + "\n",
            printed);
  // reported_ carries over from the first lookup, so the same replacement is found again without a
  // second line.
  EXPECT_EQ(replacement, lookup(&printed));
  EXPECT_EQ("", printed);
}

TEST_F(OverrideTest, MatchesTheOverrideTreeIgnoringCase) {
  const fs::path replacement = overrides_.write("files/psp_game/usrdir/data.bin", "new");
  std::string printed;
  // The file written (where the file system ignores case, the spelling asked
  // for already names it).
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(replacement, lookup(&printed), ec));
}

TEST_F(OverrideTest, KeepsTheDiscFileWhenNoRegularFileIsThere) {
  std::string printed;
  EXPECT_EQ(disc_file_, lookup(&printed));  // nothing there
  overrides_.make_dir("files/PSP_GAME/USRDIR/DATA.BIN");
  EXPECT_EQ(disc_file_, lookup(&printed));  // a directory
  EXPECT_EQ("", printed);
  // An empty override root means no replacement, so the disc path comes back.
  EXPECT_EQ(disc_file_,
            tervalo::find_override_file_in(disc_.path(), fs::path(), disc_file_, reported_));
  const fs::path elsewhere = overrides_.write("OTHER.BIN", "x");  // outside the disc root
  EXPECT_EQ(elsewhere, lookup(&printed, elsewhere));
}

TEST_F(OverrideTest, FollowsLinksToFilesButNotLoops) {
  SKIP_WITHOUT_SYMLINKS();
  const fs::path target = overrides_.write("store/NEW.BIN", "new");
  fs::create_directories(root_ / "PSP_GAME/USRDIR");
  fs::create_symlink(target, root_ / "PSP_GAME/USRDIR/DATA.BIN");
  std::string printed;
  // The link's own path is the result, not that of its target.
  EXPECT_EQ(root_ / "PSP_GAME/USRDIR/DATA.BIN", lookup(&printed));

  const fs::path other = disc_.write("PSP_GAME/USRDIR/LOOP.BIN", "disc");
  // LOOP.BIN and LOOP2.BIN point at each other, so following either never reaches a file.
  fs::create_symlink(root_ / "PSP_GAME/USRDIR/LOOP2.BIN", root_ / "PSP_GAME/USRDIR/LOOP.BIN");
  fs::create_symlink(root_ / "PSP_GAME/USRDIR/LOOP.BIN", root_ / "PSP_GAME/USRDIR/LOOP2.BIN");
  EXPECT_EQ(other, lookup(&printed, other));
}

}  // namespace
