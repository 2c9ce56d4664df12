// The hub's frame-time report, with its switches on from the start: they are
// read once, so this test has an executable of its own whose main() sets
// them before anything reads them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/display_fixture.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FrameReportTest : public display_test::DisplayTest {
 public:
  FrameReportTest() { tervalo::vblank_switches() = tervalo::read_vblank_switches(); }

  std::string wait() {
    context_ = tervalo::AllegrexContext{};
    context_.gpr[tervalo::kRa] = 0x08804100;
    testing::internal::CaptureStderr();
    runtime().call_hle(PSP(sceDisplayWaitVblankStart), context_);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(FrameReportTest, ReportsFromTheSecondVblankAndZeroesTheAccumulators) {
  EXPECT_EQ("", wait());  // no previous frame yet
  EXPECT_EQ(0, tervalo::frame_time_counters().io_ns);

  tervalo::frame_time_counters().io_ns = 2'000'000;
  tervalo::frame_time_counters().ge_calls = 3;
  const std::vector<std::string> second = lines_of(wait());
  ASSERT_EQ(2u, second.size());  // the GPU timing line needs a previous status
  EXPECT_TRUE(second[0].starts_with("[frame-time] vblank=2 frame_us=")) << second[0];
  EXPECT_NE(std::string::npos, second[0].find(" io_us=2000 ")) << second[0];
  EXPECT_NE(std::string::npos, second[0].find(" guest_us=16683 ge_calls=3 fps=")) << second[0];
  EXPECT_EQ(
      "[ge-phase] vblank=2 ge_us=0 pixel_us=0 geometry_us=0 triangles=0 draws=0 verts=0 setup_us=0 "
      "texupload_us=0 vdecode_us=0 stage_us=0 triprep_us=0 accum_us=0 list_us=0 ge_commands=0",
      second[1]);
  EXPECT_EQ(0, tervalo::frame_time_counters().io_ns);
  EXPECT_EQ(0, tervalo::frame_time_counters().ge_calls);

  const std::vector<std::string> third = lines_of(wait());
  ASSERT_EQ(3u, third.size());
  EXPECT_TRUE(third[2].starts_with("[gpu-time] vblank=3 finish_calls=0 ")) << third[2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TERVALO_FRAME_TIME_DIAG", "", 1);
  setenv("TERVALO_GE_PHASE_DIAG", "1", 1);
  setenv("TERVALO_GPU_TIMING_DIAG", "1", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
