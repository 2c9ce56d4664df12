/*
 * Copies text out of guest memory into host strings and measures and cuts UTF-8 by character. Both
 * readers stop at a zero or at the maximum, but only the UTF-16 one tests the mapping first, so
 * only the other can throw on unmapped memory. Cutting relies on utf8_sequence_length to step over
 * whole characters.
 */
#include "runtime/guest_strings.h"

#include <algorithm>

#include "runtime/guest_memory.h"

namespace tervalo {

std::string read_guest_string(const GuestMemory& memory, uint32_t address, uint32_t maximum) {
  std::string text;
  text.reserve(maximum);
  for (uint32_t i = 0; i < maximum; ++i) {
    const uint8_t byte = memory.read_byte_checked(address + i);
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::string read_guest_utf16_string(const GuestMemory& memory, uint32_t address, uint32_t maximum) {
  std::string text;
  if (address == 0) return text;
  // Testing each unit just before reading it keeps the text gathered so far when the mapping ends.
  for (uint32_t i = 0; i < maximum && memory.is_mapped(address + 2 * i, 2); ++i) {
    const uint16_t unit = memory.read16_bytewise(address + 2 * i);
    if (unit == 0) break;
    text.push_back(unit >= 0x20 && unit <= 0x7E ? static_cast<char>(unit) : '?');
  }
  return text;
}

size_t utf8_sequence_length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences need no later
  // check.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // E0 80 80 decodes to 0 and is overlong; ED A0 80 decodes to 0xD800, a surrogate.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string cut_utf8_characters(const std::string& text, uint64_t limit) {
  size_t at = 0;
  for (uint64_t count = 0; count < limit && at < text.size(); ++count) {
    // An invalid byte has length 0, so the minimum of 1 keeps the position moving. For bytes C3 A9
    // 41 42 and a limit of 2, the cut falls after three bytes.
    at += std::max<size_t>(1, utf8_sequence_length(text, at));
  }
  return text.substr(0, at);
}

}  // namespace tervalo
