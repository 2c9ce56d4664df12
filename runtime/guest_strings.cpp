#include "runtime/guest_strings.h"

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
  for (uint32_t i = 0; i < maximum && memory.is_mapped(address + 2 * i, 2); ++i) {
    const uint16_t unit = memory.read16_bytewise(address + 2 * i);
    if (unit == 0) break;
    text.push_back(unit >= 0x20 && unit <= 0x7E ? static_cast<char>(unit) : '?');
  }
  return text;
}

}  // namespace tervalo
