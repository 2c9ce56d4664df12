#pragma once

// The per-draw diagnostic lines of the interpreter: the render trace
// (TERVALO_GE_RENDER_TRACE and its window variables) and the first-sight
// lines (TERVALO_GE_RENDER_DIAG). Thread rule: the thread that runs lists.

#include <cstdint>

#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"

namespace tervalo {

// After a successful PRIM at `pc`: `first_word` is the PRIM word itself,
// `argument` the (merged) argument, the addresses those given to the draw.
void report_ge_render(const GeState& state, uint32_t pc, uint32_t first_word, uint32_t argument,
                      uint32_t vertex_address, uint32_t index_address, const GeDrawStats& stats);

// Tests: forgets the render-trace lines written so far and the first-sight
// keys, both otherwise kept for the process.
void reset_ge_render_reports();

}  // namespace tervalo
