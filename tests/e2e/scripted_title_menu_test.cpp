// The menu guest (guest/programs/title/menu_main.c) in the modern control
// scheme, steered through the controller-step harness: the scenario places
// the cursor over the guest's list, clicks a row, turns the wheel beside
// the rows, drags the slider, clicks the button prompt and turns the wheel
// over nothing. The guest prints the pad words it reads (the menu presses),
// the list's selected row, the value the slider's setting got through the
// guest's own lookup, and its focus notification prints each call. The
// transcript is compared in full.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/log_lines.h"
#include "tests/support/step_driver.h"
#include "tests/support/test_support.h"

namespace {

// A step's first number is the vblank of its next pause; its action is
// applied at the pause it answers (the first number of the line before) and
// reaches the menu step of the vblank after that, noted at each line. The
// harness takes one action a command, so placing the cursor and turning the
// wheel there take two pauses. The left button stays held from "click:1" to
// "click:0"; the relative motion between them drags (without a window half
// a guest unit a count).
constexpr char kScenario[] =
    "2 0 128 128\n"
    "4 0 128 128 cursor:60,65\n"     // 3: over list row 2, hover
    "5 0 128 128 click:1\n"          // 5: click, CROSS
    "10 0 128 128 click:0\n"         // 6
    "11 0 128 128 cursor:230,65\n"   // 11: over the list, beside the rows
    "13 0 128 128 wheel:-1\n"        // 12: wheel down, the list scrolls
    "15 0 128 128 cursor:90,124\n"   // 14: over the slider, its focus
    "16 0 128 128 click:1\n"         // 16: press at the track's middle
    "17 0 128 128 mouse:80,0\n"      // 17: drag 40 units, to 90 %
    "19 0 128 128 click:0\n"         // 18
    "20 0 128 128 cursor:320,245\n"  // 20: over the prompt's label
    "21 0 128 128 click:1\n"         // 21: click, CIRCLE
    "28 0 128 128 click:0\n"         // 22
    "29 0 128 128 cursor:400,20\n"   // 29: over nothing
    "600 0 128 128 wheel:-1\n";      // 30: wheel down, DOWN

// Worked out from the menu mouse support's rules for kScenario: the mouse
// reaches the menu step at the same vblanks as in the run that injects it
// (title_menu_program_test.cpp), so the guest's and the menu step's lines
// are that run's; the cursor placed a vblank before the wheel turns adds
// none (the focused list again, no row under it). Within a vblank the menu
// step comes before the pause, the guest's frame after it.
constexpr char kTranscript[] =
    "[controller-step] paused vblank=1 sequence=0\n"
    "[controller-step] paused vblank=2 sequence=1\n"
    "[menu-cursor] focused page 0x00000700 selectable widgets 2\n"
    "[menu-cursor] list 0x00000011 row 2\n"
    "[psp] focus 11 page 700 event 4 0\n"
    "[menu-cursor] page 0x00000700 cursor 60,65 selects widget 0x00000011 (was 0x00000000)\n"
    "[psp] frame 3 row 2 first 00000000\n"
    "[controller-step] paused vblank=4 sequence=2\n"
    "[controller-step] paused vblank=5 sequence=3\n"
    "[psp] frame 6 pad 4000\n"
    "[controller-step] paused vblank=10 sequence=4\n"
    "[psp] frame 10 pad 0000\n"
    "[controller-step] paused vblank=11 sequence=5\n"
    "[menu-cursor] wheel -1 row -1 offset 0/0 list offset 1 entry 3\n"
    "[psp] frame 12 row 3 first 3F800000\n"
    "[controller-step] paused vblank=13 sequence=6\n"
    "[psp] focus 31 page 700 event 4 0\n"
    "[psp] focus 11 page 700 event 5 0\n"
    "[menu-cursor] page 0x00000700 cursor 90,124 selects widget 0x00000031 (was 0x00000011)\n"
    "[controller-step] paused vblank=15 sequence=7\n"
    "[menu-cursor] MusicVolume = 0.5\n"
    "[controller-step] paused vblank=16 sequence=8\n"
    "[psp] frame 16 MusicVolume 3F000000\n"
    "[menu-cursor] MusicVolume = 1\n"
    "[controller-step] paused vblank=17 sequence=9\n"
    "[psp] frame 17 MusicVolume 3F800000\n"
    "[controller-step] paused vblank=19 sequence=10\n"
    "[controller-step] paused vblank=20 sequence=11\n"
    "[menu-cursor] prompt click button 0x00002000\n"
    "[controller-step] paused vblank=21 sequence=12\n"
    "[psp] frame 22 pad 2000\n"
    "[psp] frame 26 pad 0000\n"
    "[controller-step] paused vblank=28 sequence=13\n"
    "[controller-step] paused vblank=29 sequence=14\n"
    "[psp] frame 31 pad 0040\n"
    "[psp] frame 35 pad 0000\n"
    "[driver] STOP: Display window closed by the user\n";

TEST(ScriptedTitleMenu, TheHarnessMouseDrivesTheGuestsMenuPage) {
  test_support::ScopedTempDir dir;
  test_support::StepRunOptions options;
  options.exe = TITLE_MENU_STEP_DRIVER;
  options.out = dir.path();
  options.env = {{"KESTRIN_CONTROLS", "modern"}, {"KESTRIN_MENU_CURSOR_DIAG", "1"}};
  const test_support::StepRun run = test_support::run_scenario(options, kScenario);
  ASSERT_EQ("", run.failure) << run.err;
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(15u, run.steps_sent);
  const std::string transcript = e2e_log::lines_starting_with(
      run.err, {"[psp] ", "[menu-cursor] ", "[controller-step] ", "[driver] "});
  EXPECT_EQ(kTranscript, transcript) << run.err;
}

}  // namespace
