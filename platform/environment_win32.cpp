// The environment on Windows, beside platform_win32.cpp (see
// environment_posix.cpp for why it is a file of its own).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace kestrin::platform {

// The environment is read and written through the system's own calls: the
// C runtime keeps a copy of its own in which an empty value cannot exist
// (_putenv_s with "" removes the variable). The copy is kept in step for the
// code that reads it (getenv, the time-zone rules of localtime_s), so only an
// empty value differs there.
std::optional<std::string> get_environment_variable(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  std::string value(256, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: `length` counts the terminating NUL
  }
}

bool set_environment_variable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  const std::string text = value.c_str();  // up to the first NUL byte
  if (_putenv_s(name.c_str(), text.c_str()) != 0) return false;
  return SetEnvironmentVariableA(name.c_str(), text.c_str()) != 0;
}

}  // namespace kestrin::platform
