#pragma once

// The GE phase timers behind the "[ge-phase]" line: ten process-wide slots
// of steady-clock nanoseconds or counts, zero at start. They only move while
// TERVALO_GE_PHASE_DIAG is set.
//
// Thread rule: plain counters, updated by the thread that runs GE lists and
// read and reset by the vertical-blank hub between lists. Raster pool
// participants never touch them.

#include <array>
#include <cstdint>

namespace tervalo {

enum GePhaseSlot : uint32_t {
  kPhasePixel = 0,          // pixel stage time (the rasterizer)
  kPhaseTriangles = 1,      // triangles handed to the rasterizer
  kPhaseSetup = 2,          // raster state, texture level, buffer views
  kPhaseTextureUpload = 3,
  kPhaseVertexDecode = 4,
  kPhaseStage = 5,
  kPhaseTrianglePrep = 6,
  kPhaseAccumulation = 7,
  kPhaseDraws = 8,
  kPhaseVertices = 9,
  kPhaseSlotCount = 10,
};

struct GePhaseTimers {
  std::array<uint64_t, kPhaseSlotCount> slots{};
};

// A copy of the slots; reset_ge_phase_timers sets them all to 0.
GePhaseTimers ge_phase_timers();
void reset_ge_phase_timers();
// The slot itself, for the stages that add to it.
uint64_t& ge_phase_slot(GePhaseSlot slot);

// True when TERVALO_GE_PHASE_DIAG is set (any value, also empty); read once.
bool ge_phase_diag_switch();

// Steady-clock nanoseconds.
int64_t ge_phase_now_ns();

// Adds the time of its scope to a slot while the switch is on. A null slot
// leaves it unarmed.
class PhaseTimerScope {
 public:
  explicit PhaseTimerScope(uint64_t* slot);
  ~PhaseTimerScope();
  PhaseTimerScope(const PhaseTimerScope&) = delete;
  PhaseTimerScope& operator=(const PhaseTimerScope&) = delete;

 private:
  uint64_t* slot_ = nullptr;
  int64_t start_ = 0;
};

// Adds now - start_ns to the pixel slot (slot 0).
void end_ge_total_phase(int64_t start_ns);

}  // namespace tervalo
