#include "media/host_audio.h"

namespace tervalo {

// No ring exists yet, so nothing is ever due.
void pump_host_audio(uint64_t) {}

// No device, ring or capture exists yet, so there is nothing to release.
void shutdown_host_audio() {}

}  // namespace tervalo
