/*
 * Answers the guest's time calls from the scheduler's virtual microsecond clock, so the guest sees
 * emulated time and not the host's. A 64-bit clock value travels as two words, low word first: at
 * an address and address + 4, or in a register pair such as v0 and v1. Names that time_handler
 * does not list go on to the RTC lookup, whose conversion functions reset_time installs.
 */
#include "hle/system_time.h"

#include "hle/rtc.h"
#include "hle/scheduler_clock.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::Runtime;

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

uint64_t now_us() { return scheduler_clock().virtual_time_us; }

uint32_t libc_seconds() {
  // The division drops the fraction: a clock of 2500000 gives kLibcEpochSeconds + 2.
  return static_cast<uint32_t>(now_us() / kMicrosPerSecond + kLibcEpochSeconds);
}

// Callers check that all 8 bytes are mapped first. A value of 0x100000002 is stored as 2 at the
// address and 1 in the word after it.
void write_clock(Runtime& runtime, uint32_t address, uint64_t value) {
  runtime.memory.write32(address, static_cast<uint32_t>(value));
  runtime.memory.write32(address + 4, static_cast<uint32_t>(value >> 32));
}

// Seconds and microseconds of `clock` at the two addresses, each only when
// its word is mapped.
void split_clock(Runtime& runtime, uint64_t clock, uint32_t seconds_at, uint32_t micros_at) {
  // The two words are tested separately, so one unmapped address does not stop the other write. A
  // clock of 3250000 splits into 3 seconds and 250000 microseconds.
  if (runtime.memory.is_mapped(seconds_at, 4)) {
    runtime.memory.write32(seconds_at, static_cast<uint32_t>(clock / kMicrosPerSecond));
  }
  if (runtime.memory.is_mapped(micros_at, 4)) {
    runtime.memory.write32(micros_at, static_cast<uint32_t>(clock % kMicrosPerSecond));
  }
}

}  // namespace

void sceKernelGetSystemTime(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[tervalo::kA0];
  // Covers both words, so a refused call has not written half a value.
  if (!runtime.memory.is_mapped(address, 8)) {
    context.gpr[tervalo::kV0] = kErrorIllegalTimeAddress;
    return;
  }
  write_clock(runtime, address, now_us());
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelGetSystemTimeWide(Runtime&, AllegrexContext& context) {
  // Read once, so that both halves come from the same moment.
  const uint64_t now = now_us();
  context.gpr[tervalo::kV0] = static_cast<uint32_t>(now);
  context.gpr[tervalo::kV1] = static_cast<uint32_t>(now >> 32);
}

void sceKernelGetSystemTimeLow(Runtime&, AllegrexContext& context) {
  // The low word alone wraps to 0 after 2^32 microseconds, roughly 71.6 minutes of virtual time.
  context.gpr[tervalo::kV0] = static_cast<uint32_t>(now_us());
}

void sceKernelUSec2SysClock(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[tervalo::kA1];
  if (!runtime.memory.is_mapped(address, 8)) {
    context.gpr[tervalo::kV0] = kErrorIllegalTimeAddress;
    return;
  }
  // The 32-bit a0 widens without sign, so the high word written is always 0.
  write_clock(runtime, address, context.gpr[tervalo::kA0]);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelUSec2SysClockWide(Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = context.gpr[tervalo::kA0];
  context.gpr[tervalo::kV1] = 0;
}

void sceKernelSysClock2USec(Runtime& runtime, AllegrexContext& context) {
  const uint32_t record = context.gpr[tervalo::kA0];
  if (!runtime.memory.is_mapped(record, 8)) {
    context.gpr[tervalo::kV0] = kErrorIllegalTimeAddress;
    return;
  }
  // Each half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t clock = static_cast<uint64_t>(runtime.memory.read32(record)) |
                         static_cast<uint64_t>(runtime.memory.read32(record + 4)) << 32;
  split_clock(runtime, clock, context.gpr[tervalo::kA1], context.gpr[tervalo::kA2]);
  // Reports success even when split_clock skipped an unmapped output word; only the input record
  // decides about failure.
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelSysClock2USecWide(Runtime& runtime, AllegrexContext& context) {
  // The clock comes in a0 (low) and a1 (high), which moves the output addresses to a2 and a3.
  const uint64_t clock = static_cast<uint64_t>(context.gpr[tervalo::kA0]) |
                         static_cast<uint64_t>(context.gpr[tervalo::kA1]) << 32;
  split_clock(runtime, clock, context.gpr[tervalo::kA2], context.gpr[tervalo::kA3]);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelLibcTime(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[tervalo::kA0];
  uint32_t t = libc_seconds();
  // Address 0 asks for the return value only. An unmapped address replaces the time with
  // 0xFFFFFFFF.
  if (address != 0) {
    if (runtime.memory.is_mapped(address, 4)) {
      runtime.memory.write32(address, t);
    } else {
      t = 0xFFFFFFFF;
    }
  }
  context.gpr[tervalo::kV0] = t;
}

void sceKernelLibcGettimeofday(Runtime& runtime, AllegrexContext& context) {
  const uint32_t time_value = context.gpr[tervalo::kA0];
  const uint32_t time_zone = context.gpr[tervalo::kA1];
  // Both addresses are checked before either is written, so a failing call leaves both structures
  // untouched. An address of 0 skips that structure.
  for (const uint32_t address : {time_value, time_zone}) {
    if (address != 0 && !runtime.memory.is_mapped(address, 8)) {
      context.gpr[tervalo::kV0] = 0xFFFFFFFF;
      return;
    }
  }
  if (time_value != 0) {
    runtime.memory.write32(time_value, libc_seconds());
    // Only the part below a full second: a clock of 2500000 stores 500000.
    runtime.memory.write32(time_value + 4, static_cast<uint32_t>(now_us() % kMicrosPerSecond));
  }
  if (time_zone != 0) {
    runtime.memory.write32(time_zone, 0);      // minutes west of UTC
    runtime.memory.write32(time_zone + 4, 0);  // daylight-saving flag
  }
  context.gpr[tervalo::kV0] = 0;
}

tervalo::HleHandler time_handler(Runtime&, std::string_view function, Variant) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  // sceKernelLibcClock shares the low-word function, so it returns the same microsecond count and
  // wraps with it.
  static constexpr Entry kHandlers[] = {
      {"sceKernelGetSystemTime", sceKernelGetSystemTime},
      {"sceKernelGetSystemTimeWide", sceKernelGetSystemTimeWide},
      {"sceKernelGetSystemTimeLow", sceKernelGetSystemTimeLow},
      {"sceKernelLibcClock", sceKernelGetSystemTimeLow},
      {"sceKernelUSec2SysClock", sceKernelUSec2SysClock},
      {"sceKernelUSec2SysClockWide", sceKernelUSec2SysClockWide},
      {"sceKernelSysClock2USec", sceKernelSysClock2USec},
      {"sceKernelSysClock2USecWide", sceKernelSysClock2USecWide},
      {"sceKernelLibcTime", sceKernelLibcTime},
      {"sceKernelLibcGettimeofday", sceKernelLibcGettimeofday},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return rtc_handler(function);
}

void reset_time(Runtime&, ProfileStep step, uint32_t) {
  // The other reset steps have nothing to do here, since the virtual clock is kept by the
  // scheduler.
  if (step != ProfileStep::kHandlers) return;
  rtc_conversions() = {&rtc_tick_from_datetime, &rtc_datetime_from_tick};
}

}  // namespace marl
