// The per-vblank report step: the HD capture switch and its start, the
// render report's lines on filled collections, the world report, and the
// probe turnover.

#include "diagnostics/render_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "ge/draw_traces.h"
#include "ge/hd_surfaces.h"
#include "ge/texture_probe.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// A file that cannot be opened gives an empty list. Binary mode leaves the bytes of a line as they
// were written.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The converted world geometry as the report sees it.
bool world_present = false;
// Stands in for the counters of the world geometry; tests fill it before a step and look at it
// afterwards to see whether the step took them.
WorldReportCounters world_counters;
bool take_fake_world(WorldReportCounters& taken) {
  if (!world_present) return false;
  // Hands the counters over and starts from zero, so each take covers only what was added since
  // the one before. The reset is needed because moving leaves the plain numbers in place.
  taken = std::move(world_counters);
  world_counters = {};
  return true;
}

// The report's state, the surface maps, the probes and the two switches are process-wide, so they
// are cleared both before and after each test. Otherwise one test's records would turn up in the
// next one's lines.
class RenderReportTest : public testing::Test {
 protected:
  RenderReportTest() { clear(); }
  ~RenderReportTest() override { clear(); }
  static void clear() {
    render_report_state() = {};
    take_world_counters_link() = &take_fake_world;
    world_present = false;
    world_counters = {};
    surface_reads().clear();
    hd_surfaces().clear();
    hd_depth_buffers().clear();
    // One turnover only moves the current probes to the previous slot; the second one pushes them
    // out of that slot too.
    rotate_texture_probes();
    rotate_texture_probes();
    set_texture_probe_armed(false);
    set_hd_capture_active(false);
  }
  fs::path path(const char* name) const { return temp_.path() / name; }

  test_support::ScopedTempDir temp_;
  ScopedEnv capture_{"KESTRIN_HD_CAPTURE", std::nullopt};
  ScopedEnv hd_start_{"KESTRIN_HD_START_VBLANK", std::nullopt};
  ScopedEnv render_start_{"KESTRIN_RENDER_START_VBLANK", std::nullopt};
  ScopedEnv render_{"KESTRIN_RENDER_REPORT", std::nullopt};
  ScopedEnv world_{"KESTRIN_WORLD_REPORT", std::nullopt};
};

TEST_F(RenderReportTest, HdCaptureFollowsTheSwitchAndItsStartVblank) {
  struct Case {
    std::optional<std::string> capture;
    std::optional<std::string> start;
    uint64_t count;
    bool active;
  };
  // Only the exact text 1 switches the capture on; true and 01 do not. The start is the first
  // active count: with 10, count 9 is off and count 10 is on. A start of " 10x" is read as 10.
  const Case cases[] = {
      {"1", std::nullopt, 1, true},  {"1", "10", 9, false}, {"1", "10", 10, true},
      {"1", " 10x", 10, true},       {"true", std::nullopt, 1, false},
      {"01", std::nullopt, 1, false}, {std::nullopt, std::nullopt, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture.value_or("unset") + " " + c.start.value_or("unset") + " " +
                 std::to_string(c.count));
    const ScopedEnv capture("KESTRIN_HD_CAPTURE", c.capture);
    const ScopedEnv start("KESTRIN_HD_START_VBLANK", c.start);
    // Indexing inserts an entry, so each case begins with one surface, one depth buffer and one
    // read. An inactive step must drop the first two, while the reads go either way.
    hd_surfaces()[0x1000];
    hd_depth_buffers()[0x2000];
    surface_reads()[SurfaceReadKey{}];
    render_report_vblank(c.count);
    EXPECT_EQ(c.active, hd_capture_active());
    EXPECT_EQ(c.active ? 1u : 0u, hd_surfaces().size());
    EXPECT_EQ(c.active ? 1u : 0u, hd_depth_buffers().size());
    EXPECT_TRUE(surface_reads().empty());
    EXPECT_EQ(c.count, world_trace_vblank());
  }
}

TEST(RenderReportNumbers, ParseLikeTheReport) {
  EXPECT_EQ(0u, parse_report_number(std::nullopt));
  EXPECT_EQ(0u, parse_report_number(""));
  EXPECT_EQ(0u, parse_report_number("x1"));
  EXPECT_EQ(12u, parse_report_number(" 12x"));
  // Twenty-five nines do not fit in 64 bits; the result stays at the maximum and neither wraps nor
  // throws.
  EXPECT_EQ(UINT64_MAX, parse_report_number(std::string(25, '9')));
}

TEST_F(RenderReportTest, FirstCallReportsVblankZeroAndArmsTheProbes) {
  const ScopedEnv render("KESTRIN_RENDER_REPORT", path("render.jsonl").string());
  // A step reports the vblank that has just ended, one less than its count, so count 1 writes the
  // line for vblank 0.
  render_report_vblank(1);
  EXPECT_EQ(std::vector<std::string>{
                R"({"vblank":0,"surface_reads":[],"probes":[],"ui_coverage":[]})"},
            read_lines(path("render.jsonl")));
  EXPECT_TRUE(texture_probe_armed());
}

TEST_F(RenderReportTest, TheHdStartAloneMovesTheRenderStart) {
  const ScopedEnv render("KESTRIN_RENDER_REPORT", path("render.jsonl").string());
  const ScopedEnv start("KESTRIN_HD_START_VBLANK", "100");
  for (uint64_t count = 1; count <= 100; ++count) {
    render_report_vblank(count);
    // The probes are armed from count 100 on, so that vblank 100 is recorded. Its line is due only
    // at count 101, which is why no file exists after this loop.
    EXPECT_EQ(count >= 100, texture_probe_armed()) << count;
  }
  EXPECT_FALSE(fs::exists(path("render.jsonl")));
  render_report_vblank(101);
  const std::vector<std::string> lines = read_lines(path("render.jsonl"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(100u, nlohmann::ordered_json::parse(lines[0])["vblank"]);
}

TEST_F(RenderReportTest, ALineListsReadsProbesAndCoverageInKeyOrder) {
  const ScopedEnv render("KESTRIN_RENDER_REPORT", path("render.jsonl").string());
  // Writes the line for vblank 0 and arms the probes; the records made below then belong to vblank
  // 1, which is lines[1].
  render_report_vblank(1);
  // Vblank 1: 30 identical draws read one texture, a scene draw and then an
  // overlay draw cover the probe pixel, a surface has 3 UI pixels.
  for (int draw = 0; draw < 30; ++draw) {
    // The key is the same each time, so the 30 draws add up in one entry.
    SurfaceReadStats& read = surface_reads()[SurfaceReadKey{0x04088000, 0x04000000, 3, 64, 32, 1, 1}];
    read.key = SurfaceReadKey{0x04088000, 0x04000000, 3, 64, 32, 1, 1};
    read.hd_resolved = true;
    ++read.draws;
  }
  // Added last but listed first, because its source address is lower. Its key member is left
  // unset, so the source expected in the line has to come from the map key.
  surface_reads()[SurfaceReadKey{0x04044000, 0x04000000, 0, 16, 16, 0, 0}].draws = 2;
  // The quote and the backslash in the id test the escaping; the overlay has an empty id and is
  // listed all the same.
  TextureProbeSample scene{"tex-v1-ab\"c\\", 0x04088000, 64, 32, 128, 64, 1, true, false, true};
  TextureProbeSample overlay{"", 0x04044000, 16, 16, 0, 0, 0, false, true, true};
  // The fragment stage writes the records; here they are put in place.
  {
    TextureProbes probes;
    probes[0x088000] = {scene, overlay};
    probes[0x044000] = {TextureProbeSample{}, TextureProbeSample{}};  // untextured: not listed
    replace_texture_probes(probes);
  }
  HdSurface& surface = hd_surfaces()[0x000000];
  surface.ui_mask.assign(kHdPixels, 0);
  // Only mask value 1 counts as UI. The first, sixth and last pixels make 3, and the 2 set below
  // must not make it 4.
  surface.ui_mask[0] = surface.ui_mask[5] = surface.ui_mask[kHdPixels - 1] = 1;
  surface.ui_mask[7] = 2;
  // With the capture off, a step empties hd_surfaces, so it is switched on before the step that
  // reports the surface.
  const ScopedEnv capture("KESTRIN_HD_CAPTURE", "1");
  render_report_vblank(2);

  const std::vector<std::string> lines = read_lines(path("render.jsonl"));
  ASSERT_EQ(2u, lines.size());
  // None of the names used here contains a space, so finding one would mean that the JSON is not
  // compact.
  EXPECT_EQ(std::string::npos, lines[1].find(' '));
  const nlohmann::ordered_json line = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(1u, line["vblank"]);
  ASSERT_EQ(2u, line["surface_reads"].size());
  // Addresses are written in decimal: 0x04044000 is 67387392. The ordered JSON type keeps the
  // field order, so comparing the dump checks that order too.
  EXPECT_EQ(R"({"source":67387392,"target":67108864,"format":0,"width":16,"height":16,"mip":0,)"
            R"("swizzled":0,"hd_resolved":0,"known_surface_overlap":0,"draws":2})",
            line["surface_reads"][0].dump());
  EXPECT_EQ(0x04088000u, line["surface_reads"][1]["source"]);
  EXPECT_EQ(30u, line["surface_reads"][1]["draws"]);
  EXPECT_EQ(1u, line["surface_reads"][1]["mip"]);
  EXPECT_EQ(1u, line["surface_reads"][1]["hd_resolved"]);
  ASSERT_EQ(2u, line["probes"].size());
  EXPECT_EQ("scene", line["probes"][0]["layer"]);
  EXPECT_EQ("tex-v1-ab\"c\\", line["probes"][0]["id"]);
  EXPECT_EQ(128u, line["probes"][0]["replacement_width"]);
  EXPECT_EQ("overlay", line["probes"][1]["layer"]);
  EXPECT_EQ(1u, line["probes"][1]["hd_surface"]);
  // Compared as raw text, since parsing would undo the escapes. Target 557056 is 0x088000; the
  // lower 0x044000 is left out because neither of its layers was textured.
  EXPECT_NE(std::string::npos,
            lines[1].find(R"("probes":[{"target":557056,"layer":"scene","id":"tex-v1-ab\"c\\",)"
                          R"("address":67665920,"width":64,"height":32,"replacement_width":128,)"
                          R"("replacement_height":64,"mip":1,"linear":1,"hd_surface":0},)"));
  EXPECT_EQ(R"([{"target":0,"pixels":3}])", line["ui_coverage"].dump());
  // The turnover: the probes are the previous vblank's now, the reads empty.
  EXPECT_TRUE(surface_reads().empty());
  EXPECT_TRUE(texture_probes().empty());
  // Both targets are carried over, including the untextured one that the line left out.
  EXPECT_EQ(2u, previous_texture_probes().size());
}

TEST_F(RenderReportTest, WorldReportNeedsGeometryAndTakesItsCountersEveryVblank) {
  const ScopedEnv world("KESTRIN_WORLD_REPORT", path("world.jsonl").string());
  render_report_vblank(1);
  render_report_vblank(2);
  EXPECT_FALSE(fs::exists(path("world.jsonl")));

  world_present = true;
  // Call 3 reports vblank 2, which is before this start, so the first line can only come from call
  // 4.
  const ScopedEnv start("KESTRIN_HD_START_VBLANK", "3");
  world_counters = {5, 4, 100, 1, {{"zeta", 1}}};
  render_report_vblank(3);  // reports vblank 2: before the start, but taken
  EXPECT_TRUE(world_counters.material_triangles.empty());
  EXPECT_FALSE(fs::exists(path("world.jsonl")));

  // A quote, a backslash, a line break and a control byte in one material name, each of which has
  // to be escaped in the line.
  const std::string odd = std::string("q\"b\\l\nx") + '\x01';
  world_counters = {7, 6, 60, 2, {{"stone", 40}, {"grass", 12}, {odd, 8}}};
  render_report_vblank(4);
  // Nothing was counted since call 4 took the counters, and the line is still written, with zeros
  // and an empty material list.
  render_report_vblank(5);
  const std::vector<std::string> lines = read_lines(path("world.jsonl"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(R"({"vblank":3,"attempted_draws":7,"matched_draws":6,"matched_triangles":60,)"
            R"("ambiguous_draws":2,"material_triangles":{"grass":12,"q\"b\\l\u000Ax\u0001":8,"stone":40}})",
            lines[0]);
  EXPECT_EQ(8u, nlohmann::ordered_json::parse(lines[0])["material_triangles"][odd]);
  EXPECT_EQ(R"({"vblank":4,"attempted_draws":0,"matched_draws":0,"matched_triangles":0,)"
            R"("ambiguous_draws":0,"material_triangles":{}})",
            lines[1]);
}

TEST_F(RenderReportTest, AnUnwritableReportSaysSoOnceAndTheRunGoesOn) {
  // A read-only directory; /proc where the user writes into those anyway.
  const fs::path read_only = path("read-only");
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  // Permissions do not stop every user, so creating a file is tried for real. If that works, the
  // cases use /proc, where a new file cannot be made.
  const bool root_writes = std::ofstream(read_only / "probe").is_open();
  const fs::path locked = root_writes ? fs::path("/proc") : read_only;
  struct Case {
    const char* variable;
    fs::path file;
    const char* tag;
  };
  const Case cases[] = {
      {"KESTRIN_RENDER_REPORT", path("missing/render.jsonl"), "[render-report]"},
      {"KESTRIN_RENDER_REPORT", locked / "render.jsonl", "[render-report]"},
      {"KESTRIN_WORLD_REPORT", locked / "world.jsonl", "[world-report]"},
  };
  // Without geometry the world report writes nothing, and its case would have no failure to print.
  world_present = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Each case starts as a new run, so a failure already reported by the case before cannot
    // silence this one.
    render_report_state() = {};
    const ScopedEnv report(c.variable, c.file.string());
    testing::internal::CaptureStderr();
    // Three steps try the same path, but just one line may be printed.
    for (uint64_t count = 1; count <= 3; ++count) render_report_vblank(count);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find(std::string(c.tag) + " cannot write " + c.file.string() + ": ")) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
    EXPECT_FALSE(fs::exists(c.file));
  }
  // Write permission is given back so that the temporary directory can be emptied; a probe file
  // may lie in it.
  fs::permissions(read_only, fs::perms::owner_all);
}

TEST(RenderReportText, QuotesEscapeQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The control bytes need an explicit length because the first is a zero byte, which would end a
  // plain literal. Bytes 0x7F and 0xFF pass through unchanged, and 4096 characters are not
  // shortened.
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\0\x1F\n", 3), "\"\\u0000\\u001F\\u000A\""},
      {"\x7F\xFF", "\"\x7F\xFF\""},
      {std::string(4096, 'm'), "\"" + std::string(4096, 'm') + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.quoted, quote_report_text(c.text));
  std::string every_control;
  // All 32 control bytes must come back unchanged from a JSON parser, which shows that the escapes
  // are valid and not merely as expected.
  for (int byte = 0; byte < 0x20; ++byte) every_control += static_cast<char>(byte);
  EXPECT_EQ(every_control, nlohmann::ordered_json::parse(quote_report_text(every_control)));
}

}  // namespace
}  // namespace tervalo
