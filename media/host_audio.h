#pragma once

// The host audio output: the mix ring in virtual time drained to an SDL
// audio device, and the optional WAV capture. Not built yet: no device is
// ever opened, so there is nothing to drain or close.
//
// Depends on runtime/. Main thread only.

#include <cstdint>

namespace tervalo {

// Drains the mix ring up to what is due at `virtual_time_us`; the vblank hub
// calls it once per vblank. Nothing to drain yet: does nothing.
void pump_host_audio(uint64_t virtual_time_us);

// Drains the mix ring, finalises the WAV capture, closes the audio device and
// resets the host audio state. Safe, and silent, when audio never started.
void shutdown_host_audio();

}  // namespace tervalo
