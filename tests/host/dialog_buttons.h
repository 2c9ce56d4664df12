#pragma once

// The button flags of a host message dialog as the dialog tests' tables give
// them, and their setter.

#include "host/host_dialog_state.h"

namespace dialog_test_tables {

struct DialogButtons {
  bool yes_no, ok, cancel, cross, yes;
};

inline void set_dialog_buttons(tervalo::HostMessageDialog& dialog, const DialogButtons& b) {
  dialog.yes_no = b.yes_no;
  dialog.ok_button = b.ok;
  dialog.cancel_allowed = b.cancel;
  dialog.cross_confirms = b.cross;
  dialog.yes_selected = b.yes;
}

}  // namespace dialog_test_tables
