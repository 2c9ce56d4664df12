#pragma once

// The host dialogs as panels in the built-in lettering: the text-entry panel
// (on the SDL renderer below the toolbar, or in an RGBA canvas) and the
// message panel on the SDL renderer. compose_host_frame calls the SDL ones
// in window units; the overlay image (dialog_screen.h) uses the canvas one.
// Main thread only.

#include <cstdint>
#include <string>

#include "host/host_dialog_state.h"
#include "host/rgba_canvas.h"

struct SDL_Renderer;
struct SDL_Rect;

namespace tervalo {

// The text-entry panel for a width x height area, `top` units kept free
// above it, at lettering scale `scale`: the panel pw = min(900, width - 24)
// wide and 58 x scale high, centred, with its top rule, the heading (the
// title, or "ENTER TEXT"), the text field with the text and the blinking
// caret, and the keyboard hint. Rectangles of no area are not drawn, so a
// window too narrow for the panel shows none of it.
// draw_text_entry_panel draws on the window's renderer (nothing without
// one); draw_text_entry_panel_canvas into the canvas, clipped to it, its
// panel 18 1F 2B at alpha F0.
void draw_text_entry_panel(int width, int height, int top, int scale);
void draw_text_entry_panel_canvas(int width, int height, int top, int scale, RgbaCanvas& canvas);

// The message panel on the window's renderer for a window of width x height
// units, when the host message dialog is visible and the window is at least
// 80 x 100: "PSP SYSTEM MESSAGE", the wrapped text clipped to its area from
// `scroll_line` on (a scroll line past the end shows the last page), the
// scroll hint, the YES/NO choice and the button legend. Throws
// tervalo::Error "message text clip: <SDL error>" or "message clip reset:
// <SDL error>" when the renderer refuses the clip.
void draw_message_dialog_panel(int width, int height);

// The legend of the lettering panels: the confirm part ("CROSS: CONFIRM" or
// "CIRCLE: CONFIRM") with YES/NO or the OK button, the back part
// ("CIRCLE: BACK" or "CROSS: BACK") when going back is allowed, two blanks
// between; "WAITING FOR APPLICATION" when both are absent.
std::string message_dialog_legend(const HostMessageDialog& dialog);

// "(YES)    NO" while YES is selected, else " YES    (NO)".
const char* yes_no_choice_text(bool yes_selected);

// The clip call of the message panel: SDL_RenderSetClipRect unless a test
// puts a refusing one in its place.
using RendererClipCall = int (*)(SDL_Renderer* renderer, const SDL_Rect* rect);
RendererClipCall& message_panel_clip_call();

}  // namespace tervalo
