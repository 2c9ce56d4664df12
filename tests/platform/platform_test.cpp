/*
 * Checks the platform layer against the real system: the program's own path, standard error,
 * display detection, links, environment variables, sleeping, file locks, syncing and the user data
 * directory. Many tests change state that belongs to the whole process, such as descriptor 2 or a
 * variable, and hold a scoped guard that puts it back. Temporary directories are declared before
 * the standard error guards, so a log inside one is let go before its directory is removed. Cases
 * that depend on POSIX or Windows behaviour are chosen by the preprocessor.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/test_support.h"

namespace kestrin::platform {
namespace {

using test_support::ScopedEnv;

using test_support::read_file;
using TempDir = test_support::ScopedTempDir;

// Points file descriptor 2 elsewhere for a while and puts it back afterwards.
class SavedStandardError {
 public:
  // The duplicate keeps the original target open while descriptor 2 points elsewhere.
  SavedStandardError() : saved_(dup(STDERR_FILENO)) {}
  ~SavedStandardError() {
    // Flushed before the switch, so buffered text goes to the temporary target and not to the
    // restored one.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

#ifdef _WIN32
// Must equal the file name of the built test program, which the next test looks for on disk.
constexpr const char* kThisProgram = "platform_tests.exe";
#else
constexpr const char* kThisProgram = "platform_tests";
#endif

TEST(Platform, ExecutableDirectoryHoldsThisTestProgram) {
  const std::filesystem::path dir = executable_directory("ignored");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / kThisProgram));
  ASSERT_TRUE(executable_path().has_value());
  EXPECT_EQ(kThisProgram, executable_path()->filename());
}

// The descriptor games below (pipes, /dev/null, a closed descriptor 2) are
// POSIX's; a Windows process's standard handles are given at its start.
#ifndef _WIN32
TEST(Platform, StandardErrorIsUsableWhenItLeadsSomewhere) {
  TempDir dir;
  struct Case {
    const char* name;
    bool usable;
  };
  const Case cases[] = {{"a file", true}, {"a pipe", true}, {"/dev/null", false}, {"closed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedStandardError saved;
    const std::string name = c.name;
    // -1 marks an end that was not opened, so the clean-up after the check closes descriptors only
    // in the pipe case.
    int pipe_ends[2] = {-1, -1};
    if (name == "a file") {
      const int fd = open((dir.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
      close(fd);
    } else if (name == "a pipe") {
      ASSERT_EQ(0, pipe(pipe_ends));
      // Both original ends stay open until after the check, so the pipe still has a reader when it
      // is examined.
      dup2(pipe_ends[1], STDERR_FILENO);
    } else if (name == "/dev/null") {
      const int fd = open("/dev/null", O_WRONLY);
      dup2(fd, STDERR_FILENO);
      close(fd);
    } else {
      // Nothing is opened in its place; the guard's dup2 brings descriptor 2 back at the end of
      // the round.
      close(STDERR_FILENO);
    }
    EXPECT_EQ(c.usable, standard_error_usable());
    for (const int fd : pipe_ends) {
      if (fd >= 0) close(fd);
    }
  }
}

#endif

TEST(Platform, RedirectedStandardErrorTruncatesAndReceivesEveryWriter) {
  TempDir dir;
  const auto log = dir.path() / "KestrinVigil.log";
  // The unnamed stream closes at the end of this statement, so the old line is on disk before the
  // redirect. The exact comparison below then shows that it was cut away.
  std::ofstream(log) << "left over from the last start\n";
  {
    // The inner block ends before the log is read, so the guard has flushed stdio and released the
    // file by then.
    SavedStandardError saved;
    ASSERT_TRUE(redirect_standard_error(log));
    std::fprintf(stderr, "[test] from stdio\n");
    std::cerr << "[test] from iostreams\n";
  }
  // A text-mode stream: Windows ends its lines with CR LF.
#ifdef _WIN32
  EXPECT_EQ("[test] from stdio\r\n[test] from iostreams\r\n", read_file(log));
#else
  EXPECT_EQ("[test] from stdio\n[test] from iostreams\n", read_file(log));
#endif
}

// The first redirect gives a known target. The second fails because its folders do not exist, and
// the text written afterwards must still reach the first log.
TEST(Platform, FailedRedirectLeavesStandardErrorAlone) {
  TempDir dir;
  const auto log = dir.path() / "kept.log";
  SavedStandardError saved;
  ASSERT_TRUE(redirect_standard_error(log));
  EXPECT_FALSE(redirect_standard_error(dir.path() / "missing" / "folder" / "x.log"));
  std::fprintf(stderr, "still here");
  // The guard is still alive when the log is read, so the flush has to be done by hand here.
  std::fflush(stderr);
  EXPECT_EQ("still here", read_file(log));
}

#ifndef _WIN32  // DISPLAY and WAYLAND_DISPLAY are X11's and Wayland's
TEST(Platform, DisplayIsUnavailableWithoutAScreenDriver) {
  struct Case {
    std::optional<std::string> driver, display, wayland;
    bool available;
  };
  // A named dummy or offscreen driver wins over a set display, whatever its letter case. Empty
  // values count as unset. With no driver named, either display variable is enough, and kmsdrm
  // needs neither.
  const Case cases[] = {
      {"dummy", ":0", std::nullopt, false},
      {"OffScreen", ":0", "wayland-0", false},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, "", "", false},
      {"", std::nullopt, std::nullopt, false},
      {std::nullopt, ":0", std::nullopt, true},
      {std::nullopt, std::nullopt, "wayland-0", true},
      {"kmsdrm", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver.value_or("<unset>") + " " + c.display.value_or("<unset>"));
    ScopedEnv driver("SDL_VIDEODRIVER", c.driver);
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(c.available, display_available());
  }
}

#endif

// Without a screen the size is 0 by 0 and the message box reports false, so callers can tell that
// the user saw nothing.
TEST(Platform, HeadlessDesktopIsEmptyAndShowsNoMessageBox) {
  for (const char* driver : {"dummy", "offscreen"}) {
    SCOPED_TRACE(driver);
    ScopedEnv video("SDL_VIDEODRIVER", driver);
    const ScreenSize size = desktop_size();
    EXPECT_EQ(0u, size.width);
    EXPECT_EQ(0u, size.height);
    EXPECT_FALSE(show_error_message_box("Title", "Message"));
  }
#ifndef _WIN32
  // A display name that leads nowhere: the video start fails, nothing breaks.
  ScopedEnv video("SDL_VIDEODRIVER", std::nullopt);
  ScopedEnv display("DISPLAY", ":987");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const ScreenSize size = desktop_size();
  EXPECT_EQ(0u, size.width);
  EXPECT_EQ(0u, size.height);
#endif
}

TEST(Platform, ReparsePointsAreTheLinksThemselves) {
  TempDir dir;
  const auto file = dir.path() / "file";
  const auto folder = dir.path() / "folder";
  std::ofstream(file) << "x";
  std::filesystem::create_directory(folder);
  std::error_code links;
  // The error_code form lets a system that refuses links skip the test. The later links use the
  // throwing form, since one has already worked.
  std::filesystem::create_symlink(file, dir.path() / "file_link", links);
  if (links) GTEST_SKIP() << "this system makes no symbolic links: " << links.message();
  std::filesystem::create_directory_symlink(folder, dir.path() / "folder_link");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    const char* name;
    bool reparse;
  };
  // The path itself is examined, not its target: a dangling link counts as one, while a missing
  // name does not.
  const Case cases[] = {{"file", false},       {"folder", false},  {"missing", false},
                        {"file_link", true},   {"folder_link", true}, {"dangling", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reparse, is_reparse_point(dir.path() / c.name));
  }
}

// Unset and empty are different answers: nullopt against an empty string. A value may contain an
// equals sign, but a name may not, as that sign ends the name in an environment entry.
TEST(Platform, EnvironmentVariablesAreSetAndRead) {
  ScopedEnv guard("KESTRIN_PLATFORM_TEST", std::nullopt);
  EXPECT_EQ(std::nullopt, get_environment_variable("KESTRIN_PLATFORM_TEST"));
  EXPECT_TRUE(set_environment_variable("KESTRIN_PLATFORM_TEST", "a=b c"));
  EXPECT_EQ("a=b c", get_environment_variable("KESTRIN_PLATFORM_TEST"));
  EXPECT_TRUE(set_environment_variable("KESTRIN_PLATFORM_TEST", ""));
  EXPECT_EQ("", get_environment_variable("KESTRIN_PLATFORM_TEST"));  // set, and empty
  EXPECT_FALSE(set_environment_variable("", "x"));
  EXPECT_FALSE(set_environment_variable("BAD=NAME", "x"));
}

TEST(Platform, SleepUntilNeverReturnsEarly) {
  sleep_until(std::chrono::steady_clock::now() - std::chrono::seconds(1));  // past: at once
  // A default time point is the clock's epoch, a second kind of past deadline.
  sleep_until(std::chrono::steady_clock::time_point{});
  for (const auto delay : {std::chrono::microseconds(50), std::chrono::microseconds(5000)}) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    sleep_until(deadline);
    // Only the lower bound is checked, because a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  }
}

}  // namespace
}  // namespace kestrin::platform

namespace kestrin::platform {
namespace {

// The second attempt comes from the same process, so the lock must keep out its own process too. A
// busy lock is told from a failure by the empty error text.
TEST(PlatformFiles, LockIsExclusiveUntilReleased) {
  test_support::ScopedTempDir dir;
  const auto path = dir.path() / "lock";
  std::string err;
  FileLock first = FileLock::acquire(path, false, &err);
  ASSERT_TRUE(first.held()) << err;
  FileLock second = FileLock::acquire(path, false, &err);
  EXPECT_FALSE(second.held());
  EXPECT_EQ("", err);  // busy, not broken
  first.release();
  second = FileLock::acquire(path, false, &err);
  EXPECT_TRUE(second.held());
}

TEST(PlatformFiles, LockOnAMissingDirectoryReportsWhy) {
  test_support::ScopedTempDir dir;
  std::string err;
  FileLock lock = FileLock::acquire(dir.path() / "no" / "lock", false, &err);
  EXPECT_FALSE(lock.held());
  // The exact text is expected on Windows as well, since this test is built on both.
  EXPECT_EQ("No such file or directory", err);
}

TEST(PlatformFiles, SyncsFilesAndDirectories) {
  test_support::ScopedTempDir dir;
  test_support::write_file(dir.path() / "f", "x");
  std::string err;
  EXPECT_TRUE(sync_file(dir.path() / "f", &err)) << err;
  EXPECT_TRUE(sync_directory(dir.path(), &err)) << err;
  EXPECT_FALSE(sync_file(dir.path() / "missing", &err));
  EXPECT_EQ("No such file or directory", err);
}

#ifdef _WIN32
TEST(PlatformFiles, UserDataDirectoryIsInTheLocalApplicationData) {
  // The base folder depends on the user, so only its being absolute and the last component are
  // checked.
  const std::filesystem::path dir = user_data_directory("Prog");
  EXPECT_TRUE(dir.is_absolute()) << dir.string();
  EXPECT_EQ("Prog", dir.filename());
}
#else
// A relative XDG_DATA_HOME is passed over just like an unset one, and HOME with .local/share is
// used. With neither variable the result is an empty path.
TEST(PlatformFiles, UserDataDirectoryFollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/Prog"},
      {"relative", "/home/u", "/home/u/.local/share/Prog"},
      {nullptr, "/home/u", "/home/u/.local/share/Prog"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // A null pointer must become nullopt here, because building a std::string from null is
    // undefined.
    test_support::ScopedEnv xdg("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
    test_support::ScopedEnv home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    EXPECT_EQ(c.expected, user_data_directory("Prog").string()) << (c.xdg ? c.xdg : "unset");
  }
}

#endif

}  // namespace
}  // namespace kestrin::platform
