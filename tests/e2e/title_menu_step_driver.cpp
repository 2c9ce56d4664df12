// Runs the translated menu guest guest/programs/title/menu_main.c as the
// program runs the game: at the game's addresses with the kernel profile,
// the platform services and the title services (the menu mouse support
// bound to the vblank hub), and the controller-step harness bound to the
// hub and the controller reads, so that the end-to-end driver can steer the
// mouse. Prints "[driver] STOP: " and the stop reason (exit code 0), or
// "[driver] ERROR: " and the message (exit code 3).

#include <cstdio>
#include <exception>

#include "diagnostics/controller_step.h"
#include "e2e_title_menu/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/host_display.h"
#include "host/host_services.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/title/control_map_ownership.h"
#include "host/title/title_hooks.h"
#include "host/vblank_hub.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"

int main() {
  int code = 0;
  try {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(TITLE_MENU_MODULE);
    executable.load(runtime, e2e_title_menu::kLoadBase);
    e2e_title_menu::register_program(runtime);
    tervalo::provide_display_component();
    tervalo::provide_ctrl_component();
    tervalo::vblank_services().controller_step_vblank = &tervalo::controller_step_vblank;
    tervalo::host_services().controller_step_buttons = &tervalo::controller_step_buttons;
    tervalo::host_services().controller_step_analog = &tervalo::controller_step_analog;
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_title_services(runtime,
                                    e2e_title_menu::unit_entry_for_page(kestrin::kControlMapPage));
    kestrin::install_platform_services(runtime);
    tervalo::init_host_display();
    runtime.run(executable.entry_point(e2e_title_menu::kLoadBase), 50'000'000);
    std::fprintf(stderr, "[driver] STOP: %s\n", runtime.stop_reason().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[driver] ERROR: %s\n", e.what());
    code = 3;
  }
  tervalo::shutdown_host_display();
  return code;
}
