// The translated guest program guest/programs/dialogs/dialogs.c, run end to
// end: with a scripted pad and without a window, the transcript shows every
// call's answer and the dialogs' own log lines; under the dummy window with a
// replay file, the composed window shows the message panel as the choice
// moves.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e_dialogs/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "io/dialog_links.h"
#include "io/savedata_utility.h"
#include "launcher/dialog_links_binding.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/host/window_fixture.h"
#include "tests/io/dialog_test_support.h"
#include "tests/e2e/dialogs_transcript.h"
#include "tests/support/test_support.h"

namespace {

const std::string kTranscript =
    std::string(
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
    "[psp]   button 2\n") +
    dialogs_e2e::kErrorReportAndSaveData +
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

// Loads the program with the components it calls (the display's vblank wait
// without pacing) and installs the profile.
tervalo::PspExecutable load_dialogs_program(tervalo::Runtime& runtime) {
  tervalo::PspExecutable executable = tervalo::load_psp_executable(DIALOGS_MODULE);
  executable.load(runtime, e2e_dialogs::kLoadBase);
  e2e_dialogs::register_program(runtime);
  tervalo::provide_savedata_component();
  tervalo::provide_dialogs_component();
  tervalo::provide_display_component();
  tervalo::provide_ctrl_component();
  tervalo::vblank_services() = {};
  tervalo::vblank_services().limit_frame_rate = nullptr;
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();
  return executable;
}

TEST(DialogsProgram, TranscriptOfTheDialogsAsAGameDrivesThem) {
  hle_test::reset_process_state();
  tervalo::dialog_links() = {};
  tervalo::dialog_host_view() = {};
  test_support::ScopedEnv osk_text("KESTRIN_OSK_TEXT", "HELLO");
  tervalo::Runtime runtime(0x2000000);
  const tervalo::PspExecutable executable = load_dialogs_program(runtime);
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
  tervalo::vblank_services() = {};
  hle_test::reset_process_state();
}

// The composed window at each vblank the message dialog was visible in, and
// whether YES was selected then.
struct VisibleFrame {
  bool yes_selected = true;
  window_test::WindowTest::Frame frame;
};
std::map<uint64_t, VisibleFrame>& visible_frames() {
  static std::map<uint64_t, VisibleFrame> frames;
  return frames;
}

class DialogsInAWindow : public window_test::WindowTest {
 public:
  ~DialogsInAWindow() override {
    tervalo::dialog_links() = {};
    tervalo::savedata_links() = {};
    tervalo::vblank_services() = {};
    tervalo::reset_controller_state();
    hle_test::reset_process_state();
  }
};

TEST_F(DialogsInAWindow, ReplayMovesTheChoiceToNoAndConfirmsIt) {
  hle_test::reset_process_state();
  tervalo::reset_controller_state();
  test_support::ScopedTempDir dir;
  // RIGHT at vblank 3, CROSS at vblank 6; the question's updates read the
  // pad at vblanks 0, 1, 2, ...
  test_support::ScopedEnv replay("KESTRIN_INPUT_REPLAY",
                   dir.write("replay.txt", "3 3 0x20 128 128\n6 6 0x4000 128 128\n").string());
  test_support::ScopedEnv osk_text("KESTRIN_OSK_TEXT", "HELLO");
  kestrin::bind_dialog_links();
  tervalo::Runtime runtime(0x2000000);
  const tervalo::PspExecutable executable = load_dialogs_program(runtime);
  visible_frames().clear();
  tervalo::vblank_services().frame_capture_vblank = [](tervalo::Runtime&,
                                                       const tervalo::DisplayFramebuffer&) {
    if (!tervalo::host_message_dialog().visible) return;
    visible_frames()[tervalo::vblank_hub_state().vblank_count] = {
        tervalo::host_message_dialog().yes_selected, compose()};
  };
  open_window();
  focus();
  runtime.register_hle("KestrinTest", 0x00000001, [](tervalo::Runtime&, tervalo::AllegrexContext&) {});

  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_dialogs::kLoadBase), 2000000);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, printed.find("[msgdialog] complete button=2 ")) << printed;
  EXPECT_NE(std::string::npos, printed.find("[psp]   button 2\n")) << printed;
  EXPECT_EQ("All PSP threads completed", runtime.stop_reason());

  // The default window, 960 x 584 (scale 2): one line of text, the panel
  // 900 x 148 at (30, 238), the text at y 238 + 50, the choice 20 + 24 lower.
  const window_test::Rgb choice{0x85, 0xD7, 0xF7};
  bool before = false;
  bool after = false;
  for (const auto& [vblank, seen] : visible_frames()) {
    SCOPED_TRACE(vblank);
    expect_lettering(seen.frame, 54, 288, "OVERWRITE THE SAVE?", {0xEE, 0xF3, 0xFA}, 2);
    expect_lettering(seen.frame, 54, 332, seen.yes_selected ? "(YES)    NO" : " YES    (NO)",
                     choice, 2);
    (seen.yes_selected ? before : after) = true;
    EXPECT_EQ(vblank < 4, seen.yes_selected);
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
}

}  // namespace
