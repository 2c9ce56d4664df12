#include "io/savedata_layout.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "settings/host_settings.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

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

class SavedataRecords : public ::testing::Test {
 protected:
  static constexpr uint32_t kAt = 0x08900000;
  tervalo::Runtime runtime_{0x2000000};

  std::string text(uint32_t address) { return runtime_.memory.read_c_string(address, 8); }
  uint32_t word(uint32_t address) { return runtime_.memory.read32(address); }
};

TEST_F(SavedataRecords, KilobyteTextsStopAt99999) {
  struct Case {
    uint64_t kb;
    const char* text;
  };
  const Case cases[] = {{0, "0KB"}, {1, "1KB"}, {99999, "99999KB"}, {100000, "99999KB"},
                        {0xFFFFFFFFFFull, "99999KB"}};
  for (const Case& c : cases) {
    runtime_.memory.copy_in(kAt, std::vector<uint8_t>(8, 0xEE));
    tervalo::format_savedata_kb(runtime_, kAt, c.kb);
    EXPECT_EQ(c.text, text(kAt)) << c.kb;
    EXPECT_EQ(0, runtime_.memory.read8(kAt + 7)) << c.kb;  // the rest is zeroed
  }
}

TEST_F(SavedataRecords, SizeRecordsRoundUpToKilobytesAndClusters) {
  struct Case {
    uint64_t bytes;
    uint32_t clusters, kb;
    const char* kb_text;
    uint32_t cluster_kb;
    const char* cluster_text;
  };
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

TEST(SavedataRoot, PrefersAWritableDirectoryAndFallsBackOtherwise) {
  struct Case {
    const char* label;
    void (*setup)(const fs::path& preferred);
    bool preferred_chosen;
    bool names_preferred;
  };
  const Case cases[] = {
      {"existing directory", [](const fs::path& p) { fs::create_directories(p); }, true, false},
      {"missing, created", [](const fs::path&) {}, true, false},
      {"a regular file",
       [](const fs::path& p) { test_support::write_file(p, "not a directory"); }, false, true},
      {"a dangling link",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, false, true},
      {"a link to a directory",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       },
       false, true},
      {"below a regular file",
       [](const fs::path& p) {
         fs::remove(p.parent_path());
         test_support::write_file(p.parent_path(), "file");
       }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    const fs::path preferred = dir.path() / "program" / "SAVEDATA";
    const fs::path fallback = dir.path() / "home" / "KestrinVigil" / "SAVEDATA";
    fs::create_directories(preferred.parent_path());
    c.setup(preferred);
    const tervalo::SavedataRootChoice choice = tervalo::choose_savedata_root(preferred, fallback);
    if (c.preferred_chosen) {
      EXPECT_EQ(preferred, choice.root);
      EXPECT_EQ("[savedata] root " + preferred.string(), choice.line);
      EXPECT_TRUE(fs::is_directory(preferred));
      EXPECT_FALSE(fs::exists(fallback));
    } else {
      EXPECT_EQ(fallback, choice.root);
      EXPECT_EQ("[savedata] root " + fallback.string() +
                    (c.names_preferred ? " (" + preferred.string() + " is not a writable directory)"
                                       : ""),
                choice.line);
      EXPECT_TRUE(fs::is_directory(fallback));
    }
  }
}

// The process's choice, from the settings object and the environment.
TEST(SavedataRoot, FallbackIsTheUserDataDirectory) {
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
    const std::optional<std::string> xdg =
        c.xdg && c.xdg->starts_with("/") ? std::optional(dir.path().string() + *c.xdg) : c.xdg;
    ScopedEnv home("HOME", (dir.path() / "home").string());
    ScopedEnv data_home("XDG_DATA_HOME", xdg);
    test_support::write_file(dir.path() / "program" / "SAVEDATA", "a file");
    tervalo::host_settings() = tervalo::HostSettings{};
    tervalo::host_settings().settings_directory = dir.path() / "program";
    tervalo::host_settings().loaded = true;
    tervalo::savedata_host() = {};
    tervalo::Runtime runtime(0x2000000);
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
  runtime.set_host_root(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(dir.path() / "PSP" / "SAVEDATA", tervalo::savedata_root(runtime));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(dir.path() / "PSP" / "SAVEDATA"));
  tervalo::savedata_host() = {};
}

}  // namespace
