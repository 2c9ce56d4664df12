#include "host/title/title_hooks.h"

#include "host/host_services.h"
#include "host/vblank_hub.h"

namespace kestrin {

void install_title_services(tervalo::Runtime& runtime, tervalo::GuestFunction control_map_unit) {
  install_action_hook(runtime);
  install_control_map_ownership_hook(runtime, control_map_unit);
  tervalo::vblank_services().sample_modern_controls = &sample_modern_controls;
  tervalo::HostServices& host = tervalo::host_services();
  host.sample_modern_controls = &sample_modern_controls;
  host.modern_controls_mouse_active = &modern_controls_mouse_active;
  host.control_map_recently_changed = &control_map_recently_changed;
}

}  // namespace kestrin
