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

}  // namespace
}  // namespace tervalo
