// Probes of the diagnostic loop at fixed guest addresses of the supported
// executable. Each reads guest structures only after finding them mapped.

#include <cstdio>
#include <sstream>

#include "runtime/diagnostic_modes.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {

DiagnosticProbes::DiagnosticProbes(Runtime& runtime)
    : runtime_(runtime),
      heap_(env_exists("TERVALO_HEAP_DIAG")),
      request_alloc_(env_exists("TERVALO_REQUEST_ALLOC_DIAG")),
      world_stream_(env_exists("TERVALO_WORLD_STREAM_DIAG")),
      world_stream_stop_(env_exists("TERVALO_WORLD_STREAM_STOP_AT_CALLBACK")),
      file_object_(env_exists("TERVALO_FILE_OBJECT_DIAG")),
      file_object_stop_(env_exists("TERVALO_FILE_OBJECT_STOP_ON_NULL")),
      world_stream_manager_(static_cast<uint32_t>(env_u64("TERVALO_WORLD_STREAM_MANAGER", 0x08E91200))) {}

bool DiagnosticProbes::before_call(uint32_t) { return false; }

void DiagnosticProbes::after_call(uint32_t, uint32_t) {}

}  // namespace tervalo
