#pragma once

// This title's additions at fixed guest addresses of the supported
// executable, started in one place. They apply only to the game itself:
// any other executable (the bundled demo) keeps its stack or data at those
// addresses, so the program entry starts them only when the identity says
// the executable is the game.
//
//   modern_control_config.h  the modern scheme's tuning and its variables
//   modern_controls.h        the per-vblank sample, press latches, sprint
//   gamepad_diagnostic.h     the scripted gamepad sample file
//   control_map_ownership.h  the wrapped control-map update and reset
//   action_hook.h            the hook on the game's action-value getter
//   pc_settings.h            the in-game PC settings page and its console variables
//   pc_settings_ini.h        its rewrite of the game settings file
//   guest_calls.h            host-started calls of the game's functions
//   frame_rate_cap.h         the frame-rate cap in the game's rate words
//   menu_cursor.h            mouse support for the game's menus
//   menu_widgets.h           the menu pages and widgets it reads
//
// Depends on host/ and runtime/. Main thread only.

#include "host/title/action_hook.h"
#include "host/title/control_map_ownership.h"
#include "host/title/modern_controls.h"
#include "runtime/runtime.h"

namespace kestrin {

// Installs the action hook, then the control-map wrappers around
// `control_map_unit` (the translated unit holding the game's control-map
// functions), and binds the title's per-frame and query services: the
// modern-control sample, the PC settings poll, the menu mouse support and
// the frame-rate cap into
// the vblank hub; the sample, the active source, the control-map query and
// the settings page's state into the host input. (The file layer's open
// notice is bound by the program entry: host/ does not link io/.) Throws what the
// installers throw.
void install_title_services(tervalo::Runtime& runtime, tervalo::GuestFunction control_map_unit);

}  // namespace kestrin
