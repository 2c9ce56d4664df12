#pragma once

// The save-data tests' second process: savedata_crash_helper started in the
// background with the given arguments (its standard error discarded).

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launcher_process.h"

namespace savedata_test {

class HelperProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& arguments)
      : child_(SAVEDATA_CRASH_HELPER, arguments, {}, test_support::ChildStderr::kDevNull, {}) {}
  // A helper still running at the end is killed.

  // Waits for the end; the exit code.
  int finish() { return child_.wait(); }

 private:
  test_support::Child child_;
};

// Waits up to 10 s for `path` to exist.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 5000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::filesystem::exists(path);
}

}  // namespace savedata_test
