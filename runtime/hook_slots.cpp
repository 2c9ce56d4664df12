/*
 * Stores hooks in the shared HookSlots and decides when guest calls must go through the runtime.
 * The plain setters only replace a slot. A chain hook or a usable TERVALO_COUNT_PC value also
 * takes the one-way step of forcing runtime calls and refreshing the direct-call state.
 */
#include "runtime/hook_slots.h"

#include <string>

#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {

void set_periodic_hook(PeriodicHook hook, uint64_t interval) {
  HookSlots& s = hook_slots();
  s.periodic_interval = interval;
  s.periodic = interval != 0 ? hook : nullptr;
}

void set_tick_hook(TickHook hook, uint64_t interval) {
  HookSlots& s = hook_slots();
  s.tick = interval != 0 ? hook : nullptr;
  // A null hook with interval 500 stores 0 here, whereas set_periodic_hook would keep the 500.
  s.tick_interval = (hook != nullptr && interval != 0) ? interval : 0;
}

void set_pre_dispatch_hook(DispatchHook hook) { hook_slots().pre_dispatch = hook; }
void set_post_dispatch_hook(DispatchHook hook) { hook_slots().post_dispatch = hook; }
void set_post_hle_hook(PostHleHook hook) { hook_slots().post_hle = hook; }

namespace {

void force_runtime_calls_from_now_on() {
  // Set before the refresh, so that code run by the refresh already sees it.
  hook_slots().force_runtime_calls = true;
  refresh_unit_direct_everywhere();
}

}  // namespace

void set_pre_chain_hook(ChainHook hook) {
  hook_slots().pre_chain = hook;
  if (hook != nullptr) force_runtime_calls_from_now_on();
}

void set_post_chain_hook(ChainHook hook) {
  hook_slots().post_chain = hook;
  if (hook != nullptr) force_runtime_calls_from_now_on();
}

void parse_count_pc() {
  HookSlots& s = hook_slots();
  if (s.count_pc_parsed) return;
  // Marked before the variable is read, so an unset or empty one is not looked up again.
  s.count_pc_parsed = true;
  const auto value = env_value("TERVALO_COUNT_PC");
  if (!value || value->empty()) return;
  int taken = 0;
  size_t start = 0;
  // Invalid and empty pieces use up the limit too. After a trailing comma start equals the size,
  // which substr accepts as an empty piece.
  while (taken < 8 && start <= value->size()) {
    const size_t comma = value->find(',', start);
    const size_t end = comma == std::string::npos ? value->size() : comma;
    ++taken;
    if (parse_base0_u32(std::string_view(*value).substr(start, end - start))) {
      force_runtime_calls_from_now_on();
      return;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace tervalo
