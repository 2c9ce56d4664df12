#pragma once

// The hook on the game's action-value getter. The game reads the player's
// controls one action id at a time from a per-actor control map; in the
// modern scheme the hook answers the infantry and turret controls' queries
// for the owned map from the modern controls instead, and otherwise returns
// what the game's getter would. Main thread only.

#include <array>
#include <cstdint>

#include "runtime/runtime.h"

namespace kestrin {

// The game's getter (a0 = control map, a1 = action id; the value in f0) and
// the return addresses of its calls from the infantry and turret controls.
inline constexpr uint32_t kActionGetter = 0x088968BC;
inline constexpr uint32_t kInfantryCaller = 0x08A5F164;
inline constexpr uint32_t kTurretCaller = 0x08A60064;
// A turret map holds exactly this many actions.
inline constexpr uint32_t kTurretActionCount = 17;
inline constexpr uint32_t kActionTraceLines = 12000;

enum class ActionContext { kInfantry, kTurret, kOther };

// The hook's process-wide state; a test resets it with
// `action_hook_state() = {};`.
struct ActionHookState {
  bool trace = false;  // KESTRIN_TRACE_ACTIONS, read at install
  uint32_t trace_lines = 0;
  // The last traced value per context and id, as bits; 0x7FFFFFFF before
  // the first line.
  std::array<std::array<uint32_t, 28>, 2> last_traced = [] {
    std::array<std::array<uint32_t, 28>, 2> bits;
    for (auto& row : bits) row.fill(0x7FFFFFFF);
    return bits;
  }();
  std::array<uint32_t, 28> centering_queries{};  // per id, ids 1 and 3
};
ActionHookState& action_hook_state();

// Resets the modern controls (configuration errors end the run here), the
// tracker and the hook's state, and registers action_value_hook at
// kActionGetter as kestrin_infantry_input008. In the modern scheme, or with
// KESTRIN_TRACE_ACTIONS set, logs one "[input008] " line.
void install_action_hook(tervalo::Runtime& runtime);

// In place of the game's getter: sets v0, v1, a1 and f0 as the game's code
// does (f0 the map's value, or 0.0 for an id at or beyond the action
// count), then for the infantry and turret queries of the owned map in the
// modern scheme f0 = the modern value; traces with KESTRIN_TRACE_ACTIONS;
// returns to ra. An unmapped map or value array throws the guest memory
// error.
uint64_t action_value_hook(tervalo::Runtime* runtime, tervalo::AllegrexContext* context);

// The infantry value of `id` given the map's value: the map value unless
// the modern scheme is on and the modern state is connected.
float modern_infantry_action_value(uint32_t id, float map_value);

}  // namespace kestrin
