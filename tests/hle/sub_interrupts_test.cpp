/*
 * Exercises registration, enabling, suspending and release of sub-interrupt handlers through the
 * guest calls, and reads the resulting records from the host side. Handlers are keyed by the pair
 * of interrupt and sub-interrupt number, and a record must be registered before the other
 * state-changing calls accept it. The vblank lookup returns the (30, 15) record only while it is
 * enabled. The handlers themselves are not run here; the tests look at return codes, table
 * contents and guest memory.
 */
#include "hle/sub_interrupts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/hle/installed_fixture.h"

namespace {

constexpr uint32_t kHandler = 0x08805000;
constexpr uint32_t kIllegal = 0x80020064;
constexpr uint32_t kTaken = 0x80020067;
constexpr uint32_t kAbsent = 0x80020068;

class SubInterruptTest : public hle_test::InstalledTest {
 public:
  uint32_t register_handler(uint32_t interrupt, uint32_t sub, uint32_t handler, uint32_t arg = 0) {
    return call(PSP(sceKernelRegisterSubIntrHandler), {interrupt, sub, handler, arg});
  }
  uint32_t enable(uint32_t interrupt, uint32_t sub) {
    return call(PSP(sceKernelEnableSubIntr), {interrupt, sub});
  }
  bool enabled(uint32_t interrupt, uint32_t sub) {
    // A missing record fails the test through the expectation, and the null check then returns
    // false instead of dereferencing it.
    const marl::SubIntrHandler* record = marl::find_sub_interrupt(interrupt, sub);
    EXPECT_NE(nullptr, record);
    return record != nullptr && record->enabled;
  }
};

TEST_F(SubInterruptTest, RegisterEnableReleaseCodes) {
  // The steps run in order against one table, so each code depends on the steps before it.
  // Arguments left out of a row are zero, since the array is aggregate-initialized. Interrupt 66
  // is accepted and 67 refused, while 0xFFFFFFFF is refused as an interrupt but accepted as a
  // sub-interrupt.
  const struct {
    const char* step;
    const char* module;
    uint32_t nid;
    std::array<uint32_t, 4> args;
    uint32_t v0;
  } steps[] = {
      {"enable before register", PSP(sceKernelEnableSubIntr), {30, 15}, kAbsent},
      {"disable before register", PSP(sceKernelDisableSubIntr), {30, 15}, kAbsent},
      {"release before register", PSP(sceKernelReleaseSubIntrHandler), {30, 15}, kAbsent},
      {"suspend before register", PSP(sceKernelSuspendSubIntr), {30, 15, 0}, kAbsent},
      {"resume before register", PSP(sceKernelResumeSubIntr), {30, 15, 1}, kAbsent},
      {"interrupt 67", PSP(sceKernelRegisterSubIntrHandler), {67, 0, kHandler}, kIllegal},
      {"interrupt -1", PSP(sceKernelRegisterSubIntrHandler), {0xFFFFFFFF, 0, kHandler}, kIllegal},
      {"handler 0", PSP(sceKernelRegisterSubIntrHandler), {30, 15, 0, 7}, kIllegal},
      {"register", PSP(sceKernelRegisterSubIntrHandler), {30, 15, kHandler, 7}, 0},
      {"register again", PSP(sceKernelRegisterSubIntrHandler), {30, 15, kHandler + 8}, kTaken},
      {"interrupt 66", PSP(sceKernelRegisterSubIntrHandler), {66, 0xFFFFFFFF, kHandler}, 0},
      {"other sub-interrupt", PSP(sceKernelRegisterSubIntrHandler), {30, 16, kHandler}, 0},
      {"enable", PSP(sceKernelEnableSubIntr), {30, 15}, 0},
      {"disable", PSP(sceKernelDisableSubIntr), {30, 15}, 0},
      {"release", PSP(sceKernelReleaseSubIntrHandler), {30, 15}, 0},
      {"release again", PSP(sceKernelReleaseSubIntrHandler), {30, 15}, kAbsent},
      {"enable after release", PSP(sceKernelEnableSubIntr), {30, 15}, kAbsent},
      {"register after release", PSP(sceKernelRegisterSubIntrHandler), {30, 15, kHandler}, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    EXPECT_EQ(s.v0, call(s.module, s.nid, s.args));
  }
  // Left over are (66, 0xFFFFFFFF), (30, 16) and the (30, 15) registered again at the end; refused
  // registrations added nothing.
  EXPECT_EQ(3u, marl::sub_interrupt_table().size());
}

// The vblank hub sees the (30, 15) handler only while it is enabled.
TEST_F(SubInterruptTest, VblankHandlerRunsOnlyWhenEnabled) {
  EXPECT_EQ(nullptr, marl::vblank_sub_interrupt());
  ASSERT_EQ(0u, register_handler(30, 15, kHandler, 0x1234));
  // Registration alone leaves the handler disabled, so the lookup still finds nothing.
  EXPECT_EQ(nullptr, marl::vblank_sub_interrupt());
  ASSERT_EQ(0u, enable(30, 15));
  const marl::SubIntrHandler* record = marl::vblank_sub_interrupt();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(kHandler, record->handler);
  EXPECT_EQ(0x1234u, record->argument);

  EXPECT_EQ(0u, call(PSP(sceKernelDisableSubIntr), {30, 15}));
  EXPECT_EQ(nullptr, marl::vblank_sub_interrupt());

  // Another pair is never the vblank's.
  ASSERT_EQ(0u, register_handler(30, 14, kHandler));
  // At this point (30, 15) is registered but disabled and (30, 14) is enabled, so the lookup must
  // match both numbers and the enabled state.
  ASSERT_EQ(0u, enable(30, 14));
  EXPECT_EQ(nullptr, marl::vblank_sub_interrupt());
}

TEST_F(SubInterruptTest, SuspendReportsTheStateAndResumeRestoresIt) {
  ASSERT_EQ(0u, register_handler(30, 15, kHandler));
  ASSERT_EQ(0u, enable(30, 15));

  // An unmapped state address changes nothing.
  EXPECT_EQ(0x800200D3u, call(PSP(sceKernelSuspendSubIntr), {30, 15, 0x00000100}));
  // A word starting two bytes before the end of RAM runs past it, so the check has to cover the
  // whole word, not just its first byte.
  EXPECT_EQ(0x800200D3u, call(PSP(sceKernelSuspendSubIntr), {30, 15, kRamEnd - 2}));
  EXPECT_TRUE(enabled(30, 15));

  write32(kData, 0xCCCCCCCC);
  EXPECT_EQ(0u, call(PSP(sceKernelSuspendSubIntr), {30, 15, kData}));
  EXPECT_EQ(1u, read32(kData));
  EXPECT_FALSE(enabled(30, 15));
  // The second suspend finds the handler already disabled and overwrites the saved 1 with 0.
  // Nested suspends therefore need a word each, or the first state is lost.
  EXPECT_EQ(0u, call(PSP(sceKernelSuspendSubIntr), {30, 15, kData}));
  EXPECT_EQ(0u, read32(kData));
  EXPECT_EQ(0u, call(PSP(sceKernelSuspendSubIntr), {30, 15, 0}));  // no address

  // The state argument counts as a truth value: 5 enables just as 1 would, and 0 below disables a
  // handler that was enabled.
  EXPECT_EQ(0u, call(PSP(sceKernelResumeSubIntr), {30, 15, 5}));
  EXPECT_TRUE(enabled(30, 15));
  EXPECT_EQ(0u, call(PSP(sceKernelResumeSubIntr), {30, 15, 0}));
  EXPECT_FALSE(enabled(30, 15));
}

TEST_F(SubInterruptTest, NothingEverOccurs) {
  ASSERT_EQ(0u, register_handler(30, 15, kHandler));
  ASSERT_EQ(0u, enable(30, 15));
  EXPECT_EQ(0u, call(PSP(sceKernelIsSubInterruptOccurred), {30, 15}));
  // Sub-interrupt 99 was not registered, yet the answer is 0 and not kAbsent.
  EXPECT_EQ(0u, call(PSP(sceKernelIsSubInterruptOccurred), {30, 99}));
}

TEST_F(SubInterruptTest, InstallingTheProfileEmptiesTheTable) {
  ASSERT_EQ(0u, register_handler(30, 15, kHandler));
  install();
  EXPECT_TRUE(marl::sub_interrupt_table().empty());
  // An entry surviving the install would make this registration return kTaken.
  EXPECT_EQ(0u, register_handler(30, 15, kHandler));
}

TEST_F(SubInterruptTest, DiagnosticLineWithGeDiag) {
  setenv("TERVALO_GE_DIAG", "", 1);
  testing::internal::CaptureStderr();
  register_handler(30, 15, kHandler, 0xFFFFFFFF);
  register_handler(30, 15, kHandler);  // refused: no line
  const std::string output = testing::internal::GetCapturedStderr();
  unsetenv("TERVALO_GE_DIAG");
  EXPECT_EQ("[intr] register int=30 sub=15 handler=0x08805000 arg=0xFFFFFFFF\n", output);

  // No install happens between the two captures, so the variable has to be consulted at
  // registration time and not remembered from before.
  testing::internal::CaptureStderr();
  register_handler(30, 16, kHandler);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
