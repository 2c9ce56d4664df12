/*
 * Runs a guest function from host code by dispatching a private context until the guest code
 * returns to a trampoline address. pc_settings_return, reached there, sets a flag in the shared
 * PcSettingsBridge, and the dispatch loop reads it to know the call is over. The bridge also
 * supplies the stack and string buffer and keeps the last result.
 */
#include "host/title/guest_calls.h"

#include <algorithm>

#include "hle/scheduler.h"
#include "host/title/pc_settings.h"

namespace kestrin {
namespace {

constexpr uint32_t kMaxIntegerArguments = 6;  // a0..a3, t0, t1
constexpr uint32_t kWideCharacters = 255;

}  // namespace

bool call_guest_function(tervalo::Runtime& runtime, const tervalo::AllegrexContext& live,
                         uint32_t function, std::initializer_list<uint32_t> arguments, float f12,
                         float f13) {
  PcSettingsBridge& bridge = pc_settings_bridge();
  if (bridge.block == 0) return false;
  tervalo::AllegrexContext context;
  for (int reg : {26, 27, static_cast<int>(tervalo::kGp)}) context.gpr[reg] = live.gpr[reg];
  context.gpr[tervalo::kSp] = bridge.block + kCallStackTop;
  context.gpr[tervalo::kRa] = bridge.block + kTrampoline;
  context.pc = function;
  uint32_t reg = tervalo::kA0;
  for (uint32_t argument : arguments) {
    // Arguments beyond the sixth are dropped silently.
    if (reg >= tervalo::kA0 + kMaxIntegerArguments) break;
    context.gpr[reg++] = argument;
  }
  context.fpr[12] = f12;
  context.fpr[13] = f13;

  // Must be cleared before the loop, or the flag from the previous call would end this one after
  // its first dispatch.
  bridge.returned = false;
  const marl::HostGuestCallGuard guard(function);
  for (uint32_t i = 0; i < kGuestCallDispatchLimit; ++i) {
    const uint32_t pc = context.pc;
    if (!runtime.call_if_registered(pc, context)) {
      pc_settings_log("no function at " + tervalo::format_hex32(pc) + " while calling " +
          tervalo::format_hex32(function));
      return false;
    }
    if (bridge.returned) {
      // The trampoline leaves the context untouched, so v0 is still the function's own result.
      bridge.last_result = context.gpr[tervalo::kV0];
      return bridge.last_result != 0;
    }
    if (runtime.stopped()) return false;
  }
  pc_settings_log("guest call " + tervalo::format_hex32(function) + " did not return");
  return false;
}

uint32_t call_guest_function_v0(tervalo::Runtime& runtime, const tervalo::AllegrexContext& live,
                                uint32_t function, std::initializer_list<uint32_t> arguments) {
  PcSettingsBridge& bridge = pc_settings_bridge();
  // Cleared first because a failed call does not write it, and an earlier call's result would be
  // returned instead.
  bridge.last_result = 0;
  call_guest_function(runtime, live, function, arguments);
  return bridge.last_result;
}

uint32_t put_guest_wide_string(tervalo::Runtime& runtime, std::string_view text) {
  const uint32_t buffer = pc_settings_bridge().block + kWideBuffer;
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(text.size()), kWideCharacters);
  for (uint32_t i = 0; i < count; ++i) {
    // The cast prevents sign extension: byte 0xE9 is stored as 0x00E9, not 0xFFE9. Each call
    // reuses the same buffer, so the previous string is lost.
    runtime.memory.write16(buffer + 2 * i, static_cast<uint8_t>(text[i]));
  }
  runtime.memory.write16(buffer + 2 * count, 0);
  runtime.memory.write16(buffer + 2 * kWideCharacters, 0);
  return buffer;
}

uint64_t pc_settings_return(tervalo::Runtime*, tervalo::AllegrexContext*) {
  pc_settings_bridge().returned = true;
  return 0;
}

}  // namespace kestrin
