// The menu guest (guest/programs/title/menu_main.c) loaded at the game's
// addresses with the kernel profile and the title services, in the modern
// control scheme. A scripted mouse, injected at each vblank before the
// modern controls sample it, hovers and clicks the guest's list, turns the
// wheel, drags its slider and clicks its button prompt. The guest prints
// the pad words it reads (the menu presses), the list's selected row, the
// value the slider's setting got through the guest's own lookup, and its
// focus notification prints each call.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e_title_menu/program.h"
#include "host/host_display.h"
#include "host/title/pc_settings.h"
#include "host/vblank_hub.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/log_lines.h"
#include "tests/e2e/title_guest_run.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;

// One vblank of the scripted mouse: where the pointer goes, the left
// button, wheel steps.
struct MouseStep {
  uint64_t vblank;
  float x, y;
  std::optional<bool> left;
  int32_t wheel;
};
constexpr MouseStep kScenario[] = {
    {3, 60, 65, std::nullopt, 0},     // over list row 2: hover
    {5, 60, 65, true, 0},             // click: CROSS
    {6, 60, 65, false, 0},
    {12, 230, 65, std::nullopt, -1},  // over the list, beside the rows: wheel down
    {14, 90, 124, std::nullopt, 0},   // over the slider: its focus
    {16, 90, 124, true, 0},           // press at the track's middle
    {17, 130, 124, std::nullopt, 0},  // drag to 90 %
    {18, 130, 124, false, 0},
    {20, 320, 245, std::nullopt, 0},  // over the prompt's label
    {21, 320, 245, true, 0},          // click: CIRCLE
    {22, 320, 245, false, 0},
    {30, 400, 20, std::nullopt, -1},  // over nothing: wheel down, DOWN
};

void (*sample_modern_controls)(uint64_t) = nullptr;

void scripted_mouse(uint64_t vblank) {
  for (const MouseStep& step : kScenario) {
    if (step.vblank != vblank) continue;
    tervalo::inject_pointer_absolute(step.x, step.y);
    if (step.left) tervalo::inject_mouse_button(1, *step.left);
    if (step.wheel != 0) tervalo::inject_wheel(step.wheel);
  }
  sample_modern_controls(vblank);
}

// Worked out from the menu mouse support's rules for kScenario.
constexpr char kTranscript[] =
    "[menu-cursor] focused page 0x00000700 selectable widgets 2\n"
    "[menu-cursor] list 0x00000011 row 2\n"
    "[psp] focus 11 page 700 event 4 0\n"
    "[menu-cursor] page 0x00000700 cursor 60,65 selects widget 0x00000011 (was 0x00000000)\n"
    "[psp] frame 3 row 2 first 00000000\n"
    "[psp] frame 6 pad 4000\n"
    "[psp] frame 10 pad 0000\n"
    "[menu-cursor] wheel -1 row -1 offset 0/0 list offset 1 entry 3\n"
    "[psp] frame 12 row 3 first 3F800000\n"
    "[psp] focus 31 page 700 event 4 0\n"
    "[psp] focus 11 page 700 event 5 0\n"
    "[menu-cursor] page 0x00000700 cursor 90,124 selects widget 0x00000031 (was 0x00000011)\n"
    "[menu-cursor] MusicVolume = 0.5\n"
    "[psp] frame 16 MusicVolume 3F000000\n"
    "[menu-cursor] MusicVolume = 1\n"
    "[psp] frame 17 MusicVolume 3F800000\n"
    "[menu-cursor] prompt click button 0x00002000\n"
    "[psp] frame 22 pad 2000\n"
    "[psp] frame 26 pad 0000\n"
    "[psp] frame 31 pad 0040\n"
    "[psp] frame 35 pad 0000\n";

TEST(TitleMenuProgram, TheMouseDrivesTheGuestsMenuPage) {
  ScopedEnv limit("TERVALO_FRAME_LIMIT", "0");
  ScopedEnv controls("KESTRIN_CONTROLS", "modern");
  ScopedEnv diagnostics("KESTRIN_MENU_CURSOR_DIAG", "1");
  ScopedEnv size("KESTRIN_OUTPUT_RESOLUTION", std::nullopt);
  title_run::reset_title_state();

  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(TITLE_MENU_MODULE);
  executable.load(runtime, e2e_title_menu::kLoadBase);
  e2e_title_menu::register_program(runtime);
  ASSERT_TRUE(runtime.has_function(kestrin::kFocusNotification));
  ASSERT_TRUE(runtime.has_function(kestrin::kSettingLookup));
  title_run::start_title_services(runtime,
                                  e2e_title_menu::unit_entry_for_page(kestrin::kControlMapPage));
  sample_modern_controls = tervalo::vblank_services().sample_modern_controls;
  ASSERT_NE(nullptr, sample_modern_controls);
  tervalo::vblank_services().sample_modern_controls = &scripted_mouse;

  testing::internal::CaptureStderr();
  const std::string error = test_support::error_text(
      [&] { runtime.run(executable.entry_point(e2e_title_menu::kLoadBase), 50'000'000); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ("", error) << log;

  EXPECT_EQ("Display window closed by the user", runtime.stop_reason());
  EXPECT_EQ(41u, tervalo::vblank_hub_state().vblank_count);
  EXPECT_EQ(kTranscript, e2e_log::lines_starting_with(log, {"[psp] ", "[menu-cursor] "})) << log;
  title_run::reset_title_state();
}

}  // namespace
