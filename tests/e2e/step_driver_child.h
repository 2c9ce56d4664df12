#pragma once

// The frame of a child program that runs a translated guest for the
// end-to-end driver (tests/support/step_driver.h).

#include <cstdio>
#include <exception>
#include <string>

#include "diagnostics/controller_step.h"
#include "host/host_display.h"
#include "host/host_services.h"
#include "host/vblank_hub.h"

namespace step_child {

// Binds the controller-step harness to the vblank hub and to the controller
// reads, as the program entry does.
inline void bind_controller_step() {
  tervalo::vblank_services().controller_step_vblank = &tervalo::controller_step_vblank;
  tervalo::host_services().controller_step_buttons = &tervalo::controller_step_buttons;
  tervalo::host_services().controller_step_analog = &tervalo::controller_step_analog;
}

// Calls `run`, which sets the guest up, runs it and returns the stop
// reason, then shuts the host display down. Prints "[driver] STOP: " and the
// reason and returns exit code 0, or prints "[driver] ERROR: " and the
// message of what `run` threw and returns 3.
template <typename Run>
int run_guest(Run run) {
  int code = 0;
  try {
    const std::string reason = run();
    std::fprintf(stderr, "[driver] STOP: %s\n", reason.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[driver] ERROR: %s\n", e.what());
    code = 3;
  }
  tervalo::shutdown_host_display();
  return code;
}

}  // namespace step_child
