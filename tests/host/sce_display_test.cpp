/*
 * Makes display calls through the fixture and checks three things: the returned result, the global
 * display state and the words stored in guest memory. A test first writes display_state() or the
 * virtual time from now_us(), then makes the call, then reads back what changed. The setters share
 * one state, so a mode set earlier decides which strides a later framebuffer call accepts. The
 * last test dirties that state and three neighbouring ones and has the profile install put them
 * back.
 */
#include "host/sce_display.h"

#include <gtest/gtest.h>

#include <bit>

#include "tests/host/display_fixture.h"
#include "tests/support/test_support.h"

namespace {

using display_test::DisplayTest;
using tervalo::display_state;
using tervalo::DisplayState;

// An address outside guest memory, for which the calls below return kBadPointer.
constexpr uint32_t kUnmapped = 0x01000000;
constexpr uint32_t kInvalid = 0x80000107;
constexpr uint32_t kBadPointer = 0x800200D3;

// The first case is bad in all four arguments yet yields kBadPointer, so the address is looked at
// before stride, format and sync. Stride 479 is one below the default width 480, and 2048 is the
// highest accepted. Stride 0 is let through with or without an address.
TEST_F(DisplayTest, SetFrameBufChecksInOrderAndStoresNothingOnFailure) {
  struct Case {
    const char* what;
    std::array<uint32_t, 4> args;  // address, stride, format, sync
    uint32_t result;
  };
  const Case cases[] = {
      {"unmapped address before every other check", {kUnmapped, 1, 9, 7}, kBadPointer},
      {"stride below the width", {kEdram, 479, 3, 0}, kInvalid},
      {"stride above 2048", {kEdram, 2049, 3, 0}, kInvalid},
      {"format 4", {kEdram, 512, 4, 0}, kInvalid},
      {"sync 2", {kEdram, 512, 3, 2}, kInvalid},
      {"nothing displayed", {0, 0, 3, 0}, 0},
      {"stride 0 with an address", {kEdram, 0, 0, 1}, 0},
      {"stride 2048", {kEdram, 2048, 2, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display_state() = DisplayState{};
    // Marks the framebuffer shown before the call. The 512, 3 and 0 expected after a refusal are
    // the defaults of a fresh DisplayState.
    display_state().address = 0x04100000;
    EXPECT_EQ(c.result, call(PSP(sceDisplaySetFrameBuf), c.args));
    const DisplayState& s = display_state();
    if (c.result == 0) {
      EXPECT_EQ(c.args, (std::array<uint32_t, 4>{s.address, s.stride, s.format, s.sync}));
    } else {
      EXPECT_EQ(0x04100000u, s.address);  // the old framebuffer stays displayed
      EXPECT_EQ(512u, s.stride);
      EXPECT_EQ(3u, s.format);
      EXPECT_EQ(0u, s.sync);
    }
  }
}

TEST_F(DisplayTest, SetModeTakesOnlyModeZeroWithinTheScreen) {
  struct Case {
    std::array<uint32_t, 4> args;
    uint32_t result;
  };
  const Case cases[] = {{{1, 480, 272}, kInvalid}, {{0, 0, 272}, kInvalid}, {{0, 481, 272}, kInvalid},
                        {{0, 480, 0}, kInvalid},   {{0, 480, 273}, kInvalid}, {{0, 1, 1}, 0},
                        {{0, 240, 136}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.result, call(PSP(sceDisplaySetMode), c.args));
  }
  // The accepted cases come last, so the state holds the size of the final one. The stride of 256
  // below is enough for a width of 240 but would fail against the default 480.
  EXPECT_EQ(240u, display_state().width);
  EXPECT_EQ(136u, display_state().height);
  // The stride check follows the width the mode set.
  EXPECT_EQ(0u, call(PSP(sceDisplaySetFrameBuf), {kEdram, 256, 3, 0}));
}

TEST_F(DisplayTest, GettersStoreThroughPointersUntilTheFirstUnmappedOne) {
  display_state().address = kEdram;
  const uint32_t a = kData, c = kData + 8;
  runtime().memory.write32(a, 0);
  runtime().memory.write32(c, 0);
  // The outputs are stored in the order address, stride, format. The stride pointer is the bad one
  // here, so the address is already in a while c keeps its 0.
  EXPECT_EQ(kBadPointer, call(PSP(sceDisplayGetFrameBuf), {a, kUnmapped, c, 0}));
  EXPECT_EQ(kEdram, runtime().memory.read32(a));  // the earlier store stays
  EXPECT_EQ(0u, runtime().memory.read32(c));      // the later one is never made

  // A null pointer skips its output without an error: a now gets the stride and c the format.
  EXPECT_EQ(0u, call(PSP(sceDisplayGetFrameBuf), {0, a, c, 1}));
  EXPECT_EQ(512u, runtime().memory.read32(a));
  EXPECT_EQ(3u, runtime().memory.read32(c));
  EXPECT_EQ(kInvalid, call(PSP(sceDisplayGetFrameBuf), {a, a, a, 2}));

  // The outputs are mode, width and height; the null width is skipped and a gets mode 0.
  EXPECT_EQ(0u, call(PSP(sceDisplayGetMode), {a, 0, c}));
  EXPECT_EQ(0u, runtime().memory.read32(a));
  EXPECT_EQ(272u, runtime().memory.read32(c));
  EXPECT_EQ(kBadPointer, call(PSP(sceDisplayGetMode), {kUnmapped, a, c}));
}

// The count is the time times 60 divided by 1000000, rounded down: 16666 gives 0.99996 and 16667
// gives 1.00002. For 2^47 the quotient is 8444249301, and taking off 2^32 leaves 4149282005.
TEST_F(DisplayTest, VcountFollowsVirtualTimeAtSixtyASecond) {
  struct Case {
    uint64_t time;
    uint32_t vcount;
  };
  const Case cases[] = {{0, 0},           {16666, 0},         {16667, 1},
                        {1000000, 60},    {(1ull << 47), 4149282005u}};  // truncated to 32 bits
  tervalo::vblank_hub_state().vblank_count = 999;  // not the hub's counter
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    now_us() = c.time;
    EXPECT_EQ(c.vcount, call(PSP(sceDisplayGetVcount)));
  }
}

// The period is 16683 microseconds, and the answer is 1 while the time modulo that period is below
// 731. The count in the test above steps at 16667, so the two functions do not share a period.
TEST_F(DisplayTest, IsVblankDuringTheFirst731MicrosecondsOfAPeriod) {
  struct Case {
    uint64_t time;
    uint32_t blank;
  };
  const Case cases[] = {{0, 1}, {730, 1}, {731, 0}, {16682, 0}, {16683, 1}, {16683 + 730, 1}, {16683 + 731, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    now_us() = c.time;
    EXPECT_EQ(c.blank, call(PSP(sceDisplayIsVblank)));
  }
}

TEST_F(DisplayTest, FramePerSecIsTheNtscRate) {
  call(PSP(sceDisplayGetFramePerSec));
  // The rate comes back in floating-point register 0. Comparing bits pins the exact float:
  // 0x426FC29F is 60000/1001, about 59.94006.
  EXPECT_EQ(0x426FC29Fu, std::bit_cast<uint32_t>(context_.fpr[0]));
}

TEST_F(DisplayTest, DiagnosticLinesWhenTheSwitchIsSet) {
  test_support::ScopedEnv diag("TERVALO_DISPLAY_DIAG", "");
  testing::internal::CaptureStderr();
  call(PSP(sceDisplaySetMode), {0, 480, 272});
  call(PSP(sceDisplaySetFrameBuf), {0x44000000, 512, 3, 1});
  // Stride 5 is below the width 480 set two calls earlier.
  call(PSP(sceDisplaySetFrameBuf), {kEdram, 5, 3, 1});  // refused: no line
  EXPECT_EQ("[display] mode=0 480x272\n[display] framebuffer=0x44000000 stride=512 format=3 sync=1\n",
            testing::internal::GetCapturedStderr());
}

TEST_F(DisplayTest, InstallingTheProfileResetsTheDisplay) {
  display_state().address = kEdram;
  display_state().width = 100;
  tervalo::vblank_hub_state().vblank_count = 7;
  tervalo::pace_anchor().engaged = true;
  tervalo::frame_time_counters().io_ns = 5;
  // Captured so that the install's own lines stay out of the test output; the text is dropped.
  testing::internal::CaptureStderr();
  marl::install_profile(runtime(), 0x08C40000);
  testing::internal::GetCapturedStderr();
  const DisplayState& s = display_state();
  EXPECT_EQ((std::array<uint32_t, 7>{0, 480, 272, 0, 512, 3, 0}),
            (std::array<uint32_t, 7>{s.mode, s.width, s.height, s.address, s.stride, s.format, s.sync}));
  EXPECT_EQ(0u, marl::vblank_count());
  EXPECT_FALSE(tervalo::pace_anchor().engaged);
  EXPECT_EQ(0, tervalo::frame_time_counters().io_ns);
}

}  // namespace
