/*
 * Formats the run's final counters as text lines, each assembled in a string stream and handed to
 * the output in one insertion, with the worker's line printed only if that worker was started.
 */
#include "diagnostics/exit_summaries.h"

#include <iostream>
#include <sstream>

#include "ge/ge_async_worker.h"

namespace tervalo {

void write_present_census(const PresentCensus& census, const GeBackendStatus& status,
                          std::ostream& out) {
  std::ostringstream line;
  line << "[present-census] swapchain=" << census.swapchain << " software=" << census.software
       << " software_after_gpu=" << census.software_after_gpu
       << " display_fb_sampled_draws=" << status.display_fb_sampled_draws << '\n';
  out << line.str();
}

void write_ge_async_summary(const GeAsyncCounters& counters, std::ostream& out) {
  std::ostringstream line;
  line << "[ge-async-summary] submitted=" << counters.submitted
       << " completed=" << counters.completed << " wait_calls=" << counters.wait_calls
       << " wait_us=" << counters.total_wait_ns / 1000 << '\n';
  out << line.str();
}

void print_exit_summaries() {
  write_present_census(host_display_state().census, gpu_backend_status(), std::cerr);
  if (ge_worker_started()) {
    // Copied before the stop, so the line reports the counters as they stood then; work finished
    // while the worker is being stopped is not included.
    const GeAsyncCounters counters = ge_async_counters();
    ge_stop_worker();
    write_ge_async_summary(counters, std::cerr);
  }
  std::cerr.flush();
}

}  // namespace tervalo
