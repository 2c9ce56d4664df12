// The bundled demo driven step by step through the controller-step harness:
// the launcher in a temporary installed layout, started by the end-to-end
// driver under a scenario; its pause captures compared with the demo's
// picture rule, and the run record replayed into fresh layouts with other
// thread settings, which must give the same run byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/demo_picture.h"
#include "tests/support/launcher_process.h"
#include "tests/support/png_writer.h"
#include "tests/support/step_driver.h"
#include "tests/support/test_support.h"

#ifdef SCRIPTED_DEMO_EXE

namespace {

namespace fs = std::filesystem;
using test_support::DemoInstalled;
using test_support::Env;
using test_support::read_file;
using test_support::ScopedTempDir;
using test_support::StepRun;

// Pause at vblank 1, while the demo still reports its sieve and shows no
// framebuffer; RIGHT for 30 vblanks; the stick (which the demo does not
// read); CROSS and TRIANGLE, which light their boxes; then SELECT held with
// Return on the keyboard, which is START (and CROSS): SELECT+START ends the
// demo's picture, and it saves long before vblank 600.
constexpr char kScenario[] =
    "# until buttons x y [action]\n"
    "31 0x20 128 128\n"
    "33 0 255 0\n"
    "36 0x5000 128 128\n"
    "600 0x1 128 128 key:Return\n";

// What the pad reads at vblank v under kScenario.
uint32_t held_at(uint64_t v) {
  if (v < 31) return 0x20;
  if (v < 33) return 0;
  if (v < 36) return 0x5000;
  return 0x4009;  // SELECT, and Return: CROSS and START
}

std::string status_json(uint64_t sequence, uint64_t vblank, uint64_t until, bool paused,
                        const std::string& frame) {
  return "{\"sequence\":" + std::to_string(sequence) + ",\"vblank\":" + std::to_string(vblank) +
         ",\"until\":" + std::to_string(until) + ",\"paused\":" + (paused ? "true" : "false") +
         ",\"frame\":\"" + frame +
         "\",\"gpu_capture\":false,\"gpu_source_vblank\":0,\"gpu_width\":0,\"gpu_height\":0,"
         "\"gpu_frame\":\"\",\"gpu_fxaa_frame\":\"\"}\n";
}

// One scripted run of the demo in a fresh installed layout.
struct DemoStepRun {
  DemoInstalled demo{SCRIPTED_DEMO_EXE, SCRIPTED_DEMO_ISO};
  StepRun run;

  DemoStepRun(const std::string& scenario, const Env& env = {}) {
    test_support::StepRunOptions options;
    options.exe = demo.exe();
    options.out = demo.dir() / "run";
    // Saves in the per-user directory are read too: keep this machine's out.
    options.env = {{"XDG_DATA_HOME", (demo.dir() / "user-data").string()}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    run = test_support::run_scenario(options, scenario);
  }

  // Every file below `dir`, by its path relative to it.
  static std::map<std::string, std::string> files(const fs::path& dir) {
    std::map<std::string, std::string> all;
    if (!fs::is_directory(dir)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) all[fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
    }
    return all;
  }
  std::map<std::string, std::string> control_files() const { return files(run.control); }
  std::map<std::string, std::string> saves() const { return files(demo.dir() / "SAVEDATA"); }
  std::map<std::string, std::string> frame_files() const { return files(run.frames); }
};

TEST(ScriptedDemo, StepsSteerTheDemoAndItsRecordReplaysTheSameRun) {
  const DemoStepRun first(kScenario);
  const StepRun& run = first.run;
  ASSERT_EQ("", run.failure) << run.err;
  EXPECT_EQ(4u, run.steps_sent) << run.err;
  EXPECT_TRUE(run.err.find("[psp] [demo] SELECT+START at frame 32\n") != std::string::npos) << run.err;
  EXPECT_TRUE(run.err.find("[psp] [demo] saved KVDEMO0000: square at (") != std::string::npos) << run.err;
  EXPECT_TRUE(run.err.find("[kestrin] STOP: All PSP threads completed") != std::string::npos) << run.err;

  // The pauses: at vblank 1 without a picture, then with the frames shown.
  EXPECT_EQ((std::vector<std::string>{
                status_json(0, 1, 0, true, ""),
                status_json(1, 31, 31, true, "pause_1_vblank_31.ppm"),
                status_json(2, 33, 33, true, "pause_2_vblank_33.ppm"),
                status_json(3, 36, 36, true, "pause_3_vblank_36.ppm"),
            }),
            run.statuses);
  EXPECT_EQ(status_json(4, 36, 600, false, "pause_3_vblank_36.ppm"), read_file(run.control / "status.json"));
  EXPECT_EQ("1 1 31 32 128 128\n2 31 33 0 255 0\n3 33 36 20480 128 128\n4 36 600 1 128 128\n",
            read_file(run.control / "commands.log"));

  // Each capture is the frame shown at its vblank: frame f is shown at
  // vblank 5 + f and drew what the pad held at vblank 4 + f.
  const test_support::DemoDisc disc = test_support::read_demo_disc(SCRIPTED_DEMO_DISC);
  for (const uint64_t vblank : {31u, 33u, 36u}) {
    SCOPED_TRACE(vblank);
    test_support::DemoSquare square;
    const uint64_t shown = vblank - 5;
    for (uint64_t f = 0; f <= shown; ++f) ASSERT_TRUE(test_support::demo_frame_step(square, held_at(4 + f)));
    const std::vector<uint8_t> expected =
        test_support::demo_picture_rgb(test_support::demo_picture(square, held_at(4 + shown), disc));
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const fs::path capture = run.control / ("pause_" + std::to_string(vblank == 31 ? 1 : vblank == 33 ? 2 : 3) +
                                            "_vblank_" + std::to_string(vblank) + ".ppm");
    ASSERT_TRUE(test_support::read_ppm(capture, &width, &height, &rgb));
    EXPECT_EQ(480u, width);
    EXPECT_EQ(272u, height);
    EXPECT_TRUE(expected == rgb);
    fs::path png = capture;
    EXPECT_TRUE(read_file(png.replace_extension(".png")).starts_with("\x89PNG\r\n\x1a\n"));
  }
  const std::vector<std::string> dumps = run.frame_dump_lines();
  EXPECT_GT(dumps.size(), 30u);
  EXPECT_EQ(dumps.size(), first.frame_files().size());
  // The save: "KVDM", the square's last place and the runs, little-endian.
  test_support::DemoSquare last;
  for (uint64_t f = 0; test_support::demo_frame_step(last, held_at(4 + f)); ++f) {
  }
  EXPECT_EQ(288, last.x);  // 2 a frame for the 32 frames before START
  const auto le32 = [](int v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::map<std::string, std::string> saves = first.saves();
  ASSERT_TRUE(saves.contains("KVDEMO0000/DATA.BIN"));
  EXPECT_EQ("KVDM" + le32(last.x) + le32(last.y) + le32(1), saves.at("KVDEMO0000/DATA.BIN"));

  // The record, replayed into fresh layouts with other thread settings,
  // gives the same run.
  EXPECT_EQ(test_support::scenario_steps(kScenario), test_support::scenario_steps(run.record));
  const Env settings[] = {
      {{"TERVALO_RASTER_THREADS", "1"}, {"TERVALO_GE_ASYNC", "0"}},
      {{"TERVALO_RASTER_THREADS", "16"}, {"TERVALO_GE_ASYNC", "1"}},
  };
  for (const Env& env : settings) {
    SCOPED_TRACE(env[0].second);
    const DemoStepRun replay(run.record, env);
    ASSERT_EQ("", replay.run.failure) << replay.run.err;
    EXPECT_EQ(run.record, replay.run.record);
    EXPECT_EQ(run.statuses, replay.run.statuses);
    EXPECT_EQ(dumps, replay.run.frame_dump_lines());
    EXPECT_TRUE(first.frame_files() == replay.frame_files());
    EXPECT_TRUE(first.control_files() == replay.control_files());
    EXPECT_TRUE(first.saves() == replay.saves());
  }
}

TEST(ScriptedDemo, AStopCommandEndsTheInstalledStartWithExitCodeZero) {
  const DemoStepRun stopped("0 0 128 128\n");
  EXPECT_EQ("", stopped.run.failure);
  EXPECT_EQ(0, stopped.run.exit_code) << stopped.run.err;
  EXPECT_TRUE(stopped.run.err.find("[kestrin] STOP: Controller diagnostic stop at 1 ") != std::string::npos)
      << stopped.run.err;
  EXPECT_EQ("1 1 0 0 128 128\n", read_file(stopped.run.control / "commands.log"));
}

// Waiting for a pause that never comes (the first is at vblank 1, not 2):
// the watchdog kills the child and says what it saw last.
TEST(ScriptedDemo, TheWatchdogEndsARunThatMissesItsPause) {
  DemoInstalled demo(SCRIPTED_DEMO_EXE, SCRIPTED_DEMO_ISO);
  test_support::StepRunOptions options;
  options.exe = demo.exe();
  options.out = demo.dir() / "run";
  options.first_pause = 2;
  options.watchdog = std::chrono::milliseconds(5000);
  const StepRun run = test_support::run_scenario(options, "0 0 128 128\n");
  EXPECT_EQ("watchdog: no progress in 5000 ms; last status: " + status_json(0, 1, 0, true, ""), run.failure);
  EXPECT_EQ(0u, run.steps_sent);
  EXPECT_EQ("", run.record);
  EXPECT_EQ(test_support::kKilledExitCode, run.exit_code);
}

TEST(ScriptedDemo, AControlDirectoryThatIsAFileEndsTheRunWithExitCodeThree) {
  DemoInstalled demo(SCRIPTED_DEMO_EXE, SCRIPTED_DEMO_ISO);
  test_support::write_file(demo.dir() / "control", "not a folder");
  const fs::path control = demo.dir() / "control" / "steps";
  const test_support::Outcome outcome = demo.run({}, {{"KESTRIN_CONTROL_DIRECTORY", control.string()}});
  EXPECT_EQ(3, outcome.exit_code) << outcome.err;
  EXPECT_TRUE(outcome.has_lines(
      {"[kestrin] ERROR: The game cannot use " + control.string() +
                                 " (Not a directory). Check that the folder is there and can be written."}))
      << outcome.err;
}

}  // namespace

#endif  // SCRIPTED_DEMO_EXE
