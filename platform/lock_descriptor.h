#pragma once

// The system's part of FileLock, in the system's own platform file: opens
// `path` (created when missing, never followed when it is a link) for
// reading (`shared`) or reading and writing, and takes a shared or exclusive
// lock on it, waiting for it when `wait` says so. The descriptor holding the
// lock, or -1 with the reason in `*err` (left empty when another holder has
// the lock and `wait` is false).

#include <filesystem>
#include <string>

namespace kestrin::platform {

int lock_descriptor(const std::filesystem::path& path, bool shared, bool wait, std::string* err);

}  // namespace kestrin::platform
