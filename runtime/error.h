#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tervalo {

// The error for failures that end the run: invalid guest memory accesses,
// loader and registry errors, errors of HLE handlers. The dispatch loop
// decorates it with the guest function, pc and registers; the program entry
// catches it as std::exception.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  Error(const Error&) = default;
};

// "0x" and eight upper-case hexadecimal digits, leading zeros kept. Every
// runtime message writes guest addresses, words and registers with it.
std::string format_hex32(uint32_t value);

}  // namespace tervalo
