// Crash safety of the save commit: a helper process runs one commit and
// kills itself at step k; recovery then has to leave the profile exactly as
// it was before or exactly as the commit meant it, and no staging directory.
// k counts up until a commit runs through unkilled.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <optional>

#include "io/savedata_commit.h"
#include "tests/io/helper_process.h"
#include "tests/io/savedata_test_support.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using savedata_test::tree;
using Tree = std::map<std::string, std::string>;

// The helper's blob contents, written out independently.
std::string pattern(size_t size, uint8_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(seed + i * 7));
  return out;
}

enum class Outcome { kCompleted, kKilled, kFailed };

Outcome run_helper(const std::string& arguments) {
#ifdef _WIN32
  // The helper ends itself with TerminateProcess and exit code 137; the
  // command interpreter hands the code back as it is.
  const std::string command = "\"" + std::string(SAVEDATA_CRASH_HELPER) + " " + arguments + " 2>NUL\"";
  const int status = std::system(command.c_str());
  if (status == -1) return Outcome::kFailed;
  return status == 128 + 9 ? Outcome::kKilled : status == 0 ? Outcome::kCompleted : Outcome::kFailed;
#else
  const std::string command = std::string(SAVEDATA_CRASH_HELPER) + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  if (status == -1) return Outcome::kFailed;
  // The shell reports a child killed by a signal as 128 + the signal.
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL)) {
    return Outcome::kKilled;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::kCompleted : Outcome::kFailed;
#endif
}

std::vector<std::string> stagings(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrin-save-")) names.push_back(name);
  }
  return names;
}

void write_tree(const fs::path& dir, const Tree& files) {
  for (const auto& [name, bytes] : files) test_support::write_file(dir / name, bytes);
}

std::string recover(const fs::path& root) {
  testing::internal::CaptureStderr();
  tervalo::recover_savedata_staging(root);
  return testing::internal::GetCapturedStderr();
}

TEST(SavedataCrash, EveryKilledCommitRecoversToTheOldOrTheNewProfile) {
  struct Case {
    const char* scenario;
    Tree old_profile;
    Tree new_profile;
  };
  const std::string old_data = "old data";
  const std::string old_icon = pattern(1500, 9);
  const Case cases[] = {
      {"first", {}, {{"DATA.BIN", pattern(6000, 1)}, {"ICON0.PNG", pattern(3000, 2)}}},
      {"replace",
       {{"DATA.BIN", old_data}, {"ICON0.PNG", old_icon}},
       {{"DATA.BIN", pattern(6000, 1)}, {"ICON0.PNG", old_icon}, {"PIC1.PNG", pattern(2000, 3)}}},
      {"file",
       {{"DATA.BIN", old_data}, {"ICON0.PNG", old_icon}},
       {{"DATA.BIN", pattern(6000, 1)}, {"ICON0.PNG", old_icon}}},
  };
  // Alone, and while another copy holds the root's shared lock for 20 ms when
  // the commit begins (the commit waits for it).
  for (const bool with_reader : {false, true}) {
  for (const Case& c : cases) {
    bool completed = false;
    bool seen_new = false;
    int kills = 0;
    for (int k = 1; k < 100 && !completed; ++k) {
      SCOPED_TRACE(std::string(c.scenario) + " killed at step " + std::to_string(k) +
                   (with_reader ? " beside a reader" : ""));
      test_support::ScopedTempDir dir;
      const fs::path root = dir.path() / "SAVEDATA";
      const fs::path profile = root / "GAME01SLOT0";
      fs::create_directories(root);
      write_tree(profile, c.old_profile);
      std::optional<savedata_test::HelperProcess> reader;
      if (with_reader) {
        reader.emplace(std::vector<std::string>{root.string(), "hold-shared",
                                                (dir.path() / "ready").string(), "20"});
        ASSERT_TRUE(savedata_test::wait_for_file(dir.path() / "ready"));
      }
      const Outcome outcome = run_helper(root.string() + " commit " + c.scenario + " " + std::to_string(k));
      if (reader) {
        EXPECT_EQ(0, reader->finish());
      }
      ASSERT_NE(Outcome::kFailed, outcome);
      completed = outcome == Outcome::kCompleted;
      if (!completed) ++kills;
      recover(root);
      const Tree after = tree(profile);
      const bool is_new = after == c.new_profile;
      EXPECT_TRUE(is_new || after == c.old_profile);
      // Once a crash leaves the new profile, every later one does too.
      EXPECT_TRUE(is_new || !seen_new);
      seen_new = seen_new || is_new;
      EXPECT_TRUE(stagings(root).empty());
      if (completed) {
        EXPECT_TRUE(is_new);
      }
    }
    EXPECT_TRUE(completed) << c.scenario;
    // Staging, target, each blob twice, new synced, published, root synced,
    // removal: at least nine steps in every scenario.
    EXPECT_GE(kills, 9) << c.scenario;
  }
  }
}

TEST(SavedataCrash, KilledRecoveryRunAgainGivesTheSameEndState) {
  const Tree old_profile = {{"DATA.BIN", "old data"}, {"ICON0.PNG", "icon"}};
  const Tree other_profile = {{"DATA.BIN", "other"}};
  bool completed = false;
  int kills = 0;
  for (int k = 1; k < 20 && !completed; ++k) {
    SCOPED_TRACE("recovery killed at step " + std::to_string(k));
    test_support::ScopedTempDir dir;
    const fs::path root = dir.path() / "SAVEDATA";
    // A commit killed after moving GAME01SLOT0 away, and one killed after
    // publishing GAME01SLOT1.
    write_tree(root / ".kestrin-save-1-0", {{"target", "GAME01SLOT0"}, {"new/DATA.BIN", "new data"}});
    write_tree(root / ".kestrin-save-1-0" / "previous", old_profile);
    write_tree(root / ".kestrin-save-2-1", {{"target", "GAME01SLOT1"}, {"previous/DATA.BIN", "older"}});
    write_tree(root / "GAME01SLOT1", other_profile);
    const Outcome outcome = run_helper(root.string() + " recover " + std::to_string(k));
    ASSERT_NE(Outcome::kFailed, outcome);
    completed = outcome == Outcome::kCompleted;
    if (!completed) ++kills;
    recover(root);
    EXPECT_EQ(old_profile, tree(root / "GAME01SLOT0"));
    EXPECT_EQ(other_profile, tree(root / "GAME01SLOT1"));
    EXPECT_TRUE(stagings(root).empty());
  }
  EXPECT_TRUE(completed);
  // Restored, root synced, and one removal for each staging directory.
  EXPECT_EQ(4, kills);
}

}  // namespace
