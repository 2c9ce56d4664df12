/*
 * Reads the switches from the environment into one cached struct and answers the hooks' yes-or-no
 * questions from it. The predicates consult that struct and the current vblank afresh on each
 * call, so a window opens and closes without further setup, and a test's assignment through the
 * reference takes effect at once. The budget checks only read the line counters; whoever prints a
 * line has to raise them.
 */
#include "diagnostics/collision_probe_switches.h"

#include <optional>

#include "hle/scheduler.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// The fallback comes back unchanged, since it only widens to 64 bits; a larger number from the
// environment loses its upper half, so 0x10899F9EC gives 0x0899F9EC.
uint32_t env_pc(const char* name, uint32_t fallback) {
  return static_cast<uint32_t>(diag_env_u64(name, fallback));
}

bool within(uint64_t value, uint64_t first, uint64_t last) {
  return first <= value && value <= last;
}

bool in_window(uint64_t start, uint64_t end) { return within(marl::vblank_count(), start, end); }

// Asked before the next line is counted: with a budget of 256, counts 0 to 255 pass, which makes
// 256 lines.
bool budget_left(uint64_t lines, uint64_t budget) { return budget == 0 || lines < budget; }

// The optional tells switches not read yet from switches read and all off.
std::optional<CollisionProbeSwitches>& stored_switches() {
  static std::optional<CollisionProbeSwitches> switches;
  return switches;
}

}  // namespace

CollisionProbeSwitches read_collision_probe_switches() {
  CollisionProbeSwitches s;
  s.root_probe = env_exists("TERVALO_COLLISION_ROOT_PROBE");
  s.root_start_vblank = diag_env_u64("TERVALO_COLLISION_ROOT_PROBE_START_VBLANK", 0);
  // The end falls back on the start just read, so the start has to come first. A start of 100
  // alone opens the window for vblank 100 only; with neither set it is open at vblank 0 only.
  s.root_end_vblank =
      diag_env_u64("TERVALO_COLLISION_ROOT_PROBE_END_VBLANK", s.root_start_vblank);
  s.root_pc = env_pc("TERVALO_COLLISION_ROOT_PROBE_PC", kCollisionRootPc);
  s.root_pc_end = env_pc("TERVALO_COLLISION_ROOT_PROBE_PC_END", s.root_pc);
  s.root_max = diag_env_u64("TERVALO_COLLISION_ROOT_PROBE_MAX", 256);
  s.a0_filter = env_pc("TERVALO_COLLISION_PROBE_A0", 0);
  s.chain_trace = env_exists("TERVALO_COLLISION_CHAIN_TRACE");
  s.chain_start_vblank = diag_env_u64("TERVALO_COLLISION_CHAIN_TRACE_START_VBLANK", 0);
  s.chain_end_vblank =
      diag_env_u64("TERVALO_COLLISION_CHAIN_TRACE_END_VBLANK", s.chain_start_vblank);
  s.chain_root_start = env_pc("TERVALO_COLLISION_CHAIN_TRACE_ROOT_START", kCollisionRootPc);
  s.chain_root_end = env_pc("TERVALO_COLLISION_CHAIN_TRACE_ROOT_END", s.chain_root_start);
  s.point_trace = env_exists("TERVALO_COLLISION_POINT_TRACE");
  s.census = env_exists("TERVALO_PHYSICS_VCALL_CENSUS");
  s.census_start_vblank = diag_env_u64("TERVALO_PHYSICS_VCALL_CENSUS_START_VBLANK", 0);
  s.census_end_vblank =
      diag_env_u64("TERVALO_PHYSICS_VCALL_CENSUS_END_VBLANK", s.census_start_vblank);
  s.census_max = diag_env_u64("TERVALO_PHYSICS_VCALL_CENSUS_MAX", 2048);
  s.census_outer_pc = env_pc("TERVALO_PHYSICS_VCALL_CENSUS_OUTER_PC", kPhysicsCensusOuterPc);
  s.census_ra = env_pc("TERVALO_PHYSICS_VCALL_CENSUS_RA", kPhysicsCensusRa);
  return s;
}

CollisionProbeSwitches& collision_probe_switches() {
  std::optional<CollisionProbeSwitches>& switches = stored_switches();
  if (!switches) switches = read_collision_probe_switches();
  return *switches;
}

ProbeLineCounters& probe_line_counters() {
  static ProbeLineCounters counters;
  return counters;
}

bool collision_root_probe_enabled() { return collision_probe_switches().root_probe; }
bool collision_chain_trace_enabled() { return collision_probe_switches().chain_trace; }
bool physics_census_enabled() { return collision_probe_switches().census; }

bool collision_probe_enabled() {
  return collision_root_probe_enabled() || collision_chain_trace_enabled();
}

// The census prints from the call hooks, so it needs them even when both collision probes are off.
bool probe_hooks_wanted() { return collision_probe_enabled() || physics_census_enabled(); }

bool collision_root_probe_active() {
  const CollisionProbeSwitches& s = collision_probe_switches();
  return s.root_probe && in_window(s.root_start_vblank, s.root_end_vblank);
}

bool collision_chain_trace_active() {
  const CollisionProbeSwitches& s = collision_probe_switches();
  return s.chain_trace && in_window(s.chain_start_vblank, s.chain_end_vblank);
}

// True while lines remain, not once the limit is reached.
bool collision_root_probe_max() {
  return collision_root_probe_active() &&
         budget_left(probe_line_counters().root_probe_lines, collision_probe_switches().root_max);
}

bool physics_census_active() {
  const CollisionProbeSwitches& s = collision_probe_switches();
  return s.census && in_window(s.census_start_vblank, s.census_end_vblank) &&
         budget_left(probe_line_counters().census_lines, s.census_max);
}

bool collision_root_probe_pc_in_range(uint32_t pc) {
  const CollisionProbeSwitches& s = collision_probe_switches();
  return within(pc, s.root_pc, s.root_pc_end);
}

bool collision_chain_root_in_range(uint32_t pc) {
  const CollisionProbeSwitches& s = collision_probe_switches();
  return within(pc, s.chain_root_start, s.chain_root_end);
}

// As 0 stands for any a0, the filter cannot select calls whose a0 is 0.
bool collision_probe_a0(uint32_t a0) {
  const uint32_t filter = collision_probe_switches().a0_filter;
  return filter == 0 || a0 == filter;
}

}  // namespace tervalo
