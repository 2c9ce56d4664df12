#include "media/host_audio.h"

namespace tervalo {

// No device, ring or capture exists yet, so there is nothing to release.
void shutdown_host_audio() {}

}  // namespace tervalo
