/*
 * Draws the text-entry panel and the system-message panel in the built-in lettering. The
 * text-entry layout is written once against PanelPainter; its two entry points differ only in the
 * painter they build on the stack, one for the window's renderer and one for an RGBA canvas. The
 * message panel goes straight to the renderer: it wraps the text, picks the page to show, and
 * clips while it draws the lines. Both panels read the shared host dialog state without changing
 * it.
 */
#include "host/dialog_panels.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "host/host_display.h"
#include "host/lettering.h"

namespace tervalo {
namespace {

// The lettering message in host/dialog_screen.cpp writes these six colours out as literals, so a
// change here needs the same change there to keep the two alike.
constexpr uint32_t kPanelRule = rgba_colour(0x63, 0xB3, 0xE1);
constexpr uint32_t kHeading = rgba_colour(0xA2, 0xD5, 0xF5);
constexpr uint32_t kBodyText = rgba_colour(0xEE, 0xF3, 0xFA);
constexpr uint32_t kHint = rgba_colour(0xC2, 0xD4, 0xE9);
constexpr uint32_t kScrollHint = rgba_colour(0xA2, 0xB5, 0xCE);
constexpr uint32_t kChoice = rgba_colour(0x85, 0xD7, 0xF7);

// Where a lettering panel goes: the window's renderer or a canvas.
class PanelPainter {
 public:
  virtual ~PanelPainter() = default;
  // A rectangle of no area draws nothing.
  virtual void fill(int x, int y, int width, int height, uint32_t colour) = 0;
  virtual void lettering(int x, int y, std::string_view text, uint32_t colour, int scale) = 0;
};

class RendererPainter final : public PanelPainter {
 public:
  explicit RendererPainter(SDL_Renderer* renderer) : renderer_(renderer) {}
  void fill(int x, int y, int width, int height, uint32_t colour) override {
    // Holds the renderer to the interface's no-area rule: at width 20 the panel would be 20 - 24 =
    // -4 wide, and nothing is filled.
    if (width > 0 && height > 0) fill_output_rect(renderer_, x, y, width, height, colour);
  }
  void lettering(int x, int y, std::string_view text, uint32_t colour, int scale) override {
    draw_lettering(renderer_, x, y, text, colour, scale);
  }

 private:
  SDL_Renderer* renderer_;
};

class CanvasPainter final : public PanelPainter {
 public:
  explicit CanvasPainter(RgbaCanvas& canvas) : canvas_(canvas) {}
  void fill(int x, int y, int width, int height, uint32_t colour) override {
    fill_canvas_rect(canvas_, x, y, width, height, colour);
  }
  void lettering(int x, int y, std::string_view text, uint32_t colour, int scale) override {
    draw_lettering_canvas(canvas_, x, y, text, colour, scale);
  }

 private:
  RgbaCanvas& canvas_;
};

// At 960 x 544 with top 0 and s 2, pw is 900, x0 is 30 and y0 is (544 - 116) / 2 = 214. The
// minimum of 8 keeps the panel below `top` when the height is short.
void draw_text_entry_panel_with(PanelPainter& painter, int width, int height, int top, int s) {
  const HostTextEntry& entry = host_text_entry();
  const int pw = std::min(900, width - 24);
  const int pad = 12 * s;
  const int x0 = (width - pw) / 2;
  const int y0 = top + std::max(8, (height - 58 * s - top) / 2);
  painter.fill(x0, y0, pw, 58 * s, rgba_colour(0x18, 0x1F, 0x2B, 0xF0));
  painter.fill(x0, y0, pw, 2, kPanelRule);
  painter.lettering(x0 + pad, y0 + 10 * s, entry.title.empty() ? "ENTER TEXT" : entry.title,
                    kHeading, s);
  painter.fill(x0 + pad - 4, y0 + 24 * s, pw - 2 * pad + 8, 13 * s, rgba_colour(0x0C, 0x10, 0x18));
  // The joined string is a temporary that lives until the call returns, so a painter must not keep
  // the view it is given.
  painter.lettering(x0 + pad, y0 + 27 * s, entry.text + (dialog_caret_shown() ? "_" : " "),
                    kBodyText, s);
  painter.lettering(x0 + pad, y0 + 44 * s, "TYPE ON KEYBOARD - ENTER: CONFIRM  ESC: CANCEL", kHint,
                    s);
}

int sdl_set_clip(SDL_Renderer* renderer, const SDL_Rect* rect) {
  return SDL_RenderSetClipRect(renderer, rect);
}

}  // namespace

void draw_text_entry_panel(int width, int height, int top, int scale) {
  SDL_Renderer* renderer = host_display_state().renderer;
  if (renderer == nullptr) return;
  RendererPainter painter(renderer);
  draw_text_entry_panel_with(painter, width, height, top, scale);
}

void draw_text_entry_panel_canvas(int width, int height, int top, int scale, RgbaCanvas& canvas) {
  CanvasPainter painter(canvas);
  draw_text_entry_panel_with(painter, width, height, top, scale);
}

std::string message_dialog_legend(const HostMessageDialog& dialog) {
  std::string legend;
  if (dialog.yes_no || dialog.ok_button) {
    legend = dialog.cross_confirms ? "CROSS: CONFIRM" : "CIRCLE: CONFIRM";
  }
  if (dialog.cancel_allowed) {
    // The gap goes in only after a confirm part, so a back part on its own does not start with
    // blanks.
    if (!legend.empty()) legend += "  ";
    legend += dialog.cross_confirms ? "CIRCLE: BACK" : "CROSS: BACK";
  }
  return legend.empty() ? "WAITING FOR APPLICATION" : legend;
}

const char* yes_no_choice_text(bool yes_selected) {
  // YES starts in column 1 and NO in column 9 of both strings, so only the brackets move when the
  // choice changes.
  return yes_selected ? "(YES)    NO" : " YES    (NO)";
}

RendererClipCall& message_panel_clip_call() {
  // Callers get a reference to this one static, so a replacement stays in force until it is
  // assigned again.
  static RendererClipCall call = &sdl_set_clip;
  return call;
}

void draw_message_dialog_panel(int width, int height) {
  const HostMessageDialog& dialog = host_message_dialog();
  SDL_Renderer* renderer = host_display_state().renderer;
  if (!dialog.visible || renderer == nullptr || width < 80 || height < 100) return;
  const int s = width < 800 ? 1 : 2;
  const int pad = 12 * s;
  const int pitch = 10 * s;
  const int pw = std::min(900, width - 24);
  const int tw = pw - 24 * s;
  const std::vector<std::string> lines =
      wrap_overlay_text(dialog.text, static_cast<size_t>(std::max(1, tw / (6 * s))));
  const int count = static_cast<int>(lines.size());
  // At 800 x 600, s is 2 and (600 - 128 - 56) / 20 gives room for 20 lines. At least one line's
  // room is kept however low the window is.
  const int shown = std::min(count, std::max(1, (height - 64 * s - 56) / pitch));
  // With 30 lines, 20 of them shown, a scroll_line of 15 becomes 10, so first + i stays below
  // count.
  const int first = static_cast<int>(
      std::min<int64_t>(count - shown, static_cast<int64_t>(dialog.scroll_line)));
  const int ph = pitch * shown + 64 * s;
  const int x0 = (width - pw) / 2;
  const int y0 = std::max(8, (height - ph - 40) / 2) + 40;

  fill_output_rect(renderer, x0, y0, pw, ph, rgba_colour(0x18, 0x1F, 0x2B));
  fill_output_rect(renderer, x0, y0, pw, 2, kPanelRule);
  draw_lettering(renderer, x0 + pad, y0 + pitch, "PSP SYSTEM MESSAGE", kHeading, s);
  const SDL_Rect clip{x0 + pad, y0 + 25 * s, tw, pitch * shown};
  check_sdl_result(message_panel_clip_call()(renderer, &clip), "message text clip");
  for (int i = 0; i < shown; ++i) {
    draw_lettering(renderer, x0 + pad, y0 + 25 * s + pitch * i, lines[first + i], kBodyText, s);
  }
  // A null rectangle turns clipping off; without this the hint, choice and legend below the text
  // would be cut away.
  check_sdl_result(message_panel_clip_call()(renderer, nullptr), "message clip reset");

  // The scroll hint takes the gap under the last line. Without a YES/NO row the legend moves up
  // into that row's place, while the panel height stays the same.
  int y = y0 + 25 * s + pitch * shown;
  if (count > shown) draw_lettering(renderer, x0 + pad, y, "UP/DOWN TO SCROLL", kScrollHint, s);
  y += pad;
  if (dialog.yes_no) {
    draw_lettering(renderer, x0 + pad, y, yes_no_choice_text(dialog.yes_selected), kChoice, s);
    y += 11 * s;
  }
  draw_lettering(renderer, x0 + pad, y, message_dialog_legend(dialog), kHint, s);
}

}  // namespace tervalo
