// The program entry: its decisions tested in-process, and the launcher
// started as a process (the fixture build, kestrin_entry_fixture) on copies
// of the fixture disc in temporary directories.

#include "launcher/program_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "entry_fixture_identity.h"
#include "runtime/sha256.h"
#include "tests/support/launcher_process.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test_support::error_text;

const fs::path kFixtureExe = ENTRY_FIXTURE_EXE;
const fs::path kFixtureDir = ENTRY_FIXTURE_DIR;

using test_support::read_file;
using TempDir = test_support::ScopedTempDir;
using test_support::write_file;

std::string sha256_of(const std::string& bytes) {
  return tervalo::sha256_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string abbreviated(const std::string& digest) {
  return digest.substr(0, 8) + "..." + digest.substr(56, 8);
}

// ---- decisions ---------------------------------------------------------------

TEST(ProgramEntry, CommandLineSelectsTheMode) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
    bool installed;
    bool prepare_only;
    const char* budget;  // null: none
  };
  const Case cases[] = {
      {{}, false, true, false, nullptr},
      {{"--prepare-data"}, false, true, true, nullptr},
      {{"--help"}, false, false, false, nullptr},
      {{"BOOT.BIN", "root"}, false, false, false, nullptr},
      {{"BOOT.BIN", "root", "12"}, false, false, false, "12"},
      {{"--PREPARE-DATA"}, true, false, false, nullptr},
      {{"BOOT.BIN"}, true, false, false, nullptr},
      {{"a", "b", "c", "d"}, true, false, false, nullptr},
      {{"--prepare-data", "root"}, true, false, false, nullptr},
      {{"BOOT.BIN", "root", "--prepare-data"}, true, false, false, nullptr},
      {{"--help", "root"}, true, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::optional<CommandLine> command = parse_command_line(c.args);
    ASSERT_EQ(c.usage, !command.has_value());
    if (!command) continue;
    EXPECT_EQ(c.installed, command->installed);
    EXPECT_EQ(c.prepare_only, command->prepare_only);
    EXPECT_EQ(c.budget != nullptr, command->budget_text.has_value());
    if (c.budget) {
      EXPECT_EQ(c.budget, *command->budget_text);
    }
    EXPECT_EQ(c.args == std::vector<std::string>{"--help"}, command->help);
    if (!c.installed && !command->help) {
      EXPECT_EQ(c.args[0], command->boot_path);
      EXPECT_EQ(c.args[1], command->disc_root);
    }
  }
}

// The launcher's name in messages, in the platform's form.
#ifdef _WIN32
#define KESTRIN_EXE_NAME "KestrinVigil.exe"
#else
#define KESTRIN_EXE_NAME "KestrinVigil"
#endif

#ifdef _WIN32
#define KESTRIN_DATA_TREE "data\\PSP_GAME"
#else
#define KESTRIN_DATA_TREE "data/PSP_GAME"
#endif

constexpr const char* kUsage =
    "Usage: KestrinNative BOOT.BIN extracted-disc-root [max-dispatches]\n"
    "       KestrinNative   (installed layout: " KESTRIN_DATA_TREE " beside the executable)\n"
    "       KestrinNative --prepare-data   (installed layout: extract and check the game data, "
    "then exit)\n";

TEST(ProgramEntry, UsageTextNamesEveryMode) {
  std::ostringstream out;
  write_usage(out);
  EXPECT_EQ(kUsage, out.str());
}

// The refusal of a budget text, in the words the launcher uses.
std::string refusal(const std::string& text, const std::string& why = " is not one") {
  return "Dispatch budget must be a positive integer: \"" + text + "\"" + why +
         "; give the largest number of dispatches to run as the third argument, for example "
         "10000000.";
}

TEST(ProgramEntry, BudgetTextIsAPositiveDecimalNumber) {
  const std::string too_large = " is larger than 18446744073709551615";
  struct Case {
    const char* text;
    uint64_t value;       // when accepted
    std::string message;  // when refused
  };
  const Case cases[] = {
      {"1", 1, ""},
      {"+7", 7, ""},
      {" 7", 7, ""},
      {"18446744073709551615", 18446744073709551615ULL, ""},
      {"0", 0, refusal("0")},
      {"-5", 0, refusal("-5")},
      {" -5", 0, refusal(" -5")},  // strtoull would wrap it to 2^64 - 5
      {"\t-1", 0, refusal("\t-1")},
      {"12x", 0, refusal("12x")},
      {"7 ", 0, refusal("7 ")},
      {"", 0, refusal("")},
      {"abc", 0, refusal("abc")},
      {"+", 0, refusal("+")},
      {"99999999999999999999", 0, refusal("99999999999999999999", too_large)},
      {"18446744073709551616", 0, refusal("18446744073709551616", too_large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    uint64_t value = 0;
    EXPECT_EQ(c.message, error_text([&] { value = parse_dispatch_budget(c.text); }));
    if (c.message.empty()) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(ProgramEntry, OnlyDiagnosticAndWindowStopsExitZero) {
  struct Case {
    const char* reason;
    int code;
  };
  const Case cases[] = {
      {"VBlank diagnostic stop at 120", 0},
      {"VBlank diagnostic stop", 0},
      {"Controller diagnostic stop: step 4", 0},
      {"Display window closed by the user", 0},
      {"Display window closed by the user.", 4},
      {" Display window closed by the user", 4},
      {"Stopped: Controller diagnostic stop", 4},
      {"vblank diagnostic stop at 1", 4},
      {"Dispatch limit reached at 0x08804000", 4},
      {"", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(c.code, exit_code_for_stop(c.reason));
  }
}

TEST(ProgramEntry, MessageBoxOnlyInInstalledLayoutUnlessWindowIsZero) {
  struct Case {
    bool installed;
    std::optional<std::string> window;
    bool wanted;
  };
  const Case cases[] = {
      {true, std::nullopt, true}, {true, "1", true},  {true, "", true},  {true, "00", true},
      {true, "0", false},         {false, std::nullopt, false},          {false, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.value_or("(unset)"));
    EXPECT_EQ(c.wanted, startup_error_box_wanted(c.installed, c.window));
  }
}


// A BOOT.BIN and a disc root of known content, and the identity that fits.
class IdentityTest : public testing::Test {
 protected:
  static constexpr const char* kBoot = "boot image bytes";
  static constexpr const char* kSfo = "param sfo bytes";

  IdentityTest()
      : boot_sha_(sha256_of(kBoot)),
        sfo_sha_(sha256_of(kSfo)),
        identity_{std::strlen(kBoot), boot_sha_.c_str(), sfo_sha_.c_str(), false} {
    write_file(boot(), kBoot);
    write_file(dir_.path() / "PSP_GAME" / "PARAM.SFO", kSfo);
    fs::create_directories(dir_.path() / "PSP_GAME" / "USRDIR");
  }
  fs::path boot() const { return dir_.path() / "BOOT.BIN"; }
  fs::path root() const { return dir_.path(); }
  std::string boot_message() const {
    return "BOOT.BIN identity mismatch: this native build requires the original QRVS40713 "
           "executable (SHA-256 " + abbreviated(boot_sha_) + ")";
  }

  TempDir dir_;
  std::string boot_sha_;
  std::string sfo_sha_;
  ProgramIdentity identity_;
};

TEST_F(IdentityTest, BootBinMustHaveTheExactSizeAndDigest) {
  SKIP_WITHOUT_SYMLINKS();
  struct Case {
    const char* name;
    void (*change)(const fs::path& boot);
    bool matches;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, true},
      {"one byte changed", [](const fs::path& p) { write_file(p, "boot image bytez"); }, false},
      {"one byte longer", [](const fs::path& p) { write_file(p, "boot image bytes!"); }, false},
      {"one byte shorter", [](const fs::path& p) { write_file(p, "boot image byte"); }, false},
      {"missing", [](const fs::path& p) { fs::remove(p); }, false},
      {"a directory", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, false},
      {"a link to the right file",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "real.bin");
         fs::create_symlink("real.bin", p);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(boot(), ignored);
    fs::remove(boot().parent_path() / "real.bin", ignored);
    write_file(boot(), kBoot);
    c.change(boot());
    EXPECT_EQ(c.matches ? "" : boot_message(), error_text([&] { check_boot_identity(boot(), identity_); }));
  }
}

TEST_F(IdentityTest, DiscRootNeedsUsrdirAndTheRightParamSfo) {
  const std::string message = "Disc-root identity mismatch: expected extracted QRVS40713 PSP_GAME directory";
  const fs::path usrdir = root() / "PSP_GAME" / "USRDIR";
  const fs::path sfo = root() / "PSP_GAME" / "PARAM.SFO";
  EXPECT_EQ("", error_text([&] { check_disc_root_identity(root(), identity_); }));

  fs::remove(usrdir);
  EXPECT_EQ(message, error_text([&] { check_disc_root_identity(root(), identity_); }));
  write_file(usrdir, "a file, not a directory");
  EXPECT_EQ(message, error_text([&] { check_disc_root_identity(root(), identity_); }));
  fs::remove(usrdir);
  fs::create_directory(usrdir);

  write_file(sfo, "param sfo byteS");
  EXPECT_EQ(message, error_text([&] { check_disc_root_identity(root(), identity_); }));
  fs::remove(sfo);
  EXPECT_EQ(message, error_text([&] { check_disc_root_identity(root(), identity_); }));
}

// ---- the launcher as a process -------------------------------------------------

using test_support::ChildStderr;
using test_support::Env;
using test_support::Outcome;
using test_support::run;

// A temporary directory with the launcher copied in (so that it finds its own
// directory there), the game settings file choosing the software backend,
// and any fixture files the test asks for.
class Installed {
 public:
  Installed() {
    fs::copy_file(kFixtureExe, exe());
    write_file(dir() / "KestrinVigil.ini", "[Rendering]\nBackend = Software\n");
  }
  const fs::path& dir() const { return dir_.path(); }
  // Named apart from the fallback name, so that messages show the real one.
#ifdef _WIN32
  fs::path exe() const { return dir() / "KestrinVigil.exe"; }
#else
  fs::path exe() const { return dir() / "KestrinVigil"; }
#endif
  void add_iso(const std::string& name) const { fs::copy_file(kFixtureDir / "fixture.iso", dir() / name); }
  Outcome run(const std::vector<std::string>& args = {}, const Env& env = {},
              ChildStderr stderr_kind = ChildStderr::kCaptured) const {
    return kestrin::run(exe(), args, env, stderr_kind);
  }

 private:
  TempDir dir_;
};

// A copy of the fixture disc tree for explicit paths.
class ExplicitDisc {
 public:
  ExplicitDisc() { fs::copy(kFixtureDir / "disc", root(), fs::copy_options::recursive); }
  fs::path root() const { return dir_.path() / "disc"; }
  fs::path boot() const { return root() / "PSP_GAME" / "SYSDIR" / "BOOT.BIN"; }
  const fs::path& dir() const { return dir_.path(); }
  Outcome run(const std::vector<std::string>& extra, const Env& env = {}) const {
    std::vector<std::string> args{boot().string(), root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return kestrin::run(kFixtureExe, args, env);
  }

 private:
  TempDir dir_;
};

const std::string kVerified = "[kestrin] verified QRVS40713 BOOT and SFO; relocations=1 invalid=0 unsupported=0";
const std::string kExtracting = "[setup] Extracting fixture.iso into data/PSP_GAME; the ISO is unchanged.";
const std::string kExtracted = "[setup] US disc verified; extraction complete.";
const Env kStopAtVblank = {{"ENTRY_FIXTURE_END", "stop:VBlank diagnostic stop at 3"}};

TEST(LauncherProcess, FirstRunExtractsTheIsoVerifiesAndRunsThenLaterRunsSkipExtraction) {
  Installed installed;
  installed.add_iso("fixture.iso");
  const Outcome first = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, first.exit_code) << first.err;
  EXPECT_TRUE(first.has_lines({
      kExtracting,
      kExtracted,
      kVerified,
      "[ge-backend] active=software target=0x0 msaa=1 message=Software GE backend active",
      "[kestrin] QRVS40713 native AOT bring-up; no gameplay acceptance claimed",
      "[kestrin] entry=0x8804000",
      "[present-census] swapchain=0 software=0 software_after_gpu=0 display_fb_sampled_draws=0",
      "[ge-backend-result] frames=0 draws=0 missing_textures=0 uploads=0 replacement_draws=0 "
      "replacement_uploads=0 original_alpha_uploads=0 largest_replacement=0x0",
  })) << first.err;
  EXPECT_TRUE(first.has_line_starting("[kestrin] STOP: VBlank diagnostic stop at 3 pc=0x8804008 work="))
      << first.err;
  EXPECT_EQ(read_file(kFixtureDir / "disc" / "PSP_GAME" / "SYSDIR" / "BOOT.BIN"),
            read_file(installed.dir() / "data" / "PSP_GAME" / "SYSDIR" / "BOOT.BIN"));

  const Outcome second = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, second.exit_code) << second.err;
  EXPECT_FALSE(second.has_line_starting("[setup]")) << second.err;
  EXPECT_TRUE(second.has_lines({kVerified})) << second.err;
}

TEST(LauncherProcess, PrepareDataExtractsChecksAndLoadsNothing) {
  Installed installed;
  installed.add_iso("fixture.iso");
  const Outcome outcome = installed.run({"--prepare-data"});
  EXPECT_EQ(0, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_lines({kExtracting, kExtracted})) << outcome.err;
  EXPECT_FALSE(outcome.has_line_starting("[kestrin]")) << outcome.err;
  EXPECT_TRUE(fs::is_regular_file(installed.dir() / "data" / "PSP_GAME" / "SYSDIR" / "BOOT.BIN"));
  EXPECT_TRUE(fs::is_directory(installed.dir() / "data" / "PSP_GAME" / "USRDIR"));
}

TEST(LauncherProcess, InstalledLayoutRefusesWhatItCannotExtract) {
  SKIP_WITHOUT_SYMLINKS();
  struct Case {
    const char* name;
    void (*arrange)(const Installed&);
    const char* message;
  };
  const Case cases[] = {
      {"no image", [](const Installed&) {},
       "Place your US Kestrin Vigil ISO beside " KESTRIN_EXE_NAME ". First launch extracts it "
       "automatically into data/PSP_GAME."},
      {"two images",
       [](const Installed& i) {
         i.add_iso("fixture.iso");
         i.add_iso("second.ISO");
       },
       "More than one ISO found. Leave only the US Kestrin Vigil ISO beside " KESTRIN_EXE_NAME " for "
       "first-run setup."},
      {"incomplete tree",
       [](const Installed& i) {
         i.add_iso("fixture.iso");
         fs::create_directories(i.dir() / "data" / "PSP_GAME" / "SYSDIR");
       },
       "data/PSP_GAME is incomplete. Move that incomplete folder aside and run again to extract "
       "your ISO."},
      {"data is a link",
       [](const Installed& i) {
         i.add_iso("fixture.iso");
         fs::create_directory(i.dir() / "elsewhere");
         fs::create_directory_symlink(i.dir() / "elsewhere", i.dir() / "data");
       },
       "Extraction destination must not contain symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    c.arrange(installed);
    const Outcome outcome = installed.run({}, kStopAtVblank);
    EXPECT_EQ(3, outcome.exit_code) << outcome.err;
    EXPECT_TRUE(outcome.has_lines({std::string("[kestrin] ERROR: ") + c.message})) << outcome.err;
    EXPECT_FALSE(fs::exists(installed.dir() / "elsewhere" / "PSP_GAME"));
  }
}

TEST(LauncherProcess, UsageErrorsExitTwoWithTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {"BOOT.BIN"}, {"--Prepare-Data"}, {"--prepare-data", "root"}, {"a", "b", "c", "d"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome outcome = run(kFixtureExe, args);
    EXPECT_EQ(2, outcome.exit_code);
    EXPECT_EQ(kUsage, outcome.err);
  }
}

TEST(LauncherProcess, HelpPrintsTheUsageTextAndExitsZero) {
  const Outcome outcome = run(kFixtureExe, {"--help"});
  EXPECT_EQ(0, outcome.exit_code);
  EXPECT_EQ(kUsage, outcome.out);
  EXPECT_EQ("", outcome.err);
}

TEST(LauncherProcess, WrongBootBinIsRefusedBeforeAnythingLoads) {
  const std::string message =
      "[kestrin] ERROR: BOOT.BIN identity mismatch: this native build requires the original "
      "QRVS40713 executable (SHA-256 " + abbreviated(entry_fixture::kBootSha256) + ")";
  struct Case {
    const char* name;
    void (*change)(std::string& bytes);
  };
  const Case cases[] = {
      {"one byte changed", [](std::string& b) { b[0x70] ^= 1; }},
      {"one byte longer", [](std::string& b) { b.push_back('\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExplicitDisc disc;
    std::string bytes = read_file(disc.boot());
    c.change(bytes);
    write_file(disc.boot(), bytes);
    const Outcome outcome = disc.run({"100"});
    EXPECT_EQ(3, outcome.exit_code);
    EXPECT_TRUE(outcome.has_lines({message})) << outcome.err;
    EXPECT_FALSE(outcome.has_line_starting("[kestrin] verified")) << outcome.err;
  }
}

TEST(LauncherProcess, WrongDiscRootIsReportedBeforeAWrongBudget) {
  ExplicitDisc disc;
  fs::remove_all(disc.root() / "PSP_GAME" / "USRDIR");
  const Outcome outcome = disc.run({"abc"});
  EXPECT_EQ(3, outcome.exit_code);
  EXPECT_TRUE(outcome.has_lines(
      {"[kestrin] ERROR: Disc-root identity mismatch: expected extracted QRVS40713 PSP_GAME directory"}))
      << outcome.err;
}

// The fixture's three functions go round in a circle from 0x08804000, so after
// n dispatches the pc is 0x08804000 + 4 * (n mod 3).
TEST(LauncherProcess, BudgetTextsDecideTheDispatchLimit) {
  struct Case {
    std::vector<std::string> budget;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {{}, 4, "[kestrin] STOP: Dispatch limit reached at 0x08804004 pc=0x8804004"},  // 10^7
      {{"1"}, 4, "[kestrin] STOP: Dispatch limit reached at 0x08804004 pc=0x8804004"},
      {{"+7"}, 4, "[kestrin] STOP: Dispatch limit reached at 0x08804004 pc=0x8804004"},
      {{"100"}, 4, "[kestrin] STOP: Dispatch limit reached at 0x08804004 pc=0x8804004"},
      {{"101"}, 4, "[kestrin] STOP: Dispatch limit reached at 0x08804008 pc=0x8804008"},
      {{"0"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{"-5"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{" -5"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{"12x"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{""}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{"abc"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
      {{"99999999999999999999"}, 3, "[kestrin] ERROR: Dispatch budget must be a positive integer"},
  };
  ExplicitDisc disc;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.budget));
    const Outcome outcome = disc.run(c.budget);
    EXPECT_EQ(c.code, outcome.exit_code) << outcome.err;
    EXPECT_TRUE(outcome.has_line_starting(c.line)) << outcome.err;
  }
}

TEST(LauncherProcess, StopReasonDecidesTheExitCode) {
  struct Case {
    const char* reason;
    int code;
  };
  const Case cases[] = {
      {"VBlank diagnostic stop at 3", 0},
      {"Controller diagnostic stop: done", 0},
      {"Display window closed by the user", 0},
      {"Display window closed by the user!", 4},
      {"PSP scheduler deadlock", 4},
  };
  ExplicitDisc disc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const Outcome outcome = disc.run({"100"}, {{"ENTRY_FIXTURE_END", std::string("stop:") + c.reason}});
    EXPECT_EQ(c.code, outcome.exit_code) << outcome.err;
    EXPECT_TRUE(outcome.has_line_starting(std::string("[kestrin] STOP: ") + c.reason + " pc=0x8804008 work="))
        << outcome.err;
  }
}

TEST(LauncherProcess, ErrorInTheRunEndsWithTheErrorLineAndExitThree) {
  ExplicitDisc disc;
  const Outcome outcome = disc.run({"100"}, {{"ENTRY_FIXTURE_END", "throw:fixture failure"}});
  EXPECT_EQ(3, outcome.exit_code);
  EXPECT_TRUE(outcome.has_line_starting("[kestrin] ERROR: fixture failure")) << outcome.err;
  EXPECT_FALSE(outcome.has_line_starting("[kestrin] STOP:")) << outcome.err;
}

// Every broken setup a player can meet ends with exit code 3, one log line
// naming the file or setting and what to do, and a box (its text reaches the
// log here, as no display can show it) that adds the sentence on the game
// data only when the game data is at fault.
TEST(LauncherProcess, StartupFailuresNameTheirCauseInTheLogAndTheBox) {
  const std::string data_sentence =
      "\n\nThe game data must be the extracted US disc (QRVS40713), with its PSP_GAME folder "
      "placed in the \"data\" folder next to " KESTRIN_EXE_NAME ".";
  struct Case {
    const char* name;
    bool installed;
    // Prepares the folder (or, with explicit paths, nothing); returns the
    // log message, which is also the box's (up to the guest registers).
    std::function<std::string(const fs::path& dir, Env& env)> arrange;
    bool log_is_prefix;  // the log line goes on (a guest error's registers)
    bool game_data;
  };
  const std::string replay_cause_end =
      " named by KESTRIN_INPUT_REPLAY cannot be used: Malformed controller replay line 1. "
      "Correct the file, or unset KESTRIN_INPUT_REPLAY to play without it.";
  const auto add_iso = [](const fs::path& dir) {
    fs::copy_file(kFixtureDir / "fixture.iso", dir / "fixture.iso");
  };
  const auto image_message = [](const fs::path& dir, const std::string& what) {
    return "The disc image " + (dir / "fixture.iso").string() + " cannot be used: " + what +
           ". Make the image again from your own US disc (QRVS40713); this one may be "
           "incomplete, damaged or of another disc.";
  };
  std::vector<Case> cases = {
      {"renderer setting", true,
       [&](const fs::path& dir, Env& env) {
         add_iso(dir);
         write_file(dir / "KestrinVigil.ini", "[Rendering]\nBackend = Vulkan\n");
         env.emplace_back("TERVALO_VULKAN_LOADER", (dir / "no-such-loader.so").string());
         return std::string("Vulkan loader missing: install the graphics card's Vulkan driver");
       },
       false, false},
      {"replay file", true,
       [&](const fs::path& dir, Env& env) {
         add_iso(dir);
         write_file(dir / "replay.txt", "1 2 3 4\n");
         env.emplace_back("KESTRIN_INPUT_REPLAY", (dir / "replay.txt").string());
         env.emplace_back("ENTRY_FIXTURE_END", "pad");
         return "The input replay file " + (dir / "replay.txt").string() + replay_cause_end +
                " while executing fixture_third";
       },
       true, false},
      {"window size", true,
       [&](const fs::path& dir, Env&) {
         add_iso(dir);
         write_file(dir / "KestrinVigil.ini",
                    "[Rendering]\nBackend = Software\n[Graphics]\nWindowSize = 100x100\n");
         return "[Graphics] WindowSize = 100x100 in " + (dir / "KestrinVigil.ini").string() +
                " is not a window size; write WIDTHxHEIGHT (480x272 up to 7680x4320) or desktop.";
       },
       false, false},
      {"a file where the data folder belongs", true,
       [&](const fs::path& dir, Env&) {
         add_iso(dir);
         write_file(dir / "data", "not a folder");
         return "The game cannot use " + (dir / "data").string() +
                " (Not a directory). Check that the folder is there and can be written.";
       },
       false, false},
      {"truncated ISO", true,
       [&](const fs::path& dir, Env&) {
         write_file(dir / "fixture.iso", read_file(kFixtureDir / "fixture.iso").substr(0, 36864));
         return image_message(dir, "ISO extent is outside the file");
       },
       false, true},
      {"another game's ISO", true,
       [&](const fs::path& dir, Env&) {
         std::string image = read_file(kFixtureDir / "fixture.iso");
         const std::string sfo = "PSF stand-in of the entry tests";
         const size_t at = image.find(sfo);
         if (at != std::string::npos) image.replace(at, sfo.size(), std::string(sfo.size(), 'Q'));
         write_file(dir / "fixture.iso", image);
         return image_message(dir,
                              "Extracted ISO does not match the supported US disc (QRVS40713)");
       },
       false, true},
      {"bad budget (explicit paths: no box)", false,
       [&](const fs::path&, Env&) { return refusal("abc"); }, false, false},
  };
  // Windows: the read-only attribute of a folder does not stop writing in it;
  // only an access list would, which the test does not set up.
#ifndef _WIN32
  if (geteuid() != 0) {  // root writes anywhere
    cases.push_back({"folder without write access", true,
                     [&](const fs::path& dir, Env&) {
                       add_iso(dir);
                       fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
                       return "The game cannot write to " + (dir / "data").string() +
                              " (Permission denied). Move the game to a folder you can write to, "
                              "or allow writing there.";
                     },
                     false, false});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    ExplicitDisc disc;
    Env env = {{"TERVALO_WINDOW", "1"}, {"SDL_VIDEODRIVER", "dummy"}};
    const std::string message = c.arrange(installed.dir(), env);
    const Outcome outcome = c.installed ? installed.run({}, env) : disc.run({"abc"}, env);
    fs::permissions(installed.dir(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(3, outcome.exit_code) << outcome.err;
    const std::string log = "[kestrin] ERROR: " + message;
    EXPECT_TRUE(c.log_is_prefix ? outcome.has_line_starting(log) : outcome.has_lines({log}))
        << outcome.err;
    const std::string box_line = "[kestrin] the message box could not be shown; its text:\n";
    if (!c.installed) {
      EXPECT_EQ(std::string::npos, outcome.err.find(box_line)) << outcome.err;
      continue;
    }
    const std::string box_message =
        c.log_is_prefix ? message.substr(0, message.find(" while executing")) : message;
    EXPECT_NE(std::string::npos,
              outcome.err.find(box_line + "The game could not start.\n\n" + box_message +
                               (c.game_data ? data_sentence : "") + "\n"))
        << outcome.err;
  }
}

// The backend: Vulkan (Mesa's software driver in these tests) unless chosen
// otherwise (DirectX12 is Vulkan in the Linux build); the software renderer
// when Vulkan cannot start and nothing chose it. TERVALO_VULKAN_LOADER names
// a loader that does not exist.
TEST(LauncherProcess, GpuBackendStartsAsChosenOrGivesWayToTheSoftwareRenderer) {
  const std::string missing = "Vulkan loader missing: install the graphics card's Vulkan driver";
  const std::string fallback =
      "[ge-backend] Vulkan could not start (" + missing + "); using the software renderer";
  const std::string d3d = "[ge-backend] Direct3D 12 is not part of the Linux build; using Vulkan";
  const std::string vulkan = "[ge-backend] active=Vulkan target=480x272 msaa=4 message=";
  const std::string software =
      "[ge-backend] active=software target=0x0 msaa=1 message=Software GE backend active";
  const std::string dx12_presentation =
      "[ge-backend] active=software target=0x0 msaa=1 message=DirectX 12 presentation active; native DX12 GE "
      "path is available but DX12GEColor=false";
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no game settings file
    bool loader;
    int exit_code;
    std::vector<std::string> lines;
    bool on_vulkan;  // the run goes on with Vulkan's line
  };
  const Case cases[] = {
      {"no settings file", nullptr, true, 0, {}, true},
      {"no settings file, no loader", nullptr, false, 0, {fallback, software}, false},
      {"Vulkan chosen, no loader", "[Rendering]\nBackend = Vulkan\n", false, 3,
       {"[kestrin] ERROR: " + missing}, false},
#ifdef _WIN32
      // Direct3D 12 without DX12GEColor presents only: the GE runs on the
      // software renderer, and Vulkan's loader plays no part.
      {"DirectX12", "[Rendering]\nBackend = DirectX12\n", true, 0, {dx12_presentation}, false},
      {"DirectX12, no loader", "[Rendering]\nBackend = DirectX12\n", false, 0, {dx12_presentation}, false},
#else
      {"DirectX12", "[Rendering]\nBackend = DirectX12\n", true, 0, {d3d}, true},
      {"DirectX12, no loader", "[Rendering]\nBackend = DirectX12\n", false, 0,
       {d3d, fallback, software}, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    installed.add_iso("fixture.iso");
    const fs::path ini = installed.dir() / "KestrinVigil.ini";
    fs::remove(ini);
    if (c.settings != nullptr) write_file(ini, c.settings);
    Env env = kStopAtVblank;
    if (!c.loader) env.emplace_back("TERVALO_VULKAN_LOADER", "libkestrin-absent-vulkan.so.1");
    const Outcome start = installed.run({}, env);
    EXPECT_EQ(c.exit_code, start.exit_code) << start.err;
    EXPECT_TRUE(start.has_lines(c.lines)) << start.err;
    EXPECT_EQ(c.on_vulkan, start.has_line_starting(vulkan)) << start.err;
    if (c.on_vulkan) {
      EXPECT_NE(std::string::npos, start.err.find("; native Vulkan, GE vertex lighting\n"));
    }
    EXPECT_EQ(c.exit_code == 0, start.has_line_starting("[kestrin] STOP:")) << start.err;
  }

  // The environment chooses too.
  ExplicitDisc disc;
  const Outcome chosen = disc.run({"100"}, {{"TERVALO_GE_BACKEND", "vulkan"},
                                            {"TERVALO_VULKAN_LOADER", "libkestrin-absent.so"}});
  EXPECT_EQ(3, chosen.exit_code);
  EXPECT_TRUE(chosen.has_lines({"[kestrin] ERROR: " + missing})) << chosen.err;
}

// A full pipe that blocks a start and a kill in mid-run are POSIX process
// control.
#ifndef _WIN32
// A start that stops right after it took its extraction tree: standard error
// is a pipe filled to the brim, so the first "[setup]" line blocks it.
class BlockedStart {
 public:
  explicit BlockedStart(const fs::path& exe) : data_(exe.parent_path() / "data") {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    read_end_ = fds[0];
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    pid_ = fork();
    if (pid_ == 0) {
      fcntl(fds[1], F_SETFL, 0);  // writes block again
      dup2(fds[1], STDERR_FILENO);
      setenv("TERVALO_WINDOW", "0", 1);
      const int out = open("/dev/null", O_WRONLY);
      dup2(out, STDOUT_FILENO);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
  }
  ~BlockedStart() {
    kill_now();
    close(read_end_);
  }
  BlockedStart(const BlockedStart&) = delete;
  BlockedStart& operator=(const BlockedStart&) = delete;

  // Waits (up to 30 s) until the start's tree is there and returns it.
  fs::path wait_for_tree() const {
    for (int i = 0; i < 3000; ++i) {
      if (fs::is_directory(data_)) {
        for (const auto& entry : fs::directory_iterator(data_)) {
          if (entry.path().filename().string().starts_with(".iso-extracting-")) return entry.path();
        }
      }
      usleep(10000);
    }
    return {};
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path data_;
  int read_end_ = -1;
  pid_t pid_ = -1;
};

TEST(LauncherProcess, StartKilledDuringExtractionLeavesATreeTheNextStartRemoves) {
  Installed installed;
  installed.add_iso("fixture.iso");
  BlockedStart killed(installed.exe());
  const fs::path tree = killed.wait_for_tree();
  ASSERT_FALSE(tree.empty());
  killed.kill_now();
  ASSERT_TRUE(fs::is_directory(tree));

  const Outcome next = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, next.exit_code) << next.err;
  EXPECT_TRUE(next.has_lines({"[setup] Removed data/" + tree.filename().string() +
                                  ", left by an extraction that did not finish.",
                              kExtracting, kExtracted, kVerified}))
      << next.err;
  EXPECT_EQ(std::vector<fs::path>{installed.dir() / "data" / "PSP_GAME"},
            std::vector<fs::path>(fs::directory_iterator(installed.dir() / "data"), {}));
}

TEST(LauncherProcess, StartRunningBesideAnExtractionLeavesItsTreeAlone) {
  Installed installed;
  installed.add_iso("fixture.iso");
  BlockedStart first(installed.exe());
  const fs::path tree = first.wait_for_tree();
  ASSERT_FALSE(tree.empty());

  const Outcome second = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, second.exit_code) << second.err;
  EXPECT_TRUE(second.has_lines({kExtracting, kExtracted})) << second.err;
  EXPECT_FALSE(second.has_line_starting("[setup] Removed")) << second.err;
  EXPECT_TRUE(fs::is_regular_file(tree / ".owner"));

  // Once the first start is gone, its tree is stale, also beside a complete
  // data/PSP_GAME.
  first.kill_now();
  const Outcome third = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, third.exit_code) << third.err;
  EXPECT_TRUE(third.has_lines({"[setup] Removed data/" + tree.filename().string() +
                               ", left by an extraction that did not finish.",
                               kVerified}))
      << third.err;
  EXPECT_FALSE(fs::exists(tree));
}

#endif  // _WIN32

TEST(LauncherProcess, ProfileWindowSamplesTheDispatchesAfterItsStart) {
  ExplicitDisc disc;
  const Outcome outcome = disc.run({"1000"}, {{"TERVALO_PROFILE_DISPATCH", "1"},
                                              {"TERVALO_PROFILE_DISPATCH_START", "10"},
                                              {"TERVALO_PROFILE_DISPATCH_COUNT", "30"}});
  EXPECT_EQ(4, outcome.exit_code);
  // 30 sampled dispatches over a circle of three: 10 each.
  EXPECT_TRUE(outcome.has_lines({"[profile-window] start=10 executed=40 sampled=30 pc=0x08804004 unique=3"}))
      << outcome.err;
  for (const char* row : {"[profile-window] 0x08804000 count=10 name=fixture_first",
                          "[profile-window] 0x08804004 count=10 name=fixture_second",
                          "[profile-window] 0x08804008 count=10 name=fixture_third"}) {
    EXPECT_TRUE(outcome.has_lines({row})) << outcome.err;
  }
  EXPECT_TRUE(outcome.has_line_starting(
      "[kestrin] STOP: Dispatch profile window complete at 0x08804004 pc=0x8804004"))
      << outcome.err;
}

TEST(LauncherProcess, RingAfterAnErrorListsTheDispatchesOldestFirst) {
  ExplicitDisc disc;
  const Outcome outcome = disc.run(
      {"100"}, {{"TERVALO_TRACE_ON_ERROR", "1"}, {"ENTRY_FIXTURE_END", "throw:fixture failure"}});
  EXPECT_EQ(3, outcome.exit_code);
  const std::string guest = "[recent] uid=0 name=module_start pc=";
  EXPECT_TRUE(outcome.has_lines({"[recent-dispatches] oldest-to-newest count=3"})) << outcome.err;
  const size_t header = outcome.err.find("[recent-dispatches]");
  ASSERT_NE(std::string::npos, header);
  std::istringstream lines(outcome.err.substr(header));
  std::string line;
  std::getline(lines, line);
  for (const char* pc : {"0x08804000", "0x08804004", "0x08804008"}) {
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with(guest + pc + " a0=0x00000000 a1=0x00000000 ")) << line;
  }
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("[kestrin] ERROR: fixture failure")) << line;
}

TEST(LauncherProcess, WithoutStandardErrorTheLogGoesToAFileRecreatedAtEachStart) {
#ifdef _WIN32
  // A NUL handle is a standard error handle like any other on Windows.
  for (const ChildStderr kind : {ChildStderr::kClosed}) {
#else
  for (const ChildStderr kind : {ChildStderr::kClosed, ChildStderr::kDevNull}) {
#endif
    SCOPED_TRACE(kind == ChildStderr::kClosed ? "closed" : "/dev/null");
    Installed installed;
    installed.add_iso("fixture.iso");
    const fs::path log = installed.dir() / "KestrinVigil.log";

    EXPECT_EQ(0, installed.run({}, kStopAtVblank).exit_code);
    EXPECT_FALSE(fs::exists(log));  // a usable standard error: no log file

    write_file(log, "left from an earlier start\n");
    EXPECT_EQ(0, installed.run({}, kStopAtVblank, kind).exit_code);
    const std::string text = test_support::text_file_contents(read_file(log));
    EXPECT_EQ(std::string::npos, text.find("left from an earlier start"));
    EXPECT_NE(std::string::npos, text.find(kVerified + "\n")) << text;
  }
}

// When the log cannot be written beside the executable (here a directory
// holds its name) it goes to the user's data directory. (On Windows that
// directory is the account's own local application data, which a test does
// not redirect.)
#ifndef _WIN32
TEST(LauncherProcess, UnwritableLogBesideTheExecutableGoesToTheUserDataDirectory) {
  Installed installed;
  installed.add_iso("fixture.iso");
  fs::create_directory(installed.dir() / "KestrinVigil.log");
  TempDir data;
  Env env = kStopAtVblank;
  env.emplace_back("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(0, installed.run({}, env, ChildStderr::kDevNull).exit_code);
  const std::string text = read_file(data.path() / "KestrinVigil" / "KestrinVigil.log");
  EXPECT_NE(std::string::npos, text.find(kVerified + "\n")) << text;
}
#endif

TEST(LauncherProcess, AModsFolderThatCannotBeQueriedIsNamedAndTheStartGoesOn) {
  SKIP_WITHOUT_SYMLINKS();
  Installed installed;
  installed.add_iso("fixture.iso");
  // A "mods" link to itself: the game settings export cannot query the folder.
  fs::create_directory_symlink("mods", installed.dir() / "mods");
  const Outcome outcome = installed.run({}, kStopAtVblank);
  EXPECT_EQ(0, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_lines({
      "[settings] mods folder " + (installed.dir() / "mods").string() +
          ": Too many levels of symbolic links; mods not used",
      kExtracting,
      kVerified,
  })) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[kestrin] STOP: VBlank diagnostic stop at 3")) << outcome.err;
}

TEST(LauncherProcess, RamSnapshotHoldsTheRelocatedImage) {
  ExplicitDisc disc;
  const fs::path snapshot = disc.dir() / "ram.bin";
  const Outcome outcome = disc.run({"3"}, {{"KESTRIN_RAM_SNAPSHOT", snapshot.string()}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  const std::string ram = read_file(snapshot);
  ASSERT_EQ(0x2000000u, ram.size());
  const auto word = [&](uint32_t address) {
    uint32_t value;
    std::memcpy(&value, ram.data() + (address - 0x08000000), 4);
    return value;
  };
  EXPECT_EQ(0x4B560000u, word(0x08804000));  // the first marker word of the segment
  EXPECT_EQ(0x08804010u, word(0x08804010));  // 0x10 relocated by the load base
  EXPECT_EQ(0u, word(0x0880403C));           // memory size beyond the file size: zero
}

TEST(LauncherProcess, ARamSnapshotThatCannotBeWrittenSaysSoAndTheRunEndsAsBefore) {
  ExplicitDisc disc;
  const fs::path snapshot = disc.dir() / "missing" / "ram.bin";
  const Outcome outcome = disc.run({"3"}, {{"KESTRIN_RAM_SNAPSHOT", snapshot.string()}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[ram-snapshot] failed path=" + snapshot.string() +
                                        " error=No such file or directory"))
      << outcome.err;
}


// ---- the real launcher on the bundled demo's disc image ------------------------

#ifdef ENTRY_DEMO_EXE

// What the demo prints, computed here: its sieve below 2000 reported in
// quarters, and the FNV-1a digest of its byte table (1 for a composite, 0 for
// a prime, 0 and 1 left at 0).
std::vector<std::string> expected_demo_lines() {
  constexpr int kLimit = 2000;
  std::vector<uint8_t> composite(kLimit, 0);
  for (int n = 2; n * n < kLimit; ++n) {
    if (composite[n]) continue;
    for (int m = n * n; m < kLimit; m += n) composite[m] = 1;
  }
  std::vector<std::string> lines;
  const char* words[] = {"first", "second", "third", "last"};
  int total = 0;
  for (int quarter = 0; quarter < 4; ++quarter) {
    int found = 0;
    for (int n = std::max(2, quarter * 500); n < quarter * 500 + 500; ++n) found += composite[n] == 0;
    total += found;
    lines.push_back("[psp] [demo] " + std::string(words[quarter]) + " quarter " + std::to_string(quarter * 500) +
                    ".." + std::to_string(quarter * 500 + 499) + ": " + std::to_string(found) + " primes");
  }
  uint32_t hash = 2166136261u;
  for (uint8_t byte : composite) hash = (hash ^ byte) * 16777619u;
  char digest[9];
  std::snprintf(digest, sizeof(digest), "%08x", hash);
  lines.push_back("[psp] [demo] primes below 2000: " + std::to_string(total) + " (sieve digest " + digest + ")");
  return lines;
}

// The launcher keeps its build name (KestrinNative, or KestrinVigil.exe).
const fs::path kDemoExeName = fs::path(ENTRY_DEMO_EXE).filename();

class DemoInstalled : public test_support::DemoInstalled {
 public:
  DemoInstalled() : test_support::DemoInstalled(ENTRY_DEMO_EXE, ENTRY_DEMO_ISO) {}
};

TEST(LauncherDemo, FirstStartExtractsVerifiesAndRunsTheTranslatedDemo) {
  DemoInstalled demo;
  const Outcome outcome = demo.run();
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  std::vector<std::string> lines = {
      "[setup] Extracting KestrinVigilDemo.iso into data/PSP_GAME; the ISO is unchanged.",
      "[setup] US disc verified; extraction complete.",
      "[kestrin] entry=0x8804000",
      "[psp] [demo] Kestrin Vigil native runtime demo: translated guest code on the HLE kernel",
  };
  for (const std::string& line : expected_demo_lines()) lines.push_back(line);
  EXPECT_TRUE(outcome.has_lines(lines)) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[kestrin] STOP: All PSP threads completed")) << outcome.err;

  // The title's hooks belong to the game's addresses: the demo runs without
  // them whatever the control settings say.
  const Outcome again = demo.run({}, {{"KESTRIN_CONTROLS", "modern"}, {"KESTRIN_TRACE_ACTIONS", "1"}});
  EXPECT_EQ(4, again.exit_code) << again.err;
  EXPECT_FALSE(again.has_line_starting("[setup]")) << again.err;
  EXPECT_FALSE(again.has_line_starting("[input008]")) << again.err;
  EXPECT_FALSE(again.has_line_starting("[ownership009]")) << again.err;
  EXPECT_TRUE(again.has_lines({expected_demo_lines().back()})) << again.err;
}

// Two starts in one installed folder under the same replay (DOWN and LEFT
// in vblanks 8..15, SELECT+START from 24): the first reads its data file from the
// extracted disc, finds no save and saves the square's last place below
// SAVEDATA beside the launcher; the second loads that place and goes on
// from it. The square moves 1 right a frame until DOWN and LEFT are read in
// frame 4 (vblank 8), then (-2, +2) a frame until SELECT+START in frame 20.
TEST(LauncherDemo, SecondStartGoesOnFromThePlaceTheFirstSaved) {
  DemoInstalled demo;
  const fs::path replay = demo.dir() / "replay.txt";
  write_file(replay, "8 15 0xC0 128 128\n24 30 0x9 128 128\n");
  // Saves in the per-user directory are read too: keep this machine's out.
  const Env env = {{"KESTRIN_INPUT_REPLAY", replay.string()},
                   {"XDG_DATA_HOME", (demo.dir() / "user-data").string()}};
  const fs::path saves = demo.dir() / "SAVEDATA";

  const Outcome first = demo.run({}, env);
  EXPECT_EQ(4, first.exit_code) << first.err;
  std::string title = read_file(demo.dir() / "data" / "PSP_GAME" / "USRDIR" / "DEMO.DAT");
  title.resize(title.find('\n'));
  ASSERT_FALSE(title.empty());
  EXPECT_TRUE(first.has_lines({
      "[psp] [demo] disc file DEMO.DAT: " + title,
      "[savedata] root " + saves.string(),
      "[psp] [demo] no save KVDEMO0000 found (80110307): the square starts at (224, 120)",
      "[psp] [demo] SELECT+START at frame 20",
      "[psp] [demo] saved KVDEMO0000: square at (196, 152), 1 runs saved",
  })) << first.err;

  const Outcome second = demo.run({}, env);
  EXPECT_EQ(4, second.exit_code) << second.err;
  EXPECT_TRUE(second.has_lines({
      "[psp] [demo] disc file DEMO.DAT: " + title,
      "[psp] [demo] loaded save KVDEMO0000: square at (196, 152), 1 runs saved",
      "[psp] [demo] SELECT+START at frame 20",
      "[psp] [demo] saved KVDEMO0000: square at (168, 184), 2 runs saved",
  })) << second.err;

  // "KVDM", x, y and the runs, little-endian.
  const std::string record("KVDM\xA8\0\0\0\xB8\0\0\0\x02\0\0\0", 16);
  EXPECT_EQ(record, read_file(saves / "KVDEMO0000" / "DATA.BIN"));
}

// Without a settings file and without a Vulkan loader the demo runs on the
// software renderer, which presents its pictures frame after frame.
TEST(LauncherDemo, WithoutVulkanTheSoftwareRendererPresentsThePictures) {
  DemoInstalled demo;
  fs::remove(demo.dir() / "KestrinVigil.ini");
  const Outcome outcome = demo.run({}, {{"TERVALO_VULKAN_LOADER", "libkestrin-absent-vulkan.so.1"}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_lines({
      "[ge-backend] Vulkan could not start (Vulkan loader missing: install the graphics card's "
      "Vulkan driver); using the software renderer",
      "[ge-backend] active=software target=0x0 msaa=1 message=Software GE backend active",
      expected_demo_lines().back(),
  })) << outcome.err;
  const std::string census = "[present-census] swapchain=0 software=";
  const size_t at = outcome.err.find(census);
  ASSERT_NE(std::string::npos, at) << outcome.err;
  EXPECT_GT(std::stoull(outcome.err.substr(at + census.size())), 1000u) << outcome.err;
}

// Without a settings file the demo draws on the Vulkan renderer (Mesa's
// software driver here, headless): the GE hands the renderer its draws.
TEST(LauncherDemo, WithoutASettingsFileTheDemoDrawsOnVulkan) {
  DemoInstalled demo;
  fs::remove(demo.dir() / "KestrinVigil.ini");
  // The launcher unloads the Vulkan loader and with it the driver at its
  // end; what the driver keeps for the process's life is then reported by
  // the sanitized build's leak checker against an unnamed module, which no
  // suppression can name. The address and undefined-behaviour checks stay on.
  const Outcome outcome = demo.run({}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[ge-backend] active=Vulkan target=480x272")) << outcome.err;
  EXPECT_TRUE(outcome.has_lines({expected_demo_lines().back()})) << outcome.err;
  const std::string result = "[ge-backend-result] frames=";
  const size_t at = outcome.err.find(result);
  ASSERT_NE(std::string::npos, at) << outcome.err;
  const std::string rest = outcome.err.substr(at + result.size());
  EXPECT_GT(std::stoull(rest), 1000u) << rest;
  const size_t draws = rest.find(" draws=");
  ASSERT_NE(std::string::npos, draws) << rest;
  EXPECT_GT(std::stoull(rest.substr(draws + 7)), 0u) << rest;
}

// The demo's mod as scripts/demo lays it out (mods/textures beside the
// launcher): its one replacement is found for the demo's badge, unless the
// settings turn replacement textures off. START from vblank 6.
TEST(LauncherDemo, TheModBesideTheLauncherReplacesTheBadgeUnlessTurnedOff) {
  const fs::path textures = fs::path(ENTRY_DEMO_MODS) / "textures";
  ASSERT_EQ(1, std::distance(fs::directory_iterator(textures), fs::directory_iterator()));
  const fs::path image = fs::directory_iterator(textures)->path().filename();
  struct Case {
    const char* what;
    const char* graphics;  // lines of [Graphics]
    bool loaded;
  };
  const Case cases[] = {
      {"replacement textures on", "", true},
      {"replacement textures off", "ReplacementTextures = false\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DemoInstalled demo;
    write_file(demo.dir() / "KestrinVigil.ini", std::string("[Rendering]\nBackend = Software\n[Graphics]\n") + c.graphics);
    fs::copy(ENTRY_DEMO_MODS, demo.dir() / "mods", fs::copy_options::recursive);
    write_file(demo.dir() / "replay.txt", "6 9 0x9 128 128\n");
    const Outcome outcome = demo.run({}, {{"KESTRIN_INPUT_REPLAY", (demo.dir() / "replay.txt").string()}});
    EXPECT_EQ(4, outcome.exit_code) << outcome.err;
    EXPECT_TRUE(outcome.has_lines({"[psp] [demo] SELECT+START at frame 2"})) << outcome.err;
    const std::string loaded = "[overrides] texture " + image.stem().string() + " loaded from " +
                               (demo.dir() / "mods" / "textures" / image).string();
    EXPECT_EQ(c.loaded, outcome.has_lines({loaded})) << outcome.err;
    EXPECT_EQ(c.loaded, outcome.has_line_starting("[overrides]")) << outcome.err;
  }
}

TEST(LauncherDemo, ProfileWindowOnTheGuestRunCountsEverySampledDispatch) {
  DemoInstalled demo;
  ASSERT_EQ(0, demo.run({"--prepare-data"}).exit_code);
  const fs::path root = demo.dir() / "data";
  const Outcome outcome =
      kestrin::run(demo.dir() / kDemoExeName, {(root / "PSP_GAME/SYSDIR/BOOT.BIN").string(), root.string()},
                   {{"TERVALO_PROFILE_DISPATCH", "1"},
                    {"TERVALO_PROFILE_DISPATCH_START", "10"},
                    {"TERVALO_PROFILE_DISPATCH_COUNT", "30"}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[profile-window] start=10 executed=40 sampled=30 pc=")) << outcome.err;
  // The whole demo takes some 60 dispatches; the rows share out the 30
  // sampled ones.
  uint64_t counted = 0;
  std::istringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line);) {
    const size_t count = line.find(" count=");
    if (line.starts_with("[profile-window] 0x") && count != std::string::npos) {
      counted += std::stoull(line.substr(count + 7));
    }
  }
  EXPECT_EQ(30u, counted) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[kestrin] STOP: Dispatch profile window complete at ")) << outcome.err;
}

TEST(LauncherDemo, RingAtTheDispatchLimitStartsAtTheEntry) {
  DemoInstalled demo;
  ASSERT_EQ(0, demo.run({"--prepare-data"}).exit_code);
  const fs::path root = demo.dir() / "data";
  const Outcome outcome =
      kestrin::run(demo.dir() / kDemoExeName,
                   {(root / "PSP_GAME/SYSDIR/BOOT.BIN").string(), root.string(), "5"},
                   {{"TERVALO_TRACE_ON_ERROR", "1"}});
  EXPECT_EQ(4, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_lines({"[recent-dispatches] dispatch-limit oldest-to-newest count=5"})) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[recent] uid=0 name=module_start pc=0x08804000 ")) << outcome.err;
  EXPECT_TRUE(outcome.has_line_starting("[kestrin] STOP: Dispatch limit reached at ")) << outcome.err;
}

#endif  // ENTRY_DEMO_EXE

}  // namespace
}  // namespace kestrin
