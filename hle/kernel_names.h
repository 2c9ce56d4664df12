#pragma once

#include <cstdint>
#include <string>

#include "runtime/runtime.h"

namespace marl {

// The longest name a kernel object may have, terminator included.
inline constexpr uint32_t kGuestNameLimit = 128;

// The name a guest gives a kernel object it creates: `fallback` for a null
// address, else the guest string there. A name without a terminator within
// kGuestNameLimit bytes ends the run ("Unterminated guest string at ...").
inline std::string read_kernel_object_name(const tervalo::Runtime& runtime, uint32_t address,
                                           const char* fallback) {
  return address == 0 ? std::string(fallback)
                      : runtime.memory.read_c_string(address, kGuestNameLimit);
}

}  // namespace marl
