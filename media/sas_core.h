#pragma once

// The SAS voice synthesizer: 32 voices, each playing a VAG ADPCM sample from
// guest memory or a noise generator through an ADSR envelope, mixed into a
// dry bus and an effect bus; the effect bus passes through one delay with
// feedback, and each grain (64..2048 samples at 44100 Hz) is written as PCM
// into a guest buffer. All arithmetic is integer.
//   sas_core.cpp       the __sceSas* handlers, their checks and codes
//   sas_synthesis.cpp  VAG decoding, envelopes, voice mixing, the effect and
//                      the two output layouts
//
// Main thread only; one core per process.

#include <array>
#include <cstdint>
#include <vector>

#include "hle/handler_table.h"

namespace tervalo {

class GuestMemory;

inline constexpr uint32_t kSasVoiceCount = 32;
inline constexpr uint32_t kSasDelayLineLength = 16384;
inline constexpr int64_t kSasEnvelopeMax = 0x40000000;
inline constexpr uint32_t kSasNoiseSeed = 0x13579BDF;

// SCE codes of the SAS functions.
inline constexpr uint32_t kSasErrorBadGrain = 0x80420001;
inline constexpr uint32_t kSasErrorBadVoiceCount = 0x80420002;
inline constexpr uint32_t kSasErrorBadOutputMode = 0x80420003;
inline constexpr uint32_t kSasErrorBadRate = 0x80420004;
inline constexpr uint32_t kSasErrorBadCoreAddress = 0x80420005;
inline constexpr uint32_t kSasErrorBadVoice = 0x80420010;
inline constexpr uint32_t kSasErrorBadNoise = 0x80420011;
inline constexpr uint32_t kSasErrorBadPitch = 0x80420012;
inline constexpr uint32_t kSasErrorBadCurve = 0x80420013;
inline constexpr uint32_t kSasErrorBadSize = 0x80420014;
inline constexpr uint32_t kSasErrorBadLoop = 0x80420015;
inline constexpr uint32_t kSasErrorKeyState = 0x80420016;
inline constexpr uint32_t kSasErrorBadVolume = 0x80420018;
inline constexpr uint32_t kSasErrorBadRateValue = 0x80420019;
inline constexpr uint32_t kSasErrorBadEffectType = 0x80420020;
inline constexpr uint32_t kSasErrorBadFeedback = 0x80420021;
inline constexpr uint32_t kSasErrorBadDelay = 0x80420022;
inline constexpr uint32_t kSasErrorBadEffectVolume = 0x80420023;
inline constexpr uint32_t kSasErrorNotInitialised = 0x80420100;
inline constexpr uint32_t kSasErrorMixInPlanes = 0x800001FF;

enum class SasVoiceKind : uint8_t { kNone = 0, kVag = 1, kNoise = 2 };
enum class SasPhase : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3, kOff = 4 };

struct SasVoice {
  SasVoiceKind kind = SasVoiceKind::kNone;
  uint32_t vag_address = 0;
  int32_t vag_size = 0;  // bytes, a multiple of 16
  bool loop = false;
  uint32_t noise_frequency = 0;  // 0..63
  uint32_t pitch = 4096;         // 4096 = one source sample per output sample
  int32_t dry_left = 0, dry_right = 0, effect_left = 0, effect_right = 0;  // 4096 = unity
  int32_t attack_rate = 0, decay_rate = 0, sustain_rate = 0, release_rate = 0;
  int32_t attack_curve = 0, decay_curve = 1, sustain_curve = 1, release_curve = 1;
  int32_t sustain_level = 0;
  uint32_t adsr_word1 = 0, adsr_word2 = 0;
  bool envelope_configured = false;
  SasPhase envelope_phase = SasPhase::kOff;
  uint32_t start_delay = 0;  // silent samples still to pass after key-on
  bool key_held = false, playing = false, paused = false;
  uint32_t envelope_height = 0;  // 0..0x40000000

  // Playback state of the sample source.
  uint32_t block_offset = 0;  // byte offset of the next VAG block
  int32_t history1 = 0, history2 = 0;
  std::array<int16_t, 28> decoded{};
  uint32_t decoded_index = 28;  // 28: none left
  uint32_t loop_start_offset = 0;
  bool loop_start_seen = false;
  bool ended = false;
  int16_t current_sample = 0, next_sample = 0;
  bool current_valid = false, next_valid = false;
  int32_t sample_phase = 0;  // 12-bit fraction
  uint32_t noise_state = kSasNoiseSeed;
  uint32_t noise_phase = 0;
  int16_t noise_sample = 0;

  // Back to the start of the sample source; the settings are kept.
  void reset_playback();
  // Derives the rates, curves and sustain level from adsr_word1/2.
  void set_simple_adsr();
  // One envelope step; the new height (0 while silent).
  uint32_t step_envelope();
};

struct StereoSum {
  int32_t left = 0;
  int32_t right = 0;
};

struct SasCore {
  bool initialised = false;
  uint32_t core_address = 0;
  uint32_t grain = 0;
  uint32_t output_mode = 0;  // 0 interleaved stereo, 1 four planes
  std::array<SasVoice, kSasVoiceCount> voices{};
  int32_t effect_type = -1;  // -1 off, 0..8
  uint32_t effect_delay = 0;
  uint32_t effect_feedback = 0;
  uint32_t effect_left_volume = 0, effect_right_volume = 0;  // 4096 = unity
  bool dry_enabled = true;
  bool wet_enabled = false;
  std::vector<int32_t> delay_left, delay_right;  // empty until the effect first runs
  uint64_t delay_pos = 0;
  uint64_t core_calls = 0, core_with_mix_calls = 0;

  // Scratch arrays reused between grains.
  std::vector<StereoSum> dry, wet, effect_out;
};

// The one instance; the profile installer and __sceSasInit reset it.
SasCore& sas_core();

// Renders one grain of interleaved stereo into guest memory at `buffer`; with
// `mix`, the buffer's samples scaled by mix_left/mix_right (4096 = unity) are
// added first. REQUIRES: grain * 4 bytes at `buffer` are mapped.
void render_sas_stereo(GuestMemory& memory, uint32_t buffer, uint32_t grain, bool mix,
                       int32_t mix_left, int32_t mix_right);
// Renders one grain as four planes: dry left, dry right, wet left, wet right.
// REQUIRES: grain * 8 bytes at `buffer` are mapped.
void render_sas_multichannel(GuestMemory& memory, uint32_t buffer, uint32_t grain);

// One step of an ADSR curve (modes 0..5; any other keeps the height).
int64_t adsr_curve_step(int64_t height, int32_t mode, int32_t rate);
// The next source sample of a VAG voice at its pitch, interpolated.
int32_t sas_voice_sample(GuestMemory& memory, SasVoice& voice);
// The next sample of a noise voice.
int32_t sas_noise_sample(SasVoice& voice);

// The SAS component's services (handler lookup and reset).
marl::ComponentServices sas_component_services();

}  // namespace tervalo
