#pragma once

// Leaf functions inlined into their callers. A call from a page unit to a
// short function that calls nothing, has no trap or hook site, branches
// only forward inside itself (a few times), returns through ra and leaves
// ra as it is runs as the callee's instructions lowered into the caller's
// own register cache (for a callee in another unit: as long as the direct
// path would call it): the arguments stay in host registers, nothing is
// written to the context across the call, and the results come back in
// host registers. Each way through the leaf's branches is written out on
// its own, as nested ifs, up to its return; all of them end in one cache
// state.
//
// A call inside the page (from a unit body, as function bodies make none)
// needs nothing else: its return, an indirect jump of the body, is counted
// toward the body call's bound on them as it would be, and at the bound the
// body hands back with the pc at the return address.
//
// For a call into another unit, what the direct path shows stays as it is:
//   - the callee's unit flag and the chain limit are tested first
//     (may_run_inline); when either sends the call elsewhere (an override,
//     a disabled unit, forced runtime calls, no room for another level) the
//     caller writes its registers back and calls the function body as any
//     call does, and loads its registers again after it;
//   - every slow memory access in the leaf writes back the registers both
//     the caller and the leaf changed before it, as the two bodies would
//     have (the context an error or the write watch sees);
//   - the pc is the return address afterwards, as the leaf's return leaves
//     it;
//   - the counters and the tick are counted as after a direct call
//     (count_inlined_call); when more is due the caller writes its registers
//     back and runs the rest under the callee's level (after_inlined_call),
//     returning when that unwinds (a thread switch), and loads its
//     registers again after it.
// bench/translated_bench: calls, methods.

#include <cstdint>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/decoder.h"

namespace unitgen {

// Whether the function at `address` (a call target in a page unit) is
// such a leaf. REQUIRES: `hooks` are the program's hook sites.
bool is_inline_leaf(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks, uint32_t address);

// Writes the call `call` (its link and delay slot already written) as the
// inlined leaf at its target, going on at `return_address` afterwards.
// Returns false, writing nothing, when the call is none to inline.
bool inline_leaf_call(BodyWriter& out, const Instruction& call, uint32_t return_address);

}  // namespace unitgen
