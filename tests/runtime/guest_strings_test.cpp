/*
 * Checks the two guest string readers, one for byte strings in fixed-size fields and one for
 * 16-bit units. They differ at the edge of memory: the byte reader throws, while the 16-bit reader
 * returns what it has.
 */
#include "runtime/guest_strings.h"

#include <gtest/gtest.h>

#include "runtime/guest_memory.h"

namespace tervalo {
namespace {

// The field is full, so the read must end after 13 characters and leave out the z placed right
// behind it.
TEST(GuestStrings, FixedFieldsNeedNoTerminator) {
  GuestMemory memory(0x2000000);
  for (uint32_t i = 0; i < 13; ++i) memory.write8(0x08000000 + i, 'a' + i);
  memory.write8(0x08000000 + 13, 'z');
  EXPECT_EQ("abcdefghijklm", read_guest_string(memory, 0x08000000, 13));
  EXPECT_EQ("", read_guest_string(memory, 0x08000100, 13));
  memory.write16(0x09FFFFFE, 0x4141);
  EXPECT_THROW(read_guest_string(memory, 0x09FFFFFE, 8), std::exception);
}

// 0x00E9 is not ASCII and becomes a question mark. The maximum counts units, not bytes, so 2 still
// yields two characters. Address 0 gives an empty string instead of an error.
TEST(GuestStrings, Utf16KeepsPrintableAsciiOnly) {
  GuestMemory memory(0x2000000);
  const uint16_t units[] = {0x0048, 0x00E9, 0x0069, 0x0000};
  for (int i = 0; i < 4; ++i) memory.write16(0x08000000 + 2 * i, units[i]);
  EXPECT_EQ("H?i", read_guest_utf16_string(memory, 0x08000000, 16));
  EXPECT_EQ("H?", read_guest_utf16_string(memory, 0x08000000, 2));
  EXPECT_EQ("", read_guest_utf16_string(memory, 0, 16));
  memory.write16(0x09FFFFFE, 0x0041);
  EXPECT_EQ("A", read_guest_utf16_string(memory, 0x09FFFFFE, 16));  // runs into unmapped memory
}

}  // namespace
}  // namespace tervalo
