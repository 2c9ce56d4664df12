/*
 * Exercises the transaction that replaces a savedata profile, and the recovery that cleans up
 * after an interrupted one. A commit builds the complete new profile in a staging directory beside
 * the old one, moves the old one into staging as `previous`, runs the publish hook, and puts the
 * new one in its place. Failures come back as false with a message, and the tests compare
 * directory trees before and after to see what survived. Recovery starts from hand-made staging
 * directories and uses their `target` file to learn which profile they belong to. The hooks are
 * global, so the fixture clears them around each test.
 */
#include "io/savedata_commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/platform.h"

#include "tests/io/savedata_test_support.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using savedata_test::blob;
using savedata_test::sized_blob;
using savedata_test::tree;
using test_support::error_text;
using test_support::ScopedTempDir;
using tervalo::SavedataBlob;

using Tree = std::map<std::string, std::string>;

// Works on a profile inside a temporary directory. Neither the root nor the profile exists at the
// start, so a test that needs old files writes them first.
class SavedataCommit : public ::testing::Test {
 protected:
  // Cleared on both sides: a hook left over from other code must not fire here, and one set here
  // must not outlive the test.
  SavedataCommit() { tervalo::savedata_commit_hooks() = {}; }
  ~SavedataCommit() override { tervalo::savedata_commit_hooks() = {}; }

  fs::path root() const { return dir_.path() / "SAVEDATA"; }
  fs::path profile() const { return root() / "GAME01SLOT0"; }

  // Commits and returns the message; `ok` receives the answer.
  std::string commit(const std::vector<SavedataBlob>& blobs, bool* ok = nullptr,
                     const std::function<void()>& hook = {}) {
    std::string message;
    // A refusal arrives as false plus text in `message`, not as an exception, so callers of this
    // helper can compare the returned string directly.
    const bool committed = tervalo::commit_savedata_transaction(profile(), blobs, message, hook);
    if (ok) *ok = committed;
    return message;
  }

  // The names of the staging directories left in the root.
  std::vector<std::string> stagings() const {
    std::vector<std::string> names;
    // A refused first commit may leave no root at all, and directory_iterator throws on a missing
    // directory.
    if (!fs::exists(root())) return names;
    for (const auto& entry : fs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      // The dash at the end of the prefix matters: the lock file .kestrin-save.lock lives in the
      // same root and must not count as a staging directory.
      if (name.starts_with(".kestrin-save-")) names.push_back(name);
    }
    return names;
  }

  ScopedTempDir dir_;
};

TEST(SavedataComponent, ChecksEachNameInOrder) {
  struct Case {
    std::string name;
    bool allow_empty;
    const char* error;
  };
  // An empty error means the name is accepted. Device names are reserved in any case and also
  // before an extension, as in con.txt, but the digit must be 1 to 9 and nothing may follow it, so
  // COM0 and COM10 pass. A final dot or space is ambiguous, while a leading dot is allowed.
  const Case cases[] = {
      {"CON", false, "Reserved savedata path component"},
      {"con.txt", false, "Reserved savedata path component"},
      {"Com1", false, "Reserved savedata path component"},
      {"LPT9.DAT", false, "Reserved savedata path component"},
      {"COM0", false, ""},
      {"COM10", false, ""},
      {"CONSOLE", false, ""},
      {".hidden", false, ""},
      {".", false, "Ambiguous savedata path component"},
      {"..", false, "Ambiguous savedata path component"},
      {"a.", false, "Ambiguous savedata path component"},
      {"a ", false, "Ambiguous savedata path component"},
      {"a\xE9", false, "Unsafe savedata path component"},
      {"GAME:01", false, "Unsafe savedata path component"},
      {"a/b", false, "Unsafe savedata path component"},
      {"a\tb", false, "Unsafe savedata path component"},
      {"", false, "Empty savedata path component"},
      {"", true, ""},
      {"DATA.BIN", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, error_text([&] { tervalo::check_savedata_component(c.name, c.allow_empty); }));
  }
}

TEST(SavedataResolve, KeepsPathsOneLevelBelowTheirDirectory) {
  SKIP_WITHOUT_SYMLINKS();
  ScopedTempDir dir;
  const fs::path root = dir.path() / "SAVEDATA";
  fs::create_directories(root / "P");
  // The link points at a real profile in the same root, so it is refused for being a link and not
  // for where it leads.
  fs::create_directory_symlink(root / "P", root / "LINKED");
  dir.make_dir("SAVEDATA/P/DIR.BIN");
  struct Case {
    fs::path directory;
    fs::path file;
    const char* error;
  };
  // Dots are resolved before the comparison: P/../Q names the same directory as Q, which need not
  // exist. P/X lies two levels below the root, and P/../DATA.BIN lies beside P, so both escape.
  const Case cases[] = {
      {root / "P", root / "P" / "DATA.BIN", ""},
      {root / "P" / ".." / "Q", root / "Q" / "DATA.BIN", ""},
      {root / "P" / "X", root / "P" / "X" / "DATA.BIN", "Savedata path escapes its designated directory"},
      {root / "P", root / "P" / ".." / "DATA.BIN", "Savedata path escapes its designated directory"},
      {root / "P", root / "P" / "CON", "Reserved savedata path component"},
      {root / "LINKED", root / "LINKED" / "DATA.BIN", "Savedata directory is a link or is not a directory"},
      {root / "P", root / "P" / "DIR.BIN", "Savedata file is a link or is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(c.error, error_text([&] { tervalo::resolve_savedata_path(root, c.directory, c.file); }));
  }
}

TEST(SavedataInspect, ReportsTypesWithoutFollowingLinks) {
  SKIP_WITHOUT_SYMLINKS();
  ScopedTempDir dir;
  dir.write("file", "x");
  // Neither link leads to anything that can be opened. A query that followed links would miss the
  // first and fail on the second, so kLink for both shows that the link itself is examined.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "loop", dir.path() / "loop");
  using Type = tervalo::SavedataPathType;
  EXPECT_EQ(Type::kRegular, tervalo::inspect_savedata_path(dir.path() / "file"));
  EXPECT_EQ(Type::kDirectory, tervalo::inspect_savedata_path(dir.path()));
  EXPECT_EQ(Type::kLink, tervalo::inspect_savedata_path(dir.path() / "dangling"));
  EXPECT_EQ(Type::kLink, tervalo::inspect_savedata_path(dir.path() / "loop"));
  EXPECT_EQ(Type::kNotFound, tervalo::inspect_savedata_path(dir.path() / "missing" / "x"));
  EXPECT_EQ(Type::kNotFound, tervalo::inspect_savedata_path(dir.path() / "file" / "x"));  // ENOTDIR
  // A name of 300 characters is longer than common file systems allow, so nothing can exist under
  // it, and the answer is "not found" and not an error.
  EXPECT_EQ(Type::kNotFound, tervalo::inspect_savedata_path(dir.path() / std::string(300, 'n')));
  // Through a loop the query itself fails: not "not found".
  EXPECT_NE("", error_text([&] { tervalo::inspect_savedata_path(dir.path() / "loop" / "x"); }));
}

TEST_F(SavedataCommit, FirstSavePublishesByOneRename) {
  bool ok = false;
  EXPECT_EQ("", commit({blob("DATA.BIN", "new data"), blob("ICON0.PNG", "icon")}, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ((Tree{{"DATA.BIN", "new data"}, {"ICON0.PNG", "icon"}}), tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

// The hook's lambda captures nothing, so it reaches the list through this function's static. The
// list outlives a test and has to be cleared before use.
std::vector<std::string>& synced_directories() {
  static std::vector<std::string> names;
  return names;
}

// A first save into a root that does not exist yet: every directory the
// save creates is flushed into its parent, top down, before the staging
// directory is made, and the root once more after the new profile is in.
TEST_F(SavedataCommit, FirstSaveFlushesEveryDirectoryItCreates) {
  const fs::path base = dir_.path();
  // Only `base` exists beforehand; a, b and SAVEDATA are all left for the commit to create.
  const fs::path root = base / "a" / "b" / "SAVEDATA";
  synced_directories().clear();
  tervalo::savedata_commit_hooks().directory_synced = [](const fs::path& directory) {
    synced_directories().push_back(directory.string());
  };
  std::string message;
  ASSERT_TRUE(tervalo::commit_savedata_transaction(root / "GAME01SLOT0", {blob("DATA.BIN", "x")}, message))
      << message;
  std::vector<std::string> names;
  for (const std::string& name : synced_directories()) {
    std::string relative = fs::path(name).lexically_relative(base).generic_string();
    // The two numbers in a staging name differ from run to run, so the name is replaced by a fixed
    // word before comparing.
    relative = std::regex_replace(relative, std::regex(R"(\.kestrin-save-\d+-\d+)"), "<staging>");
    names.push_back(relative);
  }
  // On POSIX systems a new name is durable once the directory holding it is flushed, so it is the
  // parent that shows up here: creating a flushes ".", creating b flushes a, and creating SAVEDATA
  // flushes a/b.
  const std::vector<std::string> expected = {
      ".", "a", "a/b",                                 // the three directories created
      "a/b/SAVEDATA", "a/b/SAVEDATA/<staging>",        // staging made, its target written
      "a/b/SAVEDATA/<staging>/new", "a/b/SAVEDATA",  // new profile filled, then published
  };
  EXPECT_EQ(expected, names);
}

// Gives the capture-free step hook below the root of the running test.
fs::path& commit_test_root() {
  static fs::path root;
  return root;
}

// A blob that cannot be written (here a directory took its name in the new
// profile) fails the commit with the file's path and the system's reason.
TEST_F(SavedataCommit, FailedBlobWriteNamesTheFileAndWhy) {
  // An old file under another name is needed, since the hook waits for the step at which a file is
  // carried over.
  dir_.write("SAVEDATA/GAME01SLOT0/OTHER", "carried");
  commit_test_root() = root();
  tervalo::savedata_commit_hooks().step = [](const char* name) {
    // By this step `new` exists in staging and DATA.BIN is not yet written, so a directory can
    // still take its name.
    if (std::string(name) != "file carried") return;
    for (const auto& entry : fs::directory_iterator(commit_test_root())) {
      if (entry.path().filename().string().starts_with(".kestrin-save-")) {
        fs::create_directory(entry.path() / "new" / "DATA.BIN");
      }
    }
  };
  bool ok = true;
  const std::string message = commit({blob("DATA.BIN", "x")}, &ok);
  EXPECT_FALSE(ok);
  // The root as literal text; the separators in the system's form or "/".
  const std::string root_text =
      std::regex_replace(root().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  EXPECT_TRUE(std::regex_match(message, std::regex("Cannot write savedata file " + root_text +
                                                   R"([/\\]\.kestrin-save-\d+-\d+[/\\]new[/\\]DATA\.BIN: )"
                                                   R"(Is a directory)")))
      << message;
  // The failure happened while staging was being filled, so the old profile was still complete.
  EXPECT_EQ((Tree{{"OTHER", "carried"}}), tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataCommit, ReplacesBlobsAndCarriesTheOtherFiles) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old data");
  dir_.write("SAVEDATA/GAME01SLOT0/ICON0.PNG", "old icon");
  dir_.write("SAVEDATA/GAME01SLOT0/data2.bin", "other");
  bool ok = false;
  // An empty blob still counts as a write: DATA.BIN ends up with no bytes instead of being deleted
  // or carried over with its old content.
  commit({blob("DATA.BIN", "")}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ((Tree{{"DATA.BIN", ""}, {"ICON0.PNG", "old icon"}, {"data2.bin", "other"}}),
            tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataCommit, BlobReplacesAnOldFileOfAnotherCase) {
  // Names are matched without regard to case, so this file is replaced and not carried; otherwise
  // the profile would hold two names differing only in case. The blob's spelling wins.
  dir_.write("SAVEDATA/GAME01SLOT0/data.bin", "old");
  bool ok = false;
  commit({blob("DATA.BIN", "new")}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ((Tree{{"DATA.BIN", "new"}}), tree(profile()));
}

// Failures leave the old profile as it was and no staging directory.
TEST_F(SavedataCommit, RefusedCommitsLeaveTheProfileUntouched) {
  struct Case {
    const char* label;
    std::function<void(const ScopedTempDir&)> setup;
    std::vector<SavedataBlob> blobs;
    const char* message;
  };
  // Makes a setup that writes F0 up to F(count - 1). The count is captured by value because the
  // inner lambda is called after this one has returned.
  const auto old_files = [](int count) {
    return [count](const ScopedTempDir& dir) {
      for (int i = 0; i < count; ++i) dir.write("SAVEDATA/GAME01SLOT0/F" + std::to_string(i), "");
    };
  };
  const auto nothing = [](const ScopedTempDir&) {};
  // The limits are 0x4000000 bytes and 256 files for the whole published profile. 0x3000000 +
  // 0x1000001 is one byte over, and so is 0x10 carried + (0x4000000 - 0xF). With 256 old files a
  // blob of a new name makes 257. With 257 old files the old profile itself is refused, even
  // though F0 would merely be replaced.
  const Case cases[] = {
      {"no blob", nothing, {}, "Savedata transaction needs one to five blobs"},
      {"six blobs", nothing,
       {blob("A", ""), blob("B", ""), blob("C", ""), blob("D", ""), blob("E", ""), blob("F", "")},
       "Savedata transaction needs one to five blobs"},
      {"duplicate names", nothing, {blob("A", "1"), blob("a", "2")},
       "Duplicate case-insensitive savedata name"},
      {"unsafe blob name", nothing, {blob("../X", "1")}, "Unsafe savedata path component"},
      {"64 MiB and one byte", nothing,
       {sized_blob("DATA.BIN", 0x3000000), sized_blob("ICON0.PNG", 0x1000001)},
       "Savedata transaction exceeds 64 MiB"},
      {"carried file over the limit",
       [](const ScopedTempDir& dir) {
         dir.write("SAVEDATA/GAME01SLOT0/BIG", std::string(0x10, 'b'));
       },
       {sized_blob("DATA.BIN", 0x4000000 - 0xF)}, "Savedata transaction exceeds 64 MiB"},
      {"case-colliding old files",
       [](const ScopedTempDir& dir) {
         dir.write("SAVEDATA/GAME01SLOT0/a", "1");
         dir.write("SAVEDATA/GAME01SLOT0/A", "2");
       },
       {blob("DATA.BIN", "x")}, "Profile contains case-colliding names"},
      {"nested directory",
       [](const ScopedTempDir& dir) { dir.make_dir("SAVEDATA/GAME01SLOT0/SUB"); },
       {blob("DATA.BIN", "x")}, "Profile contains a link or nested directory"},
      {"link inside", [](const ScopedTempDir& dir) {
         // The link's target is a regular file in the same profile, and the link is refused all
         // the same.
         dir.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old");
         fs::create_symlink("DATA.BIN", dir.path() / "SAVEDATA/GAME01SLOT0/LINK");
       },
       {blob("ICON0.PNG", "x")}, "Profile contains a link or nested directory"},
      {"256 other files and a blob", old_files(256), {blob("DATA.BIN", "x")},
       "Published profile would contain too many files"},
      {"257 files", old_files(257), {blob("F0", "x")}, "Profile contains too many files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Two names that differ only in case are one file where case is ignored.
    if (std::string(c.message) == "Profile contains case-colliding names" &&
        test_support::names_ignore_case(dir_.path())) {
      continue;
    }
    // This skip and the one above pick their rows by text, so changing the label or the message in
    // the table means changing it here too.
    if (std::string(c.label) == "link inside" && test_support::symlinks_unavailable()) continue;
    // All rows share one temporary directory, so files from the previous row have to go before the
    // setup runs.
    fs::remove_all(root());
    c.setup(dir_);
    const Tree before = tree(profile());
    bool ok = true;
    EXPECT_EQ(c.message, commit(c.blobs, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(before, tree(profile()));
    EXPECT_TRUE(stagings().empty());
  }
}

TEST_F(SavedataCommit, AcceptsTheLimitsExactly) {
  struct Case {
    const char* label;
    int old_files;
    uint64_t old_bytes;  // in one more old file, when not 0
    std::vector<SavedataBlob> blobs;
  };
  // These rows sit exactly on the limits that the refusals above cross: 0x3000000 + 0x1000000 and
  // 0x10 + (0x4000000 - 0x10) both make 0x4000000 bytes, and 255 + 1 makes 256 files.
  const Case cases[] = {
      {"64 MiB of blobs", 0, 0, {sized_blob("DATA.BIN", 0x3000000), sized_blob("ICON0.PNG", 0x1000000)}},
      {"64 MiB with a carried file", 0, 0x10, {sized_blob("DATA.BIN", 0x4000000 - 0x10)}},
      {"255 other files and a blob", 255, 0, {blob("DATA.BIN", "x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root());
    for (int i = 0; i < c.old_files; ++i) dir_.write("SAVEDATA/GAME01SLOT0/F" + std::to_string(i), "");
    if (c.old_bytes != 0) dir_.write("SAVEDATA/GAME01SLOT0/OLD", std::string(c.old_bytes, 'o'));
    bool ok = false;
    EXPECT_EQ("", commit(c.blobs, &ok));
    EXPECT_TRUE(ok);
    // Adding the counts works because no blob here shares a name with an old file; a replaced file
    // would be counted twice.
    EXPECT_EQ(c.old_files + (c.old_bytes != 0 ? 1 : 0) + c.blobs.size(), tree(profile()).size());
  }
}

TEST_F(SavedataCommit, LinkedProfileIsRefusedBeforeAnythingIsWritten) {
  SKIP_WITHOUT_SYMLINKS();
  dir_.write("elsewhere/DATA.BIN", "not ours");
  fs::create_directories(root());
  fs::create_directory_symlink(dir_.path() / "elsewhere", profile());
  bool ok = true;
  EXPECT_EQ("Savedata directory is a link or is not a directory", commit({blob("DATA.BIN", "x")}, &ok));
  EXPECT_FALSE(ok);
  // Writing through the link would have changed this directory, which lies outside the savedata
  // root.
  EXPECT_EQ((Tree{{"DATA.BIN", "not ours"}}), tree(dir_.path() / "elsewhere"));
  EXPECT_EQ("<link>", tree(root())["GAME01SLOT0"]);
}

TEST_F(SavedataCommit, ProfileNamesOfTheStagingFamilyAreRefused) {
  std::string message;
  // Recovery removes directories of this name family, so a profile published under such a name
  // could later be deleted as a leftover. The refusal comes before the root is even created.
  EXPECT_FALSE(tervalo::commit_savedata_transaction(root() / ".kestrin-save-1-1",
                                                    {blob("DATA.BIN", "x")}, message));
  EXPECT_EQ("Reserved savedata path component", message);
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(SavedataCommit, ThrowingPublishHookRollsTheOldProfileBack) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old");
  const Tree before = tree(profile());
  bool ok = true;
  // When the hook throws, the old profile has already been moved into staging, so the commit has
  // to move it back. The exception ends inside the commit and its text becomes the message.
  const std::string message = commit({blob("DATA.BIN", "new")}, &ok, [] {
    throw std::runtime_error("publish refused");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ("publish refused", message);
  EXPECT_EQ(before, tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataCommit, StagingHoldsTargetNewAndPreviousUnderASequencedName) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old");
  dir_.write("SAVEDATA/GAME01SLOT0/ICON0.PNG", "icon");
  // Asking for the number uses it up, so the commit gets the one after: if this call returns 41,
  // the staging name ends in 42.
  const uint64_t expected_sequence = tervalo::next_savedata_staging_sequence() + 1;
  std::vector<std::string> seen;
  Tree staging_tree;
  bool ok = false;
  commit({blob("DATA.BIN", "new")}, &ok, [&] {
    seen = stagings();
    // The count is asserted only after the commit, so this check keeps seen[0] from reading an
    // empty vector inside the hook.
    if (seen.size() == 1) staging_tree = tree(root() / seen[0]);
    // The hook runs in the gap between the two moves: the old profile is already away and the new
    // one is not yet in place.
    EXPECT_FALSE(fs::exists(profile()));
  });
  EXPECT_TRUE(ok);
  ASSERT_EQ(1u, seen.size());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(seen[0], match, std::regex(R"(\.kestrin-save-(-?[0-9]+)-([0-9]+))")));
  EXPECT_EQ(std::to_string(expected_sequence), match[2].str());
  // `new` is already complete, with the blob and the carried icon together, and `previous` still
  // holds both old files. `target` stores the profile's name, which recovery needs to put
  // `previous` back.
  EXPECT_EQ((Tree{{"target", "GAME01SLOT0"},
                  {"new", "<dir>"},
                  {"new/DATA.BIN", "new"},
                  {"new/ICON0.PNG", "icon"},
                  {"previous", "<dir>"},
                  {"previous/DATA.BIN", "old"},
                  {"previous/ICON0.PNG", "icon"}}),
            staging_tree);
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataCommit, FailedRollbackKeepsThePreviousProfileInStaging) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old");
  bool ok = true;
  // The write recreates the profile directory with a file in it, and a directory cannot be renamed
  // onto one that is not empty.
  const std::string message = commit({blob("DATA.BIN", "new")}, &ok, [&] {
    // Something takes the profile's place while it is away: neither the
    // new nor the old profile can go there.
    dir_.write("SAVEDATA/GAME01SLOT0/INTRUDER", "x");
    throw std::runtime_error("publish refused");
  });
  EXPECT_FALSE(ok);
  // Staging is normally removed after a failure; here it holds the one copy of the old data and
  // has to stay.
  ASSERT_EQ(1u, stagings().size());
  const fs::path previous = root() / stagings()[0] / "previous";
  // The message must tell the user where the old data is. What follows the last colon is not
  // compared.
  EXPECT_TRUE(message.starts_with("publish refused; rollback failed; previous profile retained at " +
                                  previous.string() + ": "))
      << message;
  EXPECT_EQ((Tree{{"DATA.BIN", "old"}}), tree(previous));
}

// ---- recovery ----

class SavedataRecovery : public SavedataCommit {
 protected:
  // A staging directory as a commit killed at some step leaves it.
  fs::path staging(const std::string& target, const Tree& files) {
    // Any name with the staging prefix and two numbers will do, since recovery finds leftovers by
    // name.
    const fs::path dir = root() / ".kestrin-save-5-7";
    fs::create_directories(dir);
    // An empty target leaves the file out, as when the commit stopped before writing it. The paths
    // are made relative because dir_.write() works from the temporary directory.
    if (!target.empty()) dir_.write(fs::relative(dir / "target", dir_.path()), target);
    for (const auto& [name, bytes] : files) {
      dir_.write(fs::relative(dir / name, dir_.path()), bytes);
    }
    return dir;
  }

  std::string recover() {
    testing::internal::CaptureStderr();
    tervalo::recover_savedata_staging(root());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SavedataRecovery, PutsPreviousBackOnlyWhereTheProfileIsMissing) {
  // This is the state after the old profile was moved away and before the new one was published.
  // The old data is restored although `new` is there too, because that save never completed.
  const fs::path dir = staging("GAME01SLOT0", {{"previous/DATA.BIN", "old"}, {"new/DATA.BIN", "new"}});
  EXPECT_EQ("[savedata] recovered " + profile().string() + " from " + (dir / "previous").string() +
                "\n[savedata] recovered: removed " + dir.string() + "\n",
            recover());
  EXPECT_EQ((Tree{{"DATA.BIN", "old"}}), tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataRecovery, RemovesStagingInEveryOtherCase) {
  struct Case {
    const char* label;
    std::string target;
    Tree staging_files;
    bool profile_present;
  };
  // If the profile is in place it wins over `previous`. Without a `target` or a `previous` there
  // is nothing to put back. The last two targets are names a commit would refuse, so recovery does
  // not move anything to them and just removes the staging directory.
  const Case cases[] = {
      {"profile in place", "GAME01SLOT0", {{"previous/DATA.BIN", "old"}}, true},
      {"no target yet", "", {{"new/DATA.BIN", "half"}}, false},
      {"first save not published", "GAME01SLOT0", {{"new/DATA.BIN", "new"}}, false},
      {"target escaping the root", "../ESCAPED", {{"previous/DATA.BIN", "old"}}, false},
      {"target naming a staging directory", ".kestrin-save-9-9", {{"previous/DATA.BIN", "old"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the whole temporary directory and not just the root, because "../ESCAPED" would land
    // beside the root.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    if (c.profile_present) dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "current");
    const fs::path dir = staging(c.target, c.staging_files);
    EXPECT_EQ("[savedata] recovered: removed " + dir.string() + "\n", recover());
    const Tree expected = c.profile_present ? Tree{{"DATA.BIN", "current"}} : Tree{};
    EXPECT_EQ(expected, tree(profile()));
    EXPECT_TRUE(stagings().empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "ESCAPED"));
  }
}

// A second running copy holds the root's lock during its commit: recovery
// waits for it instead of settling a staging directory in flight.
TEST_F(SavedataRecovery, WaitsForTheLockOfTheRoot) {
  // Staging comes first because it also creates the root, where the lock file is to be placed.
  const fs::path dir = staging("GAME01SLOT0", {{"previous/DATA.BIN", "old"}});
  std::string err;
  kestrin::platform::FileLock held =
      kestrin::platform::FileLock::acquire(root() / ".kestrin-save.lock", false, &err);
  ASSERT_TRUE(held.held()) << err;
  testing::internal::CaptureStderr();
  std::thread recovery([&] { tervalo::recover_savedata_staging(root()); });
  // Gives a recovery that ignored the lock time to move `previous`, which the two checks below
  // would then notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(dir / "previous" / "DATA.BIN"));
  EXPECT_FALSE(fs::exists(profile()));
  // The release has to come before the join: the recovery thread is waiting for this lock, and
  // joining first would block forever.
  held.release();
  recovery.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ((Tree{{"DATA.BIN", "old"}}), tree(profile()));
  EXPECT_TRUE(stagings().empty());
}

TEST_F(SavedataRecovery, MissingRootIsNothingToDo) {
  EXPECT_EQ("", recover());
  // Recovery must not create the root merely to put its lock file there.
  EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
