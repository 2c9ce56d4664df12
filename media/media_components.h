#pragma once

// Plugs the audio and media components into the HLE profile: the sceAudio
// channels, the SAS core, ATRAC playback and sceMpeg. Call once at start-up, before
// marl::install_profile, which then registers their handlers and resets
// their state.

namespace tervalo {

void provide_media_components();

}  // namespace tervalo
