#pragma once

// What the replacement assets ask of the layers above them. Each entry is a
// plain function pointer that the program entry sets at start-up; a null
// entry gives the answer of a build without that layer:
//   modern_controls_mouse_active  false (the gamepad is the active input)

namespace kestrin::overrides {

struct OverrideLinks {
  // True while keyboard and mouse are the active input of the modern
  // controls. Called on the thread that runs display lists: the emulation
  // thread, or the GE worker under TERVALO_GE_ASYNC.
  bool (*modern_controls_mouse_active)() = nullptr;
};

// The one instance; a test resets it with `override_links() = {};`.
OverrideLinks& override_links();

// The active-input answer through the link: false while it is null.
bool modern_controls_mouse_active_link();

}  // namespace kestrin::overrides
