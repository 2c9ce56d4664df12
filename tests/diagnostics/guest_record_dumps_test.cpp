#include "diagnostics/guest_record_dumps.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

#include "runtime/runtime.h"

namespace tervalo {
namespace {

constexpr uint32_t kRamSize = 0x2000000;
constexpr uint32_t kRamEnd = 0x08000000 + kRamSize;

class GuestRecordDumpsTest : public ::testing::Test {
 protected:
  // Fills `count` words from `address` with base, base + 1, ...
  void fill(uint32_t address, uint32_t count, uint32_t base) {
    for (uint32_t i = 0; i < count; ++i) runtime_.memory.write32(address + 4 * i, base + i);
  }

  Runtime runtime_{kRamSize};
};

TEST_F(GuestRecordDumpsTest, RecordWordsPickTheSixteenOffsets) {
  fill(0x08000100, 32, 0xA0);
  EXPECT_EQ(
      "0:0x000000A0,4:0x000000A1,8:0x000000A2,c:0x000000A3,30:0x000000AC,34:0x000000AD,"
      "38:0x000000AE,3c:0x000000AF,48:0x000000B2,50:0x000000B4,54:0x000000B5,58:0x000000B6,"
      "70:0x000000BC,74:0x000000BD,78:0x000000BE,7c:0x000000BF",
      format_guest_record_words(runtime_, 0x08000100));
  EXPECT_EQ("0x000000A0,0x000000A1,0x000000A2,0x000000A3",
            format_guest_words4(runtime_, 0x08000100));
}

TEST_F(GuestRecordDumpsTest, PointerRecordFollowsTheWordAt0x70) {
  runtime_.memory.write32(0x08000170, 0x08000400);
  fill(0x08000400, 25, 0x10);
  EXPECT_EQ(
      "ptr=0x08000400;0:0x00000010,10:0x00000014,20:0x00000018,30:0x0000001C,40:0x00000020,"
      "48:0x00000022,4c:0x00000023,50:0x00000024,54:0x00000025,58:0x00000026,5c:0x00000027,"
      "60:0x00000028",
      format_guest_pointer_record(runtime_, 0x08000100));
  // The 96 bytes tested first end at the end of RAM: only 0x60 lies past it.
  runtime_.memory.write32(0x08000170, kRamEnd - 96);
  const std::string tail = format_guest_pointer_record(runtime_, 0x08000100);
  EXPECT_EQ("ptr=0x09FFFFA0;0:0x00000000", tail.substr(0, 27));
  EXPECT_EQ(",5c:0x00000000,60:invalid", tail.substr(tail.size() - 25));
  runtime_.memory.write32(0x08000170, 0);
  EXPECT_EQ("ptr=0x00000000;invalid", format_guest_pointer_record(runtime_, 0x08000100));
  runtime_.memory.write32(0x08000170, kRamEnd - 92);
  EXPECT_EQ("ptr=0x09FFFFA4;invalid", format_guest_pointer_record(runtime_, 0x08000100));
}

TEST_F(GuestRecordDumpsTest, CollisionPointPrintsSevenFloatsAndTheSurfaces) {
  const float values[] = {1.5f, -2.0f, 1234567.0f, 0.0001f, 0.0f, 1.0f, -0.333333343f};
  for (uint32_t i = 0; i < 7; ++i) {
    runtime_.memory.write32(kRamEnd - 32 + 4 * i, std::bit_cast<uint32_t>(values[i]));
  }
  runtime_.memory.write32(kRamEnd - 4, 0x00010003);
  EXPECT_EQ(
      "point=(1.5,-2,1.23457e+06) depth=0.0001 normal=(0,1,-0.333333) surfaces=0x00010003",
      format_collision_point(runtime_, kRamEnd - 32));
}

// Every dump of a range that is not wholly mapped, and of ranges that end
// exactly at the end of RAM.
TEST_F(GuestRecordDumpsTest, UnmappedRangesPrintInvalid) {
  struct Case {
    uint32_t address;
    bool record;   // 128 bytes
    bool slot70;   // the word at 0x70
    bool words4;   // 16 bytes
    bool point;    // 32 bytes
  };
  const Case cases[] = {
      {0, false, false, false, false},
      {0x08000002, true, true, true, true},   // unaligned
      {kRamEnd - 128, true, true, true, true},
      {kRamEnd - 124, false, true, true, true},
      {kRamEnd - 116, false, true, true, true},
      {kRamEnd - 112, false, false, true, true},
      {kRamEnd - 32, false, false, true, true},
      {kRamEnd - 16, false, false, true, false},
      {kRamEnd - 12, false, false, false, false},
      {kRamEnd - 4, false, false, false, false},  // one word before the end
      {0x00013FF0, false, false, true, false},    // the scratchpad's last 16 bytes
      {0x00014000, false, false, false, false},   // past the scratchpad
      {0x047FFFF0, false, false, true, false},    // the EDRAM window's last 16 bytes
      {0x04800000, false, false, false, false},   // between EDRAM and RAM
      {0x07FFFFF8, false, true, false, false},    // runs into RAM
      {0xFFFFFFF0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_hex32(c.address));
    EXPECT_EQ(c.record, format_guest_record_words(runtime_, c.address) != "invalid");
    EXPECT_EQ(c.slot70, format_guest_pointer_record(runtime_, c.address) != "invalid-a0");
    EXPECT_EQ(c.words4, format_guest_words4(runtime_, c.address) != "invalid");
    EXPECT_EQ(c.point, format_collision_point(runtime_, c.address) != "invalid");
  }
}

}  // namespace
}  // namespace tervalo
