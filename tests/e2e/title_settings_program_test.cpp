// The settings guest (guest/programs/title/settings_main.c) loaded at the
// game's addresses with the kernel profile and the title services, as the
// program entry starts them for the game: once the guest turns the
// console-ready word on, the bridge registers its variables and commands
// through the guest's registrars; the guest's changes reach the host, the
// settings file is rewritten once, and the quit command ends the run.

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e_title_settings/program.h"
#include "ge/lighting.h"
#include "guest/programs/title/title_guest.h"
#include "host/host_display.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/pc_settings.h"
#include "host/vblank_hub.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/title_guest_run.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;

// The registrations as the guest prints them: kind, name, offset in the
// block, a2, a3, f12 and f13 bits, the default. Integers are (0, 7), (0, 1).
constexpr char kRegistrations[] =
    "[psp] registrations: 22\n"
    "[psp] I PC.Resolution +0 0 7 00000000 00000000 = 00000000\n"
    "[psp] B PC.Fullscreen +4 0 0 00000000 00000000 = 00000000\n"
    "[psp] F PC.FrameRateCap +8 0 0 41F00000 43700000 = 42700000\n"
    "[psp] B PC.PerPixelLighting +C 0 0 00000000 00000000 = 00000001\n"
    "[psp] B PC.Shadows +10 0 0 00000000 00000000 = 00000001\n"
    "[psp] B PC.Bloom +14 0 0 00000000 00000000 = 00000000\n"
    "[psp] B PC.SmoothFog +18 0 0 00000000 00000000 = 00000000\n"
    "[psp] F PC.LookSensitivityX +1C 0 0 3DCCCCCD 40000000 = 3F800000\n"
    "[psp] F PC.LookSensitivityY +20 0 0 3DCCCCCD 40000000 = 3F800000\n"
    "[psp] B PC.InvertY +24 0 0 00000000 00000000 = 00000000\n"
    "[psp] F PC.LeftDeadzone +28 0 0 00000000 3F000000 = 3E7549EB\n"
    "[psp] F PC.RightDeadzone +2C 0 0 00000000 3F000000 = 3E87C510\n"
    "[psp] I PC.ControlScheme +30 0 1 00000000 00000000 = 00000001\n"
    "[psp] F PC.MouseSensitivity +34 0 0 3DCCCCCD 40A00000 = 3F800000\n"
    "[psp] B PC.MouseInvertY +38 0 0 00000000 00000000 = 00000000\n"
    "[psp] B PC.ViewCentering +3C 0 0 00000000 00000000 = 00000000\n"
    "[psp] I PC.SprintToggle +40 0 1 00000000 00000000 = 00000001\n"
    "[psp] C PC_QuitGame +1010 0 0 00000000 00000000 = 00000000\n"
    "[psp] C PC_ResolutionNext +1020 0 0 00000000 00000000 = 00000000\n"
    "[psp] C PC_ResolutionPrev +1030 0 0 00000000 00000000 = 00000000\n"
    "[psp] C PC_ControlSchemeNext +1040 0 0 00000000 00000000 = 00000000\n"
    "[psp] C PC_SprintModeNext +1050 0 0 00000000 00000000 = 00000000\n";

// The starting file puts the rewrite under strain: a leading comment, a section the settings page
// does not own, a key in lower case with spaces around the equals sign, and a trailing comment. It
// has no Controller or Mouse section.
constexpr char kFileBefore[] =
    "; written by the player\n"
    "[Rendering]\n"
    "Backend = Software\n"
    "\n"
    "[Graphics]\n"
    "windowsize = 1920x1080 ; full HD\n";

// The rewrite merges into the player's text. The lower-case key is matched whatever its case and
// replaced on its own line, its trailing comment kept; missing keys follow in the same section,
// and missing sections go at the end. Values the guest left alone are written too: the deadzone
// registered as 3E7549EB, about 0.23954, becomes 0.2395.
constexpr char kFileAfter[] =
    "; written by the player\n"
    "[Rendering]\n"
    "Backend = Software\n"
    "\n"
    "[Graphics]\n"
    "WindowSize=1366x768  ; full HD\n"
    "Fullscreen=false\n"
    "FrameRateCap=90\n"
    "PerPixelLighting=true\n"
    "Shadows=false\n"
    "Bloom=false\n"
    "SmoothFog=false\n"
    "\n"
    "[Controller]\n"
    "Scheme=modern\n"
    "LookSensitivityX=1.5\n"
    "LookSensitivityY=1\n"
    "InvertY=false\n"
    "LeftDeadzone=0.2395\n"
    "RightDeadzone=0.2652\n"
    "ViewCentering=false\n"
    "SprintToggle=true\n"
    "\n"
    "[Mouse]\n"
    "Sensitivity=1\n"
    "InvertY=false\n";

// Binary mode keeps the line endings as written, so the comparison covers every byte. A file that
// cannot be opened gives an empty string, which then fails the comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TitleSettingsProgram, TheGuestsConsoleDrivesTheSettingsPage) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path ini = dir.write("KestrinVigil.ini", kFileBefore);
  // The run starts from the legacy scheme with shadows on, the opposite of what is expected at the
  // end, so those checks cannot pass unless the guest's changes reach the host.
  ScopedEnv limit("TERVALO_FRAME_LIMIT", "0");
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  ScopedEnv lighting("KESTRIN_PER_PIXEL_LIGHTING", "1");
  ScopedEnv shadows("KESTRIN_SHADOWS", "1");
  ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", std::nullopt);
  ScopedEnv size("KESTRIN_OUTPUT_RESOLUTION", std::nullopt);
  title_run::reset_title_state();
  // Must follow the reset, which clears this path.
  kestrin::set_pc_settings_ini_path(ini);

  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(TITLE_SETTINGS_MODULE);
  executable.load(runtime, e2e_title_settings::kLoadBase);
  e2e_title_settings::register_program(runtime);
  title_run::start_title_services(runtime,
                                  e2e_title_settings::unit_entry_for_page(kestrin::kControlMapPage));

  // Starts only after the services are up, because their start-up uses a stderr capture of its own
  // and googletest allows one at a time.
  testing::internal::CaptureStderr();
  const std::string error = test_support::error_text(
      [&] { runtime.run(executable.entry_point(e2e_title_settings::kLoadBase), 50'000'000); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ("", error) << log;

  EXPECT_EQ("Display window closed by the user", runtime.stop_reason());
  EXPECT_EQ(41u, tervalo::vblank_hub_state().vblank_count);
  // Searched for as one block, so the order of the 17 variables and 5 commands is checked along
  // with their values.
  EXPECT_NE(std::string::npos, log.find(kRegistrations)) << log;
  EXPECT_EQ(1u, count(log, "[pc-settings] console variables registered at ")) << log;
  EXPECT_EQ(std::string::npos, log.find("some registrations failed"));
  // Written once, on the 29th poll after the change seen at vblank 4.
  EXPECT_NE(std::string::npos,
            log.find("[psp] frame 32\n[pc-settings] saved " + ini.string() + "\n[psp] frame 33\n"))
      << log;
  // The search above fixes where the save happens; this count rules out a second one.
  EXPECT_EQ(1u, count(log, "[pc-settings] saved"));
  EXPECT_EQ(kFileAfter, read_file(ini));

  // The cap was registered with a default of 42700000, which is 60.0, so 90 here shows the guest's
  // change reached this word. The second word ends at 30 and does not take the new cap.
  EXPECT_EQ(90.0f, std::bit_cast<float>(runtime.memory.read32(TITLE_RATE_WORD_A)));
  EXPECT_EQ(30.0f, std::bit_cast<float>(runtime.memory.read32(TITLE_RATE_WORD_B)));
  EXPECT_EQ(kestrin::ControlScheme::kModern, kestrin::control_scheme());
  // Only the X sensitivity moved from its default of 1; the saved file shows Y still at 1.
  EXPECT_EQ(1.5f, kestrin::modern_control_config().look_sensitivity_x);
  EXPECT_FALSE(tervalo::shadow_lighting_enabled());
  title_run::reset_title_state();
  // The guest's change left shadow lighting off for the whole process, so it is turned on again
  // for tests that run later.
  tervalo::set_shadow_lighting(true);
}

}  // namespace
