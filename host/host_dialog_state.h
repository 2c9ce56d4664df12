#pragma once

// The host copies of the message dialog and the text entry that the window
// draws and the input readers consult. The host dialogs that fill them and
// draw their panels are not built yet: the panels draw nothing, and tests
// set the records directly. Main thread only.

#include <cstdint>
#include <string>

namespace tervalo {

struct HostMessageDialog {
  bool visible = false;
  bool yes_no = false;
  bool ok_button = false;
  bool cancel_allowed = false;
  bool cross_confirms = true;
  bool yes_selected = true;
  uint32_t scroll_line = 0;
  std::string text;  // at most 512 characters
};

struct HostTextEntry {
  bool active = false;
  bool done = false;
  bool cancelled = false;
  std::string title;
  std::string text;  // printable ASCII 0x20..0x7E only
  uint64_t limit = 16;
  int32_t controller_buttons = 0;  // bit 0 A, 1 START, 2 B; -1 = no poll yet
};

// The process-wide records; a test resets them with `= {}`.
HostMessageDialog& host_message_dialog();
HostTextEntry& host_text_entry();

}  // namespace tervalo
