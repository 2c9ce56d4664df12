// The translated guest program guest/programs/dialogs/dialogs.c, run end to
// end with a scripted pad and without a window: the transcript shows every
// call's answer and the dialogs' own log lines.

#include <gtest/gtest.h>

#include <string>

#include "e2e_dialogs/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "io/dialog_links.h"
#include "io/message_dialog.h"
#include "io/savedata_utility.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/io/dialog_test_support.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kTranscript[] =
    "[psp] yes/no question\n"
    "[msgdialog] init size=580 mode=1 options=0x10 text=Overwrite the save?\n"
    "[psp]   init: 0\n"
    // CROSS is held at InitStart: the first Update waits, the second sees
    // the release, the third RIGHT (NO), the fourth CROSS.
    "[message-dialog] visible=1 text=\"Overwrite the save?\"\n"
    "[psp]   status: 1\n"
    "[psp]   update: 0\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[psp]   status: 2\n"
    "[message-dialog] visible=0 text=\"Overwrite the save?\"\n"
    "[msgdialog] complete button=2 (no savedata bytes modified)\n"
    "[psp]   update: 0\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp]   button 2\n"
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
    // Never shown, so hiding it logs nothing.
    "[msgdialog] complete button=0 (no savedata bytes modified)\n"
    "[psp]   abort: 0\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp] keyboard\n"
    "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
    "[psp]   init: 0\n"
    "[psp]   status: 1\n"
    "[text-entry] done confirmed text=\"HELLO\"\n"
    "[psp]   update: 0\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp]   result 2, 5 units \"HELLO\" then 0\n"
    "[psp] keyboard again\n"
    "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
    "[psp]   init: 0\n"
    "[psp]   status: 1\n"
    "[text-entry] done confirmed text=\"Zo?\"\n"
    "[psp]   update: 0\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp]   result 2, 3 units \"Zo?\" then 0\n";

TEST(DialogsProgram, TranscriptOfTheDialogsAsAGameDrivesThem) {
  hle_test::reset_process_state();
  tervalo::dialog_links() = {};
  tervalo::dialog_host_view() = {};
  test_support::ScopedEnv osk_text("KESTRIN_OSK_TEXT", "HELLO");
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(DIALOGS_MODULE);
  executable.load(runtime, e2e_dialogs::kLoadBase);
  e2e_dialogs::register_program(runtime);
  tervalo::provide_savedata_component();
  tervalo::provide_dialogs_component();
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();
  dialog_test::script_pad({tervalo::kPadCross, tervalo::kPadCross, 0, 0x20, tervalo::kPadCross});
  runtime.register_hle("KestrinTest", 0x00000001, [](tervalo::Runtime&, tervalo::AllegrexContext&) {
    setenv("KESTRIN_OSK_TEXT", "Zo\xC3\xAB", 1);
  });

  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_dialogs::kLoadBase), 2000000);
  EXPECT_EQ(kTranscript, testing::internal::GetCapturedStderr());
  EXPECT_EQ("All PSP threads completed", runtime.stop_reason());
  tervalo::dialog_links() = {};
  tervalo::savedata_links() = {};
  hle_test::reset_process_state();
}

}  // namespace
