#include "host/title/title_hooks.h"

#include <cstdio>

#include "runtime/environment.h"

namespace kestrin {
namespace {

struct ModernControlState {
  uint64_t frame = 0;
  tervalo::GuestFunction original_map_unit = nullptr;
};

ModernControlState& modern_state() {
  static ModernControlState state;
  return state;
}

}  // namespace

ControlScheme control_scheme() {
  const std::optional<std::string> value = tervalo::env_value("KESTRIN_CONTROLS");
  if (!value || *value == "legacy") return ControlScheme::kLegacy;
  if (*value == "modern") return ControlScheme::kModern;
  throw tervalo::Error("KESTRIN_CONTROLS must be legacy or modern");
}

void install_action_hook(tervalo::Runtime&) {
  modern_state() = ModernControlState{};
  const bool modern = control_scheme() == ControlScheme::kModern;
  if (modern || tervalo::env_exists("KESTRIN_TRACE_ACTIONS")) {
    std::fputs("[input008] action hook not built; the game's own action mapping stays in use\n",
               stderr);
  }
}

void install_control_map_ownership_hook(tervalo::Runtime&, tervalo::GuestFunction unit_entry) {
  modern_state().original_map_unit = nullptr;
  if (control_scheme() != ControlScheme::kModern) return;
  if (unit_entry == nullptr) throw tervalo::Error("Missing original control-map unit");
  modern_state().original_map_unit = unit_entry;
  std::fputs("[ownership009] ownership wrappers not built; the game's own control map stays in use\n",
             stderr);
}

uint64_t modern_controls_frame() { return modern_state().frame; }

}  // namespace kestrin
