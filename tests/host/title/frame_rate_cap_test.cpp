/*
 * Simulates vblanks one at a time and checks what the frame rate cap writes into two float words
 * of guest memory. Each step puts known rates in both words, raises the hub's vblank count and
 * applies the cap, so a test sees which words were replaced. The cap comes from the environment at
 * the first vblank unless the in-game setting came earlier. Cap state and vblank count are
 * globals, reset before and after a test.
 */
#include "host/title/frame_rate_cap.h"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "host/vblank_hub.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

constexpr uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

class FrameRateCapTest : public testing::Test {
 protected:
  FrameRateCapTest() { reset(); }
  ~FrameRateCapTest() override { reset(); }
  static void reset() {
    frame_rate_cap_state() = {};
    tervalo::vblank_hub_state() = {};
  }
  // One vblank with both words holding `a` and `b` before it; the words after.
  std::vector<float> vblank(float a, float b) {
    runtime.memory.write32(kFrameRateWordA, bits(a));
    runtime.memory.write32(kFrameRateWordB, bits(b));
    // Raised before the cap runs, so that the cap sees the number of the vblank in progress.
    ++tervalo::vblank_hub_state().vblank_count;
    apply_frame_rate_cap(runtime);
    return {std::bit_cast<float>(runtime.memory.read32(kFrameRateWordA)),
            std::bit_cast<float>(runtime.memory.read32(kFrameRateWordB))};
  }
  tervalo::Runtime runtime{0x2000000};
};

// The reset in the loop makes the next vblank read the variable again. Word B holds 30 instead of
// 20 and so stays in each accepted case. Both range ends, 20 and 240, are accepted, while trailing
// text as in 60fps is an error.
TEST_F(FrameRateCapTest, TheEnvironmentIsReadStrictly) {
  struct Case {
    std::optional<std::string> value;
    float cap;  // -1: the run ends
  };
  const Case cases[] = {{std::nullopt, 0},  {"", 0},        {"0", 0},    {"59.94", 59.94f},
                        {"20", 20},         {"240", 240},   {"word", -1}, {"15", -1},
                        {"300", -1},        {"60fps", -1},  {"nan", -1},  {"inf", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", c.value);
    reset();
    if (c.cap < 0) {
      EXPECT_EQ("KESTRIN_FRAME_RATE_CAP must be 0 or a frame rate from 20 to 240",
                error_text([&] { vblank(20, 20); }));
    } else {
      const float written = c.cap == 0 ? 20.0f : c.cap;  // no cap: the words stay
      EXPECT_EQ((std::vector<float>{written, 30}), vblank(20, 30));
    }
  }
}

TEST_F(FrameRateCapTest, OnlyWordsAtTwentyOrThePreviousCapFollowTheCap) {
  ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", "60");
  ScopedEnv start("KESTRIN_FRAME_RATE_CAP_START_VBLANK", std::nullopt);
  EXPECT_EQ((std::vector<float>{60, 30}), vblank(20, 30));
  EXPECT_EQ((std::vector<float>{60, 60}), vblank(60, 20));
  // The previous cap is now 60, so the word still at 60 moves to 90 along with the one at 20; the
  // 45 in the next step is neither and stays.
  set_frame_rate_cap(90);
  EXPECT_EQ((std::vector<float>{90, 90}), vblank(60, 20));
  EXPECT_EQ((std::vector<float>{90, 45}), vblank(90, 45));
  // The same rate twice keeps the previous cap.
  set_frame_rate_cap(90);
  // Had the repeat made 90 the previous cap too, words left at 60 would no longer be recognised.
  EXPECT_EQ(60.0f, frame_rate_cap_state().previous_cap);
}

TEST_F(FrameRateCapTest, TheInGameSettingBeforeTheFirstVblankReplacesTheEnvironment) {
  // This value raises an error when it is read, so the plain result shows that it was not.
  ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", "word");
  set_frame_rate_cap(120);
  EXPECT_EQ((std::vector<float>{120, 120}), vblank(20, 20));
}

TEST_F(FrameRateCapTest, NothingIsWrittenBeforeTheStartVblank) {
  ScopedEnv cap("KESTRIN_FRAME_RATE_CAP", "60");
  ScopedEnv start("KESTRIN_FRAME_RATE_CAP_START_VBLANK", "0x100");
  // 0x100 is taken as hexadecimal, 256. The helper adds 1 before applying the cap, and the start
  // vblank itself is already capped.
  tervalo::vblank_hub_state().vblank_count = 254;
  EXPECT_EQ((std::vector<float>{20, 20}), vblank(20, 20));  // vblank 255
  EXPECT_EQ((std::vector<float>{60, 60}), vblank(20, 20));  // vblank 256
}

}  // namespace
}  // namespace kestrin
