/*
 * Turns calendar records into microsecond ticks and back by integer arithmetic, and answers the
 * guest's clock calls with them. A handler takes guest addresses from the argument registers,
 * loads a record or tick, converts it through the pointers in rtc_conversions, stores the result
 * and sets v0. Those pointers are the one piece of shared state; while one is null, its built-in
 * counterpart does the work. The handlers finish loading their inputs before the first store, so
 * input and output may overlap in guest memory.
 */
#include "hle/rtc.h"

#include <chrono>

namespace marl {

using tervalo::AllegrexContext;
using tervalo::GuestMemory;
using tervalo::Runtime;

namespace {

constexpr uint64_t kMicrosPerDay = 86400000000ull;
// Signed on purpose: tick_from_datetime multiplies it by an era that is -1 for January of year 0.
// An unsigned constant would turn that product into a huge positive number.
constexpr int64_t kDaysPerEra = 146097;  // 400 Gregorian years
// 306 days: from 0000-03-01, where the computation's years start, to 0001-01-01.
constexpr int64_t kMarchToJanuaryDays = 306;

}  // namespace

// Days from civil over 400-year eras whose years start on March 1, so that
// the leap day is the last day of its year.
uint64_t tick_from_datetime(const GuestDateTime& date) {
  // 0001-01-01 traces to y = 0 and doy = (153 - 457 + 1836) / 5 = 306, so days is 306 and the
  // final subtraction gives tick 0. Even year 65535 stays near 2.1e18 microseconds, well inside
  // int64_t.
  const int64_t month = date.month;
  const bool early = month < 3;  // January, February, and month 0
  const int64_t y = static_cast<int64_t>(date.year) - (early ? 1 : 0);
  // Division truncates toward zero, so a negative y is shifted first to round down: y = -1 gives
  // (-1 - 399) / 400 = -1 and yoe = 399. That keeps yoe within 0 to 399, as the leap-year terms
  // below need.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t m = month == 0 ? 1 : month;
  const int64_t d = date.day == 0 ? 1 : date.day;
  // The fraction yields the days before the month, counted from March: March 2 / 5 = 0, April 155
  // / 5 = 31, January 1532 / 5 = 306. Month 13 also gives 306 but without the year step, so it
  // lands on January of the following year.
  const int64_t doy = (153 * m - 457 + (early ? 1836 : 0)) / 5 + d - 1;
  const int64_t days = era * kDaysPerEra + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t micros =
      (((days * 24 + date.hour) * 60 + date.minute) * 60 + date.second) * 1000000 +
      static_cast<int64_t>(date.microsecond);
  return static_cast<uint64_t>(micros - kMarchToJanuaryDays * static_cast<int64_t>(kMicrosPerDay));
}

// The inverse: civil from days, in unsigned arithmetic.
GuestDateTime datetime_from_tick(uint64_t tick) {
  // Adding the 306 days moves day 0 to the March-based count, so tick 0 gives z = 306, mp = 10,
  // month 1, day 1 and year 0 + 1. The sum cannot overflow, because the division leaves at most
  // about 213.5 million days.
  const uint64_t z = tick / kMicrosPerDay + kMarchToJanuaryDays;
  const uint64_t era = z / kDaysPerEra;
  const uint64_t doe = z % kDaysPerEra;
  // The corrections take out leap days before dividing by 365. Day 1460 is the February 29 that
  // closes the fourth year: (1460 - 1) / 365 = 3, where a plain division would give 4. The last
  // term does the same for day 146096, which must stay in year 399.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 0 to 9 become March to December, and 10 and 11 become
  // January and February. Those two belong to the next calendar year, hence the extra 1 below.
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const uint64_t r = tick % kMicrosPerDay;

  GuestDateTime date;
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint16_t>(month);
  date.day = static_cast<uint16_t>(day);
  date.hour = static_cast<uint16_t>(r / 3600000000ull);
  date.minute = static_cast<uint16_t>((r / 60000000ull) % 60);
  date.second = static_cast<uint16_t>((r / 1000000ull) % 60);
  date.microsecond = static_cast<uint32_t>(r % 1000000ull);
  return date;
}

GuestDateTime read_guest_datetime(const GuestMemory& memory, uint32_t address) {
  GuestDateTime date;
  date.year = memory.read16(address);
  date.month = memory.read16(address + 2);
  date.day = memory.read16(address + 4);
  date.hour = memory.read16(address + 6);
  date.minute = memory.read16(address + 8);
  date.second = memory.read16(address + 10);
  date.microsecond = memory.read32(address + 12);
  return date;
}

void write_guest_datetime(GuestMemory& memory, uint32_t address, const GuestDateTime& date) {
  memory.write16(address, date.year);
  memory.write16(address + 2, date.month);
  memory.write16(address + 4, date.day);
  memory.write16(address + 6, date.hour);
  memory.write16(address + 8, date.minute);
  memory.write16(address + 10, date.second);
  memory.write32(address + 12, date.microsecond);
}

uint64_t read_guest_tick(const GuestMemory& memory, uint32_t address) {
  const uint64_t low = memory.read32(address);
  const uint64_t high = memory.read32(address + 4);
  // high is already 64 bits wide; shifting a 32-bit value by 32 would be undefined.
  return low | (high << 32);
}

void write_guest_tick(GuestMemory& memory, uint32_t address, uint64_t tick) {
  memory.write32(address, static_cast<uint32_t>(tick));
  memory.write32(address + 4, static_cast<uint32_t>(tick >> 32));
}

// The platform layer has no wall clock of its own: std::chrono::system_clock
// is UTC since 1970 on every host this builds for.
uint64_t host_wall_clock_tick() {
  using HundredNanoseconds = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto since_1970 = std::chrono::duration_cast<HundredNanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The division drops the last 100-nanosecond digit. Because the cast to unsigned comes first,
  // the count must not be negative, which means a host date of 1970 or later.
  return static_cast<uint64_t>(since_1970.count()) / 10 + kUnixEpochTick;
}

RtcConversions& rtc_conversions() {
  static RtcConversions conversions;
  return conversions;
}

uint64_t rtc_tick_from_datetime(Runtime& runtime, uint32_t address) {
  return tick_from_datetime(read_guest_datetime(runtime.memory, address));
}

void rtc_datetime_from_tick(Runtime& runtime, uint32_t address, uint64_t tick) {
  write_guest_datetime(runtime.memory, address, datetime_from_tick(tick));
}

namespace {

// The installed conversions, or the built-in ones when a test calls a handler
// without installing the profile.
uint64_t convert_to_tick(Runtime& runtime, uint32_t address) {
  // Each of the two pointers is tested on its own, so a test may install one conversion and leave
  // the other built in.
  const auto convert = rtc_conversions().tick_from_datetime;
  return convert != nullptr ? convert(runtime, address) : rtc_tick_from_datetime(runtime, address);
}

void convert_to_datetime(Runtime& runtime, uint32_t address, uint64_t tick) {
  const auto convert = rtc_conversions().datetime_from_tick;
  if (convert != nullptr) {
    convert(runtime, address, tick);
  } else {
    rtc_datetime_from_tick(runtime, address, tick);
  }
}

}  // namespace

void sceRtcGetTickResolution(Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = kTickResolution;
}

void sceRtcGetCurrentTick(Runtime& runtime, AllegrexContext& context) {
  write_guest_tick(runtime.memory, context.gpr[tervalo::kA0], host_wall_clock_tick());
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcGetCurrentClock(Runtime& runtime, AllegrexContext& context) {
  // a1: minutes east of UTC, signed.
  const int64_t offset_us =
      int64_t{static_cast<int32_t>(context.gpr[tervalo::kA1])} * 60 * int64_t{kTickResolution};
  // The offset was widened before multiplying, since 36 minutes in microseconds already exceed a
  // signed 32-bit value. A negative offset becomes its two's complement, and the wrapping addition
  // then subtracts it: a1 = -60 moves the tick back by 3,600,000,000.
  const uint64_t tick = host_wall_clock_tick() + static_cast<uint64_t>(offset_us);
  convert_to_datetime(runtime, context.gpr[tervalo::kA0], tick);
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcGetCurrentClockLocalTime(Runtime& runtime, AllegrexContext& context) {
  convert_to_datetime(runtime, context.gpr[tervalo::kA0], host_wall_clock_tick());
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcGetTick(Runtime& runtime, AllegrexContext& context) {
  const uint64_t tick = convert_to_tick(runtime, context.gpr[tervalo::kA0]);
  write_guest_tick(runtime.memory, context.gpr[tervalo::kA1], tick);
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcSetTick(Runtime& runtime, AllegrexContext& context) {
  // The source is a1 and the destination a0, the reverse of sceRtcGetTick.
  const uint64_t tick = read_guest_tick(runtime.memory, context.gpr[tervalo::kA1]);
  convert_to_datetime(runtime, context.gpr[tervalo::kA0], tick);
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcConvertLocalTimeToUTC(Runtime& runtime, AllegrexContext& context) {
  const uint64_t tick = read_guest_tick(runtime.memory, context.gpr[tervalo::kA0]);
  write_guest_tick(runtime.memory, context.gpr[tervalo::kA1], tick);
  context.gpr[tervalo::kV0] = 0;
}

void sceRtcCompareTick(Runtime& runtime, AllegrexContext& context) {
  const uint64_t first = read_guest_tick(runtime.memory, context.gpr[tervalo::kA0]);
  const uint64_t second = read_guest_tick(runtime.memory, context.gpr[tervalo::kA1]);
  // The order comes from comparisons because a 64-bit difference would not fit v0. Being unsigned,
  // the comparison ranks the wrapped tick of a date before year 1 above those of ordinary dates.
  context.gpr[tervalo::kV0] = first < second ? 0xFFFFFFFFu : (first > second ? 1u : 0u);
}

tervalo::HleHandler rtc_handler(std::string_view function) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  static constexpr Entry kHandlers[] = {
      {"sceRtcGetTickResolution", sceRtcGetTickResolution},
      {"sceRtcGetCurrentTick", sceRtcGetCurrentTick},
      {"sceRtcGetTick", sceRtcGetTick},
      {"sceRtcSetTick", sceRtcSetTick},
      {"sceRtcGetCurrentClock", sceRtcGetCurrentClock},
      {"sceRtcGetCurrentClockLocalTime", sceRtcGetCurrentClockLocalTime},
      {"sceRtcConvertUtcToLocalTime", sceRtcConvertLocalTimeToUTC},
      {"sceRtcConvertLocalTimeToUTC", sceRtcConvertLocalTimeToUTC},
      {"sceRtcCompareTick", sceRtcCompareTick},
  };
  // The name must match exactly. Both local-time conversion names map to one handler, which copies
  // the tick unchanged.
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return {};
}

}  // namespace marl
