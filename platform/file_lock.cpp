// What the platform layer does the same on every system: FileLock's
// ownership and acquisition (the lock itself and release() live in the
// system's own platform file) and the probe of a writable directory.

#include <fstream>
#include <system_error>

#include "platform/lock_descriptor.h"
#include "platform/platform.h"

namespace kestrin::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

FileLock FileLock::acquire(const std::filesystem::path& path, bool wait, std::string* err) {
  FileLock lock;
  lock.handle_ = lock_descriptor(path, false, wait, err);
  return lock;
}

FileLock FileLock::acquire_shared(const std::filesystem::path& path, bool wait, std::string* err) {
  FileLock lock;
  lock.handle_ = lock_descriptor(path, true, wait, err);
  return lock;
}

bool directory_writable(const std::filesystem::path& directory, const char* probe_name) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) return false;
  const std::filesystem::path probe = directory / probe_name;
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    written = static_cast<bool>(out);
  }
  if (written) std::filesystem::remove(probe, ec);
  return written;
}

}  // namespace kestrin::platform
