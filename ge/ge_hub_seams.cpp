#include "ge/ge_hub_seams.h"

#include "runtime/environment.h"

namespace tervalo {

// The synchronous GE finishes every list inside sceGeListEnQueue: there is
// never anything to wait for.
[[gnu::weak]] bool ge_wait_idle(Runtime&) { return true; }
[[gnu::weak]] bool ge_async_enabled() { return false; }
[[gnu::weak]] int64_t ge_last_wait_ns() { return 0; }

[[gnu::weak]] bool ge_frame_time_diag_enabled() {
  static const bool enabled = env_exists("TERVALO_FRAME_TIME_DIAG");
  return enabled;
}

[[gnu::weak]] bool ge_phase_diag_enabled() {
  static const bool enabled = env_exists("TERVALO_GE_PHASE_DIAG");
  return enabled;
}

[[gnu::weak]] uint64_t ge_command_count() { return 0; }
[[gnu::weak]] void reset_ge_command_count() {}

[[gnu::weak]] GePhaseTimers ge_phase_timers() { return GePhaseTimers{}; }
[[gnu::weak]] void reset_ge_phase_timers() {}

}  // namespace tervalo
