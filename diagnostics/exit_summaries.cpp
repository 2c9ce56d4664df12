#include "diagnostics/exit_summaries.h"

#include <iostream>
#include <sstream>

namespace tervalo {

void write_present_census(const PresentCensus& census, const GeBackendStatus& status,
                          std::ostream& out) {
  std::ostringstream line;
  line << "[present-census] swapchain=" << census.swapchain << " software=" << census.software
       << " software_after_gpu=" << census.software_after_gpu
       << " display_fb_sampled_draws=" << status.display_fb_sampled_draws << '\n';
  out << line.str();
}

void print_exit_summaries() {
  write_present_census(host_display_state().census, gpu_backend_status(), std::cerr);
  std::cerr.flush();
}

}  // namespace tervalo
