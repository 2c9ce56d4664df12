// The list summary, the render trace and first-sight lines, and the draw
// statistics' vertex counting.

#include <cmath>
#include <limits>
#include <string>

#include "ge/ge_draw_stats.h"
#include "ge/list_diagnostics.h"
#include "tests/ge/ge_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ge_test::GeTest;
using test_support::ScopedEnv;

// Switches read once: each test sets its variables, then reads them again.
// The lines written and the first-sight keys start afresh in every test.
class GeDiagnosticsTest : public GeTest {
 public:
  GeDiagnosticsTest() { tervalo::reset_ge_render_reports(); }
  // The ScopedEnv objects of a test body are destroyed before the fixture, so this reads the
  // switches without the test's own variables.
  ~GeDiagnosticsTest() override { tervalo::reload_ge_switches(); }
  // The switches are read again just before the run, so variables must be set before this call. A
  // failed run is recorded as a test failure, but the captured text is still returned.
  std::string run_captured(tervalo::GeList& made) {
    tervalo::reload_ge_switches();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run(made));
    return testing::internal::GetCapturedStderr();
  }
};

// NOP comes first with three uses, and the commands used once follow by number. ge_finish writes
// both FINISH and END, which makes seven commands and an end pc of 0x08800000 + 7 * 4 =
// 0x0880001C. Command 0xF0 is printed without a name.
TEST_F(GeDiagnosticsTest, ListSummaryOrdersCommandsByCountThenNumber) {
  ScopedEnv diag("TERVALO_GE_DIAG", "");
  ge_vtype(b(), 5);
  ge_nop(b());
  ge_cmd(b(), 0xF0, 1);
  ge_nop(b());
  ge_nop(b());
  ge_finish(b(), 0);
  tervalo::GeList made = list();
  EXPECT_EQ(
      "[ge] list=0x35000000 start=0x08800000 endpc=0x0880001C commands=7 prim=0 state=3\n"
      "[ge]   cmd=0x00 count=3 name=NOP last=0x00000000\n"
      "[ge]   cmd=0x0c count=1 name=END last=0x0C000000\n"
      "[ge]   cmd=0x0f count=1 name=FINISH last=0x0F000000\n"
      "[ge]   cmd=0x12 count=1 name=VTYPE last=0x12000005\n"
      "[ge]   cmd=0xf0 count=1 last=0xF0000001\n",
      run_captured(made));
}

TEST_F(GeDiagnosticsTest, RenderTraceWritesOneLinePerDrawInsideItsWindow) {
  ScopedEnv trace("TERVALO_GE_RENDER_TRACE", "1");
  bool flag_given = false;
  // The hook draws nothing. It fills the statistics with known values, so each number in the
  // expected line can be traced to one assignment here.
  tervalo::ge_draw_hooks().draw = [&](tervalo::Runtime&, const tervalo::GeRegisters&,
                                      const tervalo::GeMatrixState&, uint32_t vertex_address,
                                      uint32_t index_address, uint32_t, tervalo::GeDrawStats& s,
                                      std::string&, uint32_t, uint64_t, uint64_t, uint64_t,
                                      bool render_trace, uint32_t) {
    flag_given = render_trace;
    s.tested = 10;
    s.written = 8;
    s.triangles = 2;
    s.culled = 1;
    s.minabsw = 0.5f;
    s.has_clip_bounds = true;
    const float clip_min[4] = {-1, -2, -3, 0.5f};
    const float clip_max[4] = {1, 2, 3, 4};
    std::copy(clip_min, clip_min + 4, s.clip_min);
    std::copy(clip_max, clip_max + 4, s.clip_max);
    s.has_screen_bounds = true;
    s.screen_min[0] = 10;
    s.screen_min[1] = 20;
    s.screen_max[0] = 100;
    s.screen_max[1] = 200;
    s.maxscreen = 200;
    // The addresses are handed back unchanged, so this draw does not advance them.
    s.next_vertex_address = vertex_address;
    s.next_index_address = index_address;
    return true;
  };
  // Element 9 is the x translation, and 0x3F800000 is 1.0f, which appears as worldT=1.00000. The
  // cursor value 12 appears second in the cursors field.
  ge().matrices.world[9] = 0x3F800000;
  ge().matrices.world_cursor = 12;
  ge_vtype(b(), 0x123);
  ge_cmd(b(), 0xC3, 3);
  ge_cmd(b(), 0x1E, 1);
  ge_vaddr(b(), 0x08900000);
  const uint32_t prim = here();
  // Two PRIMs of the same type in a row are drawn as one: the trace has a single line with count=6
  // and the pc of the first.
  ge_prim(b(), GE_PRIM_TRIANGLES, 3);
  ge_prim(b(), GE_PRIM_TRIANGLES, 3);
  ge_finish(b(), 0);
  tervalo::GeList made = list();
  const std::string line =
      "[ge-render-trace] vblank=0 line=1 pc=" + tervalo::format_hex32(prim) +
      " prim=3 count=6 vtype=0x00000123 vaddr=0x08900000 iaddr=0x00000000 texfmt=3 texen=1"
      " clear=0 depthclip=0 ztest=0 cull=0 tested=10 written=8 tris=2 culled=1 skin=0 morph=0"
      " nonfinite=0 minabsw=0.50000"
      " clip=[-1.00000,-2.00000,-3.00000,0.50000:1.00000,2.00000,3.00000,4.00000]"
      " screen=[10.00000,20.00000:100.00000,200.00000] maxscreen=200.00000 cursors=0,12,0,0,0"
      " worldT=1.00000,0.00000,0.00000 viewT=0.00000,0.00000,0.00000 suspicious=0\n";
  EXPECT_EQ(line, run_captured(made));
  EXPECT_TRUE(flag_given);

  // Outside the window, below the pixel minimum, or not suspicious when only
  // suspicious draws are wanted: nothing.
  const char* filters[][2] = {{"TERVALO_GE_RENDER_TRACE_START_VBLANK", "1"},
                              {"TERVALO_GE_RENDER_TRACE_MIN_PIXELS", "0xB"},
                              {"TERVALO_GE_RENDER_TRACE_SUSPICIOUS_ONLY", ""},
                              {"TERVALO_GE_RENDER_TRACE_MAX_LINES", "1"}};
  for (const auto& filter : filters) {
    SCOPED_TRACE(filter[0]);
    ScopedEnv set(filter[0], filter[1]);
    tervalo::GeList again = list();
    EXPECT_EQ("", run_captured(again));
  }
}

TEST_F(GeDiagnosticsTest, FirstSightLinesOncePerPrimitiveAndVertexType) {
  ScopedEnv diag("TERVALO_GE_RENDER_DIAG", "");
  ge_vtype(b(), 0x45);
  ge_prim(b(), GE_PRIM_TRIANGLES, 3);
  // The NOP keeps the two triangle PRIMs from being joined. The first line therefore says count=3,
  // and the second draw stays silent because its primitive and vertex type were already seen.
  ge_nop(b());
  ge_prim(b(), GE_PRIM_TRIANGLES, 6);
  ge_prim(b(), GE_PRIM_SPRITES, 2);
  ge_finish(b(), 0);
  tervalo::GeList made = list();
  const std::string zeros =
      " texfmt=0 points=0 lines=0 triangles=0 rectangles=0 uvgen=0 culled=0 flat=0 tested=0"
      " written=0 unsupported=0\n";
  EXPECT_EQ("[ge-render] first pc=0x08800004 prim=3 count=3 vtype=0x00000045" + zeros +
                "[ge-render] first pc=0x08800010 prim=6 count=2 vtype=0x00000045" + zeros,
            run_captured(made));
}

TEST(GeDrawStatsTest, ClipVerticesCountOnlyWhileTracingAndNonFiniteOnesApart) {
  const float inf = std::numeric_limits<float>::infinity();
  tervalo::GeDrawStats stats;
  tervalo::render_trace_flag = 0;
  // With the flag at zero this vertex must leave no mark.
  stats.count_clip_vertex(1, 1, 1, 1);
  EXPECT_EQ(0u, stats.clip_vertices);

  tervalo::render_trace_flag = 1;
  stats.count_clip_vertex(1, -2, 3, -0.25f);
  // The infinite vertex and the NaN one below count as vertices but stay out of the bounds and of
  // minabsw. Otherwise the lowest x would be -4 and minabsw would be 0.
  stats.count_clip_vertex(inf, 0, 0, 0);
  stats.count_clip_vertex(-4, 5, std::nanf(""), 0.001f);
  stats.count_clip_vertex(-3, 7, 0, 2);
  // The flag is global, so it is cleared before the checks and does not stay set for later tests.
  tervalo::render_trace_flag = 0;
  EXPECT_EQ(4u, stats.clip_vertices);
  EXPECT_EQ(2u, stats.nonfinite);
  EXPECT_TRUE(stats.has_clip_bounds);
  EXPECT_EQ((std::vector<float>{-3, -2, 0, -0.25f, 1, 7, 3, 2}),
            (std::vector<float>{stats.clip_min[0], stats.clip_min[1], stats.clip_min[2],
                                stats.clip_min[3], stats.clip_max[0], stats.clip_max[1],
                                stats.clip_max[2], stats.clip_max[3]}));
  // The smallest absolute w comes from -0.25, so the sign is dropped before comparing.
  EXPECT_EQ(0.25f, stats.minabsw);
}

TEST(GeDrawStatsTest, ScreenVerticesCountWhateverTheFlag) {
  tervalo::GeDrawStats stats;
  tervalo::render_trace_flag = 0;
  stats.count_screen_vertex(10, -20);
  stats.count_screen_vertex(std::nanf(""), 0);
  stats.count_screen_vertex(-30, 5);
  // Unlike the clip count, this one leaves the NaN vertex out: three calls give two vertices.
  EXPECT_EQ(2u, stats.screen_vertices);
  EXPECT_TRUE(stats.has_screen_bounds);
  EXPECT_EQ((std::vector<float>{-30, -20, 10, 5}),
            (std::vector<float>{stats.screen_min[0], stats.screen_min[1], stats.screen_max[0],
                                stats.screen_max[1]}));
  // This is the largest absolute coordinate, taken from x = -30.
  EXPECT_EQ(30.0f, stats.maxscreen);
}

}  // namespace
