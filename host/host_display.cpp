#include "host/host_display.h"

#include <cstdio>

#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {

HostDisplayState& host_display_state() {
  static HostDisplayState state;
  return state;
}

bool host_window_wanted() {
  const std::optional<std::string> value = env_value("TERVALO_WINDOW");
  return value && !value->empty() && *value != "0";
}

void set_window_status_text(const std::string& text) {
  host_display_state().window_title = std::string(kGameTitle) + " | " + text;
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

void present_guest_frame(Runtime&, const DisplayFramebuffer&) {}

void present_color_preview(std::span<const uint8_t>, uint32_t, uint32_t, uint32_t) {}

bool pump_host_events() { return false; }

bool build_dialog_overlay(std::vector<uint8_t>&, uint32_t& width, uint32_t& height) {
  width = 0;
  height = 0;
  return false;
}

}  // namespace tervalo
