/*
 * Formats a word at fixed width, filling the digits from the right, lowest nibble first.
 */
#include "runtime/error.h"

namespace tervalo {

std::string format_hex32(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x00000000";
  for (int i = 9; i >= 2; --i) {
    text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

}  // namespace tervalo
