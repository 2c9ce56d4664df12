#pragma once

// The window's event pump: drains SDL's queue into the input fields of the
// host display state and runs the window's own controls: the output-size
// menu (mouse and keyboard), the hot keys F9 (texture inspect), F12
// (screenshot into KESTRIN_SCREENSHOT_DIRECTORY) and Alt+R (output menu), the
// host text entry's typing, and controller hot-plug. Main thread only.

namespace tervalo {

// Handles every pending event; composes and presents once at the end when
// one of them asked for a redraw. Returns at once without a window.
void run_host_event_pump();

}  // namespace tervalo
