// Runs the translated guest guest/programs/diagnostics/frames.c with the
// diagnostics bound to the vblank hub as the program entry binds them; every
// switch comes from this process's environment. Prints "[driver] STOP: " and
// the stop reason, or "[driver] ERROR: " and the message (exit code 3).

#include <cstdio>
#include <exception>
#include <string>

#include "diagnostics/frame_capture.h"
#include "diagnostics/ram_dumps.h"
#include "diagnostics/realtime_speed.h"
#include "e2e_diagnostics_frames/program.h"
#include "hle/profile.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"

int main() {
  try {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(DIAGNOSTICS_FRAMES_MODULE);
    executable.load(runtime, e2e_diagnostics_frames::kLoadBase);
    e2e_diagnostics_frames::register_program(runtime);
    tervalo::provide_display_component();
    tervalo::VblankServices& services = tervalo::vblank_services();
    services.realtime_speed_vblank = &tervalo::realtime_speed_vblank;
    services.frame_capture_vblank = &tervalo::frame_capture_vblank;
    services.ram_snapshot_vblank = &tervalo::ram_snapshot_vblank;
    services.ram_dump_vblank = &tervalo::ram_dump_vblank;
    tervalo::provide_diagnostics_component();
    marl::install_profile(runtime, 0x08C40000);
    runtime.run(executable.entry_point(e2e_diagnostics_frames::kLoadBase), 100'000'000);
    std::fprintf(stderr, "[driver] STOP: %s\n", runtime.stop_reason().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[driver] ERROR: %s\n", e.what());
    return 3;
  }
}
