/*
 * Connects the title's code to the host: it installs two hooks and then stores plain function
 * pointers in the shared vblank and host service tables, through which they are called later.
 */
#include "host/title/title_hooks.h"

#include "host/host_services.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/menu_cursor.h"
#include "host/title/pc_settings.h"
#include "host/vblank_hub.h"

namespace kestrin {

void install_title_services(tervalo::Runtime& runtime, tervalo::GuestFunction control_map_unit) {
  // Both installers run before the first pointer is stored, so when one throws, the two tables
  // keep their earlier bindings.
  install_action_hook(runtime);
  install_control_map_ownership_hook(runtime, control_map_unit);
  tervalo::VblankServices& vblank = tervalo::vblank_services();
  vblank.sample_modern_controls = &sample_modern_controls;
  vblank.pc_settings_poll = &pc_settings_poll;
  vblank.apply_frame_rate_cap = &apply_frame_rate_cap;
  vblank.menu_cursor_update = &menu_cursor_update;
  tervalo::HostServices& host = tervalo::host_services();
  host.sample_modern_controls = &sample_modern_controls;
  host.modern_controls_mouse_active = &modern_controls_mouse_active;
  host.control_map_recently_changed = &control_map_recently_changed;
  host.pc_settings_not_installed = &pc_settings_not_installed;
}

}  // namespace kestrin
