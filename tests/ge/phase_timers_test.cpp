// The phase timers with TERVALO_GE_PHASE_DIAG set (to the empty string,
// which counts as set): ctest runs this executable with the variable in its
// environment, since the switch is read once per process.

#include <gtest/gtest.h>

#include "ge/phase_timers.h"
#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::vertex;

class PhaseTimersTest : public raster_test::RasterTest {};

TEST_F(PhaseTimersTest, RasterizerFillsThePixelAndTriangleSlots) {
  ASSERT_TRUE(tervalo::ge_phase_diag_switch());
  tervalo::reset_ge_phase_timers();
  draw_triangles({vertex(0, 0), vertex(100, 0), vertex(0, 100), vertex(0, 0), vertex(50, 0), vertex(0, 50)});
  const tervalo::GePhaseTimers t = tervalo::ge_phase_timers();
  EXPECT_EQ(t.slots[tervalo::kPhaseTriangles], 2u);
  EXPECT_GT(t.slots[tervalo::kPhasePixel], 0u);
  for (uint32_t slot = tervalo::kPhaseSetup; slot < tervalo::kPhaseSlotCount; ++slot) {
    EXPECT_EQ(t.slots[slot], 0u) << slot;
  }
  tervalo::reset_ge_phase_timers();
  EXPECT_EQ(tervalo::ge_phase_timers().slots[tervalo::kPhasePixel], 0u);
}

TEST(PhaseTimerScope, AddsItsScopeToItsSlotOnly) {
  tervalo::reset_ge_phase_timers();
  {
    tervalo::PhaseTimerScope scope(&tervalo::ge_phase_slot(tervalo::kPhaseVertexDecode));
    tervalo::PhaseTimerScope unarmed(nullptr);
    const int64_t start = tervalo::ge_phase_now_ns();
    while (tervalo::ge_phase_now_ns() - start < 100000) {
    }
  }
  EXPECT_GE(tervalo::ge_phase_timers().slots[tervalo::kPhaseVertexDecode], 100000u);
  tervalo::end_ge_total_phase(tervalo::ge_phase_now_ns() - 5000);
  EXPECT_GE(tervalo::ge_phase_timers().slots[tervalo::kPhasePixel], 5000u);
}

}  // namespace
