#include "host/host_display.h"

#include <cstdio>

#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/hook_slots.h"
#include "runtime/runtime.h"

namespace tervalo {

HostDisplayState& host_display_state() {
  static HostDisplayState state;
  return state;
}

bool host_window_wanted() {
  const std::optional<std::string> value = env_value("TERVALO_WINDOW");
  return value && !value->empty() && *value != "0";
}

void install_window_pump_hook() {
  if (host_window_wanted()) set_periodic_hook(progress_title_hook, 4000000);
}

std::string progress_title(uint64_t vblank_count, uint64_t dispatch_count, uint32_t pc) {
  return std::string(kGameTitle) + " | vblank " + std::to_string(vblank_count) + " | dispatch " +
         std::to_string(dispatch_count / 1000000) + "M | pc " + format_hex32(pc);
}

void progress_title_hook(uint64_t dispatch_count, uint32_t pc) {
  HostDisplayState& state = host_display_state();
  state.window_title = progress_title(state.vblank_count, dispatch_count, pc);
}

void init_host_display() {
  if (!host_window_wanted() || host_display_state().window_created) return;
  if (const std::optional<std::string> scale = env_value("TERVALO_WINDOW_SCALE")) {
    if (*scale != "1" && *scale != "2" && *scale != "3" && *scale != "4") {
      throw Error("TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4");
    }
  }
  std::fputs("[display-sdl] no host window in this build; running without one\n", stderr);
}

void shutdown_host_display() { host_display_state() = HostDisplayState{}; }

}  // namespace tervalo
