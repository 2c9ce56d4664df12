#pragma once

// The PSP message dialog of module sceUtility: an error report or a text
// message, optionally with YES/NO or an OK button. The handlers check the
// guest's parameter block, keep the status words (0 none, 1 initialised,
// 2 visible, 3 finished, 4 shut down), build the text, pick the pressed
// button from the controller and write the result back. The host draws the
// view they push (dialog_links.h).
//
// Thread rule: main thread only.

#include <cstdint>

#include "io/dialog_links.h"
#include "runtime/runtime.h"

namespace tervalo {

// PSP button bits the dialogs read.
inline constexpr uint32_t kPadUp = 0x10;
inline constexpr uint32_t kPadRight = 0x20;
inline constexpr uint32_t kPadDown = 0x40;
inline constexpr uint32_t kPadLeft = 0x80;
inline constexpr uint32_t kPadCircle = 0x2000;
inline constexpr uint32_t kPadCross = 0x4000;

// Option bits of the message dialog.
inline constexpr uint32_t kDialogYesNo = 0x10;
inline constexpr uint32_t kDialogOk = 0x20;
inline constexpr uint32_t kDialogNoCancel = 0x80;
inline constexpr uint32_t kDialogNoFirst = 0x100;
inline constexpr uint32_t kDialogOptionMask = 0x1B3;
inline constexpr uint32_t kDialogScrollLimit = 512;

// The one process-wide record; reset when the profile is installed and by
// GetStatus in status 4.
struct MessageDialogState {
  uint32_t status = 0;
  uint32_t parameter = 0;        // guest address of the accepted block
  uint32_t parameter_size = 0;   // 572, 580 or 708
  uint32_t previous_buttons = 0; // mask seen at the last Update (or InitStart)
  bool wait_for_release = true;  // Update waits until no button is held
  MessageDialogView view;
};
MessageDialogState& message_dialog_state();

// Writes the result words (+28, +48, and the button at +576 in a block of at
// least 580 bytes), finishes the dialog (status 3) and hides it. Throws
// tervalo::Error "Message parameter invalidated while active" when the block
// is no longer mapped.
void complete_message_dialog(Runtime& runtime, uint32_t button);

// Sets the view's visibility, logging "[message-dialog] visible=..." when it
// changes, and pushes the whole view.
void set_message_dialog_visible(bool visible);

// ---- sceUtility handlers: a0 in, v0 out (0, 0x80110001 or 0x80110004) ----
void sceUtilityMsgDialogInitStart(Runtime& runtime, AllegrexContext& context);
void sceUtilityMsgDialogGetStatus(Runtime& runtime, AllegrexContext& context);
void sceUtilityMsgDialogUpdate(Runtime& runtime, AllegrexContext& context);
void sceUtilityMsgDialogShutdownStart(Runtime& runtime, AllegrexContext& context);
void sceUtilityMsgDialogAbort(Runtime& runtime, AllegrexContext& context);

}  // namespace tervalo
