/*
 * Runs the system time and libc time calls against a virtual microsecond clock that the tests set
 * by hand. The tests place the clock, call a function through the fixture and check v0, then v1 or
 * guest memory where a result is 64 bits wide or goes through a pointer. Output words are often
 * filled with 0xCCCCCCCC first, so that a missing write can be told from a written zero. Libc
 * seconds count up from 1720000000, the value given at clock zero.
 */
#include "hle/system_time.h"

#include <gtest/gtest.h>

#include "hle/scheduler_clock.h"
#include "tests/hle/installed_fixture.h"

namespace {

constexpr uint32_t kFail = 0x800200D3;
constexpr uint32_t kMinusOne = 0xFFFFFFFF;

class SystemTimeTest : public hle_test::InstalledTest {
 public:
  static constexpr uint32_t kOut = kData;
  static constexpr uint32_t kUnmapped = 0x00000100;
  static constexpr uint32_t kLastWord = kRamEnd - 4;  // 4 mapped bytes, not 8

  void advance_to(uint64_t us) { marl::scheduler_clock().virtual_time_us = us; }
};

TEST_F(SystemTimeTest, AtInstallTheClockIsZeroAndLibcTimeIsItsEpoch) {
  // A nonzero clock before install() makes the zeros below proof that installing resets it.
  advance_to(123456789);
  install();
  EXPECT_EQ(0u, call(PSP(sceKernelGetSystemTimeWide)));
  EXPECT_EQ(0u, context_.gpr[tervalo::kV1]);
  EXPECT_EQ(0u, call(PSP(sceKernelGetSystemTimeLow)));
  EXPECT_EQ(0u, call(PSP(sceKernelLibcClock)));
  EXPECT_EQ(1720000000u, call(PSP(sceKernelLibcTime), {0}));
  fill(kOut, 2, 0xCCCCCCCC);
  EXPECT_EQ(0u, call(PSP(sceKernelGetSystemTime), {kOut}));
  EXPECT_EQ(0u, read64(kOut));
}

TEST_F(SystemTimeTest, LibcFunctionsAfterTwoAndAHalfSeconds) {
  advance_to(2500000);
  fill(kOut, 4, 0xCCCCCCCC);
  EXPECT_EQ(0u, call(PSP(sceKernelLibcGettimeofday), {kOut, kOut + 8}));
  // 2,500,000 us splits into 2 whole seconds on top of the epoch and 500,000 us left over.
  EXPECT_EQ(1720000002u, read32(kOut));
  EXPECT_EQ(500000u, read32(kOut + 4));
  EXPECT_EQ(0u, read32(kOut + 8));   // minutes west
  EXPECT_EQ(0u, read32(kOut + 12));  // daylight flag

  EXPECT_EQ(1720000002u, call(PSP(sceKernelLibcTime), {kOut + 16}));
  EXPECT_EQ(1720000002u, read32(kOut + 16));
  // Both pointers may be null; the call still succeeds.
  EXPECT_EQ(0u, call(PSP(sceKernelLibcGettimeofday), {0, 0}));
}

// Past 2^32 microseconds the high word shows in the wide and record forms and
// the low forms wrap.
TEST_F(SystemTimeTest, SystemTimeBeyondThirtyTwoBits) {
  const uint64_t now = 0x100000005ull;
  advance_to(now);
  EXPECT_EQ(5u, call(PSP(sceKernelGetSystemTimeWide)));
  EXPECT_EQ(1u, context_.gpr[tervalo::kV1]);
  EXPECT_EQ(5u, call(PSP(sceKernelGetSystemTimeLow)));
  EXPECT_EQ(5u, call(PSP(sceKernelLibcClock)));
  EXPECT_EQ(0u, call(PSP(sceKernelGetSystemTime), {kOut}));
  EXPECT_EQ(now, read64(kOut));
  // 4,294,967,301 us is 4294 whole seconds. Working from the wrapped low word, 5 us, would add
  // none.
  EXPECT_EQ(1720000000u + 4294u, call(PSP(sceKernelLibcTime), {0}));
}

TEST_F(SystemTimeTest, ClockRecordConversions) {
  // The top bit is set, so a sign extension would fill the record's high word with ones.
  EXPECT_EQ(0u, call(PSP(sceKernelUSec2SysClock), {0xFFFFFFF0, kOut}));
  EXPECT_EQ(0xFFFFFFF0ull, read64(kOut));
  EXPECT_EQ(77u, call(PSP(sceKernelUSec2SysClockWide), {77}));
  EXPECT_EQ(0u, context_.gpr[tervalo::kV1]);

  // 5,000,001 us: 5 s and 1 us.
  EXPECT_EQ(0u, call(PSP(sceKernelSysClock2USecWide), {5000001, 0, kOut, kOut + 4}));
  EXPECT_EQ(5u, read32(kOut));
  EXPECT_EQ(1u, read32(kOut + 4));

  // 2^32 + 7 us from a record: 4294 s and 967,303 us.
  write64(kOut + 8, 0x100000007ull);
  EXPECT_EQ(0u, call(PSP(sceKernelSysClock2USec), {kOut + 8, kOut, kOut + 4}));
  EXPECT_EQ(4294u, read32(kOut));
  EXPECT_EQ(967303u, read32(kOut + 4));
}

// An unmapped output of the splitting functions is skipped; the other is
// still written.
TEST_F(SystemTimeTest, SplittingSkipsAnUnmappedOutput) {
  fill(kOut, 2, 0xCCCCCCCC);
  // The time comes as a low and a high word: 3,000,002 us is 3 s, dropped here, and 2 us.
  EXPECT_EQ(0u, call(PSP(sceKernelSysClock2USecWide), {3000002, 0, kUnmapped, kOut + 4}));
  EXPECT_EQ(0xCCCCCCCCu, read32(kOut));
  EXPECT_EQ(2u, read32(kOut + 4));

  write64(kOut + 8, 9000004);
  EXPECT_EQ(0u, call(PSP(sceKernelSysClock2USec), {kOut + 8, kOut, kUnmapped}));
  EXPECT_EQ(9u, read32(kOut));
}

TEST_F(SystemTimeTest, BadAddressesGiveTheirCodesAndWriteNothing) {
  // PSP(...) supplies both module and nid. Arguments that a case leaves out are zero.
  const struct {
    const char* what;
    const char* module;
    uint32_t nid;
    std::array<uint32_t, 4> args;
    uint32_t v0;
  } cases[] = {
      {"system time, unmapped", PSP(sceKernelGetSystemTime), {kUnmapped}, kFail},
      {"system time, 4 of 8 bytes", PSP(sceKernelGetSystemTime), {kLastWord}, kFail},
      {"usec to record", PSP(sceKernelUSec2SysClock), {5, kLastWord}, kFail},
      {"record to usec", PSP(sceKernelSysClock2USec), {kLastWord, kOut, kOut + 4}, kFail},
      {"libc time", PSP(sceKernelLibcTime), {kUnmapped}, kMinusOne},
      {"timeofday, bad time value", PSP(sceKernelLibcGettimeofday), {kLastWord, kOut}, kMinusOne},
      {"timeofday, bad zone", PSP(sceKernelLibcGettimeofday), {kOut, kUnmapped}, kMinusOne},
  };
  advance_to(2500000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(kOut, 2, 0xCCCCCCCC);
    // Only 4 bytes are mapped here, so an 8-byte store that wrote its first half before failing
    // would change this word.
    write32(kLastWord, 0xCCCCCCCC);
    EXPECT_EQ(c.v0, call(c.module, c.nid, c.args));
    // The bad-zone case passes a good time address, so both addresses must be checked before
    // either is written.
    EXPECT_EQ(0xCCCCCCCCu, read32(kOut));
    EXPECT_EQ(0xCCCCCCCCu, read32(kOut + 4));
    EXPECT_EQ(0xCCCCCCCCu, read32(kLastWord));
  }
}

}  // namespace
