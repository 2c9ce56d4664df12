#include "hle/rtc.h"

#include <gtest/gtest.h>

#include <chrono>

#include <ctime>
#include <string>

#include "tests/hle/installed_fixture.h"

namespace {

using marl::GuestDateTime;

struct DatedTick {
  uint16_t year, month, day, hour, minute, second;
  uint32_t microsecond;
  uint64_t tick;

  GuestDateTime date() const { return {year, month, day, hour, minute, second, microsecond}; }
};

// Dates and ticks computed by tests/hle/data/rtc_dates.py with Python's
// datetime: the epochs 0001-01-01 and 1970-01-01, 2000-02-29 12:34:56.000789,
// century and leap-day boundaries, the last microsecond of 9999, and random
// instants.
constexpr DatedTick kDates[] = {
#include "tests/hle/data/rtc_dates.inc"
};
// Records with month 0 or day 0, and the tick of January / day 1 they mean.
constexpr DatedTick kDayZero[] = {
#include "tests/hle/data/rtc_day_zero.inc"
};

std::string describe(const GuestDateTime& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
         " " + std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" +
         std::to_string(d.second) + "." + std::to_string(d.microsecond);
}

TEST(RtcConversion, DatesAndTicksAgreeWithIndependentTable) {
  for (const DatedTick& c : kDates) {
    SCOPED_TRACE(describe(c.date()));
    EXPECT_EQ(c.tick, marl::tick_from_datetime(c.date()));
    EXPECT_EQ(c.date(), marl::datetime_from_tick(c.tick));
  }
}

TEST(RtcConversion, MonthZeroAndDayZeroCountAsTheFirst) {
  for (const DatedTick& c : kDayZero) {
    SCOPED_TRACE(describe(c.date()));
    EXPECT_EQ(c.tick, marl::tick_from_datetime(c.date()));
  }
}

class RtcTest : public hle_test::InstalledTest {
 public:
  static constexpr uint32_t kDate = kData;
  static constexpr uint32_t kTick = kData + 0x40;

  void put_date(uint32_t address, const GuestDateTime& d) {
    const uint16_t halves[] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
    for (uint32_t i = 0; i < 6; ++i) runtime().memory.write16(address + 2 * i, halves[i]);
    write32(address + 12, d.microsecond);
  }
  GuestDateTime get_date(uint32_t address) {
    auto half = [&](uint32_t offset) { return runtime().memory.read16(address + offset); };
    return {half(0), half(2), half(4), half(6), half(8), half(10), read32(address + 12)};
  }
};

// The handlers go through guest memory in the record layout: halves at 0..10,
// the microsecond word at 12, ticks low word first.
TEST_F(RtcTest, GetTickAndSetTickRoundTripThroughGuestRecords) {
  for (const DatedTick& c : kDates) {
    SCOPED_TRACE(describe(c.date()));
    put_date(kDate, c.date());
    fill(kTick, 2, 0xCCCCCCCC);
    EXPECT_EQ(0u, call(PSP(sceRtcGetTick), {kDate, kTick}));
    EXPECT_EQ(c.tick, read64(kTick));

    fill(kDate, 4, 0xCCCCCCCC);
    EXPECT_EQ(0u, call(PSP(sceRtcSetTick), {kDate, kTick}));
    EXPECT_EQ(c.date(), get_date(kDate));
  }
}

TEST_F(RtcTest, CompareTickDecidesByTheWholeUnsignedValue) {
  const struct {
    uint64_t first, second;
    uint32_t v0;
  } cases[] = {
      {62135596800000000ull, 62135596800000000ull, 0},
      {1, 0x100000000ull, 0xFFFFFFFF},  // the high words decide
      {0x100000000ull, 1, 1},
      {0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFF},
      {~0ull, 0, 1},  // unsigned: the largest tick is not negative
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " vs " + std::to_string(c.second));
    write64(kTick, c.first);
    write64(kTick + 8, c.second);
    EXPECT_EQ(c.v0, call(PSP(sceRtcCompareTick), {kTick, kTick + 8}));
  }
}

// Both conversions read the tick at a0 and write it, unchanged, at a1: eight
// bytes and no more, nothing at a0 touched.
TEST_F(RtcTest, TimeZoneConversionsCopyTheTick) {
  const struct {
    const char* module;
    uint32_t nid;
  } functions[] = {{PSP(sceRtcConvertUtcToLocalTime)}, {PSP(sceRtcConvertLocalTimeToUTC)}};
  for (const auto& f : functions) {
    SCOPED_TRACE(f.nid);
    fill(kTick, 4, 0xAAAAAAAA);
    write64(kTick, 63087424496000789ull);
    fill(kTick + 0x20, 4, 0xCCCCCCCC);
    EXPECT_EQ(0u, call(f.module, f.nid, {kTick, kTick + 0x20}));
    EXPECT_EQ(63087424496000789ull, read64(kTick + 0x20));
    EXPECT_EQ(0xCCCCCCCCu, read32(kTick + 0x28));  // 8 bytes, no more
    EXPECT_EQ(63087424496000789ull, read64(kTick));
    EXPECT_EQ(0xAAAAAAAAu, read32(kTick + 0x08));
  }
}

TEST_F(RtcTest, TickResolutionIsOneMicrosecond) {
  EXPECT_EQ(1000000u, call(PSP(sceRtcGetTickResolution)));
}

// The wall-clock tick is Unix time in microseconds plus the distance from
// 0001-01-01 to 1970-01-01 (from the table above).
// The host clock is read as the handlers read it: time() may use a coarser
// clock that lags behind.
uint64_t host_seconds() {
  return static_cast<uint64_t>(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

TEST_F(RtcTest, CurrentTickIsTheHostWallClock) {
  const uint64_t before = host_seconds();
  EXPECT_EQ(0u, call(PSP(sceRtcGetCurrentTick), {kTick}));
  const uint64_t after = host_seconds();
  const uint64_t seconds = (read64(kTick) - 62135596800000000ull) / 1000000;
  EXPECT_LE(before, seconds);
  EXPECT_GE(after, seconds);
}

// sceRtcGetCurrentClockLocalTime gives the UTC date of the host's clock;
// sceRtcGetCurrentClock moves it by its time zone, in minutes east of UTC.
TEST_F(RtcTest, CurrentClockAppliesItsTimeZoneAndLocalTimeIsUtc) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto before = static_cast<std::time_t>(host_seconds());
    EXPECT_EQ(0u, call(PSP(sceRtcGetCurrentClockLocalTime), {kDate + 0x20, 540}));
    if (static_cast<std::time_t>(host_seconds()) != before) continue;  // a second passed: again

    std::tm utc{};
    gmtime_r(&before, &utc);
    const GuestDateTime d = get_date(kDate + 0x20);
    EXPECT_EQ(utc.tm_year + 1900, d.year);
    EXPECT_EQ(utc.tm_mon + 1, d.month);
    EXPECT_EQ(utc.tm_mday, d.day);
    EXPECT_EQ(utc.tm_hour, d.hour);
    EXPECT_EQ(utc.tm_min, d.minute);
    EXPECT_EQ(utc.tm_sec, d.second);
    EXPECT_GT(1000000u, d.microsecond);
    break;
  }
  const int64_t utc_tick = static_cast<int64_t>(marl::tick_from_datetime(get_date(kDate + 0x20)));
  for (const int32_t zone : {0, 540, -300, -720, 840}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(0u, call(PSP(sceRtcGetCurrentClock), {kDate, static_cast<uint32_t>(zone)}));
    const int64_t shift =
        static_cast<int64_t>(marl::tick_from_datetime(get_date(kDate))) - utc_tick;
    // The clock moves on between the calls: allow a few seconds.
    EXPECT_GE(shift, int64_t{zone} * 60000000);
    EXPECT_LT(shift, int64_t{zone} * 60000000 + 5000000);
  }
}

// The sceRtc handlers check no address: an unmapped one ends the run with the
// guest-memory error.
TEST_F(RtcTest, UnmappedAddressesEndTheRunWithTheMemoryError) {
  const struct {
    const char* what;
    const char* module;
    uint32_t nid;
    uint32_t a0, a1;
    const char* message;
  } cases[] = {
      {"tick out", PSP(sceRtcGetCurrentTick), 0x00000000, 0,
       "Guest memory access outside PSP RAM/EDRAM at 0x00000000"},
      {"date in", PSP(sceRtcGetTick), 0x00001000, kTick,
       "Guest memory access outside PSP RAM/EDRAM at 0x00001000"},
      {"tick in", PSP(sceRtcSetTick), kDate, kRamEnd - 4,
       "Guest memory access outside PSP RAM/EDRAM at 0x0A000000"},
      {"second tick", PSP(sceRtcCompareTick), kTick, 0x00000010,
       "Guest memory access outside PSP RAM/EDRAM at 0x00000010"},
      {"converted tick in", PSP(sceRtcConvertUtcToLocalTime), 0x00000020, kTick,
       "Guest memory access outside PSP RAM/EDRAM at 0x00000020"},
      {"converted tick out", PSP(sceRtcConvertLocalTimeToUTC), kTick, kRamEnd - 4,
       "Guest memory access outside PSP RAM/EDRAM at 0x0A000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tervalo::AllegrexContext context;
    context.gpr[tervalo::kA0] = c.a0;
    context.gpr[tervalo::kA1] = c.a1;
    EXPECT_EQ(c.message,
              hle_test::error_text([&] { runtime().call_hle(c.module, c.nid, context); }));
  }
}

// The installer assigns the process-wide conversions the handlers use.
TEST_F(RtcTest, InstallerAssignsTheConversions) {
  EXPECT_EQ(&marl::rtc_tick_from_datetime, marl::rtc_conversions().tick_from_datetime);
  EXPECT_EQ(&marl::rtc_datetime_from_tick, marl::rtc_conversions().datetime_from_tick);
}

}  // namespace
