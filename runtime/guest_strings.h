#pragma once

#include <cstdint>
#include <string>

namespace tervalo {

class GuestMemory;

// Text in a fixed-size guest field that may fill the field without a zero
// byte: reads up to `maximum` bytes, stopping at a zero byte. An unmapped
// byte throws the memory-access error.
std::string read_guest_string(const GuestMemory& memory, uint32_t address, uint32_t maximum);

// UTF-16 text of up to `maximum` units; printable ASCII is kept, every other
// unit becomes "?". A zero address, a zero unit, an unmapped unit or the
// maximum end the string quietly; never throws.
std::string read_guest_utf16_string(const GuestMemory& memory, uint32_t address,
                                    uint32_t maximum);

}  // namespace tervalo
