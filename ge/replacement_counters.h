#pragma once

// The counters of replacement textures that the draw path keeps for the
// end-of-run report. Main thread only.

#include <cstdint>

namespace tervalo {

// What the draw path did with replacement textures during the run.
struct GeReplacementCounters {
  uint64_t replacement_draws = 0;       // draws that sampled a replacement texture
  uint64_t replacement_uploads = 0;     // replacement textures uploaded
  uint64_t original_alpha_uploads = 0;  // of those, uploads that kept the original alpha
  uint32_t largest_width = 0;           // the largest replacement uploaded
  uint32_t largest_height = 0;
};

// The process-wide counters; a test resets them with
// `ge_replacement_state() = {};`.
GeReplacementCounters& ge_replacement_state();

// A copy of the counters, read once after the run for the
// "[ge-backend-result]" line.
GeReplacementCounters ge_replacement_counters();

}  // namespace tervalo
