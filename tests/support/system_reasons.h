#pragma once

// The reasons the C runtime gives (strerror) where glibc's and Microsoft's
// differ: opening a folder as a file, and a path that runs through a file.

namespace test_support {

#ifdef _WIN32
inline constexpr const char* kIsADirectoryReason = "Permission denied";
inline constexpr const char* kNotADirectoryReason = "No such file or directory";
#else
inline constexpr const char* kIsADirectoryReason = "Is a directory";
inline constexpr const char* kNotADirectoryReason = "Not a directory";
#endif

}  // namespace test_support
