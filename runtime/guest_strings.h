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

// The length of the valid UTF-8 sequence starting at byte `at` (1 to 4), or 0
// when none starts there (a stray continuation byte, an overlong form, a
// surrogate, a code above U+10FFFF, a sequence cut by the end).
// REQUIRES: at < text.size().
size_t utf8_sequence_length(const std::string& text, size_t at);

// The first `limit` characters of UTF-8 text, never ending inside a valid
// sequence; each byte of an invalid sequence counts as one character.
std::string cut_utf8_characters(const std::string& text, uint64_t limit);

}  // namespace tervalo
