// Translated guest programs reading the pad through sceCtrl: the pad
// reporter under a replay file and two pulses, its transcript worked out
// here from the same intervals; and the bundled demo over its own disc tree
// and a save root of the test, steered and ended by SELECT+START through replays,
// its displayed framebuffer compared at every vblank with the picture its
// rule gives: with the box colours of its data file or the built-in ones,
// and from the place the run before saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_demo/program.h"
#include "e2e_input_pad_report/program.h"
#include "ge/list_queue.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/framebuffer_readers.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "io/file_handlers.h"
#include "io/io_table.h"
#include "io/savedata_layout.h"
#include "io/savedata_utility.h"
#include "hle/module_manager.h"
#include "media/host_audio.h"
#include "media/media_components.h"
#include "overrides/texture_override_state.h"
#include "overrides/texture_source_cache.h"
#include "runtime/host_case.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/overrides/image_files.h"
#include "tests/support/demo_picture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

struct Interval {
  uint64_t start, end;
  uint32_t buttons;
  int x, y;  // -1: not set
};

void reset_all() {
  hle_test::reset_process_state();
  tervalo::reset_controller_state();
  tervalo::host_services() = {};
  tervalo::injected_input() = {};
  tervalo::host_display_state() = {};
  tervalo::vblank_services() = {};
  tervalo::vblank_switches() = {};
  tervalo::vblank_hub_state() = {};
  ge_test::reset_ge();
  tervalo::io_table() = {};
  tervalo::io_links() = {};
  marl::module_links() = {};
  tervalo::savedata_host() = {};
  kestrin::overrides::reset_texture_override_state();
  kestrin::overrides::reset_texture_source_caches();
  tervalo::reset_host_case_cache();
}

// The guest's own lines, without the "[psp] " prefix.
std::string guest_lines(const std::string& printed) {
  std::string out;
  size_t at = 0;
  while (at < printed.size()) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    const std::string line = printed.substr(at, end - at);
    if (line.rfind("[psp] ", 0) == 0) out += line.substr(6) + "\n";
    at = end + 1;
  }
  return out;
}

// Loads and runs a translated module with the display and ctrl components
// (and the media components for the demo); returns what it printed.
template <typename Register>
std::string run_module(const char* module, uint32_t load_base, Register register_program,
                       std::string* stop_reason, bool media = false) {
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(module);
  executable.load(runtime, load_base);
  register_program(runtime);
  tervalo::provide_display_component();
  tervalo::provide_ctrl_component();
  if (media) tervalo::provide_media_components();
  tervalo::vblank_services().limit_frame_rate = nullptr;
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(load_base), 50000000);
  *stop_reason = runtime.stop_reason();
  const std::string printed = testing::internal::GetCapturedStderr();
  if (media) {
    testing::internal::CaptureStderr();
    tervalo::shutdown_host_audio();
    testing::internal::GetCapturedStderr();
  }
  return printed;
}

TEST(InputPrograms, PadReportUnderAReplayFileAndTwoPulses) {
  // The file's intervals set both sticks; the pulses hold buttons (the
  // second also stick x). Later table entries win for the sticks; all
  // buttons are ORed.
  const std::vector<Interval> file = {
      {5, 9, 0x4000, 30, 220},
      {8, 12, 0x20, 255, 128},
      {20, 20, 0x8, 128, 0},
      {40, 59, 0x3FFFF, 0, 255},
  };
  const std::vector<Interval> pulses = {
      {3, 6, 0x1000, -1, -1},   // TERVALO_CTRL_PULSE
      {11, 25, 0x100, 77, -1},  // TERVALO_CTRL_PULSE2
  };
  std::string text = "# start end buttons x y\r\n\r\n";
  for (const Interval& i : file) {
    std::ostringstream line;
    line << i.start << "\t" << i.end << " 0x" << std::hex << i.buttons << std::dec << " " << i.x
         << " " << i.y << "\n";
    text += line.str();
  }
  ScopedTempDir dir;
  ScopedEnv replay("KESTRIN_INPUT_REPLAY", dir.write("replay.txt", text).string());
  ScopedEnv b1("TERVALO_CTRL_PULSE_BUTTONS", "0x1000");
  ScopedEnv s1("TERVALO_CTRL_PULSE_START_VBLANK", "3");
  ScopedEnv e1("TERVALO_CTRL_PULSE_END_VBLANK", "6");
  ScopedEnv b2("TERVALO_CTRL_PULSE2_BUTTONS", "256");
  ScopedEnv s2("TERVALO_CTRL_PULSE2_START_VBLANK", "11");
  ScopedEnv e2("TERVALO_CTRL_PULSE2_END_VBLANK", "25");
  ScopedEnv x2("TERVALO_CTRL_PULSE2_LX", "77");
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ScopedEnv window("TERVALO_WINDOW", std::nullopt);

  // The transcript: the table is the pulses, then the file.
  std::vector<Interval> table = pulses;
  table.insert(table.end(), file.begin(), file.end());
  std::string expected = "[controller] loaded 4 controller-only replay intervals\n";
  std::string last;
  for (uint64_t v = 0; v < 60; ++v) {
    uint32_t buttons = 0;
    int x = 128, y = 128;
    for (const Interval& i : table) {
      if (v < i.start || v > i.end) continue;
      buttons |= i.buttons;
      if (i.x >= 0) x = i.x;
      if (i.y >= 0) y = i.y;
    }
    char line[80];
    std::snprintf(line, sizeof(line), "%08x stick %d %d", buttons, x, y);
    if (line != last) expected += "[psp] [pad] vblank " + std::to_string(v) + " buttons " + line + "\n";
    last = line;
  }
  expected += "[psp] [pad] done\n";

  reset_all();
  std::string stop;
  const std::string printed = run_module(INPUT_PAD_REPORT_MODULE, e2e_input_pad_report::kLoadBase,
                                         e2e_input_pad_report::register_program, &stop);
  EXPECT_EQ(expected, printed);
  EXPECT_EQ("All PSP threads completed", stop);
  EXPECT_EQ(60u, tervalo::vblank_hub_state().vblank_count);
  reset_all();
}

// The displayed framebuffer at each vblank, by vblank number.
std::map<uint64_t, std::vector<uint8_t>>& captured() {
  static std::map<uint64_t, std::vector<uint8_t>> frames;
  return frames;
}

using test_support::DemoDisc;
using test_support::modded_badge;
using test_support::own_badge;
using test_support::read_demo_disc;

struct DemoRun {
  std::string lines;  // the guest's own lines
  std::string stop;
  std::vector<std::string> overrides;  // the "[overrides]" lines
};

// Runs the translated demo over the disc tree `disc` with the save root
// `saves` and the replay file `replay`, capturing the displayed frames.
DemoRun run_demo(const fs::path& disc, const fs::path& saves, const fs::path& replay) {
  ScopedEnv replay_env("KESTRIN_INPUT_REPLAY", replay.string());
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ScopedEnv window("TERVALO_WINDOW", std::nullopt);
  reset_all();
  captured().clear();
  tervalo::savedata_host() = {};
  tervalo::savedata_host().root = saves;
  tervalo::savedata_host().chosen = true;
  tervalo::vblank_services().frame_capture_vblank = [](tervalo::Runtime& runtime,
                                                       const tervalo::DisplayFramebuffer& fb) {
    if (fb.address == 0) return;
    captured()[tervalo::vblank_hub_state().vblank_count] = tervalo::read_framebuffer_rgba(runtime, fb);
  };
  DemoRun run;
  const std::string printed = run_module(
      DEMO_MODULE, e2e_demo::kLoadBase,
      [&](tervalo::Runtime& runtime) {
        e2e_demo::register_program(runtime);
        runtime.set_host_root(disc);
        tervalo::provide_ge_component();
        tervalo::provide_savedata_component();
        tervalo::install_io_services();
      },
      &run.stop, true);
  run.lines = guest_lines(printed);
  std::istringstream printed_lines(printed);
  for (std::string line; std::getline(printed_lines, line);) {
    if (line.starts_with("[overrides]")) run.overrides.push_back(line);
  }
  reset_all();
  return run;
}

// Compares the frames captured from one run with the demo's rule: frame f
// reads the pad at vblank 4 + f (after the four sieve reports), moves the
// square from (x, y), and the GE's picture of it is displayed at vblank
// 5 + f. Returns the frames compared; leaves the square's last place in x, y.
int compare_demo_frames(const std::vector<Interval>& table, const DemoDisc& disc, int& x, int& y,
                        uint32_t (*badge)(int, int) = own_badge) {
  const auto held_at = [&](uint64_t v) {
    uint32_t buttons = 0;
    for (const Interval& i : table) {
      if (i.start <= v && v <= i.end) buttons |= i.buttons;
    }
    return buttons;
  };
  test_support::DemoSquare square{x, y};
  int frame = 0;
  for (;; ++frame) {
    const uint32_t held = held_at(4 + frame);
    if (!test_support::demo_frame_step(square, held)) break;
    x = square.x;
    y = square.y;
    const std::vector<uint32_t> expected = test_support::demo_picture(square, held, disc, badge);
    const uint64_t shown_at = 5 + frame;
    if (!captured().contains(shown_at)) {
      ADD_FAILURE() << "no frame at vblank " << shown_at;
      break;
    }
    const std::vector<uint8_t>& image = captured()[shown_at];
    if (image.size() != 480u * 272u * 4u) {
      ADD_FAILURE() << "frame of " << image.size() << " bytes at vblank " << shown_at;
      break;
    }
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const uint32_t actual = image[i * 4] | image[i * 4 + 1] << 8 | image[i * 4 + 2] << 16 |
                              uint32_t{image[i * 4 + 3]} << 24;
      differing += actual != expected[i];
    }
    EXPECT_EQ(0u, differing) << "vblank " << shown_at << " square at " << x << ", " << y;
  }
  return frame;
}

std::string replay_text(const std::vector<Interval>& table) {
  std::string text;
  for (const Interval& i : table) {
    text += std::to_string(i.start) + " " + std::to_string(i.end) + " " + std::to_string(i.buttons) + " 128 128\n";
  }
  return text;
}

TEST(InputPrograms, DemoPictureSteeredRightAndEndedBySelectWithStart) {
  // RIGHT in vblanks 10..20, START alone in 22..25 (a click into the window
  // gives it) and SELECT in 27..28: neither ends the picture; SELECT with
  // START from 30 does. The demo's own disc tree, no save.
  const std::vector<Interval> table = {{10, 20, 0x20, 128, 128}, {22, 25, 0x8, 128, 128},
                                       {27, 28, 0x1, 128, 128}, {30, 40, 0x9, 128, 128}};
  ScopedTempDir dir;
  const DemoDisc disc = read_demo_disc(DEMO_DISC);
  ASSERT_FALSE(disc.title.empty());
  const DemoRun run = run_demo(DEMO_DISC, dir.path() / "SAVEDATA", dir.write("replay.txt", replay_text(table)));

  int x = 224, y = 120;
  EXPECT_EQ(26, compare_demo_frames(table, disc, x, y));  // SELECT+START read at vblank 30 = 4 + 26
  // The square moved 1 a frame for frames 0..5, 2 a frame for 6..25.
  EXPECT_EQ(224 + 6 + 2 * 20, x);
  EXPECT_NE(std::string::npos, run.lines.find("[demo] disc file DEMO.DAT: " + disc.title + "\n")) << run.lines;
  EXPECT_NE(std::string::npos,
            run.lines.find("[demo] no save KVDEMO0000 found (80110307): the square starts at (224, 120)\n"))
      << run.lines;
  EXPECT_NE(std::string::npos, run.lines.find("[demo] SELECT+START at frame 26\n[demo] picture frames shown: 26\n"
                                              "[demo] saved KVDEMO0000: square at (270, 120), 1 runs saved\n"))
      << run.lines;
  EXPECT_NE(std::string::npos, run.lines.find("[demo] primes below 2000: 303")) << run.lines;
  EXPECT_EQ("All PSP threads completed", run.stop);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "SAVEDATA" / "KVDEMO0000" / "DATA.BIN"));
  captured().clear();
}

TEST(InputPrograms, DemoSecondRunStartsWhereTheFirstEnded) {
  // Both runs: DOWN and LEFT in vblanks 8..15, CROSS in 12..14, SELECT+START from 24.
  const std::vector<Interval> table = {
      {8, 15, 0xC0, 128, 128}, {12, 14, 0x4000, 128, 128}, {24, 30, 0x9, 128, 128}};
  ScopedTempDir dir;
  const fs::path replay = dir.write("replay.txt", replay_text(table));
  const DemoDisc disc = read_demo_disc(DEMO_DISC);

  const DemoRun first = run_demo(DEMO_DISC, dir.path() / "SAVEDATA", replay);
  int x = 224, y = 120;
  EXPECT_EQ(20, compare_demo_frames(table, disc, x, y));
  const int first_x = x, first_y = y;
  ASSERT_NE(224, first_x);
  const std::string saved = "square at (" + std::to_string(first_x) + ", " + std::to_string(first_y) + ")";
  EXPECT_NE(std::string::npos, first.lines.find("[demo] saved KVDEMO0000: " + saved + ", 1 runs saved\n"))
      << first.lines;

  // The second run's frames follow on from the first run's last place.
  const DemoRun second = run_demo(DEMO_DISC, dir.path() / "SAVEDATA", replay);
  EXPECT_EQ(20, compare_demo_frames(table, disc, x, y));
  EXPECT_NE(std::string::npos, second.lines.find("[demo] loaded save KVDEMO0000: " + saved + ", 1 runs saved\n"))
      << second.lines;
  EXPECT_NE(std::string::npos, second.lines.find("[demo] saved KVDEMO0000: square at (" + std::to_string(x) + ", " +
                                                 std::to_string(y) + "), 2 runs saved\n"))
      << second.lines;
  EXPECT_EQ("All PSP threads completed", second.stop);
  captured().clear();
}

// A mod whose folders are spelled "Mods/Textures" replaces the badge; cut
// short, its image fails once with one line and the badge keeps its own
// texels. SELECT+START from vblank 7: three frames.
TEST(InputPrograms, DemoBadgeFromAModInFoldersOfAnyCase) {
  const std::vector<Interval> table = {{7, 9, 0x9, 128, 128}};
  std::vector<uint8_t> identity_input = {32, 0, 0, 0, 32, 0, 0, 0};
  std::vector<uint8_t> modded;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      for (int k = 0; k < 4; ++k) modded.push_back(static_cast<uint8_t>(modded_badge(x / 2, y / 2) >> (8 * k)));
    }
  }
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int k = 0; k < 4; ++k) identity_input.push_back(static_cast<uint8_t>(own_badge(x, y) >> (8 * k)));
    }
  }
  const std::string v = "tex-v1-" + tervalo::sha256_hex(identity_input);
  const DemoDisc disc = read_demo_disc(DEMO_DISC);
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "cut short" : "whole");
    ScopedTempDir dir;
    const fs::path image = dir.path() / "Mods" / "Textures" / (v + ".png");
    std::vector<uint8_t> png = image_files::png_rgba(64, 64, modded);
    if (cut_short) png.resize(png.size() / 2);
    image_files::write_file(image, png);
    const ScopedEnv root("KESTRIN_OVERRIDE_ROOT", (dir.path() / "Mods").string());
    const DemoRun run = run_demo(DEMO_DISC, dir.path() / "SAVEDATA", dir.write("replay.txt", replay_text(table)));
    int x = 224, y = 120;
    EXPECT_EQ(3, compare_demo_frames(table, disc, x, y, cut_short ? own_badge : modded_badge));
    const std::string line = cut_short ? "[overrides] " + image.string() +
                                             ": Invalid texture data; retaining original or next candidate"
                                       : "[overrides] texture " + v + " loaded from " + image.string();
    EXPECT_EQ(std::vector<std::string>{line}, run.overrides);
  }
  captured().clear();
}

TEST(InputPrograms, DemoWithoutItsDataFileKeepsTheBuiltInColours) {
  // CROSS and TRIANGLE in vblanks 6..8, SELECT+START from 10; a disc without
  // DEMO.DAT, then one whose DEMO.DAT ends after three colours.
  const std::vector<Interval> table = {{6, 8, 0x5000, 128, 128}, {10, 12, 0x9, 128, 128}};
  const std::string data = test_support::read_file(fs::path(DEMO_DISC) / "PSP_GAME" / "USRDIR" / "DEMO.DAT");
  size_t fourth_colour = 0;
  for (int line = 0; line < 4; ++line) fourth_colour = data.find('\n', fourth_colour) + 1;
  for (const std::string& contents : {std::string(), data.substr(0, fourth_colour + 3)}) {
    ScopedTempDir dir;
    const fs::path replay = dir.write("replay.txt", replay_text(table));
    fs::create_directories(dir.path() / "disc" / "PSP_GAME" / "USRDIR");
    if (!contents.empty()) dir.write("disc/PSP_GAME/USRDIR/DEMO.DAT", contents);
    const DemoDisc disc = read_demo_disc(dir.path() / "disc");
    ASSERT_EQ(0xFF30FFFFu, disc.lit[4]);
    const DemoRun run = run_demo(dir.path() / "disc", dir.path() / "SAVEDATA", replay);
    int x = 224, y = 120;
    EXPECT_EQ(6, compare_demo_frames(table, disc, x, y)) << contents.size();
    EXPECT_NE(std::string::npos, run.lines.find("[demo] Kestrin Vigil native runtime demo: translated guest code on "
                                                "the HLE kernel\n[demo] DEMO.DAT missing or short: built-in box "
                                                "colours\n[demo] no save"))
        << run.lines;
  }
  captured().clear();
}

}  // namespace
