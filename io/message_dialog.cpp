/*
 * Runs the guest's message dialog as a state machine that the guest polls. Init checks the
 * parameter block and fills the shared state, the status query moves it on to running, and updates
 * turn button presses into a choice. Completion or an abort writes the result into the guest's
 * block and marks the dialog finished. Only then is shutdown accepted, and the next status query
 * resets the state.
 */
#include "io/message_dialog.h"

#include <cstdio>

#include "io/savedata_utility.h"
#include "runtime/guest_strings.h"

namespace tervalo {

namespace {

// The text spans bytes 60 to 571, so it ends exactly where the smallest accepted block, 572 bytes,
// ends.
constexpr uint32_t kTextOffset = 60;
constexpr uint32_t kTextBytes = 512;
constexpr uint32_t kProfileDamaged = 0x80110306;

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

bool text_byte_allowed(uint8_t byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E);
}

std::string lower_hex(uint32_t value) {
  // Eight hex digits, the most a 32-bit value needs, plus the NUL.
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The block's text, or false when mode 1 brings a byte the dialog cannot show.
bool build_text(const GuestMemory& memory, uint32_t parameter, uint32_t mode, std::string* text) {
  if (mode == 1) {
    *text = read_guest_string(memory, parameter + kTextOffset, kTextBytes);
    for (const char c : *text) {
      if (!text_byte_allowed(static_cast<uint8_t>(c))) return false;
    }
    return true;
  }
  // Init has refused modes above 1, so this is mode 0: the message is built from the error code in
  // the word just before the text field.
  const uint32_t error = memory.read32(parameter + 56);
  text->clear();
  if (error == kProfileDamaged) *text = "Saved profile data is damaged.\n";
  *text += "System error " + format_hex32(error);
  return true;
}

}  // namespace

MessageDialogState& message_dialog_state() {
  static MessageDialogState state;
  return state;
}

void set_message_dialog_visible(bool visible) {
  MessageDialogView& view = message_dialog_state().view;
  // Updates call this repeatedly with the same value, so only a change is logged. The push below
  // is unconditional because selection and scroll moves must get through as well.
  if (view.visible != visible) {
    log_line(std::string("[message-dialog] visible=") + (visible ? "1" : "0") + " text=\"" +
             view.text.substr(0, 60) + "\"");
  }
  view.visible = visible;
  push_message_dialog_view(view);
}

void complete_message_dialog(Runtime& runtime, uint32_t button) {
  MessageDialogState& state = message_dialog_state();
  // The guest may have unmapped the block since init. Checking its full size first means no result
  // is half written.
  if (!runtime.memory.is_mapped(state.parameter, state.parameter_size)) {
    throw Error("Message parameter invalidated while active");
  }
  runtime.memory.write32(state.parameter + 28, 0);
  runtime.memory.write32(state.parameter + 48, 0);
  // The button word takes bytes 576 to 579, so a 572-byte block has no room for it and gets no
  // button result.
  if (state.parameter_size >= 580) runtime.memory.write32(state.parameter + 576, button);
  state.status = kUtilityFinished;
  set_message_dialog_visible(false);
  log_line("[msgdialog] complete button=" + std::to_string(button) + " (no savedata bytes modified)");
}

void sceUtilityMsgDialogInitStart(Runtime& runtime, AllegrexContext& context) {
  MessageDialogState& state = message_dialog_state();
  // The message and save-data dialogs exclude each other: either one being active refuses a new
  // start.
  if (state.status != kUtilityNone || savedata_utility_state().status != kUtilityNone) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  // Set in advance so that each early return below reports a bad parameter; success overwrites it
  // at the end.
  context.gpr[kV0] = kUtilityErrorBadParameter;
  const uint32_t parameter = context.gpr[kA0];
  GuestMemory& memory = runtime.memory;
  // The size word must be readable before the whole block can be checked against it.
  if (parameter == 0 || !memory.is_mapped(parameter, 4)) return;
  const uint32_t size = memory.read32(parameter);
  if ((size != 572 && size != 580 && size != 708) || !memory.is_mapped(parameter, size)) return;
  const uint32_t mode = memory.read32(parameter + 52);
  const uint32_t swap = memory.read32(parameter + 8);
  // A 572-byte block ends before this word. Options of 0 then give neither yes/no nor OK, leaving
  // the back button as the way to close the dialog from the pad.
  const uint32_t options = size >= 580 ? memory.read32(parameter + 572) : 0;
  if (mode > 1 || swap > 1 || (options & ~kDialogOptionMask) != 0 ||
      (options & (kDialogYesNo | kDialogOk)) == (kDialogYesNo | kDialogOk)) {
    return;
  }
  if (size == 708 && (memory.read8(parameter + 580) != 0 || memory.read8(parameter + 644) != 0)) return;
  std::string text;
  if (!build_text(memory, parameter, mode, &text)) return;

  // Writes start only after every check has passed, so a refused init leaves the guest's block and
  // the dialog state untouched.
  memory.write32(parameter + 28, 0);
  memory.write32(parameter + 48, 0);
  if (size >= 580) memory.write32(parameter + 576, 0);
  state.status = kUtilityInitialised;
  state.parameter = parameter;
  state.parameter_size = size;
  state.previous_buttons = read_dialog_pad();
  state.wait_for_release = true;
  state.view = MessageDialogView{};
  state.view.yes_no = (options & kDialogYesNo) != 0;
  state.view.ok_button = (options & kDialogOk) != 0;
  state.view.cancel_allowed = (options & kDialogNoCancel) == 0;
  state.view.cross_confirms = swap == 1;
  state.view.yes_selected = (options & kDialogNoFirst) == 0;
  state.view.text = text;
  log_line("[msgdialog] init size=" + std::to_string(size) + " mode=" + std::to_string(mode) +
           " options=0x" + lower_hex(options) + " text=" + text);
  context.gpr[kV0] = 0;
}

void sceUtilityMsgDialogGetStatus(Runtime&, AllegrexContext& context) {
  MessageDialogState& state = message_dialog_state();
  // The answer is taken before the state advances, so the guest sees the initialised and shut-down
  // states once each before the next one applies.
  context.gpr[kV0] = state.status;
  if (state.status == kUtilityInitialised) {
    state.status = kUtilityRunning;
    set_message_dialog_visible(true);
  } else if (state.status == kUtilityShutDown) {
    state = MessageDialogState{};
    push_message_dialog_view(state.view);
  }
}

void sceUtilityMsgDialogUpdate(Runtime& runtime, AllegrexContext& context) {
  MessageDialogState& state = message_dialog_state();
  if (state.status != kUtilityRunning) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  context.gpr[kV0] = 0;
  const uint32_t current = read_dialog_pad();
  // Keeps the buttons that are down now but were not at the last update: 0b0110 after 0b0010 gives
  // 0b0100. Holding a button therefore acts once.
  const uint32_t pressed = current & ~state.previous_buttons;
  state.previous_buttons = current;
  // A button still held from before the dialog opened must not answer it. Input counts only from
  // the update after the one that finds the pad word at zero.
  if (state.wait_for_release) {
    if (current != 0) return;
    state.wait_for_release = false;
    return;
  }
  MessageDialogView& view = state.view;
  if (view.yes_no) {
    // Runs before the confirm test, so Left and confirm pressed in the same update choose yes.
    if (pressed & kPadLeft) view.yes_selected = true;
    if (pressed & kPadRight) view.yes_selected = false;
  }
  if ((pressed & kPadUp) && view.scroll_line > 0) --view.scroll_line;
  if ((pressed & kPadDown) && view.scroll_line < kDialogScrollLimit) ++view.scroll_line;
  const uint32_t confirm = view.cross_confirms ? kPadCross : kPadCircle;
  const uint32_t back = view.cross_confirms ? kPadCircle : kPadCross;
  // Back is tested first and wins when both buttons arrive together. Results are 3 for back, 1 for
  // yes or OK, and 2 for no.
  if (view.cancel_allowed && (pressed & back)) {
    complete_message_dialog(runtime, 3);
  } else if ((view.yes_no || view.ok_button) && (pressed & confirm)) {
    complete_message_dialog(runtime, view.yes_no ? (view.yes_selected ? 1 : 2) : 1);
  } else {
    set_message_dialog_visible(true);
  }
}

void sceUtilityMsgDialogShutdownStart(Runtime&, AllegrexContext& context) {
  MessageDialogState& state = message_dialog_state();
  if (state.status != kUtilityFinished) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  state.status = kUtilityShutDown;
  set_message_dialog_visible(false);
  context.gpr[kV0] = 0;
}

void sceUtilityMsgDialogAbort(Runtime& runtime, AllegrexContext& context) {
  // Also accepted before the first status query has shown the dialog. The result is button 0 and
  // the finished state, so the guest still has to call shutdown.
  const uint32_t status = message_dialog_state().status;
  if (status != kUtilityInitialised && status != kUtilityRunning) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  complete_message_dialog(runtime, 0);
  context.gpr[kV0] = 0;
}

}  // namespace tervalo
