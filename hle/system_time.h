#pragma once

// System time as the game sees it: the kernel's system-time functions and the
// libc time functions all report the scheduler's virtual clock
// (scheduler_clock.h), so frame timing, timeouts and animation clocks advance
// with the emulated execution and not with the host. The libc functions put
// the clock's zero at Unix time 1,720,000,000 (2024-07-03 09:46:40 UTC).
//
// A system clock record in guest memory is 8 bytes: the low word of a
// microsecond count, then the high word.
//
// This file also holds the time component's lookup and reset, which cover
// the sceRtc handlers of rtc.h as well.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

// What a bad record address gives.
inline constexpr uint32_t kErrorIllegalTimeAddress = 0x800200D3;
// The Unix time, in seconds, that the libc functions report at virtual time 0.
inline constexpr uint32_t kLibcEpochSeconds = 1720000000;

// ---- ThreadManForUser: arguments a0..a3; result in v0 (v0/v1 when wide) ----

// Writes virtual time at a0 when its 8 bytes are mapped (v0 = 0), else
// v0 = 0x800200D3.
void sceKernelGetSystemTime(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// v0/v1 = virtual time.
void sceKernelGetSystemTimeWide(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelLibcClock: v0 = the low 32 bits of virtual time.
void sceKernelGetSystemTimeLow(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a0 microseconds written at a1 as {a0, 0}; 0x800200D3 when a1 is unmapped.
void sceKernelUSec2SysClock(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// v0 = a0, v1 = 0.
void sceKernelUSec2SysClockWide(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The record at a0 split into seconds (at a1) and microseconds (at a2); an
// unmapped output is skipped; 0x800200D3 when the record is unmapped.
void sceKernelSysClock2USec(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The same for the 64-bit clock value a0 (low) / a1 (high), outputs at a2
// and a3; v0 = 0.
void sceKernelSysClock2USecWide(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// ---- UtilsForUser ----

// t = virtual seconds + 1,720,000,000; written at a0 when a0 is not 0 and
// mapped, t = -1 when a0 is not 0 and unmapped; v0 = t.
void sceKernelLibcTime(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// {seconds, microseconds} at a0 and {0, 0} at a1, each when not 0; v0 = -1
// and nothing written when a non-zero address lacks 8 mapped bytes.
void sceKernelLibcGettimeofday(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup (these handlers and the sceRtc ones by PSP name)
// and reset (the two date conversions, assigned at the handler step).
tervalo::HleHandler time_handler(tervalo::Runtime& runtime, std::string_view function,
                                 Variant variant);
void reset_time(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
