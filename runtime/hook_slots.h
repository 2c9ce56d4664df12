#pragma once

#include <cstdint>

namespace tervalo {

class Runtime;
struct AllegrexContext;

// The process-wide hook slots of the dispatch machinery, through which the
// scheduler, the window pump and the diagnostics attach. Plain function
// pointers; null means none. Main thread only.
using PeriodicHook = void (*)(uint64_t dispatch_count, uint32_t pc);
using DispatchHook = void (*)(Runtime&, AllegrexContext&, uint32_t pc, uint32_t uid);
using ChainHook = void (*)(Runtime&, AllegrexContext&, uint32_t pc, uint32_t depth);
using PostHleHook = int (*)(Runtime&, AllegrexContext&);  // result ignored
using TickHook = int (*)(Runtime&, AllegrexContext&);     // result ignored

struct HookSlots {
  PeriodicHook periodic = nullptr;
  uint64_t periodic_interval = 0;
  DispatchHook pre_dispatch = nullptr;
  DispatchHook post_dispatch = nullptr;
  ChainHook pre_chain = nullptr;
  ChainHook post_chain = nullptr;
  PostHleHook post_hle = nullptr;
  TickHook tick = nullptr;
  uint64_t tick_interval = 0;  // effective: 0 when the tick is off
  // Once true, stays true: translated code then sends every guest call
  // through Runtime::call_unit or Runtime::call_by_pc so the chain hooks see
  // it. Set by a chain hook or by TERVALO_COUNT_PC.
  bool force_runtime_calls = false;
  bool count_pc_parsed = false;
};

// The one instance; a test resets it with `hook_slots() = {};`.
inline HookSlots& hook_slots() {
  static HookSlots slots;
  return slots;
}

inline bool force_runtime_calls() { return hook_slots().force_runtime_calls; }

// The slot gets the hook when the interval is not 0, else null.
void set_periodic_hook(PeriodicHook hook, uint64_t interval);
// The tick is on (hook and effective interval) only when both are non-zero.
void set_tick_hook(TickHook hook, uint64_t interval);
void set_pre_dispatch_hook(DispatchHook hook);
void set_post_dispatch_hook(DispatchHook hook);
void set_post_hle_hook(PostHleHook hook);
// A non-null chain hook also sets force_runtime_calls, for good.
void set_pre_chain_hook(ChainHook hook);
void set_post_chain_hook(ChainHook hook);

// Reads TERVALO_COUNT_PC on the first call of the process: up to eight
// comma-separated base-0 numbers; at least one valid piece sets
// force_runtime_calls. Later calls do nothing.
void parse_count_pc();

}  // namespace tervalo
