// The GE call timer behind the frame-time report: every list run, failed or
// thrown out of, adds one call and its time while TERVALO_FRAME_TIME_DIAG is
// set; nothing otherwise.

#include <gtest/gtest.h>

#include "runtime/frame_time_counters.h"
#include "tests/ge/ge_fixture.h"
#include "tests/support/test_support.h"

namespace {

class GeCallTimerTest : public ge_test::GeTest {
 public:
  ~GeCallTimerTest() override {
    tervalo::reload_ge_switches();
    tervalo::frame_time_counters() = {};
  }

  // A list that finishes, one that fails and one whose transfer throws.
  void run_three_lists() {
    tervalo::frame_time_counters() = {};
    at(kList);
    ge_finish(b(), 0);
    tervalo::GeList finishing = list();
    EXPECT_TRUE(run(finishing));
    at(kList);
    ge_signal(b(), 0x30, 0);
    ge_finish(b(), 0);
    tervalo::GeList failing = list();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run(failing));
    testing::internal::GetCapturedStderr();
    at(kList);
    ge_transfer(b(), 0x08100000, 0, 0, 0, 0x08200000, 4, 0, 0, 2, 1, 2);
    ge_finish(b(), 0);
    tervalo::GeList throwing = list();
    EXPECT_THROW(run(throwing), tervalo::Error);
  }
};

TEST_F(GeCallTimerTest, CountsEveryRunOnlyUnderTheSwitch) {
  {
    const test_support::ScopedEnv on("TERVALO_FRAME_TIME_DIAG", "1");
    tervalo::reload_ge_switches();
    run_three_lists();
    EXPECT_EQ(3, tervalo::frame_time_counters().ge_calls);
    EXPECT_GT(tervalo::frame_time_counters().ge_ns, 0);
  }
  const test_support::ScopedEnv off("TERVALO_FRAME_TIME_DIAG", std::nullopt);
  tervalo::reload_ge_switches();
  run_three_lists();
  EXPECT_EQ(0, tervalo::frame_time_counters().ge_calls);
  EXPECT_EQ(0, tervalo::frame_time_counters().ge_ns);
}

}  // namespace
