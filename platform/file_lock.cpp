// FileLock's ownership, the same on every system; acquire() and release()
// live in the system's own platform file.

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

}  // namespace kestrin::platform
