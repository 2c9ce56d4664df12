/*
 * Drives the pause-and-command harness through a control directory: the tests write command.txt,
 * run a vblank and compare status.json, commands.log, the PPM pictures and the error. The harness,
 * display and input states are global, so the fixture resets them before and after each test. The
 * harness reads its environment when it is built, so the variables must be set first. A due pause
 * waits for a usable command or a quit request, so a test provides one before the step or from a
 * second thread. Number parsing, start values and GPU capture are tested by direct calls.
 */
#include "diagnostics/controller_step.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_display.h"
#include "host/host_input.h"
#include "runtime/runtime.h"
#include "gpu/gpu_backend.h"
#include "host/host_dialog_state.h"
#include "tests/gpu/recording_backend.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using ::test_support::error_text;
using ::test_support::read_file;
using ::test_support::ScopedEnv;
using ::test_support::ScopedTempDir;

constexpr uint32_t kEdram = 0x04000000;

// Builds the exact text of status.json, so a change in field order or spacing fails a test. An
// empty `gpu` gives the fields of a pause without GPU capture; a caller's own text must begin with
// a comma, as it follows the frame field directly.
std::string status_json(uint64_t sequence, uint64_t vblank, uint64_t until, bool paused,
                        const std::string& frame, const std::string& gpu = "") {
  return "{\"sequence\":" + std::to_string(sequence) + ",\"vblank\":" + std::to_string(vblank) +
         ",\"until\":" + std::to_string(until) + ",\"paused\":" + (paused ? "true" : "false") +
         ",\"frame\":\"" + frame + "\"" +
         (gpu.empty() ? ",\"gpu_capture\":false,\"gpu_source_vblank\":0,\"gpu_width\":0,\"gpu_height\":0,"
                        "\"gpu_frame\":\"\",\"gpu_fxaa_frame\":\"\""
                      : gpu) +
         "}\n";
}

// A harness on a fresh control directory, a 4 x 2 8888 framebuffer in EDRAM
// and clean host input.
class ControllerStepTest : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so env_ already names the control directory when the
  // new ControllerStep reads it.
  void SetUp() override {
    host_display_state() = {};
    injected_input() = {};
    controller_step_state() = ControllerStep();
    // Pixel 1 is stored as 0xFF102030. The eight values differ, so a wrong order or stride shows
    // in the picture.
    for (uint32_t i = 0; i < 8; ++i) runtime_->memory.write32(kEdram + i * 4, 0xFF000000u | i * 0x102030u);
  }
  void TearDown() override {
    host_display_state() = {};
    injected_input() = {};
    // Hides the directory while the state is rebuilt, so the state left behind is a disabled one;
    // env_ is still in force here and would enable it.
    ScopedEnv off("KESTRIN_CONTROL_DIRECTORY", std::nullopt);
    controller_step_state() = ControllerStep();
  }

  // Building a ControllerStep creates this directory, so it exists by the time command() writes
  // into it.
  fs::path control() const { return dir_.path() / "control"; }
  void command(const std::string& text) const { ::test_support::write_file(control() / "command.txt", text); }
  std::string status() const { return read_file(control() / "status.json"); }
  std::string log() const { return read_file(control() / "commands.log"); }

  // One vblank of the harness; returns the error it threw, "" for none.
  std::string step(uint64_t vblank, DisplayFramebuffer fb = {kEdram, 4, 2, 4, 3}) {
    testing::internal::CaptureStderr();
    const std::string error = error_text([&] { controller_step_vblank(*runtime_, fb, vblank); });
    printed_ = testing::internal::GetCapturedStderr();
    return error;
  }

  // Writes `first` now and `later` after 50 ms from another thread, then
  // runs one vblank: the harness must pass over `first` and apply `later`.
  std::string step_waiting(uint64_t vblank, const std::string& first, const std::string& later) {
    command(first);
    // The later command is written under another name and renamed over command.txt, so the waiting
    // harness does not read it half written.
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::test_support::write_file(control() / "command.next", later);
      ::test_support::rename_over(control() / "command.next", control() / "command.txt");
    });
    const std::string error = step(vblank);
    // The thread refers to this call's parameters, so it must end before they do; destroying a
    // joinable std::thread would also end the program.
    writer.join();
    return error;
  }

  // Must stay above env_, which takes its path from here.
  ScopedTempDir dir_;
  ScopedEnv env_{"KESTRIN_CONTROL_DIRECTORY", (dir_.path() / "control").string()};
  // Without a start value `until` is 0 and the first step pauses at once; a value inherited from
  // the shell could delay it.
  ScopedEnv start_{"KESTRIN_CONTROL_START", std::nullopt};
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(0x2000000);
  std::string printed_;
};

TEST_F(ControllerStepTest, FirstPauseCapturesAndAStopCommandEndsTheRun) {
  // The numbers are sequence, until, buttons, stick x and stick y. An until of 0 stops the run.
  command("1 0 0 128 128\n");
  EXPECT_EQ("", step(1));
  EXPECT_EQ("Controller diagnostic stop at 1", runtime_->stop_reason());
  EXPECT_EQ("[controller-step] paused vblank=1 sequence=0\n", printed_);
  std::string rgb;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t v = i * 0x102030u;
    // The bytes go out from the lowest up and the alpha is dropped: pixel 1, 0x102030, becomes 30
    // 20 10.
    rgb += {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
  }
  EXPECT_EQ("P6\n4 2\n255\n" + rgb, read_file(control() / "pause_0_vblank_1.ppm"));
  // A log line holds the sequence, the vblank at which the command was applied, and then the other
  // four numbers in decimal.
  EXPECT_EQ("1 1 0 0 128 128\n", log());
  // The picture name carries the sequence from before the command, 0, while the status already
  // shows the new one, 1, and is no longer paused.
  EXPECT_EQ(status_json(1, 1, 0, false, "pause_0_vblank_1.ppm"), status());
  // The status is written under the temporary name and then moved into place, so nothing may be
  // left there.
  EXPECT_FALSE(fs::exists(control() / "status.json.tmp"));
}

TEST_F(ControllerStepTest, CommandsRunTheGameUntilTheNextPause) {
  // Before any command: no buttons, the pad's own stick.
  uint8_t x = 1, y = 2;
  EXPECT_EQ(0u, controller_step_buttons(0));
  EXPECT_FALSE(controller_step_analog(0, x, y));
  // The hexadecimal mask comes back as 32 in the log below, and the carriage return must not
  // become part of the last number.
  command("1 5 0x20 0 255\r\n");
  EXPECT_EQ("", step(1));
  EXPECT_FALSE(runtime_->stopped());
  EXPECT_EQ(status_json(1, 1, 5, false, "pause_0_vblank_1.ppm"), status());
  // The command holds from the vblank where it was applied up to, but not including, its `until`:
  // 1 to 4 here, with both overrides gone at 5.
  for (uint64_t v = 1; v < 5; ++v) {
    EXPECT_EQ(0x20u, controller_step_buttons(v));
    ASSERT_TRUE(controller_step_analog(v, x, y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(255, y);
    EXPECT_EQ("", step(v));  // running: nothing happens
  }
  EXPECT_EQ(0u, controller_step_buttons(5));
  EXPECT_FALSE(controller_step_analog(5, x, y));

  // The next pause ignores the applied command until a newer one comes.
  EXPECT_EQ("", step_waiting(5, "1 5 0x20 0 255\n", "2 0 0x3FFFF 255 0 foo:bar\n"));
  EXPECT_EQ("[controller-step] paused vblank=5 sequence=1\n", printed_);
  EXPECT_TRUE(fs::exists(control() / "pause_1_vblank_5.ppm"));
  EXPECT_EQ("1 1 5 32 0 255\n2 5 0 262143 255 0\n", log());
  EXPECT_EQ(status_json(2, 5, 0, false, "pause_1_vblank_5.ppm"), status());
  EXPECT_EQ("Controller diagnostic stop at 5", runtime_->stop_reason());
}

// The number of tokens is checked before they are parsed: "5 x y z w hello" would otherwise end
// the run on the x. The text "2 9 0 128" comes at vblank 2 with sequence 1 applied, so only its
// missing fifth number keeps it from being taken.
TEST_F(ControllerStepTest, FilesThatAreNotACommandAreWaitedOut) {
  const std::string cases[] = {
      "",
      "2 9 0 128",                        // four numbers only
      "5 x y z w hello",                  // a sixth token without ":" hides the numbers
      std::string("\x01\x02\xff\xfe\x80", 5),
      std::string(1 << 20, '7'),          // one long token
  };
  uint64_t vblank = 1;
  uint64_t sequence = 0;
  for (const std::string& first : cases) {
    // Cut short because the last case is a megabyte long.
    SCOPED_TRACE(first.substr(0, 20));
    ++sequence;
    // Each good command runs only to the next vblank, so the next case finds a pause due: "1 2 0
    // 128 128" at vblank 1, then "2 3 0 128 128" at vblank 2.
    EXPECT_EQ("", step_waiting(vblank, first, std::to_string(sequence) + " " + std::to_string(vblank + 1) +
                                                  " 0 128 128"));
    EXPECT_EQ(sequence, controller_step_state().sequence);
    ++vblank;
  }
}

// `until` is 0 or lies 1 to 36000 vblanks ahead, which at vblank 10 means 11 to 36010. Buttons go
// up to 0x3FFFF and each stick axis up to 255. A refused command leaves the sequence at 0.
TEST_F(ControllerStepTest, RangesAreCheckedBeforeAnythingChanges) {
  struct Case {
    const char* command;  // at vblank 10, after sequence 0
    bool accepted;
  };
  const Case cases[] = {
      {"1 36010 0 128 128", true},  {"1 36011 0 128 128", false}, {"1 10 0 128 128", false},
      {"1 9 0 128 128", false},     {"1 11 0x3FFFF 128 128", true}, {"1 11 0x40000 128 128", false},
      {"1 11 0 255 255", true},     {"1 11 0 256 0", false},        {"1 11 0 0 256", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A new state for each case, because once sequence 1 is applied another command 1 would be
    // passed over and the pause would go on waiting.
    controller_step_state() = ControllerStep();
    controller_step_state().until = 10;
    command(c.command);
    EXPECT_EQ(c.accepted ? "" : "Controller step outside allowed range", step(10));
    EXPECT_EQ(c.accepted ? 1u : 0u, controller_step_state().sequence);
  }
}

// A leading 0x means hexadecimal and a leading 0 octal, so 010 is 8. A token must be read to its
// end: in 08 only the 0 is octal, and 12abc stops after 12. The minus sign needs its own check
// because std::stoull accepts "-1" and wraps it to the largest value. Text without digits and 2^64
// fail inside std::stoull itself.
TEST(ControllerStepNumbers, AutomaticBaseWholeTokensOnly) {
  struct Case {
    const char* token;
    uint64_t value;
    const char* error;
  };
  const Case cases[] = {
      {"0x10", 16, ""},
      {"0X1f", 31, ""},
      {"010", 8, ""},
      {"+5", 5, ""},
      {"0", 0, ""},
      {"18446744073709551615", 18446744073709551615ULL, ""},
      {"08", 0, "Invalid controller number"},
      {"12abc", 0, "Invalid controller number"},
      {"-1", 0, "Negative controller command"},
      {"", 0, "Negative controller command"},
      {"abc", 0, "stoull"},
      {"18446744073709551616", 0, "stoull"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    uint64_t value = 0;
    EXPECT_EQ(c.error, error_text([&] { value = parse_controller_number(c.token); }));
    // The assignment happens only when the parser returns, so a failed case must still hold 0.
    EXPECT_EQ(c.value, value);
  }
}

// The numbers are parsed before the sequence is compared, so 08 ends the run although sequence 0
// would have been passed over. The status written at the start of the pause remains, with paused
// true.
TEST_F(ControllerStepTest, ABadNumberEndsTheRunEvenWithAnOldSequence) {
  command("0 08 0 128 128");
  EXPECT_EQ("Invalid controller number", step(1));
  EXPECT_EQ(status_json(0, 1, 0, true, "pause_0_vblank_1.ppm"), status());
  EXPECT_EQ("", log());
}

TEST_F(ControllerStepTest, ActionsDriveTheInjectedInput) {
  const auto key = [](SDL_Scancode code) { return host_display_state().key_state[code]; };
  uint64_t vblank = 1;
  uint64_t sequence = 0;
  const auto apply = [&](const std::string& action) {
    ++sequence;
    command(std::to_string(sequence) + " " + std::to_string(vblank + 1) + " 0 128 128 " + action);
    // The command above was written for vblank + 1, so the increment comes after it and step gets
    // the old value. The next call then finds a pause due again.
    const std::string error = step(vblank++);
    return error;
  };
  // The action is one token, so an underscore takes the place of the space in SDL's key name "Left
  // Shift"; the plus joins keys held together.
  ASSERT_EQ("", apply("key:Left_Shift+A"));
  EXPECT_EQ(1, key(SDL_SCANCODE_LSHIFT));
  EXPECT_EQ(1, key(SDL_SCANCODE_A));
  ASSERT_EQ("", apply("click:1"));  // releases both keys first
  EXPECT_EQ(0, key(SDL_SCANCODE_LSHIFT));
  EXPECT_EQ(0, key(SDL_SCANCODE_A));
  EXPECT_EQ(1, injected_input().mouse_buttons[1]);
  ASSERT_EQ("", apply(""));
  EXPECT_EQ(1, injected_input().mouse_buttons[1]);  // held across commands
  // Another button releases the held one first, and click:0 releases without pressing anything.
  ASSERT_EQ("", apply("click:2"));
  EXPECT_EQ(0, injected_input().mouse_buttons[1]);
  EXPECT_EQ(1, injected_input().mouse_buttons[2]);
  ASSERT_EQ("", apply("click:0"));
  EXPECT_EQ(0, injected_input().mouse_buttons[2]);
  EXPECT_EQ(0, controller_step_state().held_mouse_button);

  // Without a comma nothing moves.
  const InjectedInput before = injected_input();
  ASSERT_EQ("", apply("mouse:5"));
  ASSERT_EQ("", apply("cursor:10"));
  EXPECT_EQ(0, injected_input().absolute_pointer_set);
  EXPECT_EQ(before.pointer_x, injected_input().pointer_x);
  // cursor sets the position itself, and the negative y ends up at 0.
  ASSERT_EQ("", apply("cursor:100.5,-3"));
  EXPECT_FLOAT_EQ(100.5f, injected_input().pointer_x);
  EXPECT_FLOAT_EQ(0.0f, injected_input().pointer_y);
  // mouse adds to the position: 100.5 + 20 / 2 = 110.5 and 0 + 3 / 2 = 1.5. Text after the digits
  // is ignored here, unlike in the five numbers.
  ASSERT_EQ("", apply("mouse:20,3junk"));  // half a unit a count without a window
  EXPECT_FLOAT_EQ(110.5f, injected_input().pointer_x);
  EXPECT_FLOAT_EQ(1.5f, injected_input().pointer_y);
  ASSERT_EQ("", apply("wheel:-2"));
  EXPECT_EQ(6, host_display_state().wheel_down_pulse);
  // The comma is there, so the empty text before it is parsed and std::stoi throws.
  EXPECT_EQ("stoi", apply("mouse:,3"));
}

TEST_F(ControllerStepTest, TypedTextGoesToTheOpenTextEntry) {
  HostTextEntry& entry = host_text_entry();
  entry = {};
  entry.active = true;
  entry.limit = 16;
  // {enter} is not typed: it finishes the entry, so the text stays HELLO and `done` is set.
  command("1 2 0 128 128 text:HELLO{enter}");
  EXPECT_EQ("", step(1));
  EXPECT_EQ("HELLO", entry.text);
  EXPECT_TRUE(entry.done);
  entry = {};
}

// No command is written, so only the quit request can end the wait. The sequence stays 0 and the
// last status still says paused.
TEST_F(ControllerStepTest, ClosingTheWindowDuringThePauseStopsTheRun) {
  host_display_state().quit_requested = true;
  EXPECT_EQ("", step(1));
  EXPECT_EQ("Display window closed by the user", runtime_->stop_reason());
  EXPECT_EQ(status_json(0, 1, 0, true, "pause_0_vblank_1.ppm"), status());
}

TEST_F(ControllerStepTest, APauseBeforeTheGameShowsAFramebufferWritesNoPicture) {
  // An address of 0 and a stride of 0 each mean that there is nothing to show. The command is
  // applied all the same, with an empty frame name in the status.
  const DisplayFramebuffer none[] = {{0, 480, 272, 512, 3}, {kEdram, 480, 272, 0, 3}};
  uint64_t vblank = 1;
  for (const DisplayFramebuffer& fb : none) {
    command(std::to_string(vblank) + " " + std::to_string(vblank + 1) + " 0 128 128");
    EXPECT_EQ("", step(vblank, fb));
    EXPECT_EQ(status_json(vblank, vblank, vblank + 1, false, ""), status());
    ++vblank;
  }
  EXPECT_EQ(std::vector<fs::path>{}, [&] {
    std::vector<fs::path> pictures;
    for (const auto& file : fs::directory_iterator(control())) {
      if (file.path().extension() == ".ppm") pictures.push_back(file.path());
    }
    return pictures;
  }());
}

TEST_F(ControllerStepTest, StatusFailuresEndTheRun) {
  // The temporary file cannot be written; then the status cannot replace a
  // directory of that name.
  fs::create_directories(control() / "status.json.tmp");
  command("1 2 0 128 128");
  EXPECT_EQ("Cannot save controller-step status", step(1));
  fs::remove(control() / "status.json.tmp");
  fs::create_directories(control() / "status.json" / "inside");
  // Vblank 1 again: the first step failed before its command could move `until`, so the pause is
  // still due.
  const std::string error = step(1);
  EXPECT_NE(std::string::npos, error.find("publish controller status")) << error;
  EXPECT_NE(std::string::npos, error.find((control() / "status.json").string())) << error;
}

// An unset or empty directory leaves the harness off, though the start value is still read: "5"
// gives an `until` of 5. Start values use the automatic base, and a bad one gives the same message
// whatever is wrong with it.
TEST(ControllerStepStart, EnvironmentDecidesTheFirstPause) {
  ScopedTempDir dir;
  struct Case {
    std::optional<std::string> directory;  // relative to dir
    std::optional<std::string> start;
    bool enabled;
    uint64_t until;
    const char* error;
  };
  ::test_support::write_file(dir.path() / "file", "x");
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 0, ""},
      {"", "5", false, 5, ""},
      {"a/b/c", std::nullopt, true, 0, ""},
      {"a", "0x10", true, 16, ""},
      {"a", "010", true, 8, ""},
      {"a", "12x", true, 0, "Bad control-start value"},
      {"a", "-1", true, 0, "Bad control-start value"},
      {"a", "", true, 0, "Bad control-start value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory.value_or("(unset)") + " " + c.start.value_or("(unset)"));
    // Unset, empty and a path below dir must stay three separate cases; joining an empty name to
    // dir would give dir itself and enable the harness.
    ScopedEnv env("KESTRIN_CONTROL_DIRECTORY",
                  c.directory ? std::optional((c.directory->empty() ? "" : (dir.path() / *c.directory).string()))
                              : std::nullopt);
    ScopedEnv start("KESTRIN_CONTROL_START", c.start);
    // Stays empty when the constructor throws, which is why the checks on the state are skipped
    // after an error.
    std::optional<ControllerStep> state;
    const std::string error = error_text([&] { state.emplace(); });
    EXPECT_EQ(c.error, error);
    if (!error.empty()) continue;
    EXPECT_EQ(c.enabled, state->enabled != 0);
    EXPECT_EQ(c.until, state->until);
    if (c.enabled) {
      EXPECT_TRUE(fs::is_directory(dir.path() / *c.directory));
    }
  }
  // A control directory that is a file ends the start.
  ScopedEnv env("KESTRIN_CONTROL_DIRECTORY", (dir.path() / "file" / "control").string());
  const std::string error = error_text([] { ControllerStep state; });
  EXPECT_EQ("filesystem error: cannot create directories: Not a directory [" +
                (dir.path() / "file" / "control").string() + "]",
            error);
}

// ---- the GPU capture -----------------------------------------------------------

class ControllerStepGpuTest : public ControllerStepTest {
 protected:
  static GeBackendStatus backend_status(uint64_t vblank, uint32_t width, uint32_t height) {
    GeBackendStatus s;
    s.readback_vblank = vblank;
    s.readback_width = width;
    s.readback_height = height;
    // Width is widened first so the product is computed in 64 bits; 3 x 2 gives 24 bytes.
    s.readback_bytes = uint64_t{width} * height * 4;
    return s;
  }
  // RGBA pixel i = (i, 2i, 3i, 0x80).
  std::vector<uint8_t> frame(size_t pixels) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < pixels; ++i) {
      rgba.insert(rgba.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(3 * i), 0x80});
    }
    return rgba;
  }
};

// Calls the capture directly, without a pause. The readback comes from vblank 7, the same as the
// paused one, so it is written under the base name plus -gpu.ppm.
TEST_F(ControllerStepGpuTest, WritesTheReadBackFrameOfThePausedVblank) {
  const std::vector<uint8_t> rgba = frame(6);
  GpuCapture capture;
  ASSERT_EQ("", error_text([&] {
    capture = controller_step_gpu_capture(controller_step_state(), "pause_3_vblank_7", 7, 0, backend_status(7, 3, 2), rgba,
                                          false);
  }));
  EXPECT_TRUE(capture.captured);
  EXPECT_EQ(7u, capture.source_vblank);
  EXPECT_EQ(3u, capture.width);
  EXPECT_EQ(2u, capture.height);
  EXPECT_EQ("pause_3_vblank_7-gpu.ppm", capture.gpu_frame);
  EXPECT_EQ("", capture.gpu_fxaa_frame);
  std::string rgb;
  for (int i = 0; i < 6; ++i) rgb += {static_cast<char>(i), static_cast<char>(2 * i), static_cast<char>(3 * i)};
  EXPECT_EQ("P6\n3 2\n255\n" + rgb, read_file(control() / "pause_3_vblank_7-gpu.ppm"));

  // With FXAA the filtered copy beside it, of the same size.
  capture = controller_step_gpu_capture(controller_step_state(), "b", 7, 0, backend_status(7, 3, 2), rgba, true);
  EXPECT_EQ("b-gpu-fxaa.ppm", capture.gpu_fxaa_frame);
  // 18 is 6 pixels of 3 bytes. Only the size is compared, since the filter may change the colours.
  EXPECT_EQ(std::string("P6\n3 2\n255\n").size() + 18, read_file(control() / "b-gpu-fxaa.ppm").size());
}

// A frame that does not fit the pause is passed over quietly, while a wrong byte count or a bad
// name throws: 3 x 2 needs 24 bytes, and five pixels give 20, seven 28. The name must be one plain
// path component, which keeps the picture inside the control directory.
TEST_F(ControllerStepGpuTest, CapturesOnlyAMatchingCompleteFrameUnderAPlainName) {
  struct Case {
    const char* what;
    uint64_t vblank;
    GeBackendStatus status;
    size_t pixels;
    const char* base;
    const char* error;
    bool captured;
  };
  const Case cases[] = {
      {"no backend", 7, GeBackendStatus{}, 0, "p", "", false},
      {"another vblank's frame", 7, backend_status(6, 3, 2), 6, "p", "", false},
      {"vblank 0", 0, backend_status(0, 3, 2), 6, "p", "", false},
      {"no size", 7, backend_status(7, 0, 2), 6, "p", "", false},
      {"one pixel short", 7, backend_status(7, 3, 2), 5, "p", "Incomplete controller GPU readback", false},
      {"one pixel over", 7, backend_status(7, 3, 2), 7, "p", "Incomplete controller GPU readback", false},
      {"empty name", 7, backend_status(7, 3, 2), 6, "", "Invalid controller capture basename", false},
      {"dot", 7, backend_status(7, 3, 2), 6, ".", "Invalid controller capture basename", false},
      {"dot dot", 7, backend_status(7, 3, 2), 6, "..", "Invalid controller capture basename", false},
      {"folder", 7, backend_status(7, 3, 2), 6, "sub/p", "Invalid controller capture basename", false},
      {"root", 7, backend_status(7, 3, 2), 6, "/tmp/p", "Invalid controller capture basename", false},
      {"drive", 7, backend_status(7, 3, 2), 6, "C:p", "Invalid controller capture basename", false},
      {"plain", 7, backend_status(7, 3, 2), 6, "p", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> rgba = frame(c.pixels);
    GpuCapture capture;
    EXPECT_EQ(c.error, error_text([&] {
      capture = controller_step_gpu_capture(controller_step_state(), c.base, c.vblank, 0, c.status, rgba, false);
    }));
    EXPECT_EQ(c.captured, capture.captured);
    // After a throw `capture` keeps its defaults, so the source is compared only where the call
    // returned. A frame that was passed over still reports its vblank, as with 6 against 7.
    if (c.error[0] == '\0') {
      EXPECT_EQ(c.status.readback_vblank, capture.source_vblank);
    }
    if (!c.captured) {
      EXPECT_EQ(0u, capture.width);
      EXPECT_EQ("", capture.gpu_frame);
    }
  }
}

TEST_F(ControllerStepGpuTest, ThePauseCapturesTheBackendsFrameWithFxaaOnlyForOne) {
  tervalo::test_support::RecordingBackend backend;
  backend.status = backend_status(1, 3, 2);
  backend.readback = frame(6);
  gpu_install_backend(&backend);
  for (const char* value : {"1", "true"}) {
    SCOPED_TRACE(value);
    ScopedEnv fxaa("KESTRIN_FXAA", value);
    // A new state makes the pause due again at sequence 0, so both rounds use the same file names.
    controller_step_state() = ControllerStep();
    command("1 0 0 128 128");
    EXPECT_EQ("", step(1));
    const bool filtered = value == std::string("1");
    EXPECT_EQ(status_json(1, 1, 0, false, "pause_0_vblank_1.ppm",
                          std::string(",\"gpu_capture\":true,\"gpu_source_vblank\":1,\"gpu_width\":3,"
                                      "\"gpu_height\":2,\"gpu_frame\":\"pause_0_vblank_1-gpu.ppm\","
                                      "\"gpu_fxaa_frame\":\"") +
                              (filtered ? "pause_0_vblank_1-gpu-fxaa.ppm" : "") + "\""),
              status());
    EXPECT_EQ(filtered, fs::exists(control() / "pause_0_vblank_1-gpu-fxaa.ppm"));
    // The picture of the first round would otherwise make the second find a filtered file it must
    // not have.
    fs::remove(control() / "pause_0_vblank_1-gpu-fxaa.ppm");
  }
  // A frame of another vblank is reported but not written.
  backend.status.readback_vblank = 1;
  controller_step_state() = ControllerStep();
  command("1 0 0 128 128");
  fs::remove(control() / "pause_0_vblank_1-gpu.ppm");
  EXPECT_EQ("", step(2));
  EXPECT_EQ(status_json(1, 2, 0, false, "pause_0_vblank_2.ppm",
                        ",\"gpu_capture\":false,\"gpu_source_vblank\":1,\"gpu_width\":0,\"gpu_height\":0,"
                        "\"gpu_frame\":\"\",\"gpu_fxaa_frame\":\"\""),
            status());
  // The backend is a local object, so it is taken out before it goes out of scope.
  gpu_install_backend(nullptr);
}

// A reader that opened the file before the replacement must still get the whole old text, and a
// later read the new one.
TEST_F(ControllerStepTest, StatusIsReplacedWhileAReaderHoldsIt) {
  ControllerStep& state = controller_step_state();
  state.write_status(1, "a.ppm", true, GpuCapture{});
  std::ifstream reader(control() / "status.json", std::ios::binary);
  ASSERT_TRUE(reader.is_open());
#ifdef _WIN32
  // Windows replaces no file that a reader holds open: the write retries
  // until the reader lets go.
  std::string held((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.close();
  });
  state.write_status(2, "b.ppm", true, GpuCapture{});
  release.join();
#else
  // The open stream keeps the old file after the name has passed to the new one, so `held` is read
  // after the write on purpose.
  state.write_status(2, "b.ppm", true, GpuCapture{});
  std::string held((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
#endif
  EXPECT_EQ(status_json(0, 1, 0, true, "a.ppm"), held);
  EXPECT_EQ(status_json(0, 2, 0, true, "b.ppm"), status());
}

}  // namespace
}  // namespace tervalo
