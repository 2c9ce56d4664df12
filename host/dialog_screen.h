#pragma once

// The host dialogs as one RGBA image over the picture, for the GPU path that
// presents straight to the window: the text-entry screen, the message screen
// (in the game's fonts when they were loaded, else in the built-in
// lettering), or the menu pointer when no dialog is shown. The vblank hub
// asks for it every vblank through build_dialog_overlay (host_display.h).
// Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include "host/rgba_canvas.h"

namespace tervalo {

// Draws the dialog screen into the canvas, resized to width x height and
// cleared first, and returns true; or returns false, the canvas untouched,
// when there is nothing to draw. In order: an active text entry; else (after
// one run of the event pump, the wheel steps zeroed) the menu pointer when no
// message is visible, the pointer is requested and lies on the picture; else
// the visible message. The message screen of the game's fonts shows every
// line; the lettering one scrolls. REQUIRES: width, height >= 0.
bool render_dialog_screen(RgbaCanvas& canvas, int width, int height);

// The message screen's word wrap in the game's small font at scale 2: lines
// no wider than max_width pixels, broken at blanks and line feeds, carriage
// returns dropped; a word wider than max_width gets a line of its own.
std::vector<std::string> wrap_game_font_text(std::string_view text, int max_width);

// Whether KESTRIN_DIALOG_OVERLAY_TEST is set, not empty and not "0", as read
// at the first call.
bool dialog_overlay_test_mode();

}  // namespace tervalo
