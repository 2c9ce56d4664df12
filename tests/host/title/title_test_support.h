#pragma once

// A control map in synthetic guest memory and a getter call as the game
// makes it, for the title hook tests.

#include <bit>
#include <cstdint>

#include "host/host_input.h"
#include "host/title/title_hooks.h"
#include "runtime/runtime.h"

namespace title_test {

// Writes a map at `map` with `count` actions whose values, at `values`,
// are 100 + id.
inline void write_control_map(tervalo::Runtime& runtime, uint32_t map, uint32_t count,
                              uint32_t values) {
  runtime.memory.write32(map, count);
  runtime.memory.write32(map + 12, values);
  for (uint32_t id = 0; id < count && id < 64; ++id) {
    runtime.memory.write32(values + 4 * id, std::bit_cast<uint32_t>(100.0f + id));
  }
}

// A connected, usable pad with both sticks pushed (left forward and right,
// right up and right), both triggers full and `buttons` down.
inline tervalo::HostPadSample pushed_sticks(uint32_t buttons, int16_t right_y = -20000) {
  tervalo::HostPadSample s;
  s.connected = 1;
  s.usable = 1;
  s.left_x = 16000;
  s.left_y = -24000;
  s.right_x = 30000;
  s.right_y = right_y;
  s.left_trigger = 32767;
  s.right_trigger = 32767;
  s.buttons = buttons;
  return s;
}

// Calls the hook for (map, id) from return address `caller`; returns f0.
inline float query(tervalo::Runtime& runtime, uint32_t map, uint32_t id, uint32_t caller,
                   tervalo::AllegrexContext* out = nullptr) {
  tervalo::AllegrexContext ctx;
  ctx.gpr[tervalo::kA0] = map;
  ctx.gpr[tervalo::kA1] = id;
  ctx.gpr[tervalo::kRa] = caller;
  ctx.pc = kestrin::kActionGetter;
  kestrin::action_value_hook(&runtime, &ctx);
  if (out != nullptr) *out = ctx;
  return ctx.fpr[0];
}

}  // namespace title_test
