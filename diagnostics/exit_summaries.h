#pragma once

// The summaries printed once at exit, after the run. Main thread only.

#include <iosfwd>

#include "gpu/gpu_backend.h"
#include "host/host_display.h"

namespace tervalo {

// "[present-census] swapchain=<n> software=<n> software_after_gpu=<n>
// display_fb_sampled_draws=<n>" and a line feed, from the vblank hub's
// counters and the GPU status. Printed at every exit.
void write_present_census(const PresentCensus& census, const GeBackendStatus& status,
                          std::ostream& out);

// The present census to standard error; the asynchronous GE worker's
// "[ge-async-summary]" line would follow it, but that worker is not built.
void print_exit_summaries();

}  // namespace tervalo
