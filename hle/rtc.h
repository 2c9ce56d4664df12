#pragma once

// The real-time clock: microsecond ticks since 0001-01-01 00:00:00 in the
// proleptic Gregorian calendar (no leap seconds), the guest's date-time
// record, the conversions between the two, and the sceRtc handlers. The
// current tick and the current clock read the host's wall clock (UTC); the
// only time zone ever applied is the one sceRtcGetCurrentClock is given.
//
// Guest words are read and written with the checked accessors: the sceRtc
// handlers check no address first, so an unmapped tick or date address ends
// the run with the guest-memory error.
//
// Thread rule: main thread only, except host_wall_clock_tick and the pure
// conversions, which any thread may call.

#include <cstdint>

#include "runtime/runtime.h"

namespace marl {

// The guest's 16-byte date-time record: year, month (1 to 12), day, hour,
// minute and second as 16-bit values at offsets 0, 2, 4, 6, 8 and 10, the
// microsecond as a 32-bit value at offset 12.
struct GuestDateTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint32_t microsecond = 0;

  bool operator==(const GuestDateTime&) const = default;
};

inline constexpr uint32_t kTickResolution = 1000000;  // ticks per second
// Microseconds from 0001-01-01 to 1970-01-01.
inline constexpr uint64_t kUnixEpochTick = 62135596800000000ull;

// The tick of a record. Nothing is validated: month 0 counts as January and
// day 0 as day 1, and out-of-range fields carry into the next unit. A date
// before 0001-01-01 gives the two's complement of its distance.
uint64_t tick_from_datetime(const GuestDateTime& date);
// The record of a tick; fields that do not fit 16 bits keep their low bits.
GuestDateTime datetime_from_tick(uint64_t tick);

// The record at `address` (checked loads; unmapped throws).
GuestDateTime read_guest_datetime(const tervalo::GuestMemory& memory, uint32_t address);
void write_guest_datetime(tervalo::GuestMemory& memory, uint32_t address,
                          const GuestDateTime& date);
// A tick in guest memory: two words, low word first.
uint64_t read_guest_tick(const tervalo::GuestMemory& memory, uint32_t address);
void write_guest_tick(tervalo::GuestMemory& memory, uint32_t address, uint64_t tick);

// The host's current UTC time as a tick: 100-nanosecond units since 1970
// divided by 10, plus kUnixEpochTick. Read from std::chrono::system_clock;
// any thread.
uint64_t host_wall_clock_tick();

// The two process-wide conversions the handlers call, assigned when the
// profile is installed (reset_time), so that other services (file dates) use
// the same ones.
struct RtcConversions {
  uint64_t (*tick_from_datetime)(tervalo::Runtime& runtime, uint32_t address) = nullptr;
  void (*datetime_from_tick)(tervalo::Runtime& runtime, uint32_t address, uint64_t tick) = nullptr;
};
// The one instance; empty until the profile is installed.
RtcConversions& rtc_conversions();

// The guest-memory forms of the conversions, the ones the installer assigns.
uint64_t rtc_tick_from_datetime(tervalo::Runtime& runtime, uint32_t address);
void rtc_datetime_from_tick(tervalo::Runtime& runtime, uint32_t address, uint64_t tick);

// ---- sceRtc handlers: arguments a0, a1; result in v0 ----

// v0 = 1,000,000.
void sceRtcGetTickResolution(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Writes the wall-clock tick at a0; v0 = 0.
void sceRtcGetCurrentTick(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The wall-clock date at a0, moved by the time zone in a1 (minutes east of
// UTC, signed); v0 = 0.
void sceRtcGetCurrentClock(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The wall-clock date in UTC at a0; v0 = 0.
void sceRtcGetCurrentClockLocalTime(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The tick of the record at a0, written at a1; v0 = 0.
void sceRtcGetTick(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The record of the tick at a1, written at a0; v0 = 0.
void sceRtcSetTick(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceRtcConvertUtcToLocalTime: reads the tick at a0 and writes it at a1
// (8 bytes; no time zone is applied); v0 = 0.
void sceRtcConvertLocalTimeToUTC(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The ticks at a0 and a1 as unsigned 64-bit values: v0 = -1, 0 or 1.
void sceRtcCompareTick(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The sceRtc handlers by PSP name, or an empty handler.
tervalo::HleHandler rtc_handler(std::string_view function);

}  // namespace marl
