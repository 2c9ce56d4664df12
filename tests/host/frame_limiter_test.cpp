#include "host/frame_limiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tervalo::FrameTimeCounters;
using tervalo::PaceAnchor;

// A clock that moves only when told to, or by sleeping (which may overshoot).
class FakeClock : public tervalo::PaceClock {
 public:
  int64_t now = 1'000'000'000;
  int64_t overshoot = 0;
  std::vector<int64_t> sleeps;  // deadlines asked for

  int64_t now_ns() override { return now; }
  void sleep_until_ns(int64_t deadline) override {
    sleeps.push_back(deadline);
    now = deadline + overshoot;
  }
};

class FrameLimiterTest : public ::testing::Test {
 public:
  // One limiter step at virtual time `us`.
  void frame(uint64_t us) { tervalo::limit_frame_rate(anchor, clock, us, counters); }

  PaceAnchor anchor;
  FakeClock clock;
  FrameTimeCounters counters;
};

TEST_F(FrameLimiterTest, SleepsToAnchorPlusElapsedVirtualTime) {
  const int64_t start = clock.now;
  frame(1000);  // anchors
  EXPECT_TRUE(clock.sleeps.empty());
  clock.now += 2'000'000;  // 2 ms of host work
  clock.overshoot = 30'000;
  frame(1000 + 16683);
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_EQ(start + 16'683'000, clock.sleeps[0]);
  EXPECT_EQ(16'683'000 - 2'000'000 + 30'000, counters.pace_ns);  // slept, overshoot included
  frame(1000 + 2 * 16683);  // the anchor stays: frames do not drift
  EXPECT_EQ(start + 2 * 16'683'000, clock.sleeps[1]);
  EXPECT_EQ(start, anchor.host_ns);
}

// A frame 33 ms late keeps the anchor: the next frames do not sleep until
// the debt is repaid, then sleep to the original schedule.
TEST_F(FrameLimiterTest, ALateFrameIsRepaidByTheFollowingFrames) {
  const int64_t start = clock.now;
  frame(0);
  clock.now += 50'000'000;  // 50 ms for a 16.7 ms frame
  for (uint64_t k = 1; k <= 3; ++k) {
    frame(k * 16683);
    clock.now += 1'000'000;
  }
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ((PaceAnchor{true, start, 0}), anchor);
  frame(4 * 16683);
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_EQ(start + 4 * 16'683'000, clock.sleeps[0]);
}

// A debt beyond four vblanks is forgiven: the anchor moves so that the late
// frame is exactly four vblanks late, and four vblanks without sleep follow.
TEST_F(FrameLimiterTest, ADebtBeyondFourVblanksIsForgiven) {
  frame(0);
  clock.now += 500'000'000;
  const int64_t late = clock.now;
  frame(16683);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ((PaceAnchor{true, late - tervalo::kMaxPaceDebtNs, 16683}), anchor);
  EXPECT_EQ(4 * 16'683'000, tervalo::kMaxPaceDebtNs);
  for (uint64_t k = 2; k <= 5; ++k) frame(k * 16683);  // instant frames repay it
  EXPECT_TRUE(clock.sleeps.empty());
  frame(6 * 16683);
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_EQ(late + 16'683'000, clock.sleeps[0]);
}

TEST_F(FrameLimiterTest, ReanchorsWhenVirtualTimeJumps) {
  struct Case {
    const char* what;
    uint64_t time;
    bool sleeps;
  };
  const uint64_t base = 5'000'000'000;
  const Case cases[] = {
      {"backwards", base - 1, false},
      {"one hour later", base + 3'600'000'000, true},
      {"more than an hour later", base + 3'600'000'001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    anchor = PaceAnchor{true, clock.now, base};
    clock.sleeps.clear();
    const int64_t now = clock.now;
    frame(c.time);
    EXPECT_EQ(c.sleeps, !clock.sleeps.empty());
    if (!c.sleeps) {
      EXPECT_EQ((PaceAnchor{true, now, c.time}), anchor);
    }
  }
}

TEST(FrameLimit, OnUnlessEmptyOrZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"1", true}, {"", false}, {"0", false}, {"yes", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.on, tervalo::frame_limit_enabled(c.value)) << c.value.value_or("(unset)");
  }
}

TEST(PreciseSleep, NeverReturnsEarly) {
  for (const int64_t ahead : {-1'000'000, 0, 50'000, 400'000, 600'000, 2'000'000}) {
    const int64_t deadline = tervalo::steady_now_ns() + ahead;
    tervalo::sleep_until_precise(deadline);
    EXPECT_GE(tervalo::steady_now_ns(), deadline) << ahead;
  }
}

}  // namespace
