/*
 * Keeps elapsed nanoseconds and counts in one static record, which timing scopes and direct slot
 * references add to until a reset zeroes it.
 */
#include "ge/phase_timers.h"

#include <chrono>

#include "runtime/environment.h"

namespace tervalo {
namespace {

GePhaseTimers& timers() {
  static GePhaseTimers storage;
  return storage;
}

}  // namespace

GePhaseTimers ge_phase_timers() { return timers(); }
void reset_ge_phase_timers() { timers() = {}; }
// The reference stays valid across resets, which assign in place; the index is unchecked, so
// kPhaseSlotCount is out of range.
uint64_t& ge_phase_slot(GePhaseSlot slot) { return timers().slots[slot]; }

bool ge_phase_diag_switch() {
  static const bool on = env_exists("TERVALO_GE_PHASE_DIAG");
  return on;
}

int64_t ge_phase_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PhaseTimerScope::PhaseTimerScope(uint64_t* slot) {
  if (slot != nullptr && ge_phase_diag_switch()) {
    // Left null when unarmed, so the destructor needs no second switch test and reads no clock.
    slot_ = slot;
    start_ = ge_phase_now_ns();
  }
}

PhaseTimerScope::~PhaseTimerScope() {
  if (slot_ != nullptr) *slot_ += static_cast<uint64_t>(ge_phase_now_ns() - start_);
}

void end_ge_total_phase(int64_t start_ns) {
  // Adds without consulting the switch; start_ns must come from ge_phase_now_ns, since both ends
  // need the same clock.
  timers().slots[kPhasePixel] += static_cast<uint64_t>(ge_phase_now_ns() - start_ns);
}

}  // namespace tervalo
