#pragma once

// What the two utility dialogs (message_dialog.h, osk.h) ask of the host
// side: the controller's buttons, the drawn message dialog and the host text
// entry. The host window and the host dialogs set the links at start-up;
// while a link is null, the dialogs get the least that a run without a
// window needs:
//   pad            0, no button held;
//   dialog view    kept in dialog_host_view(), which tests read;
//   text entry     answered at once, confirmed, with KESTRIN_OSK_TEXT (cut to
//                  the limit, counted in characters) when it is set, else
//                  with the initial text.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace tervalo {

// The message dialog as the host draws it.
struct MessageDialogView {
  bool visible = false;
  bool yes_no = false;          // YES and NO are offered
  bool ok_button = false;       // one confirm button without a choice
  bool cancel_allowed = false;  // the back button closes the dialog
  bool cross_confirms = true;   // CROSS confirms, CIRCLE goes back; false: the reverse
  bool yes_selected = true;     // the current choice of a yes/no dialog
  uint32_t scroll_line = 0;     // first text line shown, 0..512
  std::string text;             // 8-bit text
  bool operator==(const MessageDialogView&) const = default;
};

struct DialogLinks {
  // The PSP button mask of the current vblank.
  uint32_t (*read_pad_buttons_for_vblank)() = nullptr;
  // Copies the view into the host dialog and redraws it.
  void (*set_message_dialog_state)(const MessageDialogView& view) = nullptr;
  // Starts host text entry; `initial` is ASCII, `limit` the most characters.
  void (*begin_text_entry)(const std::string& title, const std::string& initial,
                           int64_t limit) = nullptr;
  // False while no entry is done; then true with the entered text (UTF-8)
  // and whether it was cancelled.
  bool (*poll_text_entry_controller)(std::string* text, bool* cancelled) = nullptr;
  // Stops host text entry.
  void (*end_text_entry)() = nullptr;
};
// The one instance; a test resets it with `dialog_links() = {};`.
DialogLinks& dialog_links();

// The calls the dialogs make: through the link, or the fallback above.
uint32_t read_dialog_pad();
void push_message_dialog_view(const MessageDialogView& view);
void begin_dialog_text_entry(const std::string& title, const std::string& initial, int64_t limit);
bool poll_dialog_text_entry(std::string* text, bool* cancelled);
void end_dialog_text_entry();

// The last view pushed while the view link was null (text cut to 512
// characters). A test resets it with `dialog_host_view() = {};`.
MessageDialogView& dialog_host_view();

// The component's lookup (both dialogs' handlers) and reset (fresh states at
// the dialogs step, an empty view pushed), and the call that enters them into
// the profile's components and links the save-data utility to the message
// dialog's status.
HleHandler dialog_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_dialogs(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);
void provide_dialogs_component();

}  // namespace tervalo
