// The sceCtrl handlers' records and errors, and the replay table's pulses
// and file lines.

#include "host/sce_ctrl.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "guest/sdk/psp_functions.h"
#include "hle/profile.h"
#include "hle/scheduler_clock.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/vblank_hub.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

// Expands to two arguments, the module name and the function's number, so it fills the first two
// parameters of call() and two neighbouring fields of a table row.
#define PSP(name) PSP_MODULE_NAME(name), PSP_NID(name)

namespace {

using test_support::error_text;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// This state outlives a single test. Clearing it before and after keeps held keys, a vblank count
// or a replay from leaking into the next one.
void reset_input_state() {
  tervalo::reset_controller_state();
  tervalo::host_services() = {};
  tervalo::injected_input() = {};
  tervalo::host_display_state() = {};
  tervalo::reset_key_bindings();
  tervalo::vblank_hub_state() = {};
}

// Runs the handlers through the same module and number lookup that a guest call uses, with
// arguments and results in registers and records in guest memory.
class CtrlTest : public hle_test::KernelTest {
 public:
  static constexpr uint32_t kData = 0x08900000;

  // Old input state is cleared and the controller component provided before the profile is
  // installed. Text written to stderr during the install is captured and dropped.
  CtrlTest() {
    reset_input_state();
    tervalo::provide_ctrl_component();
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), 0x08C40000);
    testing::internal::GetCapturedStderr();
  }
  ~CtrlTest() override { reset_input_state(); }

  // Passes the arguments in a0 and a1 and returns v0. Arguments left out are 0, so {1} means a1 =
  // 0. Each call starts from a new context, so no register carries over.
  uint32_t call(const char* module, uint32_t nid, std::array<uint32_t, 2> args = {}) {
    tervalo::AllegrexContext context;
    context.gpr[tervalo::kA0] = args[0];
    context.gpr[tervalo::kA1] = args[1];
    runtime().call_hle(module, nid, context);
    return context.gpr[tervalo::kV0];
  }

  // A buffer record is 16 bytes: a 4-byte time stamp, a 4-byte button word, the stick's x and y,
  // then six more bytes. Reading single bytes also checks the byte order.
  std::array<uint8_t, 16> record(uint32_t address) {
    std::array<uint8_t, 16> bytes{};
    for (uint32_t i = 0; i < 16; ++i) bytes[i] = runtime().memory.read8(address + i);
    return bytes;
  }

  void fill(uint32_t address, uint32_t length, uint8_t value) {
    for (uint32_t i = 0; i < length; ++i) runtime().memory.write8(address + i, value);
  }
};

TEST_F(CtrlTest, BufferRecordsTimeStampButtonsSticksAndLatch) {
  // The replay holds CROSS and both sticks in vblanks 3..5; an injected
  // Space (CROSS) and held keys A and S (stick 0, 255) come from the host.
  ScopedEnv buttons("TERVALO_CTRL_PULSE_BUTTONS", "0x4000");
  // Both ends are inclusive, so vblank 4, set below, falls within the pulse.
  ScopedEnv start("TERVALO_CTRL_PULSE_START_VBLANK", "3");
  ScopedEnv end("TERVALO_CTRL_PULSE_END_VBLANK", "5");
  ScopedEnv lx("TERVALO_CTRL_PULSE_LX", "200");
  tervalo::vblank_hub_state().vblank_count = 4;
  marl::scheduler_clock().virtual_time_us = 0x1'2345'6789ull;
  tervalo::inject_key("Up", true);
  tervalo::inject_key("S", true);

  // Digital mode (the default): sticks 128.
  EXPECT_EQ(2u, call(PSP(sceCtrlReadBufferPositive), {kData, 2}));
  // The stamp is the low 32 bits of the virtual time: 0x123456789 gives 0x23456789, stored lowest
  // byte first. The buttons join the replay's 0x4000 with 0x10 from the injected Up key, giving
  // 0x4010. Neither stick source shows in digital mode.
  const std::array<uint8_t, 16> digital = {0x89, 0x67, 0x45, 0x23, 0x10, 0x40, 0, 0,
                                           128,  128,  128,  128,  0,    0,    0, 0};
  EXPECT_EQ(digital, record(kData));
  // One call fills both records with the same sample, 16 bytes apart.
  EXPECT_EQ(digital, record(kData + 16));

  // Analog: the host's y (255), the replay's x (200).
  EXPECT_EQ(0u, call(PSP(sceCtrlSetSamplingMode), {1}));
  // The setter above returned 0, the mode it replaced, so the new mode applies from this call on.
  EXPECT_EQ(1u, call(PSP(sceCtrlPeekBufferNegative), {kData, 1}));
  // The negative form inverts the button word alone: ~0x4010 is 0xFFFFBFEF. The stick bytes are
  // not inverted. The replay sets x to 200 but gives no y, so the 255 from the S key stays.
  const std::array<uint8_t, 16> negative = {0x89, 0x67, 0x45, 0x23, 0xEF, 0xBF, 0xFF, 0xFF,
                                            200,  255,  128,  128,  0,    0,    0,    0};
  EXPECT_EQ(negative, record(kData));

  // The latch: make 0, break 0, press, release = the inverse.
  fill(kData, 16, 0xAA);
  // The buffer was filled with 0xAA, so the zeros in the first two words must have been written by
  // the call.
  EXPECT_EQ(0u, call(PSP(sceCtrlReadLatch), {kData}));
  const std::array<uint8_t, 16> latch = {0,    0,    0,    0,    0,    0,    0,    0,
                                         0x10, 0x40, 0x00, 0x00, 0xEF, 0xBF, 0xFF, 0xFF};
  EXPECT_EQ(latch, record(kData));

  // Outside the pulse only the host remains; its stick x is centred.
  tervalo::vblank_hub_state().vblank_count = 6;
  EXPECT_EQ(1u, call(PSP(sceCtrlReadBufferPositive), {kData, 1}));
  // At vblank 6 the pulse is over and 0x4000 disappears, while Up and S are still held: 0x10
  // remains, and y stays at 255 in analog mode.
  EXPECT_EQ(0x10u, runtime().memory.read32(kData + 4));
  EXPECT_EQ(128, runtime().memory.read8(kData + 8));
  EXPECT_EQ(255, runtime().memory.read8(kData + 9));
}

TEST_F(CtrlTest, SamplingStateAndArgumentErrorsWriteNothing) {
  EXPECT_EQ(0u, call(PSP(sceCtrlSetSamplingCycle), {5000}));
  // The setter returns the cycle it replaces, here 5000 from the line before. The new value is
  // stored whole, without a range check, as the read back shows.
  EXPECT_EQ(5000u, call(PSP(sceCtrlSetSamplingCycle), {0xFFFFFFFF}));
  EXPECT_EQ(0u, call(PSP(sceCtrlGetSamplingCycle), {kData}));
  EXPECT_EQ(0xFFFFFFFFu, runtime().memory.read32(kData));
  EXPECT_EQ(0x80000107u, call(PSP(sceCtrlSetSamplingMode), {2}));
  // The rejected mode 2 must leave the old mode 0 in force.
  EXPECT_EQ(0u, call(PSP(sceCtrlGetSamplingMode), {kData}));
  EXPECT_EQ(0u, runtime().memory.read32(kData));

  // The end of main RAM: 0x0A000000 (a 32 MiB runtime).
  constexpr uint32_t kRamEnd = 0x08000000 + 0x2000000;
  struct Case {
    const char* what;
    const char* module;
    uint32_t nid;
    uint32_t address, count, result;
  };
  // A count of 0 succeeds and writes nothing, and 64 is the largest count accepted. The 32 bytes
  // before the end of RAM hold two records, so asking for three fails. A latch takes 16 bytes, of
  // which 8 would lie outside.
  const Case cases[] = {
      {"count 0", PSP(sceCtrlReadBufferPositive), kData, 0, 0},
      {"count 65", PSP(sceCtrlReadBufferPositive), kData, 65, 0x80000103},
      {"unmapped", PSP(sceCtrlPeekBufferPositive), 0x01000000, 1, 0x80000103},
      {"null buffer", PSP(sceCtrlReadBufferNegative), 0, 1, 0x80000103},
      {"crossing the end of RAM", PSP(sceCtrlReadBufferPositive), kRamEnd - 32, 3, 0x80000103},
      {"null cycle pointer", PSP(sceCtrlGetSamplingCycle), 0, 0, 0x80000103},
      {"null mode pointer", PSP(sceCtrlGetSamplingMode), 0, 0, 0x80000103},
      {"latch crossing", PSP(sceCtrlPeekLatch), kRamEnd - 8, 0, 0x80000103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both areas are refilled for each case, so a write by an earlier case cannot hide or cause a
    // failure.
    fill(kData, 16, 0x5A);
    fill(kRamEnd - 32, 32, 0x5A);
    EXPECT_EQ(c.result, call(c.module, c.nid, {c.address, c.count}));
    EXPECT_EQ(0x5A5A5A5Au, runtime().memory.read32(kData));
    // This is the first word of the crossing buffer, which would fit in RAM. It must stay as it
    // was, so the whole range is checked before anything is written.
    EXPECT_EQ(0x5A5A5A5Au, runtime().memory.read32(kRamEnd - 32));
    // The latch case starts at kRamEnd - 8, so a partial write there would show in this last word.
    EXPECT_EQ(0x5A5A5A5Au, runtime().memory.read32(kRamEnd - 4));
  }
  // 64 records fit.
  EXPECT_EQ(64u, call(PSP(sceCtrlReadBufferPositive), {kData, 64}));
}

TEST(ControllerReplay, PulsesFromTheEnvironment) {
  // This test does not use the fixture, so it clears the shared state itself, here and at its end.
  reset_input_state();
  ScopedEnv buttons("TERVALO_CTRL_PULSE_BUTTONS", "0x4000");
  ScopedEnv start("TERVALO_CTRL_PULSE_START_VBLANK", "100");
  ScopedEnv lx3("TERVALO_CTRL_PULSE3_LX", "");
  ScopedEnv ly3("TERVALO_CTRL_PULSE3_LY", "999");
  ScopedEnv start3("TERVALO_CTRL_PULSE3_START_VBLANK", "010");  // octal 8
  ScopedEnv end3("TERVALO_CTRL_PULSE3_END_VBLANK", "2");        // raised to the start
  ScopedEnv buttons8("TERVALO_CTRL_PULSE8_BUTTONS", "0x1_0000_0020");  // malformed: 0
  ScopedEnv buttons2("TERVALO_CTRL_PULSE2_BUTTONS", "0x100000020");    // low 32 bits
  const std::vector<tervalo::ControllerReplayEntry> table = tervalo::load_controller_replay();
  // The table has eight entries even though variables are set for just four pulses. The first
  // pulse has no number in its name, so PULSE2 is table[1] and PULSE8 is table[7].
  ASSERT_EQ(8u, table.size());
  EXPECT_EQ(0x4000u, table[0].buttons);
  EXPECT_EQ(100u, table[0].start_vblank);
  // Without an end variable the pulse lasts for its start vblank alone.
  EXPECT_EQ(100u, table[0].end_vblank);
  // No stick variable is set for the first pulse, so its x is marked as unset and does not
  // override the host's stick.
  EXPECT_EQ(0, table[0].x_set);
  EXPECT_EQ(0x20u, table[1].buttons);
  EXPECT_EQ(8u, table[2].start_vblank);
  EXPECT_EQ(8u, table[2].end_vblank);
  EXPECT_EQ(1, table[2].x_set);
  EXPECT_EQ(128, table[2].analog_x);
  EXPECT_EQ(1, table[2].y_set);
  // 999 is lowered to 255. A replay file is stricter: a stick value of 256 there is an error.
  EXPECT_EQ(255, table[2].analog_y);
  EXPECT_EQ(0u, table[7].buttons);

  // CROSS in vblank 100 only.
  for (const uint64_t v : {99u, 100u, 101u}) {
    tervalo::vblank_hub_state().vblank_count = v;
    EXPECT_EQ(v == 100 ? 0x4000u : 0u, tervalo::read_pad_buttons_for_vblank()) << v;
  }
  reset_input_state();
}

TEST(ControllerReplay, FileLinesAndTheirMessages) {
  ScopedTempDir dir;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "1 2 0x10 128 128\n";
  std::string most;
  // These lines plus the eight environment entries make 10,001 and must load, while 20,000 lines
  // must not. The two sizes lie on either side of the limit without fixing its exact value.
  for (int i = 0; i < 9993; ++i) most += "1 2 0x10 128 128\n";
  struct Case {
    const char* what;
    std::string text;
    std::string error;   // "" = loads
    size_t file_entries;
  };
  const Case cases[] = {
      {"CRLF, comments, blank lines", "# start end buttons x y\r\n\r\n\n10 20 0x4000 0 255\r\n0x10 021 32 1 2\n",
       "", 2},
      {"four fields", "# one\n\n1 2 3 4\n", "Malformed controller replay line 3", 0},
      {"a comment after five fields", "1 2 3 4 5 # six\n", "Malformed controller replay line 1", 0},
      {"negative", "1 2 -3 4 5\n", "Negative controller replay field", 0},
      {"1x", "1 2 1x 4 5\n", "Invalid controller replay number", 0},
      {"not a number", "1 2 x1 4 5\n", "Invalid controller replay number", 0},
      {"beyond 64 bits", "18446744073709551616 18446744073709551616 0 0 0\n", "Invalid controller replay number", 0},
      {"binary bytes", std::string("1 2 3\x01\xff 4 5\n"), "Invalid controller replay number", 0},
      {"binary bytes as blanks", std::string("1\x0b" "2 3\x0c" "4 5\n"), "", 1},
      {"buttons 0x40000", "1 2 0x40000 4 5\n", "Controller replay value outside allowed range", 0},
      {"buttons 0x3FFFF", "1 2 0x3FFFF 4 5\n", "", 1},
      {"end below start", "5 4 0 0 0\n", "Controller replay value outside allowed range", 0},
      {"stick 256", "1 2 0 0 256\n", "Controller replay value outside allowed range", 0},
      {"9,993 lines", most, "", 9993},
      {"20,000 lines", many, "Controller replay value outside allowed range", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = dir.write("replay.txt", c.text);
    ScopedEnv replay("KESTRIN_INPUT_REPLAY", file.string());
    testing::internal::CaptureStderr();
    // Declared outside the lambda so that the loaded entries can be checked after the call.
    std::vector<tervalo::ControllerReplayEntry> table;
    // The message is empty when the load succeeds, which matches the empty error text in the
    // table.
    const std::string error = error_text([&] { table = tervalo::load_controller_replay(); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.error, error);
    if (c.error.empty()) {
      // The eight environment entries are present as well, so the file's entries are added to
      // them.
      EXPECT_EQ(8 + c.file_entries, table.size());
      EXPECT_EQ("[controller] loaded " + std::to_string(c.file_entries) +
                    " controller-only replay intervals\n",
                log);
    } else {
      // A failed load must not log that intervals were loaded.
      EXPECT_EQ("", log);
    }
  }
  // The first case's entries, in file order.
  ScopedEnv replay("KESTRIN_INPUT_REPLAY", dir.write("two.txt", cases[0].text).string());
  testing::internal::CaptureStderr();
  const std::vector<tervalo::ControllerReplayEntry> table = tervalo::load_controller_replay();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(10u, table.size());
  // The file's entries follow the eight from the environment, so its first line is table[8].
  EXPECT_EQ(10u, table[8].start_vblank);
  EXPECT_EQ(20u, table[8].end_vblank);
  EXPECT_EQ(0x4000u, table[8].buttons);
  EXPECT_EQ(0, table[8].analog_x);
  EXPECT_EQ(255, table[8].analog_y);
  // A file line has both stick fields, so both are marked as set, even where the value is 0.
  EXPECT_EQ(1, table[8].x_set);
  EXPECT_EQ(1, table[8].y_set);
  // Numbers follow C prefixes: 0x10 is 16 and the octal 021 is 17, while 32 is decimal.
  EXPECT_EQ(16u, table[9].start_vblank);
  EXPECT_EQ(17u, table[9].end_vblank);
  EXPECT_EQ(32u, table[9].buttons);

  // A directory is no more a replay than a missing file.
  for (const std::string& path : {std::string(), std::string("/nonexistent/replay.txt"),
                                  dir.path().string()}) {
    SCOPED_TRACE(path);
    ScopedEnv missing("KESTRIN_INPUT_REPLAY", path);
    // On some systems a directory can be opened as a stream and fails at the first read, so the
    // message has to cover failed reads as well as failed opens.
    EXPECT_EQ("Unable to read controller replay", error_text([] { tervalo::load_controller_replay(); }));
  }
}

}  // namespace
