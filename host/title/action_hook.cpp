/*
 * Answers the game's queries for single action values, replacing the control map's value when the
 * infantry or turret code asks and the modern scheme is on. action_value_hook first reproduces the
 * getter's register results, then classifies the caller by return address, asks
 * is_tracked_control_map whether the map is owned and passes the id to the infantry or turret
 * lookup. Ids which those lookups do not handle keep the map's value. install_action_hook clears
 * the shared ActionHookState and registers the hook, so it has to run before the game's first
 * query.
 */
#include "host/title/action_hook.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "host/title/control_map_ownership.h"
#include "host/title/modern_controls.h"
#include "runtime/environment.h"

namespace kestrin {
namespace {

constexpr float kHeld = 1.0f;
constexpr float kCentringNudge = 0.02f;

float held(bool down) { return down ? kHeld : 0.0f; }

// With usable at 0 no button counts as held, whatever the bits say.
bool button_held(const ModernControlState& s, int button) {
  return s.usable != 0 && (s.buttons & (1u << button)) != 0;
}

bool trigger_held(const ModernControlState& s, float value) {
  return s.usable != 0 && value > trigger_threshold();
}

// Keeps the game's automatic view centring from engaging while the player
// holds the view still: a centred look y alternates +0.02, -0.02, ...
float centred_look_y(uint32_t id, float look_y) {
  // With view_centering off and look_y 0.0, the first query for an id gives +0.02 and the second
  // -0.02, while 0.5 passes through uncounted. Ids 1 and 3 have separate counts, so each
  // alternates on its own.
  if (modern_control_config().view_centering || std::fabs(look_y) >= 0.0001f) return look_y;
  const uint32_t count = ++action_hook_state().centering_queries[id];
  return count % 2 == 1 ? kCentringNudge : -kCentringNudge;
}

// The ids do not mean the same as for infantry: 8 reads the left trigger here and the right one
// there. Look y goes out without the centring nudge.
float turret_action_value(uint32_t id, float map_value) {
  if (!modern_scheme_enabled()) return map_value;
  const ModernControlState& s = modern_control_state();
  if (s.connected == 0) return map_value;
  switch (id) {
    case 0: case 2: return s.look_x;
    case 1: case 3: return s.look_y;
    case 8: return held(trigger_held(s, s.left_trigger));
    // Takes the latch of id 24, which the infantry lookup also uses, not that of id 9.
    case 9: return held(latch_action_press(24));
    case 13: return held(trigger_held(s, s.right_trigger));
    default: return map_value;
  }
}

void trace_action(ActionContext context, uint32_t id, float value, float map_value, uint32_t self,
                  uint32_t map) {
  const bool modern = modern_scheme_enabled() && modern_control_state().connected != 0;
  std::ostringstream line;
  line << "[action008] frame=" << modern_controls_frame() << " id=" << id << " value=" << value
       << " original=" << map_value << " modern=" << (modern ? 1 : 0)
       << " context=" << (context == ActionContext::kInfantry ? "infantry" : "turret") << " self=0x"
       << std::hex << self << " map=0x" << map << "\n";
  const std::string text = line.str();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void maybe_trace(ActionContext context, uint32_t id, float value, float map_value, uint32_t self,
                 uint32_t map) {
  ActionHookState& state = action_hook_state();
  if (!state.trace || state.trace_lines >= kActionTraceLines) {
    return;
  }
  // The id is not checked here; the hook calls this only for ids below kActionSlots.
  uint32_t& last = state.last_traced[context == ActionContext::kInfantry ? 0 : 1][id];
  // Comparing bits instead of floats makes a repeated NaN count as unchanged and tells 0.0 from
  // -0.0.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (bits == last) return;
  last = bits;
  ++state.trace_lines;
  trace_action(context, id, value, map_value, self, map);
}

}  // namespace

ActionHookState& action_hook_state() {
  static ActionHookState state;
  return state;
}

void install_action_hook(tervalo::Runtime& runtime) {
  reset_modern_controls();
  reset_control_map_tracker();
  // This assignment also clears trace, so the environment has to be read after it.
  action_hook_state() = {};
  action_hook_state().trace = tervalo::env_exists("KESTRIN_TRACE_ACTIONS");
  runtime.register_function(kActionGetter, action_value_hook, "kestrin_infantry_input008");
  const bool modern = modern_scheme_enabled();
  if (modern || action_hook_state().trace) {
    const std::string line = std::string("[input008] ") +
                             (modern ? "modern infantry and turret opt-in"
                                     : "read-only original action trace") +
                             "; no game-state writes\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

float modern_infantry_action_value(uint32_t id, float map_value) {
  if (!modern_scheme_enabled()) return map_value;
  const ModernControlState& s = modern_control_state();
  // A disconnected pad keeps the map's value, whereas one that is connected but not usable gives
  // 0.0 for the directly read buttons and triggers.
  if (s.connected == 0 || id >= kActionSlots) return map_value;
  switch (id) {
    case 0: case 2: return s.look_x;
    case 1: case 3: return centred_look_y(id, s.look_y);
    case 4: return s.move_y;
    case 5: return s.move_x;
    case 8: return held(trigger_held(s, s.right_trigger));
    case 9: return held(button_held(s, kButtonRightShoulder));
    case 10: return held(button_held(s, kButtonX));
    case 11: case 17: case 18: case 20: case 22: case 23: case 24: case 25:
      return held(latch_action_press(id));
    case 16: return held(trigger_held(s, s.left_trigger));
    case 21: return held(sprint_active());
    case 26: return held(button_held(s, kButtonDpadUp));
    case 27: return held(button_held(s, kButtonDpadDown));
    default: return map_value;
  }
}

uint64_t action_value_hook(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  tervalo::AllegrexContext& ctx = *context;
  const uint32_t map = ctx.gpr[tervalo::kA0];
  const uint32_t id = ctx.gpr[tervalo::kA1];
  const uint32_t caller = ctx.gpr[tervalo::kRa];
  const tervalo::GuestMemory& memory = runtime->memory;
  const uint32_t count = memory.read32(map);
  // The registers as the game's own getter leaves them.
  ctx.gpr[tervalo::kV0] = count;
  // For id 3 of 17, v1 is 12, a1 is 1 and v0 ends as the value array's address + 12. For id 17, a1
  // is 0, v0 stays 17 and f0 stays 0.0.
  ctx.gpr[tervalo::kV1] = id * 4;
  ctx.fpr[0] = 0.0f;
  ctx.gpr[tervalo::kA1] = id < count ? 1 : 0;
  float map_value = 0.0f;
  if (id < count) {
    const uint32_t address = memory.read32(map + 12) + id * 4;
    ctx.gpr[tervalo::kV0] = address;
    map_value = std::bit_cast<float>(memory.read32(address));
    ctx.fpr[0] = map_value;
  }

  ActionContext kind = ActionContext::kOther;
  if (caller == kInfantryCaller) {
    kind = ActionContext::kInfantry;
  } else if (caller == kTurretCaller && count == kTurretActionCount) {
    // A call from the turret site on a map with any other count stays kOther and gets the plain
    // map value.
    kind = ActionContext::kTurret;
  }
  if (kind != ActionContext::kOther) {
    // The ownership query updates the tracker and can release held input, so it runs only for ids
    // in range and with the modern scheme on. With the scheme off, the lookup just returns
    // map_value.
    if (id < count && id < kActionSlots &&
        (!modern_scheme_enabled() || is_tracked_control_map(map))) {
      ctx.fpr[0] = kind == ActionContext::kTurret ? turret_action_value(id, map_value)
                                                  : modern_infantry_action_value(id, map_value);
    }
    // An id past the map's count is traced too, with 0.0, and so is a query for a map that is not
    // owned, with the map's value.
    if (id < kActionSlots) maybe_trace(kind, id, ctx.fpr[0], map_value, ctx.gpr[tervalo::kS1], map);
  }
  // The hook replaces the whole guest function, so it has to make the return jump itself.
  ctx.pc = ctx.gpr[tervalo::kRa];
  return 0;
}

}  // namespace kestrin
