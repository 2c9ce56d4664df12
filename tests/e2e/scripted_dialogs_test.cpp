// The dialogs guest (guest/programs/dialogs/dialogs.c) steered through the
// controller-step harness in a window on SDL's dummy driver: the pad answers
// the question with NO, and text typed at the pauses while the on-screen
// keyboard is open fills it in. The transcript is compared in full.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/step_driver.h"
#include "tests/e2e/dialogs_transcript.h"
#include "tests/support/test_support.h"

namespace {

// Up to vblank 3 nothing; RIGHT moves the choice to NO; CROSS at vblank 6
// confirms it. The keyboard opens before vblank 8: its initial text erased,
// HELLO typed and confirmed. The second keyboard opens before vblank 10:
// typed after its initial text, one character taken back.
constexpr char kScenario[] =
    "3 0 128 128\n"
    "4 0x20 128 128\n"
    "6 0 128 128\n"
    "7 0x4000 128 128\n"
    "8 0 128 128\n"
    "9 0 128 128 text:{bs}{bs}{bs}{bs}HELLO{enter}\n"
    "10 0 128 128\n"
    "600 0 128 128 text:Zo{bs}e!{enter}\n";

const std::string kTranscript =
    std::string(
    "[psp] yes/no question\n"
    "[msgdialog] init size=580 mode=1 options=0x10 text=Overwrite the save?\n"
    "[psp]   init: 0\n"
    "[message-dialog] visible=1 text=\"Overwrite the save?\"\n"
    "[psp]   status: 1\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=1 sequence=0\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=3 sequence=1\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=4 sequence=2\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[psp]   status: 2\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=6 sequence=3\n"
    "[psp]   status: 2\n"
    "[message-dialog] visible=0 text=\"Overwrite the save?\"\n"
    "[msgdialog] complete button=2 (no savedata bytes modified)\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=7 sequence=4\n"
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
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=8 sequence=5\n"
    "[psp]   status: 2\n"
    "[text-entry] done confirmed text=\"HELLO\"\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=9 sequence=6\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp]   result 2, 5 units \"HELLO\" then 0\n"
    "[psp] keyboard again\n"
    "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
    "[psp]   init: 0\n"
    "[psp]   status: 1\n"
    "[psp]   update: 0\n"
    "[controller-step] paused vblank=10 sequence=7\n"
    "[psp]   status: 2\n"
    "[text-entry] done confirmed text=\"NAMEZe!\"\n"
    "[psp]   update: 0\n"
    "[psp]   status: 3\n"
    "[psp]   shutdown: 0\n"
    "[psp]   status: 4\n"
    "[psp]   status: 0\n"
    "[psp]   result 2, 7 units \"NAMEZe!\" then 0\n"
    "[driver] STOP: All PSP threads completed\n";

// The child's standard error without the window's and the pacing's lines.
std::string transcript(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[display-sdl]") && !line.starts_with("[frame-rate]")) kept += line + "\n";
  }
  return kept;
}

TEST(ScriptedDialogs, TheKeyboardTakesTextTypedAtItsPauses) {
  test_support::ScopedTempDir dir;
  test_support::StepRunOptions options;
  options.exe = DIALOGS_STEP_DRIVER;
  options.out = dir.path();
  options.env = {{"TERVALO_WINDOW", "1"}};
  const test_support::StepRun run = test_support::run_scenario(options, kScenario);
  ASSERT_EQ("", run.failure) << run.err;
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(8u, run.steps_sent);
  EXPECT_EQ(kTranscript, transcript(run.err));
}

}  // namespace
