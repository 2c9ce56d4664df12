/*
 * Composes the host dialogs, or the menu pointer, into one RGBA image. build_dialog_overlay lends
 * the caller's buffer to a canvas and calls render_dialog_screen, which picks a single thing to
 * draw: an active text entry first, then a visible message, then the pointer. Each dialog has a
 * game-font layout and a lettering fallback, chosen by game_fonts_ready. The canvas is cleared
 * only once something is certain to be drawn, so a false result leaves the old pixels in place. In
 * test mode the shared dialog state is filled with sample content for the length of one drawing.
 */
#include "host/dialog_screen.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "host/dialog_panels.h"
#include "host/game_fonts.h"
#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/lettering.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

constexpr int kLargeFont = 0;
constexpr int kSmallFont = 1;
constexpr uint32_t kScreenText = rgba_colour(0xF0, 0xF4, 0xF8);
constexpr uint32_t kScreenHint = rgba_colour(0xB0, 0xC4, 0xD8);
constexpr uint32_t kScreenBand = rgba_colour(0x08, 0x0A, 0x10, 0xC8);
constexpr uint32_t kScreenRule = rgba_colour(0x78, 0xC8, 0xF0);

void clear_canvas(RgbaCanvas& canvas, int width, int height) {
  canvas.width = width;
  canvas.height = height;
  // Zero bytes leave every pixel with alpha 0 until something is drawn over it. The casts come
  // before the products so that these are computed in size_t; 960 x 544 takes 2,088,960 bytes.
  canvas.pixels.assign(size_t(width) * size_t(height) * 4, 0);
}

// Game-font text at scale 2 with its left edge at x.
void draw_font_text(RgbaCanvas& canvas, int x, int y, std::string_view text, int font,
                    uint32_t colour) {
  // Only the three low bytes of the colour are passed on; its top byte, the alpha, has no effect
  // on this text.
  draw_game_font_text(canvas.pixels.data(), canvas.width, canvas.height, x, y, text, font, 2,
                      colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

int small_line_height() { return game_font_scaled_height(kSmallFont, 2); }

// Everything hangs off the canvas centre. At 960 x 544 the centre is (480, 272), and the band
// covers x 200 to 760 and y 177 to 367, with the lower rule on its last two rows.
void draw_text_entry_screen(RgbaCanvas& canvas) {
  const HostTextEntry& entry = host_text_entry();
  const int cx = canvas.width / 2;
  const int cy = canvas.height / 2;
  fill_canvas_rect(canvas, 0, 0, canvas.width, canvas.height, rgba_colour(0x2C, 0x0A, 0x0C));
  fill_canvas_rect(canvas, cx - 280, cy - 95, 560, 190, kScreenBand);
  fill_canvas_rect(canvas, cx - 280, cy - 95, 560, 2, kScreenRule);
  fill_canvas_rect(canvas, cx - 280, cy + 93, 560, 2, kScreenRule);
  draw_canvas_centred_text(canvas, cx, cy - 77, entry.title.empty() ? "Enter Name" : entry.title,
                           true, kScreenText);
  // The input box: its border is that of a button, its fill the selected one.
  draw_canvas_button_box(canvas, cx - 180, cy - 23, 360, 42, true);
  // The text starts 16 pixels inside the box and is centred in its height of 42. It is anchored at
  // its left edge, so the blinking caret can be dropped without a blank in its place and nothing
  // shifts.
  draw_font_text(canvas, cx - 164, cy - 23 + (42 - small_line_height()) / 2,
                 entry.text + (dialog_caret_shown() ? "_" : ""), kSmallFont, kScreenText);
  draw_canvas_centred_text(canvas, cx, cy + 45, "Type a name, then press Enter or A to confirm",
                           false, kScreenHint);
  draw_canvas_centred_text(canvas, cx, cy + 67, "Esc or B to cancel", false, kScreenHint);
}

void draw_game_font_message(RgbaCanvas& canvas, const HostMessageDialog& dialog) {
  const int cx = canvas.width / 2;
  const int cy = canvas.height / 2;
  const std::vector<std::string> lines = wrap_game_font_text(dialog.text, canvas.width - 160);
  const int count = static_cast<int>(lines.size());
  const int lp = small_line_height() + 4;
  // YES/NO takes precedence over the single button, and cancel_allowed adds no third box beside
  // the pair. When OK and back are both allowed, the one button reads "Continue" and back appears
  // only in the legend.
  const int buttons = dialog.yes_no ? 2 : (dialog.ok_button || dialog.cancel_allowed) ? 1 : 0;
  // The 130 covers 28 above the text, 16 below it, the 42 of the button row and 44 for the legend.
  // With 3 lines at a pitch of 24 the band is 202 high and, on a 544 canvas, starts at 272 - 101 =
  // 171.
  const int bh = count * lp + (buttons > 0 ? 130 : 90);
  const int by = cy - bh / 2;
  fill_canvas_rect(canvas, 0, by, canvas.width, bh, kScreenBand);
  fill_canvas_rect(canvas, 0, by, canvas.width, 2, kScreenRule);
  fill_canvas_rect(canvas, 0, by + bh - 2, canvas.width, 2, kScreenRule);
  const int first_top = by + 28;
  for (int i = 0; i < count; ++i) {
    draw_canvas_centred_text(canvas, cx, first_top + i * lp, lines[i], false, kScreenText);
  }
  const int row = first_top + count * lp + 16;
  const int label_top = row + (42 - small_line_height()) / 2;
  if (buttons == 2) {
    // The boxes leave 40 pixels between them, and their labels sit at the box centres, cx - 120
    // and cx + 120. The opposite flags highlight exactly one box.
    draw_canvas_button_box(canvas, cx - 220, row, 200, 42, dialog.yes_selected);
    draw_canvas_button_box(canvas, cx + 20, row, 200, 42, !dialog.yes_selected);
    draw_canvas_centred_text(canvas, cx - 120, label_top, "Yes", false, kScreenText);
    draw_canvas_centred_text(canvas, cx + 120, label_top, "No", false, kScreenText);
  } else if (buttons == 1) {
    draw_canvas_button_box(canvas, cx - 120, row, 240, 42, true);
    draw_canvas_centred_text(canvas, cx, label_top, dialog.ok_button ? "Continue" : "Back", false,
                             kScreenText);
  }
  std::string legend = dialog.cross_confirms ? "A / Enter select" : "B / Enter select";
  if (dialog.cancel_allowed) {
    legend += dialog.cross_confirms ? "     B / Backspace back" : "     A / Backspace back";
  }
  // Measured first so that the legend ends 24 pixels from the right edge whatever its length. The
  // font and scale must match those draw_font_text uses.
  draw_font_text(canvas, canvas.width - 24 - measure_game_font_text(kSmallFont, legend, 2),
                 by + bh - small_line_height() - 10, legend, kSmallFont, kScreenHint);
}

// Uses the measures of draw_message_dialog_panel at its scale 2, but without a clip and without
// the 40 units that panel is pushed down. On a 960 x 544 canvas lines hold 852 / 12 = 71
// characters and up to 400 / 20 = 20 of them show; a full page is 528 high and starts at y 8.
void draw_lettering_message(RgbaCanvas& canvas, const HostMessageDialog& dialog) {
  const int pw = std::min(900, canvas.width - 24);
  const std::vector<std::string> lines =
      wrap_overlay_text(dialog.text, static_cast<size_t>(std::max(1, (pw - 48) / 12)));
  const int count = static_cast<int>(lines.size());
  const int shown = std::min(count, std::max(1, (canvas.height - 144) / 20));
  const int first = static_cast<int>(
      std::min<int64_t>(count - shown, static_cast<int64_t>(dialog.scroll_line)));
  const int ph = shown * 20 + 128;
  const int x0 = (canvas.width - pw) / 2;
  const int y0 = std::max(8, (canvas.height - ph) / 2);
  fill_canvas_rect(canvas, x0, y0, pw, ph, rgba_colour(0x18, 0x1F, 0x2B, 0xEB));
  fill_canvas_rect(canvas, x0, y0, pw, 2, rgba_colour(0x63, 0xB3, 0xE1));
  draw_lettering_canvas(canvas, x0 + 24, y0 + 20, "PSP SYSTEM MESSAGE",
                        rgba_colour(0xA2, 0xD5, 0xF5), 2);
  for (int i = 0; i < shown; ++i) {
    draw_lettering_canvas(canvas, x0 + 24, y0 + 50 + 20 * i, lines[first + i],
                          rgba_colour(0xEE, 0xF3, 0xFA), 2);
  }
  int y = y0 + shown * 20;
  if (count > shown) {
    draw_lettering_canvas(canvas, x0 + 24, y + 50, "UP/DOWN TO SCROLL",
                          rgba_colour(0xA2, 0xB5, 0xCE), 2);
  }
  y += 74;
  if (dialog.yes_no) {
    draw_lettering_canvas(canvas, x0 + 24, y, yes_no_choice_text(dialog.yes_selected),
                          rgba_colour(0x85, 0xD7, 0xF7), 2);
    y += 22;
  }
  draw_lettering_canvas(canvas, x0 + 24, y, message_dialog_legend(dialog),
                        rgba_colour(0xC2, 0xD4, 0xE9), 2);
}

// The pointer in PSP screen units (480 x 272), when there is one.
struct ScreenPointer {
  float u = 0;
  float v = 0;
};
std::optional<ScreenPointer> find_screen_pointer() {
  const InjectedInput& injected = injected_input();
  // An injected pointer wins before the window, focus and menu are looked at, and its coordinates
  // are passed on without a range check.
  if (injected.absolute_pointer_set != 0) return ScreenPointer{injected.pointer_x, injected.pointer_y};
  const HostDisplay& d = host_display_state();
  if (d.window == nullptr || !d.focused || d.menu_open || d.relative_mouse_mode) return std::nullopt;
  WindowRect view;
  if (!presentation_viewport(view)) return std::nullopt;
  int mx = 0;
  int my = 0;
  SDL_GetMouseState(&mx, &my);
  // The right and bottom edges are outside. A view of zero width or height contains no point, so
  // this test also keeps the divisions below from dividing by zero.
  if (mx < view.x || mx >= view.x + view.width || my < view.y || my >= view.y + view.height) {
    return std::nullopt;
  }
  // With a view at x 100 and 1440 wide, a mouse at 820 gives 720 * 480 / 1440 = 240, the middle of
  // the PSP screen.
  return ScreenPointer{static_cast<float>((mx - view.x) * 480.0 / view.width),
                       static_cast<float>((my - view.y) * 272.0 / view.height)};
}

// The sprite's top left corner lies at (x, y) and each of its cells becomes an e x e square. '.'
// cells are skipped and keep what the canvas holds.
void draw_pointer_canvas(RgbaCanvas& canvas, int x, int y, int e) {
  for (size_t row = 0; row < kPointerSprite.size(); ++row) {
    const std::string_view text = kPointerSprite[row];
    for (size_t col = 0; col < 12 && col < text.size(); ++col) {
      if (text[col] == '.') continue;
      fill_canvas_rect(canvas, x + static_cast<int>(col) * e, y + static_cast<int>(row) * e, e, e,
                       text[col] == '1' ? rgba_colour(0x0A, 0x10, 0x18) : kScreenText);
    }
  }
}

}  // namespace

std::vector<std::string> wrap_game_font_text(std::string_view text, int max_width) {
  std::vector<std::string> lines;
  std::string line;
  std::string word;
  // Gathers a word until a blank or line feed ends it, then tries it on the current line. A line
  // feed can push two lines: the full one the word did not fit on, then the word's own. Two line
  // feeds in a row give an empty line.
  const auto take = [&](char c) {
    if (c == '\r') return;
    if (c != ' ' && c != '\n') {
      word += c;
      return;
    }
    std::string candidate = line.empty() ? word : line + " " + word;
    // The check for an empty line lets a word wider than max_width through on its own instead of
    // pushing an empty line before it.
    if (measure_game_font_text(kSmallFont, candidate, 2) > max_width && !line.empty()) {
      lines.push_back(std::move(line));
      line = word;
    } else {
      line = std::move(candidate);
    }
    word.clear();
    if (c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // tried.
      line.clear();
    }
  };
  for (const char c : text) take(c);
  // The closing blank ends the last word, which would otherwise be lost. Empty text still gives no
  // lines.
  take(' ');
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

bool render_dialog_screen(RgbaCanvas& canvas, int width, int height) {
  if (host_text_entry().active) {
    clear_canvas(canvas, width, height);
    if (!game_fonts_ready()) {
      draw_text_entry_panel_canvas(width, height, 0, 2, canvas);
    } else {
      draw_text_entry_screen(canvas);
    }
    return true;
  }
  // The pump runs before the pointer and the dialog are read, so this image shows the state it
  // leaves behind. An active text entry returns above without running it.
  run_host_event_pump();
  host_display_state().wheel_steps = 0;
  const std::optional<ScreenPointer> pointer = find_screen_pointer();
  const HostMessageDialog& dialog = host_message_dialog();
  if (!dialog.visible) {
    if (!host_display_state().menu_cursor_mode || !pointer) return false;
    clear_canvas(canvas, width, height);
    // Scales from 480 x 272 to the canvas: u = 240 lands at x 480 when the width is 960. The
    // sprite's cell size is 1 up to a height of 1087 and 2 from 1088.
    draw_pointer_canvas(canvas, static_cast<int>(std::trunc(width * pointer->u / 480.0f)),
                        static_cast<int>(std::trunc(height * pointer->v / 272.0f)),
                        std::max(1, height / 544));
    return true;
  }
  clear_canvas(canvas, width, height);
  if (game_fonts_ready()) {
    draw_game_font_message(canvas, dialog);
  } else {
    draw_lettering_message(canvas, dialog);
  }
  return true;
}

bool dialog_overlay_test_mode() {
  static const bool on = env_switch("KESTRIN_DIALOG_OVERLAY_TEST");
  return on;
}

bool build_dialog_overlay(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
  if (!host_display_state().direct_presentation && !dialog_overlay_test_mode()) return false;
  width = 960;
  height = 544;
  // The hub's buffer is lent to a canvas for the drawing and handed back.
  RgbaCanvas canvas;
  // The swap avoids copying the image and lets the buffer's capacity be used again. It has to be
  // undone at the end even when nothing was drawn, or the caller would lose its pixels.
  canvas.pixels.swap(pixels);
  bool drawn = false;
  const std::string sample =
      dialog_overlay_test_mode() ? env_value("KESTRIN_DIALOG_OVERLAY_TEST").value_or("") : "";
  HostTextEntry& entry = host_text_entry();
  HostMessageDialog& dialog = host_message_dialog();
  if (!dialog_overlay_test_mode() || sample == "cursor") {
    drawn = render_dialog_screen(canvas, 960, 544);
  } else if (sample == "text" && !entry.active) {
    entry.active = true;
    entry.title = "NEW PROFILE NAME";
    entry.text = "Oskel Varn";
    drawn = render_dialog_screen(canvas, 960, 544);
    // Resets the entry to its defaults instead of restoring it; this branch runs only when no
    // entry was active.
    entry = {};
  } else if (!dialog.visible) {
    // The whole dialog is saved, since the fields not set below still shape the sample. Restoring
    // it also undoes any change the event pump makes to the dialog during the drawing.
    const HostMessageDialog saved = dialog;
    dialog.visible = true;
    dialog.yes_no = true;
    dialog.cancel_allowed = true;
    dialog.text = "Overlay test. Do you want to save your progress?";
    drawn = render_dialog_screen(canvas, 960, 544);
    dialog = saved;
  } else {
    drawn = render_dialog_screen(canvas, 960, 544);
  }
  pixels.swap(canvas.pixels);
  return drawn;
}

}  // namespace tervalo
