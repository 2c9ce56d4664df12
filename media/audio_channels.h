#pragma once

// The sceAudio output channels: eight numbered channels and the one channel
// shared by the sceAudioOutput2 and sceAudioSRC functions. Each output
// accounts its block against the virtual clock, so that a blocking output
// returns when the block before it has finished playing in virtual time, and
// hands the PCM to the host mixer (media/host_audio.h) stamped with the
// block's virtual start time.
//
// Main thread only; the records are plain process-wide state.

#include <array>
#include <cstdint>
#include <string_view>

#include "hle/handler_table.h"

namespace tervalo {

inline constexpr uint32_t kAudioChannelCount = 8;    // sceAudio channels 0..7
inline constexpr uint32_t kOutput2Channel = 8;       // the output2/SRC record
inline constexpr uint32_t kAudioFormatStereo = 0;
inline constexpr uint32_t kAudioFormatMono = 0x10;

// SCE codes of the sceAudio functions.
inline constexpr uint32_t kAudioErrorNotReserved = 0x80260001;
inline constexpr uint32_t kAudioErrorOutputBusy = 0x80260002;
inline constexpr uint32_t kAudioErrorBadChannel = 0x80260003;
inline constexpr uint32_t kAudioErrorNoFreeChannel = 0x80260005;
inline constexpr uint32_t kAudioErrorBadSampleCount = 0x80260006;
inline constexpr uint32_t kAudioErrorBadFormat = 0x80260007;
inline constexpr uint32_t kAudioErrorNotInitialised = 0x80260008;
inline constexpr uint32_t kAudioErrorBadVolume = 0x8026000B;
inline constexpr uint32_t kAudioErrorAlreadyReserved = 0x80268002;
inline constexpr uint32_t kAudioErrorBadSize = 0x80000104;
inline constexpr uint32_t kErrorUnmappedPointer = 0x800200D3;

struct AudioChannel {
  bool reserved = false;
  uint32_t sample_count = 0;  // frames per output call
  uint32_t format = 0;        // 0 interleaved stereo, 0x10 mono (channels 0..7)
  uint32_t left_volume = 0;
  uint32_t right_volume = 0;
  uint64_t end_us = 0;  // virtual time at which everything queued has played
  uint32_t rate = 44100;
  uint32_t channel_count = 2;  // as given to sceAudioSRCChReserve
  bool pacing_active = false;  // anchor_us and queued are valid
  uint64_t anchor_us = 0;      // start of the current run of back-to-back blocks
  uint64_t queued = 0;         // samples queued since anchor_us

  // Accounts n more samples at virtual time `now`; returns when they start.
  uint64_t queue_samples(uint32_t n, uint64_t now);
  // Samples not yet played at virtual time `now` (counted at 44100 Hz).
  uint32_t rest_samples(uint64_t now) const;
};

struct AudioChannelState {
  std::array<AudioChannel, kAudioChannelCount + 1> channels;
  bool diagnostics = false;          // TERVALO_AUDIO_DIAG, read at installation
  bool channel_count_noted = false;  // the output2 layout line was printed
};

// The one instance; the profile installer resets it.
AudioChannelState& audio_channel_state();

// The audio component's services (handler lookup and reset).
marl::ComponentServices audio_component_services();

}  // namespace tervalo
