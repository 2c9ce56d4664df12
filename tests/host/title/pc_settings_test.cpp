/*
 * Runs the bridge between guest console variables and host settings against a small guest setup
 * whose registrar functions are host stubs. A poll installs the bridge once the console is ready:
 * it allocates a guest block, fills the slots with start values and registers names and commands.
 * Later polls compare the slots, apply changes to the frame rate cap and controls, and save after
 * a quiet period. The last tests cover guest functions started by the host, which must leave the
 * live registers and the scheduler as they were.
 */
#include "host/title/pc_settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hle/memory_allocation.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/guest_calls.h"
#include "host/title/modern_controls.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

constexpr uint32_t kFunction = 0x08900000;

// Behaves like a guest function that returns 1: the result goes into v0, and setting pc to ra
// hands control back to the caller.
uint64_t registrar_ok(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->gpr[tervalo::kV0] = 1;
  c->pc = c->gpr[tervalo::kRa];
  return 0;
}
uint64_t registrar_refuses(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->gpr[tervalo::kV0] = 0;
  c->pc = c->gpr[tervalo::kRa];
  return 0;
}
// Points pc back at its own address, so the caller's loop would run it forever unless it gives up
// by itself.
uint64_t never_returns(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->pc = kFunction;
  return 0;
}
// No function is registered at this address, so the loop finds nothing to run next.
uint64_t jumps_nowhere(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->pc = 0x08900100;
  return 0;
}
// Also never returns, but asks the run to stop first, so the loop has to notice the stop and end
// without a complaint.
uint64_t stops_the_run(tervalo::Runtime* runtime, tervalo::AllegrexContext* c) {
  runtime->stop("stopped by the test");
  c->pc = kFunction;
  return 0;
}
// A delay gives up the processor, which would make the scheduler pick another thread in the middle
// of a host-started call.
uint64_t delays_the_thread(tervalo::Runtime* runtime, tervalo::AllegrexContext* c) {
  marl::delay_current_thread(*runtime, *c, 100, 0);
  return 0;
}

class PcSettingsTest : public testing::Test {
 protected:
  PcSettingsTest() {
    reset();
    // Fixing the next heap address makes the block land at 0x08C40000, which the expected logs and
    // addresses rely on.
    marl::guest_heap().next = 0x08C40000;
    for (uint32_t a : {kRegisterCommand, kRegisterBool, kRegisterInt, kRegisterFloat}) {
      runtime.register_function(a, registrar_ok, "registrar");
    }
  }
  ~PcSettingsTest() override { reset(); }
  // All of this is process-wide and would leak into the next test, the INI path included: a
  // leftover path could make a later test write a file.
  static void reset() {
    pc_settings_bridge() = {};
    frame_rate_cap_state() = {};
    modern_controls() = {};
    marl::memory_state() = {};
    marl::scheduler() = {};
    set_pc_settings_ini_path({});
  }
  // Installs the bridge; returns the log.
  std::string install() {
    // The bridge waits for this word to become nonzero; the same poll then performs the whole
    // installation.
    runtime.memory.write32(kConsoleReadyWord, 1);
    testing::internal::CaptureStderr();
    pc_settings_poll(runtime, live);
    return testing::internal::GetCapturedStderr();
  }
  // The slots are 4-byte words at the start of the block.
  uint32_t slot(int index) const { return pc_settings_bridge().block + 4 * index; }
  std::string poll() {
    testing::internal::CaptureStderr();
    pc_settings_poll(runtime, live);
    return testing::internal::GetCapturedStderr();
  }
  tervalo::Runtime runtime{0x2000000};
  tervalo::AllegrexContext live;
};

TEST_F(PcSettingsTest, InstallsOnceTheConsoleIsUp) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  EXPECT_TRUE(pc_settings_not_installed());
  // The ready word is still zero here, so the poll must leave the bridge uninstalled.
  pc_settings_poll(runtime, live);
  EXPECT_TRUE(pc_settings_not_installed());
  const std::string log = install();
  EXPECT_EQ("[pc-settings] console variables registered at 0x08C40000\n", log);
  EXPECT_TRUE(pc_settings_ready());
  EXPECT_EQ(registrar_ok, runtime.find_function(kRegisterBool));
  EXPECT_EQ(pc_settings_return, runtime.find_function(0x08C40000 + kTrampoline));
  // The first name at A + 256, widened; the next at the following multiple of 4.
  EXPECT_EQ(uint32_t{'P'} | uint32_t{'C'} << 16, runtime.memory.read32(0x08C40000 + 256));
  // The first name has 13 characters and a terminator at 2 bytes each, 28 in all. That is already
  // a multiple of 4, so the next name follows without padding.
  EXPECT_EQ(uint32_t{'P'}, runtime.memory.read16(0x08C40000 + 256 + 28));  // "PC.Resolution" + 0
}

TEST_F(PcSettingsTest, ARefusedRegistrationIsOnlyReported) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  // Replaces just the float registrar, so the other kinds still succeed and the failure is a
  // partial one.
  runtime.register_function(kRegisterFloat, registrar_refuses, "registrar");
  EXPECT_EQ("[pc-settings] console variables registered at 0x08C40000 (some registrations failed)\n",
            install());
  EXPECT_TRUE(pc_settings_ready());
}

TEST_F(PcSettingsTest, WithoutABlockTheRunGoesOnWithoutTheBridge) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  marl::guest_heap().next = 0x0A000000;
  EXPECT_EQ("[pc-settings] guest block allocation failed\n", install());
  EXPECT_FALSE(pc_settings_ready());
  // A failed allocation is a third state, neither ready nor waiting to be installed. That keeps
  // later polls from trying again and repeating the message.
  EXPECT_FALSE(pc_settings_not_installed());
  EXPECT_EQ("", poll());
}

TEST_F(PcSettingsTest, StartValuesFollowTheEnvironment) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  struct Case {
    std::optional<std::string> size;
    uint32_t resolution;
    std::optional<std::string> cap;
    float cap_slot;
  };
  // A size outside the list falls back to index 0, and "desktop" is index 7, the last one. The cap
  // is read from the leading number, so "30fps" gives 30 and "word" falls back to 60.
  const Case cases[] = {{"2560x1440", 4, "30fps", 30}, {"desktop", 7, "word", 60},
                        {"1280x1024", 0, std::nullopt, 60}, {"abc", 0, "", 60},
                        {std::nullopt, 0, "59.94", 59.94f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.value_or("(unset)"));
    ScopedEnv size("KESTRIN_OUTPUT_RESOLUTION", c.size);
    ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", c.cap);
    ScopedEnv bloom("KESTRIN_BLOOM", std::nullopt);
    // Installation happens once per bridge, so each case has to clear the bridge and the heap to
    // get new start values at the same address.
    pc_settings_bridge() = {};
    marl::memory_state() = {};
    marl::guest_heap().next = 0x08C40000;
    install();
    EXPECT_EQ(c.resolution, pc_setting_u32(runtime, kSlotResolution));
    EXPECT_EQ(c.cap_slot, pc_setting_float(runtime, kSlotFrameRateCap));
    EXPECT_FALSE(pc_setting_bool(runtime, kSlotBloom));  // unset: off, as the renderer
    EXPECT_EQ(1u, pc_setting_u32(runtime, kSlotControlScheme));
  }
}

TEST_F(PcSettingsTest, CommandsStepTheirSlots) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  install();
  // Calls an entry the way guest code would, with a return address in ra. Entries are 16 bytes
  // apart, and the command must leave pc at that return address.
  const auto command = [&](int index) {
    tervalo::AllegrexContext c;
    c.gpr[tervalo::kRa] = 0x08801234;
    const uint32_t entry = pc_settings_bridge().block + kCommandEntries + 16 * index;
    runtime.find_function(entry)(&runtime, &c);
    EXPECT_EQ(0x08801234u, c.pc);
  };
  struct Case {
    int command;
    int slot;
    uint32_t before;
    uint32_t after;
  };
  // Commands 1 and 2 step the resolution forwards and backwards through 0..7 and wrap at both
  // ends. Commands 3 and 4 toggle; an out-of-range scheme such as 7 counts as set and becomes 0.
  const Case cases[] = {{1, kSlotResolution, 7, 0}, {2, kSlotResolution, 0, 7},
                        {1, kSlotResolution, 3, 4}, {3, kSlotControlScheme, 0, 1},
                        {3, kSlotControlScheme, 7, 0}, {4, kSlotSprintToggle, 1, 0}};
  for (const Case& c : cases) {
    runtime.memory.write32(slot(c.slot), c.before);
    command(c.command);
    EXPECT_EQ(c.after, runtime.memory.read32(slot(c.slot))) << c.command << " on " << c.before;
  }
  command(0);
  EXPECT_TRUE(pc_settings_bridge().quit_request);
}

TEST_F(PcSettingsTest, ChangesApplyAtOnceAndSaveOnceAfterTheLastChange) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  test_support::ScopedTempDir dir;
  set_pc_settings_ini_path(dir.path() / "KestrinVigil.ini");
  install();
  // 500 is above the limit, so the very next poll puts 240 in force, without waiting for the save.
  runtime.memory.write32(slot(kSlotFrameRateCap), std::bit_cast<uint32_t>(500.0f));
  EXPECT_EQ("", poll());
  EXPECT_EQ(240.0f, frame_rate_cap_state().cap);
  for (int i = 0; i < 10; ++i) EXPECT_EQ("", poll());
  runtime.memory.write32(slot(kSlotLookX), std::bit_cast<uint32_t>(9.0f));
  runtime.memory.write32(slot(kSlotControlScheme), 0);
  EXPECT_EQ("", poll());
  EXPECT_EQ(4.0f, modern_control_config().look_sensitivity_x);
  EXPECT_EQ(ControlScheme::kModern, control_scheme());
  // The second change restarts the wait. The poll that saw it and these 28 stay silent, and the
  // next one, the 30th, saves. Without the restart, the save would have come during this loop, 30
  // polls after the first change.
  for (int i = 0; i < 28; ++i) EXPECT_EQ("", poll()) << i;
  EXPECT_EQ("[pc-settings] saved " + (dir.path() / "KestrinVigil.ini").string() + "\n", poll());
  EXPECT_EQ("", poll());
}

TEST_F(PcSettingsTest, BadSlotValuesAreClampedOrRefused) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  install();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and the infinities are refused, not clamped: clamping -inf would give the lower limit, and
  // NaN fails every ordered comparison.
  for (float bad : {nan, inf, -inf}) {
    runtime.memory.write32(slot(kSlotLookY), std::bit_cast<uint32_t>(bad));
    runtime.memory.write32(slot(kSlotFrameRateCap), std::bit_cast<uint32_t>(bad));
    EXPECT_NO_THROW(poll());
    EXPECT_EQ(1.0f, modern_control_config().look_sensitivity_y);  // the value in force
  }
  // Read as signed numbers these are -1 and the largest positive value, so an index check is tried
  // from both sides. Unlike -inf, the finite deadzone -1 is clamped to 0.
  for (uint32_t bad : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
    runtime.memory.write32(slot(kSlotResolution), bad);
    runtime.memory.write32(slot(kSlotControlScheme), bad);
    runtime.memory.write32(slot(kSlotLeftDeadzone), std::bit_cast<uint32_t>(-1.0f));
    EXPECT_NO_THROW(poll());
    EXPECT_EQ(ControlScheme::kLegacy, control_scheme());
    EXPECT_EQ(0.0f, modern_control_config().left_deadzone);
  }
}

TEST_F(PcSettingsTest, WideStringsStopAt255Characters) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  install();
  const uint32_t buffer = put_guest_wide_string(runtime, std::string(300, 'x'));
  EXPECT_EQ(pc_settings_bridge().block + 8192, buffer);
  // Characters 0 to 254 are kept, the last at byte 508, and the terminator follows at 510. Seen
  // from the block that is 8192 + 510 = 8702.
  EXPECT_EQ(uint32_t{'x'}, runtime.memory.read16(buffer + 2 * 254));
  EXPECT_EQ(0u, runtime.memory.read16(buffer + 510));
  EXPECT_EQ(0u, runtime.memory.read16(pc_settings_bridge().block + 8702));
  put_guest_wide_string(runtime, "ab");
  // The buffer is reused, so without a new terminator at byte 4 the x's of the first string would
  // follow "ab".
  EXPECT_EQ(0u, runtime.memory.read16(buffer + 4));
}

TEST_F(PcSettingsTest, HostStartedCallsEndCleanlyOrSayWhy) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  install();
  live.gpr[tervalo::kGp] = 0x08990000;
  // MIPS passes the first argument in a0. A call that wrote its argument 1 into the live registers
  // would therefore replace 77 and show up in the comparison.
  live.gpr[tervalo::kA0] = 77;
  const tervalo::AllegrexContext before = live;
  struct Case {
    tervalo::GuestFunction fn;
    bool result;
    const char* log;
  };
  // The result is whether v0 came back nonzero, so a refusal is false without a log line, while a
  // call that cannot finish is false with a reason. The final entry checks that a failed call
  // leaves nothing behind that blocks the next one.
  const Case cases[] = {
      {registrar_ok, true, ""},
      {registrar_refuses, false, ""},
      {jumps_nowhere, false,
       "[pc-settings] no function at 0x08900100 while calling 0x08900000\n"},
      {never_returns, false, "[pc-settings] guest call 0x08900000 did not return\n"},
      {registrar_ok, true, ""},  // the next call works
  };
  for (const Case& c : cases) {
    runtime.register_function(kFunction, c.fn, "test function");
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, call_guest_function(runtime, live, kFunction, {1, 2}));
    EXPECT_EQ(c.log, testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, std::memcmp(&before, &live, sizeof live));
  }
  runtime.register_function(kFunction, stops_the_run, "test function");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(call_guest_function(runtime, live, kFunction, {}));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(PcSettingsTest, ACallThatWouldSwitchThreadsEndsTheRun) {
  ScopedEnv controls("KESTRIN_CONTROLS", "legacy");
  install();
  marl::GuestThread main_thread;
  main_thread.name = "main";
  main_thread.state = marl::ThreadState::kRunning;
  marl::GuestThread other;
  other.name = "other";
  other.state = marl::ThreadState::kReady;
  marl::scheduler().state.threads[0] = main_thread;
  marl::scheduler().state.threads[1] = other;
  // A second runnable thread gives the delay something to switch to. The queue length is taken
  // after this, as the value the failed call must restore.
  marl::make_thread_ready(1, tervalo::AllegrexContext{});
  const size_t ready = marl::scheduler().state.ready_queue.size();
  runtime.register_function(kFunction, delays_the_thread, "test function");
  const tervalo::AllegrexContext before = live;
  EXPECT_EQ("Guest call 0x08900000 started by the host would switch guest threads",
            error_text([&] { call_guest_function(runtime, live, kFunction, {}); }));
  // The call ended in an exception, yet thread 0 must still be current and running, the queue as
  // long as before, and the mark for a running host call cleared.
  EXPECT_EQ(0, marl::scheduler().state.current_uid);
  EXPECT_EQ(marl::ThreadState::kRunning, marl::scheduler().state.threads[0].state);
  EXPECT_EQ(ready, marl::scheduler().state.ready_queue.size());
  EXPECT_EQ(0, std::memcmp(&before, &live, sizeof live));
  EXPECT_FALSE(marl::host_guest_call_running());
}

}  // namespace
}  // namespace kestrin
