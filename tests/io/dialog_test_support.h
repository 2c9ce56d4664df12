#pragma once

// Stand-ins for the host side of the dialogs in tests: a scripted pad, a
// recorder of the pushed message-dialog views and a scripted text entry.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/dialog_links.h"

namespace dialog_test {

// The pad link answers `masks` one per call, then 0.
struct ScriptedPad {
  std::vector<uint32_t> masks;
  size_t next = 0;
};

inline ScriptedPad& scripted_pad() {
  static ScriptedPad pad;
  return pad;
}

inline uint32_t read_scripted_pad() {
  ScriptedPad& pad = scripted_pad();
  return pad.next < pad.masks.size() ? pad.masks[pad.next++] : 0;
}

inline void script_pad(std::vector<uint32_t> masks) {
  scripted_pad() = {std::move(masks), 0};
  tervalo::dialog_links().read_pad_buttons_for_vblank = read_scripted_pad;
}

// Every view pushed through the view link, in order.
inline std::vector<tervalo::MessageDialogView>& pushed_views() {
  static std::vector<tervalo::MessageDialogView> views;
  return views;
}

inline void record_views() {
  pushed_views().clear();
  tervalo::dialog_links().set_message_dialog_state = [](const tervalo::MessageDialogView& view) {
    pushed_views().push_back(view);
  };
}

// A text entry that is done at once with `answer` (or cancelled), and
// remembers how it was begun and whether it was ended.
struct ScriptedTextEntry {
  std::string answer;
  bool cancel = false;
  bool active = false;
  bool ended = false;
  std::string title;
  std::string initial;
  int64_t limit = -1;
};

inline ScriptedTextEntry& scripted_text_entry() {
  static ScriptedTextEntry entry;
  return entry;
}

inline void script_text_entry(std::string answer, bool cancel = false) {
  scripted_text_entry() = ScriptedTextEntry{};
  scripted_text_entry().answer = std::move(answer);
  scripted_text_entry().cancel = cancel;
  tervalo::DialogLinks& links = tervalo::dialog_links();
  links.begin_text_entry = [](const std::string& title, const std::string& initial, int64_t limit) {
    ScriptedTextEntry& entry = scripted_text_entry();
    entry.active = true;
    entry.title = title;
    entry.initial = initial;
    entry.limit = limit;
  };
  links.poll_text_entry_controller = [](std::string* text, bool* cancelled) {
    const ScriptedTextEntry& entry = scripted_text_entry();
    if (!entry.active) return false;
    *text = entry.answer;
    *cancelled = entry.cancel;
    return true;
  };
  links.end_text_entry = [] {
    scripted_text_entry().active = false;
    scripted_text_entry().ended = true;
  };
}

}  // namespace dialog_test
