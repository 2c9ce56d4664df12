/*
 * Feeds hand-made draw reports to a ModelDrawLog and checks the exact text of its lines and the
 * limits on how many it writes. The tests of the limits count the true results of report and do
 * not look at the stream. The limits build up over the calls on one log, so each test and each
 * case starts with a new one.
 */
#include "ge/model_draw_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tervalo {
namespace {

ModelDrawReport with_pixels(uint64_t pixels) {
  ModelDrawReport report;
  report.pixels = pixels;
  return report;
}

TEST(ModelDrawLog, TheLineWordForWord) {
  ModelDrawLog log;
  std::ostringstream out;
  ModelDrawReport report{true, 12, 10, 3400, 36, 20, 200, 2, 255, 1};
  ASSERT_TRUE(log.report("hero.msh", report, out));
  report.skinned = false;
  ASSERT_TRUE(log.report("hero.msh", report, out));
  EXPECT_EQ(out.str(),
            "[overrides] Skinned MSH draw hero.msh submitted=12 prepared=10 pixels_written=3400 "
            "gloss_vertices=36 highlight_vertices=20 max_highlight=200 gloss_lights=2 "
            "max_light_specular=255 diffuse_gloss_lights=1\n"
            "[overrides] MSH draw hero.msh submitted=12 prepared=10 pixels_written=3400 "
            "gloss_vertices=36 highlight_vertices=20 max_highlight=200 gloss_lights=2 "
            "max_light_specular=255 diffuse_gloss_lights=1\n");
}

TEST(ModelDrawLog, EightLinesPerNameAndOneMoreForTheFirstPixels) {
  struct Case {
    const char* what;
    uint64_t pixels_of_first_eight;
    int lines_after_ten_drawing;  // ten more draws that write pixels
  };
  const Case cases[] = {{"eight silent draws", 0, 9}, {"eight drawing draws", 5, 8}};
  for (const Case& c : cases) {
    ModelDrawLog log;
    std::ostringstream out;
    int lines = 0;
    for (int k = 0; k < 8; ++k) lines += log.report("a", with_pixels(c.pixels_of_first_eight), out);
    EXPECT_EQ(lines, 8) << c.what;
    // This draw has no pixels either, so it is refused and does not use up the extra line.
    EXPECT_FALSE(log.report("a", with_pixels(0), out)) << c.what;
    // After eight silent draws only the first of these ten gets a line, nine in all. After eight
    // draws with pixels none does.
    for (int k = 0; k < 10; ++k) lines += log.report("a", with_pixels(7), out);
    EXPECT_EQ(lines, c.lines_after_ten_drawing) << c.what;
  }
}

TEST(ModelDrawLog, The257thNameGetsNoLine) {
  ModelDrawLog log;
  std::ostringstream out;
  for (int k = 0; k < 256; ++k) ASSERT_TRUE(log.report("m" + std::to_string(k), with_pixels(0), out));
  // Even a draw with pixels gets no line when its name is new and 256 are already known.
  EXPECT_FALSE(log.report("m256", with_pixels(1), out));
  EXPECT_TRUE(log.report("m3", with_pixels(0), out));  // a known name goes on
}

}  // namespace
}  // namespace tervalo
