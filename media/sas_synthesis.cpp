// SAS rendering: VAG ADPCM decoding with loops, the noise generator, the two
// envelopes (the configured ADSR and the plain gate), per-voice mixing into
// the dry and wet buses, the delay effect and the two output layouts.

#include <algorithm>

#include "media/sas_core.h"
#include "runtime/guest_memory.h"

namespace tervalo {
namespace {

// The standard VAG prediction filters, in units of 1/64. Header indices
// 5..15 lie outside the table and decode as filter 0.
constexpr int32_t kVagFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

constexpr uint8_t kVagFlagLoopEnd = 3;
constexpr uint8_t kVagFlagEnd = 1;
constexpr uint8_t kVagFlagLoopStart = 6;
constexpr uint8_t kVagFlagStop = 7;

// The clamp runs in 64 bits before the narrowing cast, so a large sum saturates instead of
// wrapping: 40000 becomes 32767 with the int16 limits. Both limits must fit in T.
template <typename T>
T clamp_to(int64_t value, int64_t low, int64_t high) {
  return static_cast<T>(std::clamp(value, low, high));
}

// Decodes the next block into voice.decoded; false when the voice has no
// more data (no address, used up without loop, unmapped, or a stop block).
bool decode_vag_block(GuestMemory& memory, SasVoice& v) {
  // ended is set by stop and end blocks and stays set until reset_playback, so a finished voice
  // never reads guest memory again.
  if (v.vag_address == 0 || v.vag_size <= 0 || v.ended) return false;
  // A tail shorter than 16 bytes counts as the end of data. With vag_size 40, the blocks at 0 and
  // 16 decode, while offset 32 would need 48 bytes. The sum is 64-bit so that a large offset
  // cannot wrap past the test.
  if (uint64_t{v.block_offset} + 16 > static_cast<uint64_t>(v.vag_size)) {
    if (!v.loop) return false;
    // If no loop-start block has been met, the voice repeats from its first block. The prediction
    // history is not reset on this jump, so the repeated block predicts from the last samples
    // played.
    v.block_offset = v.loop_start_seen ? v.loop_start_offset : 0;
  }
  const uint32_t address = v.vag_address + v.block_offset;
  uint8_t block[16];
  if (const uint8_t* bytes = memory.host_pointer_read(address, 16)) {
    std::copy(bytes, bytes + 16, block);
  } else if (memory.is_mapped(address, 16)) {
    // Mapped memory that offers no direct host pointer for the 16 bytes is copied one byte at a
    // time.
    for (uint32_t i = 0; i < 16; ++i) block[i] = memory.read_byte_checked(address + i);
  } else {
    return false;
  }
  const uint8_t flags = block[1];
  // The flag byte is compared whole, not bit by bit. A stop block ends the voice before its 14
  // data bytes are decoded, so it adds no samples.
  if (flags == kVagFlagStop) {
    v.ended = true;
    return false;
  }
  const uint32_t filter = block[0] >> 4;
  const int32_t f0 = filter < 5 ? kVagFilters[filter][0] : 0;
  const int32_t f1 = filter < 5 ? kVagFilters[filter][1] : 0;
  const int shift = block[0] & 0xF;
  // The history is a serial chain; keep it in registers.
  int32_t h1 = v.history1;
  int32_t h2 = v.history2;
  int16_t* out = v.decoded.data();
  for (int n = 0; n < 28; ++n) {
    const uint8_t byte = block[2 + n / 2];
    // Each data byte holds two samples, low nibble first, so bytes 2 to 15 give the 28 samples.
    const int nib = (n % 2 == 0) ? (byte & 0xF) : (byte >> 4);
    // The nibble goes to the top of a 16-bit value so that its high bit becomes the sign, then the
    // shift scales it down. Nibble 0xF with shift 4 gives 0xF000, which is -4096, and then -256.
    const int32_t s = static_cast<int16_t>(static_cast<uint16_t>(nib << 12)) >> shift;
    // Adding 32 before the division rounds positive predictions to nearest. With filter 1 and h1 =
    // 1000 this is (60000 + 32) / 64 = 938.
    const int32_t p = (h1 * f0 + h2 * f1 + 32) / 64;
    const int32_t value = std::clamp(s + p, -32768, 32767);
    out[n] = static_cast<int16_t>(value);
    // The history takes the clamped output, not the raw sum, so later predictions start from what
    // was really played.
    h2 = h1;
    h1 = value;
  }
  v.history1 = h1;
  v.history2 = h2;
  // The index is rewound only after a successful decode. A failed call leaves it at 28, and the
  // readers see an empty buffer.
  v.decoded_index = 0;
  if (flags == kVagFlagLoopStart) {
    // The offset is saved before it advances, so the loop returns to this block itself and plays
    // it again on each pass.
    v.loop_start_offset = v.block_offset;
    v.loop_start_seen = true;
    v.block_offset += 16;
    return true;
  }
  v.block_offset += 16;
  // The end flags act only on what follows. This block's 28 samples are already decoded and still
  // play, because next_vag_sample and refill_next look at ended only once the buffer is used up.
  if (flags == kVagFlagLoopEnd) {
    if (v.loop) {
      v.block_offset = v.loop_start_seen ? v.loop_start_offset : 0;
    } else {
      v.ended = true;
    }
  } else if (flags == kVagFlagEnd) {
    v.ended = true;
  }
  return true;
}

// Takes one sample from the decoded block and decodes the next block when all 28 are used. On
// false, *sample is left unchanged.
bool next_vag_sample(GuestMemory& memory, SasVoice& v, int16_t* sample) {
  if (v.decoded_index >= 28 && (v.ended || !decode_vag_block(memory, v))) return false;
  *sample = v.decoded[v.decoded_index++];
  return true;
}

// Fetches the look-ahead sample for interpolation. Running out of data here only clears next_valid
// and does not stop the voice, since the current sample still has to be played.
void refill_next(GuestMemory& memory, SasVoice& v) {
  if (v.decoded_index < 28 || (!v.ended && decode_vag_block(memory, v))) {
    v.next_sample = v.decoded[v.decoded_index++];
    v.next_valid = true;
  } else {
    v.next_valid = false;
  }
}

void stop_voice(SasVoice& v) {
  v.key_held = false;
  v.playing = false;
  v.envelope_height = 0;
}

// Moves an envelope height by one sample. The result is not limited and can leave the valid range
// on either side, so step_envelope_of compares and clamps it afterwards. An unknown mode holds the
// height.
inline int64_t curve_step(int64_t h, int32_t mode, int32_t rate) {
  const int64_t r = std::max<int32_t>(rate, 0);
  switch (mode) {
    case 0: return h + r;
    case 1: return h - r;
    case 2: return h <= 0x30000000 ? h + r : h + r / 4;
    // An exponential fall: the drop is largest at the top and shrinks as h gets lower. At
    // kSasEnvelopeMax the product is 0, so a rate of 0x10000000 takes off 0x04000000.
    case 3: return h + (((kSasEnvelopeMax - h) * r) >> 32) - ((r + 3) >> 2);
    // An exponential rise whose step shrinks near the top. The constant 0x4000 keeps it moving
    // when the product rounds down to 0.
    case 4: return h + (((kSasEnvelopeMax - h) * r) >> 32) + 0x4000;
    case 5: return r;
    default: return h;
  }
}

// Advances the envelope by one sample and returns the new height. Reaching the end of a release
// clears playing, which is how the mixer learns that the voice is finished.
[[gnu::always_inline]] inline uint32_t step_envelope_of(SasVoice& v) {
  if (!v.playing) return 0;
  if (!v.envelope_configured) {
    // The plain gate: up in 8 samples while held, down in 32 after key-off.
    if (v.key_held) {
      if (v.envelope_height >= kSasEnvelopeMax) return v.envelope_height;
      v.envelope_height = static_cast<uint32_t>(
          std::min<int64_t>(int64_t{v.envelope_height} + 0x8000000, kSasEnvelopeMax));
    } else {
      // The test comes before the subtraction because the height is unsigned and would wrap to a
      // huge value below zero.
      if (v.envelope_height <= 0x2000000) {
        v.envelope_phase = SasPhase::kOff;
        v.envelope_height = 0;
        v.playing = false;
        return 0;
      }
      v.envelope_height -= 0x2000000;
    }
    return v.envelope_height;
  }

  // Each delay sample returns height 0, and the mixer then skips the voice, so no source data is
  // used up while waiting. A key-off during the delay takes effect only after it has run out.
  if (v.start_delay > 0) {
    --v.start_delay;
    v.envelope_height = 0;
    return 0;
  }
  // Key-off is noticed here, on the next step, and leads to release from whichever phase the voice
  // is in except kOff.
  if (!v.key_held && v.envelope_phase != SasPhase::kOff) v.envelope_phase = SasPhase::kRelease;
  int64_t h = v.envelope_height;
  switch (v.envelope_phase) {
    case SasPhase::kAttack:
      h = curve_step(h, v.attack_curve, v.attack_rate);
      if (h >= kSasEnvelopeMax || h < 0) {
        h = kSasEnvelopeMax;
        v.envelope_phase = SasPhase::kDecay;
      }
      break;
    case SasPhase::kDecay:
      h = curve_step(h, v.decay_curve, v.decay_rate);
      // The first step at or below the sustain level snaps to it, so a coarse decay rate cannot
      // overshoot. A negative level counts as 0.
      if (h <= v.sustain_level) {
        h = std::max(v.sustain_level, 0);
        v.envelope_phase = SasPhase::kSustain;
      }
      break;
    case SasPhase::kSustain:
      h = curve_step(h, v.sustain_curve, v.sustain_rate);
      // A sustain that has faded to zero moves on to release even while the key is held.
      if (h <= 0) {
        h = 0;
        v.envelope_phase = SasPhase::kRelease;
      } else if (h > kSasEnvelopeMax) {
        h = kSasEnvelopeMax;
      }
      break;
    case SasPhase::kRelease:
      h = curve_step(h, v.release_curve, v.release_rate);
      if (h <= 0) {
        h = 0;
        v.envelope_phase = SasPhase::kOff;
        v.playing = false;
      }
      break;
    case SasPhase::kOff:
      h = 0;
      v.playing = false;
      break;
  }
  v.envelope_height = static_cast<uint32_t>(std::clamp<int64_t>(h, 0, kSasEnvelopeMax));
  return v.envelope_height;
}

// Returns one output sample by linear interpolation between current_sample and next_sample, then
// moves the position on by pitch. sample_phase is a fraction in units of 1/4096, so a pitch of
// 4096 plays one source sample per output sample.
[[gnu::always_inline]] inline int32_t voice_sample_of(GuestMemory& memory, SasVoice& v) {
  if (!v.current_valid) {
    // This runs for the first sample after reset_playback. A voice that has no data at all stops
    // here.
    if (!next_vag_sample(memory, v, &v.current_sample)) {
      stop_voice(v);
      return 0;
    }
    v.current_valid = true;
  }
  if (!v.next_valid) refill_next(memory, v);
  const int32_t current = v.current_sample;
  const int32_t next = v.next_valid ? v.next_sample : current;
  // With current 100, next 200 and phase 1024, the output is 100 + 100 * 1024 / 4096 = 125.
  // Without a next sample both ends are equal and the last value is held.
  const int32_t out = current + (next - current) * v.sample_phase / 4096;
  v.sample_phase += static_cast<int32_t>(v.pitch);
  // Each whole 4096 consumes one source sample. Pitch 8192 moves two samples per output, and pitch
  // 2048 uses each sample for two outputs.
  while (v.sample_phase >= 4096 && v.playing) {
    v.sample_phase -= 4096;
    // The position has moved past the last source sample. The value computed above is still
    // returned, and the mixer still adds it with the envelope it has already read.
    if (!v.next_valid) {
      stop_voice(v);
      break;
    }
    v.current_sample = v.next_sample;
    v.current_valid = true;
    refill_next(memory, v);
  }
  return out;
}

void mix_sas_voice(GuestMemory& memory, SasCore& core, SasVoice& v, uint32_t grain) {
  // A paused voice returns before its envelope or source position moves, so it later resumes where
  // it stood.
  if (!v.playing || v.paused || v.kind == SasVoiceKind::kNone) return;
  // The buses never alias the voice; the gains change only with the envelope.
  StereoSum* __restrict dry = core.dry.data();
  StereoSum* __restrict wet = core.wet.data();
  const bool feeds_effect = v.effect_left != 0 || v.effect_right != 0;
  // Zero can mark the gains as not yet computed because samples with a zero envelope are skipped
  // below. The first audible sample therefore always computes them.
  uint32_t gain_env = 0;
  int64_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
  for (uint32_t i = 0; i < grain && v.playing; ++i) {
    const uint32_t env = step_envelope_of(v);
    // Silent samples do not advance the source, neither VAG nor noise.
    if (!v.playing || env == 0) continue;
    int64_t s = 0;
    if (v.kind == SasVoiceKind::kVag) {
      s = voice_sample_of(memory, v);
    } else if (v.kind == SasVoiceKind::kNoise) {
      s = sas_noise_sample(v);
    }
    if (env != gain_env) {
      const int64_t e = env;
      gain_env = env;
      // An envelope of 0x40000000 passes the volume unchanged, and 0x20000000 turns a volume of
      // 4096 into 2048. The final shift by 12 makes 4096 unity, so a sample of 10000 then adds
      // 5000.
      dry_l = (e * v.dry_left) >> 30;
      dry_r = (e * v.dry_right) >> 30;
      wet_l = (e * v.effect_left) >> 30;
      wet_r = (e * v.effect_right) >> 30;
    }
    dry[i].left += static_cast<int32_t>((s * dry_l) >> 12);
    dry[i].right += static_cast<int32_t>((s * dry_r) >> 12);
    if (feeds_effect) {
      wet[i].left += static_cast<int32_t>((s * wet_l) >> 12);
      wet[i].right += static_cast<int32_t>((s * wet_r) >> 12);
    }
  }
}

// Clears both buses and resizes them to grain before adding the voices. It must run before
// apply_sas_effect and the output loops, which index the buses up to grain.
void mix_sas_voices(GuestMemory& memory, SasCore& core, uint32_t grain) {
  core.dry.assign(grain, StereoSum{});
  core.wet.assign(grain, StereoSum{});
  for (SasVoice& v : core.voices) mix_sas_voice(memory, core, v, grain);
}

// Turns the wet bus into effect_out, which holds the wet signal itself plus its echo, scaled by
// the effect volumes where 4096 is unity.
void apply_sas_effect(SasCore& core, uint32_t grain) {
  core.effect_out.assign(grain, StereoSum{});
  // While the wet path is off, effect_out is silent and the delay line keeps its content and
  // position.
  if (!core.wet_enabled) return;
  const int64_t vl = core.effect_left_volume;
  const int64_t vr = core.effect_right_volume;
  // A negative type means no delay: the wet bus passes through with only the volumes applied.
  if (core.effect_type < 0) {
    for (uint32_t i = 0; i < grain; ++i) {
      core.effect_out[i].left = static_cast<int32_t>((core.wet[i].left * vl) >> 12);
      core.effect_out[i].right = static_cast<int32_t>((core.wet[i].right * vr) >> 12);
    }
    return;
  }
  // The delay lines are allocated on first use and start silent.
  if (core.delay_left.size() != kSasDelayLineLength ||
      core.delay_right.size() != kSasDelayLineLength) {
    core.delay_left.assign(kSasDelayLineLength, 0);
    core.delay_right.assign(kSasDelayLineLength, 0);
    core.delay_pos = 0;
  }
  const int64_t type = std::clamp<int64_t>(core.effect_type, 0, 8);
  // The delay is counted in samples: type 2 with effect_delay 10 gives 146 + 240 + 64 = 450. The
  // lower bound of 1 keeps the tap off the slot that is about to be written.
  const int64_t delay =
      std::clamp<int64_t>(73 * type + 24 * int64_t{core.effect_delay} + 64, 1, 16383);
  // At most 127/128 of an echo is fed back, so repeats die away. A feedback of 64 halves each one.
  const int64_t feedback = std::min<int64_t>(core.effect_feedback, 127);
  // Masking replaces a modulo and is correct only while kSasDelayLineLength is a power of two.
  constexpr uint64_t kMask = kSasDelayLineLength - 1;
  constexpr int64_t kLineMax = 0x7FFFFF;
  for (uint32_t i = 0; i < grain; ++i) {
    const uint64_t pos = core.delay_pos & kMask;
    // When pos is smaller than delay, the unsigned subtraction wraps and the mask brings it back
    // to the end of the line: pos 10 with delay 450 reads 440 slots before the end.
    const int64_t tap_l = core.delay_left[(pos - delay) & kMask];
    const int64_t tap_r = core.delay_right[(pos - delay) & kMask];
    const int64_t wet_l = core.wet[i].left;
    const int64_t wet_r = core.wet[i].right;
    core.delay_left[pos] = clamp_to<int32_t>(wet_l + tap_l * feedback / 128, -kLineMax, kLineMax);
    core.delay_right[pos] = clamp_to<int32_t>(wet_r + tap_r * feedback / 128, -kLineMax, kLineMax);
    core.delay_pos = (pos + 1) & kMask;
    core.effect_out[i].left = static_cast<int32_t>(((wet_l + tap_l) * vl) >> 12);
    core.effect_out[i].right = static_cast<int32_t>(((wet_r + tap_r) * vr) >> 12);
  }
}

// Saturates one output sample to 16 bits and stores it in little-endian order. index counts
// samples, not bytes. A null fast pointer sends the write through guest memory instead.
void store16(GuestMemory& memory, uint8_t* fast, uint32_t address, uint32_t index, int64_t value) {
  const auto sample = static_cast<uint16_t>(clamp_to<int16_t>(value, -32768, 32767));
  if (fast != nullptr) {
    fast[2 * index] = static_cast<uint8_t>(sample & 0xFF);
    fast[2 * index + 1] = static_cast<uint8_t>(sample >> 8);
  } else {
    memory.write16(address + 2 * index, sample);
  }
}

}  // namespace

// Rewinds the source, decoder, interpolation and noise state. It leaves the envelope, the volumes
// and the VAG address and size as they are.
void SasVoice::reset_playback() {
  block_offset = 0;
  history1 = 0;
  history2 = 0;
  // An index of 28 means that the buffer is used up, so the first read decodes a block instead of
  // playing old samples.
  decoded_index = 28;
  loop_start_offset = 0;
  loop_start_seen = false;
  ended = false;
  current_sample = 0;
  next_sample = 0;
  current_valid = false;
  next_valid = false;
  sample_phase = 0;
  noise_state = kSasNoiseSeed;
  noise_phase = 0;
  noise_sample = 0;
}

// Unpacks the two packed ADSR words into the rates, curves and sustain level that step_envelope_of
// reads. The curve numbers are the modes of curve_step.
void SasVoice::set_simple_adsr() {
  const uint32_t w1 = adsr_word1;
  const uint32_t w2 = adsr_word2 & 0xFFFF;

  const uint32_t a = (w1 >> 8) & 0x7F;
  // The low two bits choose a multiplier from 7 down to 4, and the upper five choose a shift. For
  // a = 10 this is (5 << 26) >> 2 = 0x05000000. The minimum of 1 keeps the slowest settings from
  // rounding to a standstill, while 0x7F means exactly that.
  attack_rate = a == 0x7F ? 0 : std::max<int32_t>(1, static_cast<int32_t>(((7u - (a & 3)) << 26) >> (a >> 2)));
  attack_curve = (w1 & 0x8000) != 0 ? 2 : 0;

  const uint32_t d = (w1 >> 4) & 0xF;
  // 0x80000000 does not fit in a signed 32-bit rate, so d = 0 uses the largest value that does.
  decay_rate = d == 0 ? 0x7FFFFFFF : static_cast<int32_t>(0x80000000u >> d);
  decay_curve = 3;

  // The low nibble selects one of 16 equal steps from 0x04000000 to 0x40000000, so the level is
  // never zero here.
  sustain_level = static_cast<int32_t>(((w1 & 0xF) + 1) << 26);

  sustain_curve = static_cast<int32_t>((w2 >> 14) & 3);
  const uint32_t s = (w2 >> 6) & 0x7F;
  const uint32_t sustain_shift = sustain_curve == 3 ? 24 : 26;
  sustain_rate = s == 0x7F ? 0
                           : std::max<int32_t>(1, static_cast<int32_t>(((7u - (s & 3)) << sustain_shift) >> (s >> 2)));

  release_curve = (w2 & 0x20) != 0 ? 3 : 1;
  const uint32_t r = w2 & 0x1F;
  // Rate 0 leaves the height unchanged under both release curves, so the voice keeps sounding
  // after key-off.
  if (r == 31) {
    release_rate = 0;
  } else if (release_curve == 1) {
    // The linear release treats 30 and 29 apart from the shift: 30 drops by 0x40000000 in a single
    // step and 29 by 1. Otherwise r = 4, for example, gives 0x01000000.
    release_rate = r == 30 ? 0x40000000 : r == 29 ? 1 : static_cast<int32_t>(0x10000000u >> r);
  } else {
    release_rate = r == 0 ? 0x7FFFFFFF : static_cast<int32_t>(0x80000000u >> r);
  }
  // From here on step_envelope_of follows the ADSR phases instead of the plain gate.
  envelope_configured = true;
}

int64_t adsr_curve_step(int64_t h, int32_t mode, int32_t rate) { return curve_step(h, mode, rate); }

uint32_t SasVoice::step_envelope() { return step_envelope_of(*this); }

int32_t sas_voice_sample(GuestMemory& memory, SasVoice& v) { return voice_sample_of(memory, v); }

// Clocks a 32-bit shift register from a phase counter and returns one of two levels. Every 64
// phase units cause one shift: frequency 0 shifts once per 64 samples, 63 on every sample and 127
// twice per sample. Between shifts the last level is held.
int32_t sas_noise_sample(SasVoice& v) {
  v.noise_phase += v.noise_frequency + 1;
  if (v.noise_phase >= 64) {
    for (uint32_t n = v.noise_phase / 64; n > 0; --n) {
      const uint32_t s = v.noise_state;
      // The feedback is an XOR of the register's own bits, so a state of zero would never leave
      // zero.
      const uint32_t bit = (s ^ (s >> 1) ^ (s >> 21) ^ (s >> 31)) & 1;
      v.noise_state = (s >> 1) | (bit << 31);
    }
    v.noise_phase %= 64;
    v.noise_sample = (v.noise_state & 1) != 0 ? 12288 : -12288;
  }
  return v.noise_sample;
}

// Renders grain interleaved left and right samples into buffer, optionally on top of what the
// buffer already holds. The voices must be mixed before the effect runs, because the effect reads
// the wet bus.
void render_sas_stereo(GuestMemory& memory, uint32_t buffer, uint32_t grain, bool mix,
                       int32_t mix_left, int32_t mix_right) {
  SasCore& core = sas_core();
  mix_sas_voices(memory, core, grain);
  apply_sas_effect(core, grain);
  uint8_t* fast = memory.host_pointer(buffer, uint64_t{grain} * 4);
  for (uint32_t i = 0; i < grain; ++i) {
    int64_t left = 0;
    int64_t right = 0;
    if (mix) {
      // The old samples are read before store16 overwrites the same positions. Their volumes use
      // 4096 as unity.
      const auto old_l = static_cast<int16_t>(memory.read16(buffer + 4 * i));
      const auto old_r = static_cast<int16_t>(memory.read16(buffer + 4 * i + 2));
      left = (int64_t{old_l} * mix_left) >> 12;
      right = (int64_t{old_r} * mix_right) >> 12;
    }
    // Turning the dry path off only leaves it out of the output. The voices have already been
    // mixed and have advanced.
    if (core.dry_enabled) {
      left += core.dry[i].left;
      right += core.dry[i].right;
    }
    if (core.wet_enabled) {
      left += core.effect_out[i].left;
      right += core.effect_out[i].right;
    }
    store16(memory, fast, buffer, 2 * i, left);
    store16(memory, fast, buffer, 2 * i + 1, right);
  }
}

// Writes four separate blocks of grain samples in the order dry left, dry right, wet left, wet
// right. With grain 256 they start at samples 0, 256, 512 and 768. The wet bus goes out without
// the delay effect, and the dry and wet enable flags are not consulted.
void render_sas_multichannel(GuestMemory& memory, uint32_t buffer, uint32_t grain) {
  SasCore& core = sas_core();
  mix_sas_voices(memory, core, grain);
  uint8_t* fast = memory.host_pointer(buffer, uint64_t{grain} * 8);
  for (uint32_t i = 0; i < grain; ++i) {
    store16(memory, fast, buffer, i, core.dry[i].left);
    store16(memory, fast, buffer, grain + i, core.dry[i].right);
    store16(memory, fast, buffer, 2 * grain + i, core.wet[i].left);
    store16(memory, fast, buffer, 3 * grain + i, core.wet[i].right);
  }
}

}  // namespace tervalo
