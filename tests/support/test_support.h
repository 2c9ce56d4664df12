#pragma once

// Small verbs shared by the test suites.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace test_support {

// The message of the exception `fn` throws, or "" when it throws nothing.
template <typename Fn>
std::string error_text(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Sets (or, with nullopt, removes) an environment variable for the lifetime
// of the object and restores the old state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` exactly to path()/name, creating parent folders; returns
  // the full path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  void make_dir(const std::filesystem::path& name) const {
    std::filesystem::create_directories(path_ / name);
  }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` exactly to `path`, creating parent folders.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Renames `from` over `to`. Windows refuses the rename while another
// thread or program has `to` open, if only for a moment: retried there for
// up to a second, then the error is thrown.
inline void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    if (attempt == 1000) throw std::filesystem::filesystem_error("cannot rename", from, to, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Why this system makes no symbolic links (wine cannot, nor can a Windows
// account without the right to), or nothing when it makes them. Checked once.
inline std::optional<std::string> symlinks_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    ScopedTempDir dir;
    std::error_code ec;
    std::filesystem::create_symlink("target", dir.path() / "link", ec);
    if (!ec) return std::nullopt;
    return ec.message();
  }();
  return reason;
}

// True when the file system of `dir` takes names that differ only in case
// for the same name (Windows's, wine's).
inline bool names_ignore_case(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / ".case-probe";
  { std::ofstream(probe) << "x"; }
  std::error_code ec;
  const bool ignored = std::filesystem::exists(dir / ".CASE-PROBE", ec);
  std::filesystem::remove(probe, ec);
  return ignored;
}

}  // namespace test_support

// Skips the test, with the reason, where symbolic links cannot be made.
#define SKIP_WITHOUT_SYMLINKS()                                     \
  if (const auto symlinks_reason = test_support::symlinks_unavailable()) \
  GTEST_SKIP() << "this system makes no symbolic links: " << *symlinks_reason

// Skips a test of where the user's data directory leads where a test cannot
// redirect it: on Windows it is the account's local application data folder
// (Linux: $XDG_DATA_HOME or $HOME, which the tests set).
#ifdef _WIN32
#define SKIP_WHERE_USER_DATA_IS_NOT_REDIRECTED() \
  GTEST_SKIP() << "the user's data directory is the account's local application data, which a test does not redirect"
#else
#define SKIP_WHERE_USER_DATA_IS_NOT_REDIRECTED() static_cast<void>(0)
#endif
