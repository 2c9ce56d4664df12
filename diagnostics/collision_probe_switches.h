#pragma once

// The switches of the collision and physics probes and the predicates the
// hooks ask. Each switch is read once, at first use, and kept for the run:
// "set" switches are on when the variable exists, whatever its value;
// numbers follow diag_env_u64 (a malformed number gives the default); pcs and
// the a0 filter keep the low 32 bits of the number. Every range, vblank
// window and pc range alike, is inclusive and unsigned; one whose end lies
// before its start never matches.
//
// Main thread only (the emulation thread).

#include <cstdint>

namespace tervalo {

// The guest routine the root probe and the chain trace watch by default, the
// routine whose result record the point trace prints, and the census's
// outer function and call site.
inline constexpr uint32_t kCollisionRootPc = 0x0899F9EC;
inline constexpr uint32_t kCollisionPointPc = 0x0893084C;
inline constexpr uint32_t kPhysicsCensusOuterPc = 0x08898F70;
inline constexpr uint32_t kPhysicsCensusRa = 0x0889912C;

struct CollisionProbeSwitches {
  // TERVALO_COLLISION_ROOT_PROBE and its companions.
  bool root_probe = false;
  uint64_t root_start_vblank = 0;
  uint64_t root_end_vblank = 0;  // default: the start vblank
  uint32_t root_pc = kCollisionRootPc;
  uint32_t root_pc_end = kCollisionRootPc;  // default: the probe pc
  uint64_t root_max = 256;                  // root enter lines; 0: no limit
  uint32_t a0_filter = 0;                   // TERVALO_COLLISION_PROBE_A0; 0: any a0
  // TERVALO_COLLISION_CHAIN_TRACE and its companions.
  bool chain_trace = false;
  uint64_t chain_start_vblank = 0;
  uint64_t chain_end_vblank = 0;
  uint32_t chain_root_start = kCollisionRootPc;
  uint32_t chain_root_end = kCollisionRootPc;
  bool point_trace = false;  // TERVALO_COLLISION_POINT_TRACE
  // TERVALO_PHYSICS_VCALL_CENSUS and its companions.
  bool census = false;
  uint64_t census_start_vblank = 0;
  uint64_t census_end_vblank = 0;
  uint64_t census_max = 2048;  // census lines; 0: no limit
  uint32_t census_outer_pc = kPhysicsCensusOuterPc;
  uint32_t census_ra = kPhysicsCensusRa;  // 0: any return address
};

// Reads all nineteen variables now.
CollisionProbeSwitches read_collision_probe_switches();

// The switches of the run, read at the first call. A test sets them with
// `collision_probe_switches() = read_collision_probe_switches();`.
CollisionProbeSwitches& collision_probe_switches();

// The two line counters; process-wide, they only grow.
struct ProbeLineCounters {
  uint64_t root_probe_lines = 0;
  uint64_t census_lines = 0;
};
// The one instance; a test resets it with `probe_line_counters() = {};`.
ProbeLineCounters& probe_line_counters();

// The switch is set.
bool collision_root_probe_enabled();
bool collision_chain_trace_enabled();
bool physics_census_enabled();
// The root probe or the chain trace is enabled; and with the census.
bool collision_probe_enabled();
bool probe_hooks_wanted();

// Enabled, and the current vblank lies in the probe's window.
bool collision_root_probe_active();
bool collision_chain_trace_active();
// The root probe is active and its budget is not spent.
bool collision_root_probe_max();
// The census is enabled, the vblank lies in its window and its budget is not
// spent.
bool physics_census_active();

bool collision_root_probe_pc_in_range(uint32_t pc);
bool collision_chain_root_in_range(uint32_t pc);
// The a0 filter is 0, or a0 equals it.
bool collision_probe_a0(uint32_t a0);

}  // namespace tervalo
