#pragma once

// Whether the test runs under wine rather than on Windows itself: a few
// things wine cannot do are skipped there, with the reason.

#ifdef _WIN32
#include <windows.h>
#endif

namespace test_support {

inline bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace test_support
