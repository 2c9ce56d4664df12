#pragma once

// The summaries printed once at exit, after the run. Main thread only.

#include <iosfwd>

#include "ge/ge_async_worker.h"
#include "gpu/gpu_backend.h"
#include "host/host_display.h"

namespace tervalo {

// "[present-census] swapchain=<n> software=<n> software_after_gpu=<n>
// display_fb_sampled_draws=<n>" and a line feed, from the vblank hub's
// counters and the GPU status. Printed at every exit.
void write_present_census(const PresentCensus& census, const GeBackendStatus& status,
                          std::ostream& out);

// "[ge-async-summary] submitted=<n> completed=<n> wait_calls=<n>
// wait_us=<total wait in microseconds>" and a line feed.
void write_ge_async_summary(const GeAsyncCounters& counters, std::ostream& out);

// The present census to standard error; when the asynchronous GE worker was
// started, its counters are read, the worker is stopped (joined) and the
// "[ge-async-summary]" line follows.
void print_exit_summaries();

}  // namespace tervalo
