// Chained calls: guest calls made as nested host calls, the tick accounting
// that drives the scheduler's virtual clock, and the unwind protocol (a false
// result tells the caller's translated code to return to the dispatch loop).

#include "runtime/runtime.h"

namespace tervalo {

// Returns true only when the caller's translated code may carry on. The callee has already run
// when this returns false, so false here means unwind, not that the call was refused.
bool Runtime::chain_into(AllegrexContext& context, uint32_t pc, GuestFunction callee,
                         UnitBody body, MemoryContext* view) {
  const HookSlots& hooks = hook_slots();
  const uint64_t switches_before = thread_identity().switch_count;
  // Read before the guard is built, so both hooks get the same depth for one call.
  const uint32_t depth = chain_depth;
  if (hooks.pre_chain != nullptr) hooks.pre_chain(*this, context, pc, depth);
  bool result;
  {
    CallDepthGuard guard(*this);
    if (body != nullptr) {
      body(this, &context, 0, view);
    } else {
      callee(this, &context);
    }
    if (hooks.post_chain != nullptr) hooks.post_chain(*this, context, pc, depth);
    if (counting_enabled) ++chained_calls;
    // A changed switch count means guest threads switched during the callee. The call is still
    // counted, but no tick is polled and the caller must unwind.
    if (thread_identity().switch_count != switches_before) {
      if (counting_enabled) ++work;
      if (hooks.tick_interval != 0) ++calls_since_tick;
      result = false;
    } else {
      result = after_dispatch(context);
    }
  }
  return result;
}

// A false result also covers calls never made (depth limit, no function found); context.pc is then
// untouched, so the dispatch loop can run the target itself.
bool Runtime::call_by_pc(AllegrexContext& context, MemoryContext* view) {
  const uint32_t pc = context.pc;
  if (chain_depth >= chain_limit) return false;
  const uint32_t masked = pc & GuestMemory::kAddressMask;
  if (unit_dispatch_enabled && unit_size != 0 && masked >= unit_base) {
    const uint32_t unit = (masked - unit_base) / unit_size;
    if (unit < kUnitSlots && unit_entries[unit] != nullptr) {
      // An overridden unit goes through its entry even when a view is given.
      UnitBody body = (view != nullptr && !unit_overridden[unit]) ? unit_bodies[unit] : nullptr;
      return chain_into(context, pc, unit_entries[unit], body, view);
    }
  }
  // An address below flat_base wraps to a huge offset and fails the size check: 4 below gives
  // index 0x3FFFFFFF.
  const uint32_t offset = masked - flat_base;
  if ((offset & 3) != 0 || offset / 4 >= flat_generated.size()) return false;
  GuestFunction callee = flat_generated[offset / 4];
  if (callee == nullptr) return false;
  return chain_into(context, pc, callee, nullptr, view);
}

bool Runtime::call_unit(AllegrexContext& context, uint32_t unit, MemoryContext* view) {
  if (chain_depth >= chain_limit || unit >= kUnitSlots || !unit_dispatch_enabled ||
      unit_entries[unit] == nullptr) {
    return false;
  }
  UnitBody body = view != nullptr ? unit_bodies[unit] : nullptr;
  return chain_into(context, context.pc, unit_entries[unit], body, view);
}

bool Runtime::poll_tick(AllegrexContext& context) {
  const HookSlots& hooks = hook_slots();
  if (hooks.tick == nullptr || hooks.tick_interval == 0) return true;
  // Takes off one interval and keeps the excess: with interval 100, 103 becomes 3. The minimum
  // stops a count of 40 from wrapping below zero.
  calls_since_tick -= std::min(hooks.tick_interval, calls_since_tick);
  // Must be captured before the hook, which may switch threads.
  const ThreadSnapshot snapshot = ThreadSnapshot::capture();
  hooks.tick(*this, context);
  if (snapshot.unchanged()) return true;
  unwind_requested = true;
  return false;
}

bool Runtime::after_dispatch(AllegrexContext& context) {
  if (counting_enabled) ++work;
  const HookSlots& hooks = hook_slots();
  if (hooks.tick_interval == 0) return true;
  ++calls_since_tick;
  if (calls_since_tick < hooks.tick_interval || hooks.tick == nullptr) return true;
  return poll_tick(context);
}

// True means the function ran, not that the caller may continue. There is no depth check, hook or
// tick accounting here.
bool Runtime::call_if_registered(uint32_t pc, AllegrexContext& context) {
  GuestFunction fn = find_function(pc);
  if (fn == nullptr) return false;
  context.pc = pc;
  fn(this, &context);
  return true;
}

}  // namespace tervalo
