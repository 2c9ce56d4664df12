#include "diagnostics/frame_capture.h"

#include "hle/handler_table.h"
#include "host/render_report.h"

namespace tervalo {
namespace {

uint64_t capture_count = 0;

}  // namespace

void frame_capture_vblank(Runtime&, const DisplayFramebuffer&) {
  render_report_vblank(++capture_count);
}

void frame_capture_reset() { capture_count = 0; }

uint64_t frame_capture_count() { return capture_count; }

void provide_diagnostics_component() {
  marl::ComponentServices services;
  services.reset = [](Runtime&, marl::ProfileStep, uint32_t) { frame_capture_reset(); };
  marl::provide_component(marl::Component::kDiagnostics, services);
}

}  // namespace tervalo
