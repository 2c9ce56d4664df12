/*
 * Holds the process-wide message dialog and text entry records and asks for a redraw when the
 * calls here change them. begin_text_entry opens an entry and end_text_entry wipes it; between the
 * two, the record's done flag tells that the answer is ready. Without a window there is nobody to
 * type, so begin_text_entry completes the entry itself.
 */
#include "host/host_dialog_state.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "host/host_display.h"
#include "runtime/environment.h"
#include "runtime/guest_strings.h"

namespace tervalo {
namespace {

uint64_t sdl_milliseconds() { return SDL_GetTicks64(); }

}  // namespace

HostMessageDialog& host_message_dialog() {
  static HostMessageDialog dialog;
  return dialog;
}

HostTextEntry& host_text_entry() {
  static HostTextEntry entry;
  return entry;
}

void set_message_dialog_state(const HostMessageDialog& view) {
  HostMessageDialog& dialog = host_message_dialog();
  dialog = view;
  // Cuts by bytes, so 600 bytes become 512; the text is 8-bit, not UTF-8.
  if (dialog.text.size() > kHostMessageTextLimit) dialog.text.resize(kHostMessageTextLimit);
  compose_host_frame(true);
}

void begin_text_entry(const std::string& title, const std::string& initial, int64_t limit) {
  HostTextEntry& entry = host_text_entry();
  entry = {};
  entry.active = true;
  entry.title = title;
  entry.limit = static_cast<uint64_t>(std::max<int64_t>(limit, 1));
  // Cut in characters, never inside one.
  entry.text = cut_utf8_characters(initial, entry.limit);
  if (host_display_state().window != nullptr) {
    SDL_StartTextInput();
    entry.controller_buttons = -1;
  } else {
    if (const std::optional<std::string> preset = env_value("KESTRIN_OSK_TEXT")) {
      entry.text = cut_utf8_characters(*preset, entry.limit);
    }
    entry.done = true;
  }
  std::fputs(("[text-entry] begin title=\"" + title + "\" initial=\"" + initial +
              "\" limit=" + std::to_string(limit) + "\n")
                 .c_str(),
             stderr);
  compose_host_frame(true);
}

void end_text_entry() {
  HostDisplay& display = host_display_state();
  // Runs before the reset below, which clears the active flag it tests.
  if (host_text_entry().active && display.window != nullptr) SDL_StopTextInput();
  host_text_entry() = {};
  // Keys pressed during the entry must not stay held once it closes.
  clear_host_input(display);
  if (display.window != nullptr) compose_host_frame(true);
}

DialogMillisecondClock& dialog_clock() {
  static DialogMillisecondClock clock = &sdl_milliseconds;
  return clock;
}

bool dialog_caret_shown() { return (dialog_clock()() / 400) % 2 == 1; }

}  // namespace tervalo
