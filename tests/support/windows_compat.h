#pragma once

// The few POSIX calls the tests use for their own set-up (environment,
// temporary directories, UTC time), given on Windows through the C runtime.
// Every test source (C or C++) of the Windows build includes this first (see
// tests/CMakeLists.txt); on other systems it is empty.

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The environment is written as the platform layer reads it: through the
// system's calls, which keep a set but empty variable (the C runtime's copy,
// kept in step for getenv, cannot hold one).
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* buffer,
                                                                       unsigned long size);
#ifdef __cplusplus
}
#endif

static inline int setenv(const char* name, const char* value, int overwrite) {
  char probe[1];
  if (!overwrite && (GetEnvironmentVariableA(name, probe, 1) != 0 || getenv(name) != NULL)) return 0;
  if (_putenv_s(name, value) != 0) return -1;
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

static inline int unsetenv(const char* name) {
  if (_putenv_s(name, "") != 0) return -1;
  return SetEnvironmentVariableA(name, NULL) ? 0 : -1;
}

// Replaces the trailing XXXXXX of `pattern` and creates that directory.
static inline char* mkdtemp(char* pattern) {
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) return NULL;
  for (int attempt = 0; attempt < 100; ++attempt) {
    memcpy(pattern + length - 6, "XXXXXX", 6);
    if (_mktemp_s(pattern, length + 1) != 0) return NULL;
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return NULL;
  }
  return NULL;
}

static inline struct tm* gmtime_r(const time_t* when, struct tm* out) {
  return gmtime_s(out, when) == 0 ? out : NULL;
}
#endif
