#pragma once

// The lines of the dialogs guest (guest/programs/dialogs/dialogs.c) that do
// not depend on how it is driven: the error report it aborts and the
// save-data start refused while a dialog is up.

namespace dialogs_e2e {

inline constexpr char kErrorReportAndSaveData[] =
    "[psp] error report, aborted\n"
    "[msgdialog] init size=572 mode=0 options=0x0 text=Saved profile data is damaged.\n"
    "System error 0x80110306\n"
    "[psp]   init: 0\n"
    "[message-dialog] visible=1 text=\"Saved profile data is damaged.\n"
    "System error 0x80110306\"\n"
    "[psp]   status: 1\n"
    "[psp]   update: 0\n"
    "[message-dialog] visible=0 text=\"Saved profile data is damaged.\n"
    "System error 0x80110306\"\n"
    "[msgdialog] complete button=0 (no savedata bytes modified)\n"
    "[psp]   abort: 0\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp] save data while a dialog is up\n"
    "[msgdialog] init size=580 mode=1 options=0x20 text=Saving...\n"
    "[psp]   init: 0\n"
    "[psp]   save-data init: 80110001\n"
    "[msgdialog] complete button=0 (no savedata bytes modified)\n"
    "[psp]   abort: 0\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n";

}  // namespace dialogs_e2e
