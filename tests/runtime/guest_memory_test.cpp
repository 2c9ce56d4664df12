/*
 * Checks the guest address space of GuestMemory: which addresses are mapped, how mirrors fold onto
 * the same bytes, and what accesses at the edges do. Values are mostly written through one address
 * or width and read back through another, which exposes byte order, masking and wrapping. Failures
 * are compared as exact error texts. Single accesses name the first byte that is not mapped,
 * whereas range operations name the start of the range.
 */
#include "runtime/guest_memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;

// Builds the expected error text around the address that the memory code should name.
std::string outside(uint32_t address) {
  return "Guest memory access outside PSP RAM/EDRAM at " + format_hex32(address);
}

class GuestMemoryTest : public ::testing::Test {
 protected:
  GuestMemory memory{0x2000000};
};

TEST(GuestMemorySize, OnlyThirtyTwoOrSixtyFourMiB) {
  EXPECT_EQ("", error_text([] { GuestMemory m(0x2000000); }));
  EXPECT_EQ("", error_text([] { GuestMemory m(0x4000000); }));
  EXPECT_EQ("PSP RAM size must be 32 MiB or 64 MiB", error_text([] { GuestMemory m(0x3000000); }));
  EXPECT_EQ("PSP RAM size must be 32 MiB or 64 MiB", error_text([] { GuestMemory m(0); }));
}

// A wide access can fail behind its own address: four bytes at 0x00013FFE cover two mapped bytes
// and then reach 0x00014000, and that is the address reported.
TEST_F(GuestMemoryTest, RegionEndsThrowAtTheFirstUnmappedByteAsPassed) {
  struct Case {
    uint32_t address;
    int width;
    const char* message;  // "" when the access succeeds
  };
  const Case cases[] = {
      {0x00013FFF, 1, ""},
      {0x00014000, 1, "0x00014000"},
      {0x0000FFFF, 1, "0x0000FFFF"},
      {0x00013FFE, 4, "0x00014000"},   // runs off the scratchpad
      {0x047FFFFF, 1, ""},
      {0x04800000, 1, "0x04800000"},
      {0x09FFFFFC, 4, ""},
      {0x09FFFFFE, 4, "0x0A000000"},   // runs off RAM
      {0x0A000000, 1, "0x0A000000"},
      {0x8A000000, 1, "0x8A000000"},   // unmasked in the message
      {0x00000000, 2, "0x00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.address));
    // The table holds the failing address as hex text, with an empty string for success. It is
    // parsed back to a number so that outside() can produce the full message.
    const std::string expected = *c.message ? outside(static_cast<uint32_t>(std::stoul(c.message, nullptr, 16))) : "";
    EXPECT_EQ(expected, error_text([&] {
      if (c.width == 1) memory.read8(c.address);
      if (c.width == 2) memory.read16(c.address);
      if (c.width == 4) memory.read32(c.address);
    }));
  }
}

// The top address bits are ignored, so 0x48000000 and 0x88000000 both reach 0x08000000. EDRAM
// repeats every 0x200000 bytes: 0x04600010 is three views above 0x04000010. The last read combines
// both effects.
TEST_F(GuestMemoryTest, MirrorsAndMasking) {
  memory.write8(0x08000000, 0x5A);
  memory.write8(0x04000010, 0xA5);
  EXPECT_EQ(0x5A, memory.read8(0x48000000));
  EXPECT_EQ(0x5A, memory.read8(0x88000000));
  EXPECT_EQ(0xA5, memory.read8(0x04600010));  // fourth EDRAM view
  EXPECT_EQ(0xA5, memory.read8(0x44200010));
}

// The word straddles the end of the first view, so its upper two bytes come from 0x04000000
// onward. Bytes 11 22 33 44 read as 0x44332211, and the store sends DD CC to the end of the view
// and BB AA to its start.
TEST_F(GuestMemoryTest, WordAtTheEndOfAnEdramViewWrapsToItsStart) {
  memory.write8(0x041FFFFE, 0x11);
  memory.write8(0x041FFFFF, 0x22);
  memory.write8(0x04000000, 0x33);
  memory.write8(0x04000001, 0x44);
  EXPECT_EQ(0x44332211u, memory.read32(0x041FFFFE));
  memory.write32(0x041FFFFE, 0xAABBCCDD);
  EXPECT_EQ(0xAA, memory.read8(0x04000001));
  EXPECT_EQ(0xDD, memory.read8(0x041FFFFE));
}

// The first two bytes of the store lie in RAM and the other two do not. The old halfword must
// survive, so the whole range has to be checked before the first byte is written.
TEST_F(GuestMemoryTest, PartlyOutsideStoreWritesNothing) {
  memory.write16(0x09FFFFFE, 0x1234);
  EXPECT_EQ(outside(0x0A000000), error_text([&] { memory.write32(0x09FFFFFE, 0xFFFFFFFF); }));
  EXPECT_EQ(0x1234, memory.read16(0x09FFFFFE));
}

TEST_F(GuestMemoryTest, ScratchpadGoesThroughThePerBytePath) {
  memory.write32(0x00010000, 0xCAFEBABE);
  EXPECT_EQ(0xCAFEBABEu, memory.read32(0x00010000));
  EXPECT_EQ(0xBABE, memory.read16(0x80010000));
}

// At offset 1, load_word_left moves bytes 11 22 to the top of the register and keeps CCDD, giving
// 0x2211CCDD. load_word_right moves 22 33 44 to the bottom and keeps AA, giving 0xAA443322.
TEST_F(GuestMemoryTest, UnalignedWordInstructions) {
  memory.write32(0x08000100, 0x44332211);
  struct Case {
    uint32_t offset;
    uint32_t lwl, lwr;
  };
  // reg = 0xAABBCCDD; the word's bytes are 11 22 33 44 from low to high.
  const Case cases[] = {
      {0, 0x11BBCCDD, 0x44332211},
      {1, 0x2211CCDD, 0xAA443322},
      {2, 0x332211DD, 0xAABB4433},
      {3, 0x44332211, 0xAABBCC44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.lwl, memory.load_word_left(0x08000100 + c.offset, 0xAABBCCDD));
    EXPECT_EQ(c.lwr, memory.load_word_right(0x08000100 + c.offset, 0xAABBCCDD));
  }
  // The four stores below build on one another: each expected word contains what the previous
  // store left in place, so their order matters.
  memory.store_word_left(0x08000103, 0x01020304);  // whole register
  EXPECT_EQ(0x01020304u, memory.read32(0x08000100));
  memory.store_word_right(0x08000100, 0x05060708);  // whole register
  EXPECT_EQ(0x05060708u, memory.read32(0x08000100));
  memory.store_word_left(0x08000101, 0xAABBCCDD);  // low two bytes take the top of reg
  EXPECT_EQ(0x0506AABBu, memory.read32(0x08000100));
  memory.store_word_right(0x08000102, 0xAABBCCDD);  // high two bytes take the bottom
  EXPECT_EQ(0xCCDDAABBu, memory.read32(0x08000100));
}

// The range at 0x041FFFF8 runs into the next view and is fully mapped, but its bytes are not
// contiguous on the host, so no pointer can be given. Sixteen bytes from 0x09FFFFF0 end exactly at
// the end of RAM; the seventeenth would lie outside.
TEST_F(GuestMemoryTest, MappedRangesAndHostPointers) {
  EXPECT_TRUE(memory.is_mapped(0x041FFFF8, 16));
  EXPECT_EQ(nullptr, memory.host_pointer(0x041FFFF8, 16));  // crosses two views
  EXPECT_FALSE(memory.is_mapped(0x047FFFF8, 16));
  EXPECT_TRUE(memory.is_mapped(0x09FFFFF0, 16));
  EXPECT_FALSE(memory.is_mapped(0x09FFFFF0, 17));
  EXPECT_FALSE(memory.is_mapped(0xFFFFFFFF, 0xFFFFFFFFFFFFull));  // no wrap
  EXPECT_EQ(memory.ram_base + 0x10, memory.host_pointer(0x48000010, 4));
  EXPECT_NE(nullptr, memory.host_pointer(0x00013FFC, 4));
  EXPECT_EQ(nullptr, memory.host_pointer(0x00013FFC, 5));
}

// Eight bytes fit before the view ends at 0x04200000. The ninth, with value 9, lands at
// 0x04000000, because the following view shows the same storage.
TEST_F(GuestMemoryTest, CopyInAcrossAnEdramViewContinuesAtItsStart) {
  std::vector<uint8_t> bytes(16);
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  memory.copy_in(0x041FFFF8, bytes);
  EXPECT_EQ(1, memory.read8(0x041FFFF8));
  EXPECT_EQ(8, memory.read8(0x041FFFFF));
  EXPECT_EQ(9, memory.read8(0x04000000));
  EXPECT_EQ(16, memory.read8(0x04000007));
  std::vector<uint8_t> back(16);
  memory.copy_out(0x041FFFF8, back);
  EXPECT_EQ(bytes, back);
}

TEST_F(GuestMemoryTest, RangeOperationsRefuseUnmappedRangesNamingTheStart) {
  std::vector<uint8_t> bytes(16, 0xEE);
  EXPECT_EQ(outside(0x047FFFF8), error_text([&] { memory.copy_in(0x047FFFF8, bytes); }));
  // Even an empty range is refused when its start is not mapped.
  EXPECT_EQ(outside(0x00000000), error_text([&] { memory.zero(0x00000000, 0); }));
  EXPECT_EQ(outside(0x09FFFFF8), error_text([&] { memory.copy_out(0x09FFFFF8, bytes); }));
  memory.write32(0x08000000, 0xFFFFFFFF);
  memory.zero(0x08000000, 2);
  EXPECT_EQ(0xFFFF0000u, memory.read32(0x08000000));
}

// The maximum counts the terminator, so hello needs 6 and fails with 5.
TEST_F(GuestMemoryTest, CStringsNeedATerminatorWithinTheMaximum) {
  const char text[] = "hello";
  memory.copy_in(0x08000000, std::span(reinterpret_cast<const uint8_t*>(text), 6));
  EXPECT_EQ("hello", memory.read_c_string(0x08000000, 6));
  EXPECT_EQ("Unterminated guest string at 0x08000000",
            error_text([&] { memory.read_c_string(0x08000000, 5); }));
  EXPECT_EQ("Unterminated guest string at 0x08000000",
            error_text([&] { memory.read_c_string(0x08000000, 0); }));
  // The string starts on the last byte of RAM. Its next byte is at 0x0A000000, so the memory error
  // comes before the maximum of 8 is used up.
  memory.write8(0x09FFFFFF, 'x');
  EXPECT_EQ(outside(0x0A000000), error_text([&] { memory.read_c_string(0x09FFFFFF, 8); }));
}

// Each limit is the last RAM offset at which an access of that width still fits: 0x2000000 minus
// 1, 2 or 4.
TEST_F(GuestMemoryTest, ViewFastPathCoversExactlyTheRamLimits) {
  EXPECT_EQ(0x1FFFFFFu, memory.limit8);
  EXPECT_EQ(0x1FFFFFEu, memory.limit16);
  EXPECT_EQ(0x1FFFFFCu, memory.limit32);
  EXPECT_FALSE(memory.write_slow);
}

}  // namespace
}  // namespace tervalo
