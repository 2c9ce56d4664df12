#pragma once

// Verbs for the settings tests: a temporary directory, files written into it
// byte for byte, and an environment sandbox that clears a list of variables
// for one test and restores them afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace settings_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` exactly (no newline conversion) to path()/name and returns
  // the full path; parent folders are created.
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

// Unsets every listed variable for the life of the object; the old values
// come back afterwards.
class EnvSandbox {
 public:
  explicit EnvSandbox(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) {
      guards_.push_back(std::make_unique<test_support::ScopedEnv>(name.c_str(), std::nullopt));
    }
  }
  EnvSandbox(const EnvSandbox&) = delete;
  EnvSandbox& operator=(const EnvSandbox&) = delete;

 private:
  const std::vector<std::string> names_;  // never changes: the guards point into it
  std::vector<std::unique_ptr<test_support::ScopedEnv>> guards_;
};

// The variable's value, or nothing when it is unset.
inline std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace settings_test
