// Runs the translated guest guest/programs/dialogs/dialogs.c as the program
// runs a game: the dialogs bound to the host, the window opened when
// TERVALO_WINDOW asks for one, and the controller-step harness bound to the
// vblank hub and the controller reads, so that the end-to-end driver can
// steer it. Prints "[driver] STOP: " and the stop reason (exit code 0), or
// "[driver] ERROR: " and the message (exit code 3).

#include "e2e_dialogs/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/host_display.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "io/dialog_links.h"
#include "io/savedata_utility.h"
#include "launcher/dialog_links_binding.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/step_driver_child.h"

int main() {
  return step_child::run_guest([] {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(DIALOGS_MODULE);
    executable.load(runtime, e2e_dialogs::kLoadBase);
    e2e_dialogs::register_program(runtime);
    tervalo::provide_savedata_component();
    tervalo::provide_dialogs_component();
    tervalo::provide_display_component();
    tervalo::provide_ctrl_component();
    kestrin::bind_dialog_links();
    step_child::bind_controller_step();
    // The guest's checkpoint between its two keyboards.
    runtime.register_hle("KestrinTest", 0x00000001, [](tervalo::Runtime&, tervalo::AllegrexContext&) {});
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_platform_services(runtime);
    tervalo::init_host_display();
    runtime.run(executable.entry_point(e2e_dialogs::kLoadBase), 100'000'000);
    return runtime.stop_reason();
  });
}
