// The cold halves of the unit support: accessor calls off the RAM fast path
// and the trap calls, kept out of line so that unit bodies stay small.

#include "translated/unit_support.h"

#include <string>

namespace tervalo::unit {

// The load wrappers run once the masked offset exceeds the view's limit; the accessor still gets
// the unmasked address.
uint32_t load8_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read8(address);
}
uint32_t load16_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read16(address);
}
uint32_t load32_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read32(address);
}
// Stores also land here for plain RAM addresses while write_slow is set. Only the low byte is
// kept: 0x1234 stores 0x34.
void store8_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write8(address, static_cast<uint8_t>(value));
}
void store16_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write16(address, static_cast<uint16_t>(value));
}
void store32_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write32(address, value);
}

bool after_flagged_call(Runtime& runtime, AllegrexContext& ctx) {
  if (runtime.counting_enabled) {
    ++runtime.chained_calls;
    ++runtime.work;
  }
  const uint64_t interval = hook_slots().tick_interval;
  // A pending unwind or stop counts the call but does not poll. With interval 3 and count 2 it
  // leaves 3; the next normal return makes 4, and >= still polls.
  if (runtime.unwind_requested || runtime.stopped()) {
    if (interval != 0) ++runtime.calls_since_tick;
    return false;
  }
  if (interval != 0 && ++runtime.calls_since_tick >= interval) return runtime.poll_tick(ctx);
  return true;
}

bool after_inlined_call(Runtime& runtime, AllegrexContext& ctx) {
  // Held until the accounting has returned, so a tick polled there sees the leaf's depth.
  CallDepthGuard guard(runtime);
  return after_direct_call(runtime, ctx);
}

bool enter_unit_checked(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view, uint32_t unit,
                        uint16_t entry_case, uint32_t target, UnitBody callee) {
  // call_unit receives neither entry_case nor target, so the pc must carry the entry point.
  if (force_runtime_calls() || !runtime.unit_dispatch_enabled) {
    ctx.pc = target;
    return runtime.call_unit(ctx, unit, view) && !runtime.stopped();
  }
  if (runtime.unit_overridden[unit]) {
    ctx.pc = target;
    return runtime.call_by_pc(ctx, view) && !runtime.stopped();
  }
  // At the limit the callee has not run: the pc names where to go on, and false makes the caller
  // return, which bounds host stack nesting.
  if (runtime.chain_depth >= runtime.chain_limit) {
    ctx.pc = target;
    return false;
  }
  CallDepthGuard guard(runtime);
  callee(&runtime, &ctx, entry_case, view);
  return after_direct_call(runtime, ctx);
}

void trap_unsupported(Runtime& runtime, uint32_t pc, uint32_t word, const char* reason) {
  runtime.trap_unsupported_instruction(pc, word, std::string(reason));
}

void trap_invalid_entry(Runtime& runtime, const AllegrexContext& ctx) {
  // The pc must still hold the rejected entry address; no instruction word is involved, hence 0.
  runtime.trap_unsupported_instruction(ctx.pc, 0, "invalid internal function entry");
}

}  // namespace tervalo::unit
