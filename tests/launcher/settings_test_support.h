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

using TempDir = test_support::ScopedTempDir;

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
