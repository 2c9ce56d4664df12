// The environment on POSIX systems: the C library's own calls. Kept apart
// from platform_posix.cpp so that code built without the rest of the
// platform layer (the fuzzers) can read the environment the same way.

#include <cstdlib>

#include "platform/platform.h"

namespace kestrin::platform {

std::optional<std::string> get_environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_environment_variable(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace kestrin::platform
