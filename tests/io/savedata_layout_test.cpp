/*
 * Checks how save names are cleaned, how sizes are written to guest memory as words and texts, and
 * which directory becomes the save root. Names and sizes are tables fed to one call each; the root
 * cases build real directories in a scratch folder and compare the printed line as well as the
 * path. The tests that go through savedata_root() share the process-wide host_settings() and
 * savedata_host(). A root once chosen is kept there, so these tests reset both before asking and
 * leave defaults behind for the next test.
 */
#include "io/savedata_layout.h"

#include <gtest/gtest.h>

#include "io/savedata_utility.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "settings/host_settings.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Control bytes below 0x20, ':', '/' and '\' are dropped here, while 0x7F, higher bytes, spaces
// and dots stay. A cleaned name can therefore be empty or "..", and whoever builds a path from it
// has to deal with both.
TEST(SavedataNames, SanitisingRemovesControlBytesAndSeparatorsOnly) {
  struct Case {
    std::string text;
    std::string clean;
  };
  const Case cases[] = {
      {"GAME01", "GAME01"},
      {"GAME:01", "GAME01"},
      {"a/b\\c", "abc"},
      {"/", ""},
      {std::string("\x01\x1F\t", 3), ""},
      {"..", ".."},
      {"caf\xE9 x", "caf\xE9 x"},
      {"\x7F", "\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.clean, tervalo::sanitize_save_name(c.text)) << c.text;
}

// The 8 in text() is the width of a text field: in a size record the text at kAt + 8 ends where
// the word at kAt + 16 begins.
class SavedataRecords : public ::testing::Test {
 protected:
  static constexpr uint32_t kAt = 0x08900000;
  tervalo::Runtime runtime_{0x2000000};

  std::string text(uint32_t address) { return runtime_.memory.read_c_string(address, 8); }
  uint32_t word(uint32_t address) { return runtime_.memory.read32(address); }
};

// "99999KB" and its zero byte fill the eight-byte field exactly. 100000 would need nine bytes and
// run into the next field, so the text stops at 99999.
TEST_F(SavedataRecords, KilobyteTextsStopAt99999) {
  struct Case {
    uint64_t kb;
    const char* text;
  };
  const Case cases[] = {{0, "0KB"}, {1, "1KB"}, {99999, "99999KB"}, {100000, "99999KB"},
                        {0xFFFFFFFFFFull, "99999KB"}};
  for (const Case& c : cases) {
    // The 0xEE filling makes the check of the last byte mean something: "0KB" and its zero end at
    // byte 3, so byte 7 is zero only when the formatter clears the whole field.
    runtime_.memory.copy_in(kAt, std::vector<uint8_t>(8, 0xEE));
    tervalo::format_savedata_kb(runtime_, kAt, c.kb);
    EXPECT_EQ(c.text, text(kAt)) << c.kb;
    EXPECT_EQ(0, runtime_.memory.read8(kAt + 7)) << c.kb;  // the rest is zeroed
  }
}

// A record holds the cluster count, the size in KB and its text, then the size of those clusters
// in KB and its text. With 32768-byte clusters, 32769 bytes give 2 clusters, 33 KB, and 2 x 32 =
// 64 KB on disk.
TEST_F(SavedataRecords, SizeRecordsRoundUpToKilobytesAndClusters) {
  struct Case {
    uint64_t bytes;
    uint32_t clusters, kb;
    const char* kb_text;
    uint32_t cluster_kb;
    const char* cluster_text;
  };
  // The last case is 2^49 bytes, which makes 2^34 clusters and 2^39 KB. Cut to 32 bits both would
  // read 0, so the words have to stop at 0xFFFFFFFF, while the texts stop at 99999KB.
  const Case cases[] = {
      {0, 0, 0, "0KB", 0, "0KB"},
      {1, 1, 1, "1KB", 32, "32KB"},
      {32769, 2, 33, "33KB", 64, "64KB"},
      {0x2000000000000ull, 0xFFFFFFFF, 0xFFFFFFFF, "99999KB", 0xFFFFFFFF, "99999KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    tervalo::write_savedata_size_fields(runtime_, kAt, c.bytes, 32768);
    EXPECT_EQ(c.clusters, word(kAt));
    EXPECT_EQ(c.kb, word(kAt + 4));
    EXPECT_EQ(c.kb_text, text(kAt + 8));
    EXPECT_EQ(c.cluster_kb, word(kAt + 16));
    EXPECT_EQ(c.cluster_text, text(kAt + 20));
  }
}

// Lines name the preferred root P and the fallback F.
TEST(SavedataRoot, PrefersAWritableDirectoryAndFallsBackOtherwise) {
  SKIP_WITHOUT_SYMLINKS();
  struct Case {
    const char* label;
    void (*setup)(const fs::path& preferred, const fs::path& fallback);
    bool preferred_chosen;
    const char* line;
  };
  const Case cases[] = {
      {"existing directory", [](const fs::path& p, const fs::path&) { fs::create_directories(p); },
       true, "[savedata] root P"},
      {"missing, created", [](const fs::path&, const fs::path&) {}, true, "[savedata] root P"},
      // The writability probe's old name was the profile of game ".kestrin-writ"
      // and save "e-probe"; no profile can take the probe's name now.
      {"holding a profile named like a probe",
       [](const fs::path& p, const fs::path&) { fs::create_directories(p / ".kestrin-write-probe"); },
       true, "[savedata] root P"},
      {"existing directory, saves in the fallback too",
       [](const fs::path& p, const fs::path& f) {
         // An existing fallback is enough to be read as well, even when it is empty and the
         // preferred root was chosen.
         fs::create_directories(p);
         fs::create_directories(f);
       },
       true, "[savedata] root P; saves are read from P and F"},
      // As a read-only folder does (the tests may run with rights to write
      // anywhere): a directory whose probe cannot be written. Its saves are
      // still read.
      {"a directory that refuses the probe",
       [](const fs::path& p, const fs::path&) { fs::create_directories(p / ".kestrin-save.probe"); },
       false, "[savedata] root F (P is not a writable directory); saves are read from F and P"},
      {"a regular file",
       [](const fs::path& p, const fs::path&) { test_support::write_file(p, "not a directory"); },
       false, "[savedata] root F (P is not a writable directory)"},
      {"a dangling link",
       [](const fs::path& p, const fs::path&) { fs::create_symlink(p.parent_path() / "gone", p); },
       false, "[savedata] root F (P is not a writable directory)"},
      {"a link to a directory",  // never followed, never read
       [](const fs::path& p, const fs::path&) {
         // The link's target is an ordinary directory, so the link itself is the reason for the
         // refusal.
         fs::create_directories(p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       },
       false, "[savedata] root F (P is not a writable directory)"},
      {"below a regular file",
       [](const fs::path& p, const fs::path&) {
         // fs::remove takes away an empty directory but not a filled one. It works here because
         // the loop has just created the parent and nothing is in it yet.
         fs::remove(p.parent_path());
         test_support::write_file(p.parent_path(), "file");
       },
       false, "[savedata] root F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    const fs::path preferred = dir.path() / "program" / "SAVEDATA";
    const fs::path fallback = dir.path() / "home" / "KestrinVigil" / "SAVEDATA";
    fs::create_directories(preferred.parent_path());
    c.setup(preferred, fallback);
    // Taken after the setup, since one case creates the fallback itself; the check below asks that
    // the choice changed nothing, not that the fallback is absent.
    const bool fallback_existed = fs::exists(fallback);
    const tervalo::SavedataRootChoice choice = tervalo::choose_savedata_root(preferred, fallback);
    std::string line = c.line;
    for (const auto& [name, path] : {std::pair{'P', preferred}, std::pair{'F', fallback}}) {
      // A letter is a placeholder only after a space or an opening bracket, so a P or F that
      // follows a slash in an inserted path is left alone. The lines begin with '[', which keeps
      // at - 1 within the string.
      for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        if (line[at - 1] == ' ' || line[at - 1] == '(') line.replace(at, 1, path.string());
      }
    }
    EXPECT_EQ(line, choice.line);
    EXPECT_EQ(c.preferred_chosen ? preferred : fallback, choice.root);
    EXPECT_TRUE(fs::is_directory(choice.root));
    if (c.preferred_chosen) {
      EXPECT_EQ(fallback_existed, fs::exists(fallback));  // nothing made there
    }
  }
}

// Every copy holds a share of the root's ".kestrin-save.copies" lock for as
// long as it runs; a copy that finds another's is told so at start-up (the
// profile installation with the settings loaded), the root line waiting for
// the first use of save data.
TEST(SavedataRoot, ASecondCopyOnTheSameRootIsToldSoAtStartUp) {
  ScopedTempDir dir;
  const fs::path root = dir.path() / "SAVEDATA";
  // Clears the variables the per-user directory is taken from, so the expected root line does not
  // depend on the environment of whoever runs the test.
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  tervalo::Runtime runtime(0x2000000);
  for (const bool other_running : {false, true}) {
    SCOPED_TRACE(other_running ? "another copy running" : "alone");
    tervalo::host_settings() = tervalo::HostSettings{};
    tervalo::host_settings().settings_directory = dir.path();
    tervalo::host_settings().loaded = true;
    fs::create_directories(root);
    std::string err;
    // Declared outside the if so that the other copy's share lives to the end of the pass and is
    // still there when reset_savedata looks for it.
    kestrin::platform::FileLock other;
    if (other_running) {
      other = kestrin::platform::FileLock::acquire_shared(root / ".kestrin-save.copies", false, &err);
    }
    // Forgets the root of the pass before; with it kept, the second pass would print no root line.
    tervalo::savedata_host() = {};
    testing::internal::CaptureStderr();
    tervalo::reset_savedata(runtime, marl::ProfileStep::kDialogs, 0);
    EXPECT_EQ(other_running ? "[savedata] another running copy uses " + root.string() +
                                  ": saves and loads take turns with it\n"
                            : "",
              testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    EXPECT_EQ(root, tervalo::savedata_root(runtime));
    EXPECT_EQ("[savedata] root " + root.string() + "\n", testing::internal::GetCapturedStderr());
    // Held in both passes: the lock is shared, so another copy's share does not keep this one from
    // getting its own.
    EXPECT_TRUE(tervalo::savedata_host().copies_lock.held());
  }
  tervalo::host_settings() = tervalo::HostSettings{};
  tervalo::savedata_host() = {};
}

// The process's choice, from the settings object and the environment.
TEST(SavedataRoot, FallbackIsTheUserDataDirectory) {
  SKIP_WHERE_USER_DATA_IS_NOT_REDIRECTED();
  struct Case {
    const char* label;
    std::optional<std::string> xdg;  // relative to the scratch directory when not absolute
    const char* expected;            // below the scratch directory
  };
  const Case cases[] = {
      {"XDG_DATA_HOME set", "/xdg", "xdg/KestrinVigil/SAVEDATA"},
      {"XDG_DATA_HOME unset", std::nullopt, "home/.local/share/KestrinVigil/SAVEDATA"},
      {"XDG_DATA_HOME relative", "relative/xdg", "home/.local/share/KestrinVigil/SAVEDATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    // A value with a leading slash is moved below the scratch directory, so "/xdg" becomes
    // <scratch>/xdg. The relative one is passed on as it stands, and the expected path shows it
    // being ignored in favour of HOME.
    const std::optional<std::string> xdg =
        c.xdg && c.xdg->starts_with("/") ? std::optional(dir.path().string() + *c.xdg) : c.xdg;
    ScopedEnv home("HOME", (dir.path() / "home").string());
    ScopedEnv data_home("XDG_DATA_HOME", xdg);
    // A regular file where the preferred directory belongs rules that root out and forces the
    // fallback.
    test_support::write_file(dir.path() / "program" / "SAVEDATA", "a file");
    tervalo::host_settings() = tervalo::HostSettings{};
    tervalo::host_settings().settings_directory = dir.path() / "program";
    tervalo::host_settings().loaded = true;
    tervalo::savedata_host() = {};
    tervalo::Runtime runtime(0x2000000);
    // One capture spans both calls: the expected text is a single line, so choosing a second time
    // would show as a repeated one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dir.path() / c.expected, tervalo::savedata_root(runtime));
    EXPECT_EQ(dir.path() / c.expected, tervalo::savedata_root(runtime));  // chosen once
    EXPECT_EQ("[savedata] root " + (dir.path() / c.expected).string() + " (" +
                  (dir.path() / "program" / "SAVEDATA").string() + " is not a writable directory)\n",
              testing::internal::GetCapturedStderr());
  }
  tervalo::host_settings() = tervalo::HostSettings{};
  tervalo::savedata_host() = {};
}

TEST(SavedataRoot, WithoutSettingsSavesLiveUnderTheDiscRoot) {
  ScopedTempDir dir;
  tervalo::host_settings() = tervalo::HostSettings{};
  tervalo::savedata_host() = {};
  tervalo::Runtime runtime(0x2000000);
  // With default settings the save root hangs below the host root. The scratch directory starts
  // empty, so PSP/SAVEDATA exists afterwards only because the call made it.
  runtime.set_host_root(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(dir.path() / "PSP" / "SAVEDATA", tervalo::savedata_root(runtime));
  // Ends the capture; the line is kept out of the test's output and not compared.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(dir.path() / "PSP" / "SAVEDATA"));
  tervalo::savedata_host() = {};
}

}  // namespace
