#pragma once

// Starting a title guest (guest/programs/title) the way the program entry
// starts the game: the kernel profile, the platform services and the
// title services, with the title's process-wide state fresh.

#include <gtest/gtest.h>

#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/menu_cursor.h"
#include "host/title/pc_settings.h"
#include "host/title/title_hooks.h"
#include "host/vblank_hub.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"

namespace title_run {

inline void reset_title_state() {
  hle_test::reset_process_state();
  tervalo::vblank_services() = {};
  tervalo::host_services() = {};
  tervalo::vblank_hub_state() = {};
  tervalo::vblank_switches() = {};
  tervalo::host_display_state() = {};
  tervalo::injected_input() = {};
  kestrin::pc_settings_bridge() = {};
  kestrin::frame_rate_cap_state() = {};
  kestrin::modern_controls() = {};
  kestrin::control_map_tracker() = {};
  kestrin::menu_cursor_state() = {};
  kestrin::set_pc_settings_ini_path({});
}

// Installs the profile and the services into a runtime holding the loaded
// and registered guest; their start-up lines are dropped.
inline void start_title_services(tervalo::Runtime& runtime,
                                 tervalo::GuestFunction control_map_unit) {
  tervalo::provide_display_component();
  tervalo::provide_ctrl_component();
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  kestrin::install_title_services(runtime, control_map_unit);
  testing::internal::GetCapturedStderr();
}

}  // namespace title_run
