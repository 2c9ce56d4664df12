#pragma once

// Small verbs shared by the test suites.

#include <cstdlib>
#include <optional>
#include <string>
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

}  // namespace test_support
