/*
 * Checks the exact text of two summary lines, written from given counters into a string stream.
 */
#include "diagnostics/exit_summaries.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tervalo {
namespace {

TEST(ExitSummaries, PresentCensusLine) {
  GeBackendStatus status;
  status.display_fb_sampled_draws = 7;
  std::ostringstream out;
  write_present_census(PresentCensus{3, 120, 2}, status, out);
  EXPECT_EQ("[present-census] swapchain=3 software=120 software_after_gpu=2 display_fb_sampled_draws=7\n",
            out.str());
}

TEST(ExitSummaries, GeAsyncSummaryLineGivesTheWaitInMicroseconds) {
  std::ostringstream out;
  // The wait is held in nanoseconds and the division drops the remainder: 2'345'999 gives 2345,
  // not 2346.
  write_ge_async_summary(GeAsyncCounters{12, 11, 5, 2'345'999}, out);
  EXPECT_EQ("[ge-async-summary] submitted=12 completed=11 wait_calls=5 wait_us=2345\n", out.str());
}

}  // namespace
}  // namespace tervalo
