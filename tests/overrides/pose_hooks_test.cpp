// The pose capture hook's model-submission trace: the sample line byte for
// byte, the name filter and the 256-line cap; and the float notation.

#include "overrides/pose_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/overrides/pose_fixture.h"

namespace kestrin::overrides {
namespace {

using pose_fixture::PoseRig;
using pose_fixture::Switches;

// Nine significant digits are enough to read any float back unchanged. Trailing zeros are dropped,
// and the exponent form is used below 1e-4 or from 1e9 on. The float nearest 1e-4 lies slightly
// under it and so prints as 9.99999975e-05, while 123456792 has nine digits and stays plain.
TEST(TraceFloat, GeneralNotationWithNineDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{1.0f, "1"},           {0.1f, "0.100000001"}, {-2.5f, "-2.5"},
                        {0.0f, "0"},           {-0.0f, "-0"},         {1e-5f, "9.99999975e-06"},
                        {1e-4f, "9.99999975e-05"}, {0.001f, "0.00100000005"}, {123456789.0f, "123456792"},
                        {1e9f, "1e+09"},       {3.0e38f, "3.00000001e+38"}};
  for (const Case& c : cases) EXPECT_EQ(c.text, format_trace_float(c.value)) << c.text;
}

TEST(SubmissionTrace, OneLinePerPartOfTheDroneTrooper) {
  PoseRig rig(Switches{false, false, true}, "drone_trooper");
  rig.register_mesh();
  // Changes only the first element of part 0's matrix, to a value that needs all nine digits.
  rig.rig.words(pose_fixture::kMatrices, {std::bit_cast<uint32_t>(0.1f)});
  // Gives the registers distinct values above the signed range, so that a swapped or signed print
  // shows: register 8 must read 4294967287. capture() then overwrites register 31 with the
  // caller's address.
  for (int r = 8; r < 32; ++r) rig.rig.reg(r) = 0xFFFFFFFF - static_cast<uint32_t>(r);
  for (uint32_t p = 0; p < 3; ++p) rig.capture(p);
  const std::vector<std::string> lines = rig.sample_lines();
  ASSERT_EQ(3u, lines.size());
  const char* matrices[3] = {"0.100000001,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", "1,0,0,0,0,1,0,0,0,0,1,0,1,0,0,1",
                             "1,0,0,0,0,1,0,0,0,0,1,0,2,0,0,1"};
  for (uint32_t p = 0; p < 3; ++p) {
    // Registers 0 to 3 were never set; 4 to 7 are the arguments capture() loads: a0, a1, the part
    // and its matrix address.
    std::string registers = "0,0,0,0,7,9," + std::to_string(p) + "," + std::to_string(pose_fixture::kMatrices + 64 * p);
    for (uint32_t r = 8; r < 32; ++r) {
      registers += "," + std::to_string(r == 31 ? 0x08904444u : 0xFFFFFFFFu - r);
    }
    // Compared as text, so the order of the fields and the decimal form count too. completed_pose
    // is 1 only for part 2, which completes the three-part submission.
    EXPECT_EQ("{\"sample\":" + std::to_string(p + 1) + ",\"name\":\"drone_trooper\",\"record\":" +
                  std::to_string(rig.mesh.record) + ",\"part\":" + std::to_string(p) +
                  ",\"caller\":" + std::to_string(0x08904444) + ",\"completed_pose\":" + (p == 2 ? "1" : "0") +
                  ",\"runtime_pose\":0,\"registers\":[" + registers + "],\"matrix\":[" + matrices[p] +
                  "],\"camera\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}",
              lines[p]);
  }
  const nlohmann::json first = nlohmann::json::parse(lines[0]);
  // Parsed as a double, the number keeps its nine digits when dumped again.
  EXPECT_EQ("0.100000001", first.at("matrix").at(0).dump());
  EXPECT_EQ(0, first.at("completed_pose").get<int>());
  EXPECT_EQ(32u, first.at("registers").size());
  EXPECT_EQ(0u, command_pose_store().batch_count());  // no skin: nothing submitted
}

// Unlike the test above, the override root is set and skin files exist, so the last part reports a
// runtime pose too. The three captures make a single batch.
TEST(SubmissionTrace, SkinnedDroneTrooperReportsItsRuntimePose) {
  PoseRig rig(Switches{true, false, true}, "drone_trooper");
  rig.ready();
  for (uint32_t p = 0; p < 3; ++p) rig.capture(p);
  const nlohmann::json last = nlohmann::json::parse(rig.sample_lines().at(2));
  EXPECT_EQ(1, last.at("completed_pose").get<int>());
  EXPECT_EQ(1, last.at("runtime_pose").get<int>());
  EXPECT_EQ(1u, command_pose_store().batch_count());
}

TEST(SubmissionTrace, OnlyTheExactNameIsTraced) {
  // One name is longer, one differs in case and one is shorter, which rules out a prefix match and
  // a comparison that ignores case.
  for (const char* name : {"drone_trooperX", "Drone_trooper", "drone_troope"}) {
    PoseRig rig(Switches{false, false, true}, name);
    rig.register_mesh();
    rig.capture(0);
    EXPECT_TRUE(rig.sample_lines().empty()) << name;
  }
}

// After 256 lines the hook returns before reading guest memory; with the
// override root set it still captures skinned meshes.
TEST(SubmissionTrace, StopsAt256Lines) {
  for (const bool root : {false, true}) {
    // The rig's constructor resets the trace, so the second round starts again from sample 1.
    PoseRig rig(Switches{root, true, true}, "drone_trooper");
    // The skin files are written in both rounds; only the environment switch decides whether they
    // are used.
    rig.ready();
    for (int n = 0; n < 100; ++n) rig.submit_all();
    const std::vector<std::string> lines = rig.sample_lines();
    ASSERT_EQ(256u, lines.size());
    EXPECT_EQ(256, nlohmann::json::parse(lines.back()).at("sample").get<int>());
    // Submissions go on only with the override root.
    EXPECT_EQ(root ? 100u : 0u, command_pose_store().batch_count());
  }
}

}  // namespace
}  // namespace kestrin::overrides
