#pragma once

// What the generated unit bodies call: the RAM view's inline loads and
// stores with their out-of-line slow paths, the case-table lookup, the
// transfers into other units and by address, the traps, and the small value
// helpers of the integer and FPU lowering that the instruction helpers of
// translated/allegrex_scalar.h do not already provide.
//
// Everything here runs on the main thread inside Runtime::run. The inline
// functions are the hot path of translated code: keep them small and keep
// their cold halves (accessor calls, trap messages) out of line.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/runtime.h"
#include "translated/allegrex_scalar.h"

namespace tervalo::unit {

// ---- values ------------------------------------------------------------------

inline int32_t s32(uint32_t value) { return static_cast<int32_t>(value); }
inline uint32_t u32(int32_t value) { return static_cast<uint32_t>(value); }
inline uint32_t sign_extend8(uint32_t value) { return u32(static_cast<int8_t>(value)); }
inline uint32_t sign_extend16(uint32_t value) { return u32(static_cast<int16_t>(value)); }
inline uint32_t shift_right_arithmetic(uint32_t value, uint32_t amount) {
  return u32(s32(value) >> (amount & 31));
}
// WSBH: swap the two bytes of each halfword.
inline uint32_t swap_halfword_bytes(uint32_t value) {
  return ((value >> 8) & 0x00FF00FFu) | ((value << 8) & 0xFF00FF00u);
}
// WSBW: reverse the four bytes.
inline uint32_t swap_word_bytes(uint32_t value) { return __builtin_bswap32(value); }
// BITREV: reverse the 32 bits.
inline uint32_t reverse_bits(uint32_t value) {
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  return swap_word_bytes(value);
}
inline uint32_t max_signed(uint32_t a, uint32_t b) { return s32(a) > s32(b) ? a : b; }
inline uint32_t min_signed(uint32_t a, uint32_t b) { return s32(a) < s32(b) ? a : b; }

// MULT, MULTU: the 64-bit product, low half to lo, high half to hi.
inline void multiply_signed(AllegrexContext& ctx, uint32_t rs, uint32_t rt) {
  const uint64_t product = static_cast<uint64_t>(int64_t{s32(rs)} * int64_t{s32(rt)});
  ctx.lo = static_cast<uint32_t>(product);
  ctx.hi = static_cast<uint32_t>(product >> 32);
}
inline void multiply_unsigned(AllegrexContext& ctx, uint32_t rs, uint32_t rt) {
  const uint64_t product = uint64_t{rs} * uint64_t{rt};
  ctx.lo = static_cast<uint32_t>(product);
  ctx.hi = static_cast<uint32_t>(product >> 32);
}
// DIV: by zero, lo = 1 for a negative dividend else 0xFFFFFFFF, hi = rs;
// 0x80000000 / -1 gives lo 0x80000000, hi 0. Never a host exception.
inline void divide_signed(AllegrexContext& ctx, uint32_t rs, uint32_t rt) {
  if (rt == 0) {
    ctx.lo = s32(rs) < 0 ? 1u : 0xFFFFFFFFu;
    ctx.hi = rs;
  } else if (rs == 0x80000000u && rt == 0xFFFFFFFFu) {
    ctx.lo = 0x80000000u;
    ctx.hi = 0;
  } else {
    ctx.lo = u32(s32(rs) / s32(rt));
    ctx.hi = u32(s32(rs) % s32(rt));
  }
}
// DIVU: by zero, lo = 0xFFFFFFFF and hi = rs.
inline void divide_unsigned(AllegrexContext& ctx, uint32_t rs, uint32_t rt) {
  if (rt == 0) {
    ctx.lo = 0xFFFFFFFFu;
    ctx.hi = rs;
  } else {
    ctx.lo = rs / rt;
    ctx.hi = rs % rt;
  }
}

// ---- FPU registers as bit patterns -------------------------------------------

inline uint32_t fpr_bits(const AllegrexContext& ctx, uint32_t index) {
  uint32_t bits;
  std::memcpy(&bits, &ctx.fpr[index], 4);
  return bits;
}
inline void set_fpr_bits(AllegrexContext& ctx, uint32_t index, uint32_t bits) {
  std::memcpy(&ctx.fpr[index], &bits, 4);
}
constexpr uint32_t kFpuCondition = 0x00800000u;  // fcr31 bit 23
inline bool fpu_condition(const AllegrexContext& ctx) { return (ctx.fcr31 & kFpuCondition) != 0; }
inline void set_fpu_condition(AllegrexContext& ctx, bool value) {
  ctx.fcr31 = value ? (ctx.fcr31 | kFpuCondition) : (ctx.fcr31 & ~kFpuCondition);
}
// C.cond.S by the published condition bits: 1 unordered, 2 equal, 4 less;
// bit 8 (signalling) raises nothing here.
inline bool compare_single(float s, float t, uint32_t condition) {
  const bool unordered = s != s || t != t;
  return ((condition & 1) != 0 && unordered) || ((condition & 2) != 0 && s == t) ||
         ((condition & 4) != 0 && s < t);
}
// MUL.S: fpu_mul_s with the product computed first. Only an infinity times
// a zero gives a different result than the host product, and that product
// is a NaN, so the check runs only then.
inline float fpu_multiply(float fs, float ft) {
  const float product = fs * ft;
  if (product == product) [[likely]] return product;
  return fpu_mul_s(fs, ft);
}

// ROUND.W.S, CEIL.W.S, FLOOR.W.S and CVT.W.S (which rounds to nearest even,
// the rounding bits of fcr31 being stored only): the saturation of TRUNC.W.S
// applied to the rounded value.
enum class Rounding { kNearestEven, kUp, kDown };
inline uint32_t float_to_word(float x, Rounding rounding) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    return bits == 0xFF800000u ? 0x80000000u : 0x7FFFFFFFu;
  }
  const double value = rounding == Rounding::kNearestEven ? std::nearbyint(double{x})
                       : rounding == Rounding::kUp        ? std::ceil(double{x})
                                                          : std::floor(double{x});
  if (value <= -2147483648.0) return 0x80000000u;
  if (value >= 2147483647.0) return 0x7FFFFFFFu;
  return u32(static_cast<int32_t>(value));
}

// ---- memory through the RAM view -----------------------------------------------

// The GuestMemory accessors for everything off the fast path; may throw
// tervalo::Error for unmapped addresses.
[[gnu::cold]] uint32_t load8_slow(const MemoryContext& view, uint32_t address);
[[gnu::cold]] uint32_t load16_slow(const MemoryContext& view, uint32_t address);
[[gnu::cold]] uint32_t load32_slow(const MemoryContext& view, uint32_t address);
[[gnu::cold]] void store8_slow(const MemoryContext& view, uint32_t address, uint32_t value);
[[gnu::cold]] void store16_slow(const MemoryContext& view, uint32_t address, uint32_t value);
[[gnu::cold]] void store32_slow(const MemoryContext& view, uint32_t address, uint32_t value);

inline uint32_t ram_offset(uint32_t address) {
  return (address & GuestMemory::kAddressMask) - GuestMemory::kRamStart;  // wraps below RAM
}

inline uint32_t load8(const MemoryContext& view, uint32_t address) {
  const uint32_t offset = ram_offset(address);
  if (offset <= view.limit8) [[likely]] return view.ram_base[offset];
  return load8_slow(view, address);
}
inline uint32_t load16(const MemoryContext& view, uint32_t address) {
  const uint32_t offset = ram_offset(address);
  if (offset <= view.limit16) [[likely]] {
    uint16_t value;
    std::memcpy(&value, view.ram_base + offset, 2);
    return value;
  }
  return load16_slow(view, address);
}
inline uint32_t load32(const MemoryContext& view, uint32_t address) {
  const uint32_t offset = ram_offset(address);
  if (offset <= view.limit32) [[likely]] {
    uint32_t value;
    std::memcpy(&value, view.ram_base + offset, 4);
    return value;
  }
  return load32_slow(view, address);
}
inline void store8(const MemoryContext& view, uint32_t address, uint32_t value) {
  const uint32_t offset = ram_offset(address);
  if (!view.write_slow && offset <= view.limit8) [[likely]] {
    view.ram_base[offset] = static_cast<uint8_t>(value);
    return;
  }
  store8_slow(view, address, value);
}
inline void store16(const MemoryContext& view, uint32_t address, uint32_t value) {
  const uint32_t offset = ram_offset(address);
  if (!view.write_slow && offset <= view.limit16) [[likely]] {
    const uint16_t half = static_cast<uint16_t>(value);
    std::memcpy(view.ram_base + offset, &half, 2);
    return;
  }
  store16_slow(view, address, value);
}
inline void store32(const MemoryContext& view, uint32_t address, uint32_t value) {
  const uint32_t offset = ram_offset(address);
  if (!view.write_slow && offset <= view.limit32) [[likely]] {
    std::memcpy(view.ram_base + offset, &value, 4);
    return;
  }
  store32_slow(view, address, value);
}

// The same fast path as bodies write it out. The guest address itself,
// unmasked, indexes RAM from an origin moved down by kRamStart, and the
// range check subtracts on the side, so neither a mask nor the check lies
// on the address's dependency chain:
//   if (const uint32_t a = address; in_ram(a, kFastLimit32)) [[likely]]
//     ... host load at ram_at(ram_origin, a) ...
//   else { ...flush of the registers held in locals...  ...accessor... }
// Only the 0x08000000 view of RAM passes: an access through another view
// (0x48000000, 0x88000000, ...) takes the accessor, which masks. The load
// limits are constants of the code, for the console's 32 MiB of RAM, so a
// body holds none in a host register; with 64 MiB, loads from the upper
// half take the accessor. Stores test `in_ram_below(a, store_end32)` with
// the ends held in locals (copied from the view: a store to RAM may alias
// the view, whose address the accessors get), 0 under the write watch so
// that every store takes the accessor. Measured by bench/translated_bench
// (crc32, hash_table, heap_sort).
inline constexpr uint32_t kFastRamSize = 0x2000000;
inline constexpr uint32_t kFastLimit8 = kFastRamSize - 1;  // largest offset a 1-byte load fits at
inline constexpr uint32_t kFastLimit16 = kFastRamSize - 2;
inline constexpr uint32_t kFastLimit32 = kFastRamSize - 4;
inline bool in_ram(uint32_t address, uint32_t limit) { return address - GuestMemory::kRamStart <= limit; }
inline bool in_ram_below(uint32_t address, uint32_t end) { return address - GuestMemory::kRamStart < end; }
inline uintptr_t ram_origin_of(const uint8_t* ram_base) {
  return reinterpret_cast<uintptr_t>(ram_base) - GuestMemory::kRamStart;
}
inline uint8_t* ram_at(uintptr_t origin, uint32_t address) {
  return reinterpret_cast<uint8_t*>(origin + address);
}
// The place of base + offset where that sum is in RAM, so that it did not
// wrap: the host compiler folds the offset into the access and shares
// origin + base between the accesses off one base register.
inline uint8_t* ram_at(uintptr_t origin, uint32_t base, int32_t offset) {
  return reinterpret_cast<uint8_t*>(origin + base + static_cast<uintptr_t>(static_cast<intptr_t>(offset)));
}

inline uint32_t host_read8(const uint8_t* p) { return *p; }
inline uint32_t host_read16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}
inline uint32_t host_read32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
inline void host_write8(uint8_t* p, uint32_t value) { *p = static_cast<uint8_t>(value); }
inline void host_write16(uint8_t* p, uint32_t value) {
  const uint16_t half = static_cast<uint16_t>(value);
  std::memcpy(p, &half, 2);
}
inline void host_write32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }

// LWL, LWR, SWL, SWR always call the accessors, which apply the fast path and
// write_slow themselves.
inline uint32_t load_word_left(const MemoryContext& view, uint32_t address, uint32_t reg) {
  return view.runtime->memory.load_word_left(address, reg);
}
inline uint32_t load_word_right(const MemoryContext& view, uint32_t address, uint32_t reg) {
  return view.runtime->memory.load_word_right(address, reg);
}
inline void store_word_left(const MemoryContext& view, uint32_t address, uint32_t reg) {
  view.runtime->memory.store_word_left(address, reg);
}
inline void store_word_right(const MemoryContext& view, uint32_t address, uint32_t reg) {
  view.runtime->memory.store_word_right(address, reg);
}

// ---- entering a body and looking up resume points ------------------------------

// The case number of `target` in a unit case table whose first entry stands
// for `first`, or 0 when the target is no resume point of the unit.
inline uint16_t lookup_case(const uint16_t* table, uint32_t entries, uint32_t first,
                            uint32_t target) {
  const uint32_t offset = target - first;
  if ((offset & 3) != 0 || offset / 4 >= entries) return 0;
  return table[offset / 4];
}

// The bound on indirect jumps that one body call follows inside its unit.
constexpr uint32_t kMaxIndirectHops = 2048;

// Set in a body's entry case by a function body (the code of one function,
// written again as a host function of its own) whose return jump led back
// into its unit: the body goes on at the case with that jump counted.
constexpr uint16_t kArrivedByJump = 0x8000;

// A body called without a view (host code may do that) runs under one built
// from the runtime's guest memory, as its entry builds it.
inline uint64_t run_with_own_view(Runtime* runtime, AllegrexContext* ctx, uint16_t entry_case,
                                  UnitBody body) {
  MemoryContext view = runtime->memory_view();
  return body(runtime, ctx, entry_case, &view);
}

// ---- transfers ------------------------------------------------------------------
// Each returns true when the caller may go on (a call then also checks that
// the context's pc is its return address) and false when it must return.
// After a stop (a trap in the callee or deeper, or a handler that ended the
// run) the answer is false: a trap leaves the pc as it was, which may still
// hold the return address from an earlier call at the same site, and the
// caller must not go on running with the stop pending.

// The accounting after a call whose flags (counting, unwind, stop) are not
// all clear: the counters, then the tick when it is due. Out of line.
[[gnu::cold]] bool after_flagged_call(Runtime& runtime, AllegrexContext& ctx);

// The accounting after a body called directly returned, still under its
// level of chain_depth: the counters, then the tick when it is due. The
// common case (no counting, no unwind or stop pending) tests one word of
// flags and the tick interval.
inline bool after_direct_call(Runtime& runtime, AllegrexContext& ctx) {
  if (runtime.call_exit_flags != 0) [[unlikely]] return after_flagged_call(runtime, ctx);
  const uint64_t interval = hook_slots().tick_interval;
  if (interval != 0 && ++runtime.calls_since_tick >= interval) [[unlikely]] {
    return runtime.poll_tick(ctx);
  }
  return true;
}

// One more level of chain_depth for a callee's body, from the level the
// caller has just read for its test against the chain limit. It is taken
// off by storing that level back rather than by a decrement: every level
// the callee adds is off again when it returns or throws, so the two agree,
// and the code after the call does not wait on reading chain_depth again.
// Measured by bench/translated_bench (methods, calls).
class ChainLevel {
 public:
  ChainLevel(Runtime& runtime, uint32_t depth) : runtime_(runtime), depth_(depth) { runtime.chain_depth = depth + 1; }
  ~ChainLevel() { runtime_.chain_depth = depth_; }
  ChainLevel(const ChainLevel&) = delete;
  ChainLevel& operator=(const ChainLevel&) = delete;

 private:
  Runtime& runtime_;
  const uint32_t depth_;
};

// The direct path of a transfer into another unit: the chain limit, one
// more level of chain_depth for the callee's body, then the accounting.
// REQUIRES: the runtime paths are not due (see enter_unit).
template <UnitBody Callee>
inline bool enter_unit_directly(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view,
                                uint16_t entry_case, uint32_t target) {
  const uint32_t depth = runtime.chain_depth;
  if (depth >= runtime.chain_limit) [[unlikely]] {
    ctx.pc = target;
    return false;
  }
  ChainLevel level(runtime, depth);
  Callee(&runtime, &ctx, entry_case, view);
  return after_direct_call(runtime, ctx);
}

// enter_unit when the unit's direct flag is off: forced runtime calls or
// disabled unit dispatch go through Runtime::call_unit, an overridden unit
// through Runtime::call_by_pc, and anything else (a flag not yet set)
// takes the direct path with `callee`.
[[gnu::cold]] bool enter_unit_checked(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view,
                                      uint32_t unit, uint16_t entry_case, uint32_t target,
                                      UnitBody callee);

// A call, jump or taken branch into unit `unit` at its resume point `target`,
// whose case number there, `entry_case`, was fixed at generation. Callee is
// that unit's body (or a function body standing in for it at that case).
// One flag decides whether the runtime paths are due.
template <UnitBody Callee>
inline bool enter_unit(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view,
                       uint32_t unit, uint16_t entry_case, uint32_t target) {
  if (!runtime.unit_direct[unit]) [[unlikely]] {
    return enter_unit_checked(runtime, ctx, view, unit, entry_case, target, Callee);
  }
  return enter_unit_directly<Callee>(runtime, ctx, view, entry_case, target);
}

// enter_unit for a function body's entry with arguments (see
// tools/unitgen/function_writer.h): the caller holds the general registers
// `Indices` in `registers`, not yet in the context, and the paths that do
// not enter the entry store them there first. Original is the function
// body with the unit body's signature, for the checked path.
template <auto Entry, UnitBody Original, uint32_t... Indices, typename... Values>
inline bool enter_function(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view, uint32_t unit,
                           uint16_t entry_case, uint32_t target, Values... registers) {
  static_assert(sizeof...(Indices) == sizeof...(Values));
  if (!runtime.unit_direct[unit]) [[unlikely]] {
    ((ctx.gpr[Indices] = registers), ...);
    return enter_unit_checked(runtime, ctx, view, unit, entry_case, target, Original);
  }
  const uint32_t depth = runtime.chain_depth;
  if (depth >= runtime.chain_limit) [[unlikely]] {
    ((ctx.gpr[Indices] = registers), ...);
    ctx.pc = target;
    return false;
  }
  ChainLevel level(runtime, depth);
  Entry(&runtime, &ctx, view, registers...);
  return after_direct_call(runtime, ctx);
}

// enter_unit for a function copy (see tools/unitgen/function_writer.h),
// which calls nothing: the level of chain_depth its callee runs at can be
// seen only where the copy goes on in its unit body (unit_jump_NNNN), and
// the copy takes it there itself, as does the tick here; elsewhere the
// level would be put on and taken off unseen. Original is the function body
// the copy was made from, for the checked path.
template <UnitBody Copy, UnitBody Original>
[[gnu::always_inline]] inline bool enter_copy(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view, uint32_t unit,
                       uint16_t entry_case, uint32_t target) {
  if (!runtime.unit_direct[unit]) [[unlikely]] {
    return enter_unit_checked(runtime, ctx, view, unit, entry_case, target, Original);
  }
  if (runtime.chain_depth >= runtime.chain_limit) [[unlikely]] {
    ctx.pc = target;
    return false;
  }
  Copy(&runtime, &ctx, entry_case, view);
  // The common case: no flag set and no tick due, where nothing sees the
  // level. Everything else is after_direct_call under the level.
  const uint64_t interval = hook_slots().tick_interval;
  if (runtime.call_exit_flags == 0 && (interval == 0 || runtime.calls_since_tick + 1 < interval)) [[likely]] {
    if (interval != 0) ++runtime.calls_since_tick;
    return true;
  }
  CallDepthGuard guard(runtime);
  return after_direct_call(runtime, ctx);
}

// A leaf function inlined into its caller (see tools/unitgen/inline_leaf.h):
// the caller runs the leaf's code in its own host registers when the direct
// path would call it, that is when the unit's direct flag is set and the
// chain limit leaves room for one more level; otherwise it calls it.
[[gnu::always_inline]] inline bool may_run_inline(const Runtime& runtime, uint32_t unit) {
  return runtime.unit_direct[unit] && runtime.chain_depth < runtime.chain_limit;
}

// After an inlined leaf: the accounting of the call it stands for, in the
// common case (no flag set and no tick due), as enter_copy does it. False
// when the rest is due: the caller then writes its registers and the pc the
// leaf returned to back to the context and calls after_inlined_call.
[[gnu::always_inline]] inline bool count_inlined_call(Runtime& runtime) {
  const uint64_t interval = hook_slots().tick_interval;
  if (runtime.call_exit_flags == 0 && (interval == 0 || runtime.calls_since_tick + 1 < interval)) [[likely]] {
    if (interval != 0) ++runtime.calls_since_tick;
    return true;
  }
  return false;
}

// The rest of that accounting, under the level of chain_depth the leaf would
// have run at: the counters, then the tick when it is due.
[[gnu::cold]] bool after_inlined_call(Runtime& runtime, AllegrexContext& ctx);

// A call through a register, or a transfer to an address in no unit: the
// runtime finds the callee by address.
inline bool call_by_address(Runtime& runtime, AllegrexContext& ctx, MemoryContext* view,
                            uint32_t target) {
  ctx.pc = target;
  return runtime.call_by_pc(ctx, view) && !runtime.stopped();
}

// ---- VFPU forms with constant operands -----------------------------------------

// One VFPU instruction of the inline forms (translated/vfpu.h) with its
// register numbers and other operands fixed at generation, e.g.
//   vfpu_fixed<vfpu_vmmul<4>, 0x08, 0x00, 0x04>(ctx);
// Flattening inlines the form with constant operands, so every element
// index folds to a constant however large the calling body is (a body with
// many VFPU instructions would otherwise call the forms out of line with
// run-time register numbers). Measured by bench/translated_bench (vfpu).
template <auto Form, auto... Operands>
[[gnu::flatten]] inline void vfpu_fixed(AllegrexContext& context) {
  Form(context, Operands...);
}

// ---- traps ----------------------------------------------------------------------

// Runtime::trap_unsupported_instruction with a reason held as a constant.
[[gnu::cold]] void trap_unsupported(Runtime& runtime, uint32_t pc, uint32_t word,
                                    const char* reason);
// The trap of a body entered at an address that is none of its resume points.
[[gnu::cold]] void trap_invalid_entry(Runtime& runtime, const AllegrexContext& ctx);

}  // namespace tervalo::unit
