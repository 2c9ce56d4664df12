// Runs the translated menu guest guest/programs/title/menu_main.c as the
// program runs the game: at the game's addresses with the kernel profile,
// the title services (the menu mouse support bound to the vblank hub) and
// the platform services, and the controller-step harness bound to the hub
// and the controller reads, so that the end-to-end driver can steer the
// mouse. Prints "[driver] STOP: " and the stop reason (exit code 0), or
// "[driver] ERROR: " and the message (exit code 3).

#include "e2e_title_menu/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/host_display.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/title/control_map_ownership.h"
#include "host/title/title_hooks.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/step_driver_child.h"

int main() {
  return step_child::run_guest([] {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(TITLE_MENU_MODULE);
    executable.load(runtime, e2e_title_menu::kLoadBase);
    e2e_title_menu::register_program(runtime);
    tervalo::provide_display_component();
    tervalo::provide_ctrl_component();
    step_child::bind_controller_step();
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_title_services(runtime,
                                    e2e_title_menu::unit_entry_for_page(kestrin::kControlMapPage));
    kestrin::install_platform_services(runtime);
    tervalo::init_host_display();
    runtime.run(executable.entry_point(e2e_title_menu::kLoadBase), 50'000'000);
    return runtime.stop_reason();
  });
}
