/*
 * Routes what the message dialog and the on-screen keyboard need from the host through a table of
 * function pointers, and answers locally when a pointer is null. Pushed views then land in a
 * process-wide copy, and text entry runs on one static record that begin fills, poll reads and end
 * clears. The same code gives both dialogs' handlers and their reset to the profile's component
 * table; the reset replaces the two dialog states before it pushes an empty view.
 */
#include "io/dialog_links.h"

#include <algorithm>
#include <cstdio>

#include "io/message_dialog.h"
#include "io/osk.h"
#include "io/savedata_utility.h"
#include "runtime/environment.h"
#include "runtime/guest_strings.h"

namespace tervalo {

namespace {

constexpr size_t kViewTextLimit = 512;

// Host text entry without a window: answered at begin, confirmed.
struct FallbackTextEntry {
  bool active = false;
  std::string text;
};

FallbackTextEntry& fallback_text_entry() {
  static FallbackTextEntry entry;
  return entry;
}

}  // namespace

DialogLinks& dialog_links() {
  static DialogLinks links;
  return links;
}

MessageDialogView& dialog_host_view() {
  static MessageDialogView view;
  return view;
}

uint32_t read_dialog_pad() {
  const auto link = dialog_links().read_pad_buttons_for_vblank;
  return link != nullptr ? link() : 0;
}

void push_message_dialog_view(const MessageDialogView& view) {
  if (const auto link = dialog_links().set_message_dialog_state) {
    link(view);
    return;
  }
  dialog_host_view() = view;
  // The cut touches only the local copy; a linked host gets the text at full length.
  if (dialog_host_view().text.size() > kViewTextLimit) dialog_host_view().text.resize(kViewTextLimit);
}

void begin_dialog_text_entry(const std::string& title, const std::string& initial, int64_t limit) {
  if (const auto link = dialog_links().begin_text_entry) {
    link(title, initial, limit);
    return;
  }
  // A limit of 0 or below becomes 1 before the cast; without this, -1 would turn into 2^64 - 1 and
  // nothing would be cut.
  const uint64_t kept = static_cast<uint64_t>(std::max<int64_t>(limit, 1));
  FallbackTextEntry& entry = fallback_text_entry();
  entry.active = true;
  const std::optional<std::string> preset = env_value("KESTRIN_OSK_TEXT");
  entry.text = cut_utf8_characters(preset ? *preset : initial, kept);
  std::fputs(("[text-entry] begin title=\"" + title + "\" initial=\"" + initial +
              "\" limit=" + std::to_string(limit) + "\n").c_str(),
             stderr);
}

bool poll_dialog_text_entry(std::string* text, bool* cancelled) {
  if (const auto link = dialog_links().poll_text_entry_controller) return link(text, cancelled);
  const FallbackTextEntry& entry = fallback_text_entry();
  // Before a begin or after an end both outputs stay as the caller left them. In between, repeated
  // polls give the same answer.
  if (!entry.active) return false;
  *text = entry.text;
  *cancelled = false;
  return true;
}

void end_dialog_text_entry() {
  if (const auto link = dialog_links().end_text_entry) {
    link();
    return;
  }
  fallback_text_entry() = {};
}

HleHandler dialog_handler(Runtime&, std::string_view function, marl::Variant) {
  if (function == "sceUtilityMsgDialogInitStart") return sceUtilityMsgDialogInitStart;
  if (function == "sceUtilityMsgDialogGetStatus") return sceUtilityMsgDialogGetStatus;
  if (function == "sceUtilityMsgDialogUpdate") return sceUtilityMsgDialogUpdate;
  if (function == "sceUtilityMsgDialogShutdownStart") return sceUtilityMsgDialogShutdownStart;
  if (function == "sceUtilityMsgDialogAbort") return sceUtilityMsgDialogAbort;
  if (function == "sceUtilityOskInitStart") return sceUtilityOskInitStart;
  if (function == "sceUtilityOskGetStatus") return sceUtilityOskGetStatus;
  if (function == "sceUtilityOskUpdate") return sceUtilityOskUpdate;
  if (function == "sceUtilityOskShutdownStart") return sceUtilityOskShutdownStart;
  return {};
}

void reset_dialogs(Runtime&, marl::ProfileStep step, uint32_t) {
  if (step != marl::ProfileStep::kDialogs) return;
  message_dialog_state() = MessageDialogState{};
  osk_state() = OskState{};
  fallback_text_entry() = {};
  // The default view has `visible` false, so a linked host is told to stop showing a dialog left
  // from before the reset.
  push_message_dialog_view(MessageDialogView{});
}

void provide_dialogs_component() {
  marl::provide_component(marl::Component::kDialogs, {dialog_handler, reset_dialogs});
  // The state is read when the status is asked for, so the answer follows resets.
  savedata_links().message_dialog_status = [] { return message_dialog_state().status; };
}

}  // namespace tervalo
