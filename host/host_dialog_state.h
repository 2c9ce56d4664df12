#pragma once

// The host side of the PSP system dialogs: the host copies of the message
// dialog and the text entry that the window draws and the input readers
// consult, and the calls the utility dialogs make to fill them (bound in the
// program entry through io/dialog_links.h). The panels that show them are in
// dialog_panels.h (SDL renderer and canvas) and dialog_screen.h (the overlay
// image). Main thread only.

#include <cstdint>
#include <string>

namespace tervalo {

// The most characters of message text the host keeps.
inline constexpr size_t kHostMessageTextLimit = 512;

struct HostMessageDialog {
  bool visible = false;
  bool yes_no = false;          // YES and NO are offered
  bool ok_button = false;       // one confirm button without a choice
  bool cancel_allowed = false;  // the back button closes the dialog
  bool cross_confirms = true;   // CROSS confirms, CIRCLE goes back; false: the reverse
  bool yes_selected = true;     // YES is highlighted
  uint32_t scroll_line = 0;     // first text line shown, 0..512
  std::string text;             // 8-bit text, at most 512 characters
  bool operator==(const HostMessageDialog&) const = default;
};

struct HostTextEntry {
  bool active = false;
  bool done = false;       // confirmed or cancelled: the answer is ready
  bool cancelled = false;
  std::string title;       // empty: the placeholder heading
  std::string text;        // typing adds printable ASCII 0x20..0x7E only
  uint64_t limit = 16;     // most characters, at least 1
  int32_t controller_buttons = 0;  // bit 0 A, 1 START, 2 B; -1 = no poll yet
};

// The process-wide records; a test resets them with `= {}`.
HostMessageDialog& host_message_dialog();
HostTextEntry& host_text_entry();

// Copies the view into the host record, its text cut to its first 512
// characters, and composes and presents the window again.
void set_message_dialog_state(const HostMessageDialog& view);

// Starts a text entry: a reset record, active, with the title, the limit
// raised to 1 and the initial text cut to `limit` UTF-8 characters. With a
// window it starts SDL text input and ignores controller buttons already held.
// Without one the entry is done at once, confirmed, with the initial text or,
// when KESTRIN_OSK_TEXT is set (read at every call), with its value cut to
// the limit. Logs "[text-entry] begin title=\"...\" initial=\"...\" limit=N"
// with the arguments as passed, then composes and presents the window again.
void begin_text_entry(const std::string& title, const std::string& initial, int64_t limit);

// Ends the text entry: stops SDL text input (when one was active with a
// window), resets the record, clears the held keys, mouse buttons, motion and
// wheel pulses, and composes and presents the window again.
void end_text_entry();

// The millisecond clock the blinking caret reads: SDL's tick count since it
// started, unless a test points it elsewhere.
using DialogMillisecondClock = uint64_t (*)();
DialogMillisecondClock& dialog_clock();
// True while the caret shows: (milliseconds / 400) is odd, so it blinks with
// a period of 800 ms.
bool dialog_caret_shown();

}  // namespace tervalo
