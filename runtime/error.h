#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace tervalo {

// The error for failures that end the run: invalid guest memory accesses,
// loader and registry errors, errors of HLE handlers. The dispatch loop
// decorates it with the guest function, pc and registers; the program entry
// catches it as std::exception.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // A decorated error: `message` is the whole text for the log, `cause` the
  // undecorated message it began as, which is what a player is shown.
  Error(const std::string& message, std::string cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  Error(const Error&) = default;

  // The undecorated message: cause_ of a decorated error, else what().
  std::string cause() const { return cause_.empty() ? std::string(what()) : cause_; }

 private:
  std::string cause_;
};

// "0x" and eight upper-case hexadecimal digits, leading zeros kept. Every
// runtime message writes guest addresses, words and registers with it.
std::string format_hex32(uint32_t value);

}  // namespace tervalo
