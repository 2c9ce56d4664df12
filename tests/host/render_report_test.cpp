// The render report hub's per-vblank step: the HD capture switch and its
// start vblank, dropping the HD maps, the surface reads and the probe
// turnover.

#include "host/render_report.h"

#include <gtest/gtest.h>

#include "ge/draw_traces.h"
#include "ge/hd_surfaces.h"
#include "ge/texture_probe.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;

// Indexing inserts a default entry under a fixed key. Each map then holds at least that entry, and
// a later size of 1 or 0 tells whether it was kept or dropped.
void fill_maps() {
  tervalo::hd_surfaces()[0x1000];
  tervalo::hd_depth_buffers()[0x2000];
  tervalo::surface_reads()[tervalo::SurfaceReadKey{}];
}

TEST(RenderReport, HdCaptureFollowsTheSwitchAndItsStartVblank) {
  struct Case {
    std::optional<std::string> capture;
    std::optional<std::string> start;
    uint64_t count;
    bool active;
  };
  // Just the exact text "1" switches capture on. The start vblank is inclusive: with "10", count 9
  // is off and 10 is on. " 10x" still reads as 10.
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
    // Refilled for each case, since an inactive step empties the maps.
    fill_maps();
    tervalo::render_report_vblank(c.count);
    EXPECT_EQ(c.active, tervalo::hd_capture_active());
    EXPECT_EQ(c.active ? 1u : 0u, tervalo::hd_surfaces().size());
    EXPECT_EQ(c.active ? 1u : 0u, tervalo::hd_depth_buffers().size());
    // Surface reads are dropped at the vblank whether or not capture is active, unlike the two HD
    // maps.
    EXPECT_TRUE(tervalo::surface_reads().empty());
    EXPECT_EQ(c.count, tervalo::world_trace_vblank());
  }
  // The switch and the maps outlive the test, so they are put back for those that follow.
  tervalo::set_hd_capture_active(false);
  tervalo::hd_surfaces().clear();
  tervalo::hd_depth_buffers().clear();
}

TEST(RenderReport, NumbersParseLikeTheReport) {
  EXPECT_EQ(0u, tervalo::parse_report_number(std::nullopt));
  EXPECT_EQ(0u, tervalo::parse_report_number("x1"));
  EXPECT_EQ(12u, tervalo::parse_report_number("  12ab"));
  // A number too large for 64 bits stops at the maximum instead of wrapping.
  EXPECT_EQ(UINT64_MAX, tervalo::parse_report_number("99999999999999999999999"));
}

}  // namespace
