#pragma once

// The utility dialogs of io/ reach the host dialogs of host/ through
// io/dialog_links.h. Neither library links the other, so the program entry
// binds the links here, with the message view copied field by field into the
// host's record. Main thread only.

#include "host/host_dialog_state.h"
#include "host/host_input.h"
#include "host/sce_ctrl.h"
#include "io/dialog_links.h"

namespace kestrin {

inline void bind_dialog_links() {
  tervalo::DialogLinks& links = tervalo::dialog_links();
  links.read_pad_buttons_for_vblank = &tervalo::read_pad_buttons_for_vblank;
  links.set_message_dialog_state = [](const tervalo::MessageDialogView& view) {
    tervalo::set_message_dialog_state(tervalo::HostMessageDialog{
        view.visible, view.yes_no, view.ok_button, view.cancel_allowed, view.cross_confirms,
        view.yes_selected, view.scroll_line, view.text});
  };
  links.begin_text_entry = &tervalo::begin_text_entry;
  links.poll_text_entry_controller = &tervalo::poll_text_entry_controller;
  links.end_text_entry = &tervalo::end_text_entry;
}

}  // namespace kestrin
