#pragma once

// The collision and physics probes: hooks in the dispatch machinery's slots
// that print the calls into the game's collision and physics code with
// their registers and raw dumps of the records their arguments point to.
//
//   root probe (TERVALO_COLLISION_ROOT_PROBE): entries into and exits from
//     the root range, with an a0 filter and a budget of enter lines;
//   chain trace (TERVALO_COLLISION_CHAIN_TRACE): every chained call at any
//     depth underneath a call into the chain-root range, and with
//     TERVALO_COLLISION_POINT_TRACE the result record of the collision-point
//     routine;
//   census (TERVALO_PHYSICS_VCALL_CENSUS): the calls the census's outer
//     function makes directly, when the dispatch loop entered it, from its
//     call site.
//
// Each line is written to standard error in one write, so the GE worker's
// own lines never cut into it. No probe changes guest registers or memory
// or stops the run. Switches: diagnostics/collision_probe_switches.h.
//
// Main thread only (the emulation thread).

#include <cstdint>
#include <vector>

namespace tervalo {

class Runtime;
struct AllegrexContext;

// One open chained call: the values at the call.
struct ProbeCallEntry {
  uint32_t target = 0;
  uint32_t a0 = 0;
  uint32_t a1 = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
  uint32_t sp = 0;
  uint32_t ra = 0;
  bool traced = false;  // inside a chain the trace follows
};

// One entry per chained call currently open; an entry's level is its index
// from the bottom. Emptied when the profile is installed.
using ProbeCallStack = std::vector<ProbeCallEntry>;
ProbeCallStack& probe_call_stack();

// Pre-dispatch slot: "[collision-root-outer-enter]" (budgeted, a0 filter)
// for a pc in the root range and "[collision-outer-enter]" for a pc in the
// chain-root range.
void collision_outer_enter_hook(Runtime& runtime, AllegrexContext& context, uint32_t pc,
                                uint32_t uid);

// Pre-chain slot: pushes the call; prints "[physics-vcall]" for a census
// call, "[collision-root-enter]" (budgeted, a0 filter) for a target in the
// root range and "[collision-chain-enter]" for a traced call. A call is
// traced when the call it is made in is traced, or when the chain trace is
// active, a0 passes the filter and the target or the last dispatched pc lies
// in the chain-root range.
void collision_call_enter_hook(Runtime& runtime, AllegrexContext& context, uint32_t target,
                               uint32_t depth);

// Post-chain slot: pops the call (nothing when the stack is empty); prints
// "[collision-root-exit]" for a target in the root range whose saved a0
// passes the filter, and for a traced call "[collision-point]" (point
// trace, collision-point routine) then "[collision-chain-exit]".
void collision_exit_hook(Runtime& runtime, AllegrexContext& context, uint32_t target,
                         uint32_t depth);

// The profile installer's hooks step: empties the stack, sets or clears the
// pre-dispatch slot (collision_probe_enabled), fills the scheduler's probe
// links so that its update_dispatch_hook keeps the post-dispatch hook while
// a collision probe is enabled, and sets or clears both chain slots
// (probe_hooks_wanted). Reads the switches when nothing read them yet.
void install_collision_probes();

}  // namespace tervalo
