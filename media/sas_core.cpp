// The sceSasCore functions: argument checks in their fixed order, the codes,
// and the voice and core state they set. Rendering is in sas_synthesis.cpp.

#include "media/sas_core.h"

#include <cstdio>
#include <string>

#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

using marl::Variant;

// Two flags are needed to tell "not tested yet" from "tested and off".
struct SasDiagnostics {
  bool checked = false;
  bool on = false;
};

// TERVALO_AUDIO_DIAG or TERVALO_SAS_DIAG; tested once per installation.
SasDiagnostics& sas_diagnostics() {
  static SasDiagnostics diagnostics;
  return diagnostics;
}

bool diagnostics_on() {
  SasDiagnostics& d = sas_diagnostics();
  // The environment is read on the first call and the answer kept; later changes to it go unseen
  // until reset_sas clears the flags.
  if (!d.checked) {
    d.checked = true;
    d.on = env_exists("TERVALO_AUDIO_DIAG") || env_exists("TERVALO_SAS_DIAG");
  }
  return d.on;
}

// Callers build the text before this test runs, so costly lines should check diagnostics_on first,
// as render_diag does.
void diag(const std::string& text) {
  if (!diagnostics_on()) return;
  const std::string line = "[sas] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

uint32_t arg(const AllegrexContext& context, int reg) { return context.gpr[reg]; }
void set_v0(AllegrexContext& context, uint32_t value) { context.gpr[kV0] = value; }

// Accepts 64, 96, 128 and so on up to 2048; 80 fails as it is not a multiple of 32. Both places
// that store a guest's grain use this test, so the render functions get a grain in that range.
bool bad_grain(uint32_t grain) { return grain < 64 || grain > 2048 || grain % 32 != 0; }
// The test is signed and includes both ends, so negative volumes down to -4096 are valid.
bool bad_voice_volume(int32_t volume) { return volume < -4096 || volume > 4096; }

// The common first check: an initialised core at the address given in a0.
bool core_ok(AllegrexContext& context) {
  const SasCore& core = sas_core();
  // The flag is needed besides the address: before initialisation core_address is 0, and a guest
  // passing 0 would otherwise match. On failure v0 already holds the code, so callers must return
  // without writing it.
  if (!core.initialised || arg(context, kA0) != core.core_address) {
    set_v0(context, kSasErrorNotInitialised);
    return false;
  }
  return true;
}

// The voice named by a1 after the common check, or null with the code set.
SasVoice* voice_arg(AllegrexContext& context) {
  if (!core_ok(context)) return nullptr;
  const uint32_t index = arg(context, kA1);
  if (index >= kSasVoiceCount) {
    set_v0(context, kSasErrorBadVoice);
    return nullptr;
  }
  // The pointer goes straight into the core's array, so what a handler writes through it takes
  // effect without being stored back.
  return &sas_core().voices[index];
}

// The first failing check decides the code, in the order address, voice count, grain, mode, rate.
// All of them come before the core is touched, so a refused call leaves a running core as it was.
void sas_init(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = arg(context, kA0);
  const uint32_t grain = arg(context, kA1);
  const uint32_t voices = arg(context, kA2);
  const uint32_t mode = arg(context, kA3);
  const uint32_t rate = arg(context, kT0);
  if (address % 64 != 0 || !runtime.memory.is_mapped(address, 64)) {
    return set_v0(context, kSasErrorBadCoreAddress);
  }
  // The count is only range-checked; the core holds 32 voices whatever the guest asks for.
  if (voices < 1 || voices > 32) return set_v0(context, kSasErrorBadVoiceCount);
  if (bad_grain(grain)) return set_v0(context, kSasErrorBadGrain);
  if (mode > 1) return set_v0(context, kSasErrorBadOutputMode);
  if (rate != 44100) return set_v0(context, kSasErrorBadRate);
  SasCore& core = sas_core();
  // Starts from defaults, which drops earlier voices, effect settings, delay lines and call
  // counters. The fields below must be set after this.
  core = SasCore{};
  core.initialised = true;
  core.core_address = address;
  core.grain = grain;
  core.output_mode = mode;
  // The handlers here treat the guest block's address as a handle and keep their state on the
  // host, not in these 64 bytes.
  runtime.memory.zero(address, 64);
  set_v0(context, 0);
}

void sas_get_grain(Runtime&, AllegrexContext& context) {
  // When core_ok fails it has already put the error in v0, so nothing more is needed; the other
  // getters work the same way.
  if (core_ok(context)) set_v0(context, sas_core().grain);
}

void sas_set_grain(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  if (bad_grain(arg(context, kA1))) return set_v0(context, kSasErrorBadGrain);
  // The next render call uses the new grain, so the guest's buffer must fit it by then.
  sas_core().grain = arg(context, kA1);
  set_v0(context, 0);
}

void sas_get_output_mode(Runtime&, AllegrexContext& context) {
  if (core_ok(context)) set_v0(context, sas_core().output_mode);
}

void sas_set_output_mode(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  if (arg(context, kA1) > 1) return set_v0(context, kSasErrorBadOutputMode);
  // Mode 1 doubles the buffer a render call needs: at grain 256 it goes from 1024 to 2048 bytes.
  sas_core().output_mode = arg(context, kA1);
  set_v0(context, 0);
}

void sas_set_voice(Runtime& runtime, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  const uint32_t address = arg(context, kA2);
  const auto size = static_cast<int32_t>(arg(context, kA3));
  const uint32_t loop = arg(context, kT0);
  // The size is signed, and a negative multiple of 16 passes: -16 % 16 is 0, while -8 % 16 is -8
  // and is refused.
  if (size == 0 || size % 16 != 0) return set_v0(context, kSasErrorBadSize);
  if (loop > 1) return set_v0(context, kSasErrorBadLoop);
  // An unmapped sample is refused quietly: the voice keeps its old one.
  if (size > 0 && !runtime.memory.is_mapped(address, static_cast<uint64_t>(size))) {
    return set_v0(context, 0);
  }
  v->kind = SasVoiceKind::kVag;
  v->vag_address = address;
  // A negative size skips the mapping check above and is stored as 0, so the voice has no sample
  // bytes to read.
  v->vag_size = size < 0 ? 0 : size;
  v->loop = loop != 0;
  v->reset_playback();
  // A voice whose key is still down starts on the new sample at once, without another key-on.
  // Unlike sas_key_on, this code does not set the envelope phase, height or start delay.
  if (v->key_held) v->playing = true;
  set_v0(context, 0);
}

void sas_set_noise(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  const uint32_t frequency = arg(context, kA2);
  if (frequency > 63) return set_v0(context, kSasErrorBadNoise);
  v->kind = SasVoiceKind::kNoise;
  v->noise_frequency = frequency;
  // The sample address, size and loop setting are left in place; only the kind decides which
  // source plays.
  v->reset_playback();
  if (v->key_held) v->playing = true;
  set_v0(context, 0);
}

void sas_set_pitch(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  // With 4096 as one source sample per output sample, the limit 0x4000 is 16384, or four source
  // samples per output sample.
  if (arg(context, kA2) > 0x4000) return set_v0(context, kSasErrorBadPitch);
  v->pitch = arg(context, kA2);
  set_v0(context, 0);
}

void sas_set_volume(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  const int32_t volumes[4] = {static_cast<int32_t>(arg(context, kA2)),
                              static_cast<int32_t>(arg(context, kA3)),
                              static_cast<int32_t>(arg(context, kT0)),
                              static_cast<int32_t>(arg(context, kT1))};
  // All four values are checked before any is stored, so one bad volume leaves the voice's whole
  // set unchanged.
  for (int32_t volume : volumes) {
    if (bad_voice_volume(volume)) return set_v0(context, kSasErrorBadVolume);
  }
  v->dry_left = volumes[0];
  v->dry_right = volumes[1];
  v->effect_left = volumes[2];
  v->effect_right = volumes[3];
  // Only calls that send the voice to the effect bus are logged.
  if (volumes[2] != 0 || volumes[3] != 0) {
    diag("volume voice=" + std::to_string(arg(context, kA1)) + " dry=" +
         std::to_string(volumes[0]) + "," + std::to_string(volumes[1]) +
         " effect=" + std::to_string(volumes[2]) + "," + std::to_string(volumes[3]));
  }
  set_v0(context, 0);
}

// Mask bits 0 to 3 select attack, decay, sustain and release, so a mask of 5 sets attack and
// sustain only. A phase that is not selected keeps its rate, and its register is ignored even if
// negative.
void sas_set_adsr(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  const uint32_t mask = arg(context, kA2) & 0xF;
  // Index i ties together the mask bit, the field and the argument register, so this array and
  // regs must keep the same order.
  int32_t* rates[4] = {&v->attack_rate, &v->decay_rate, &v->sustain_rate, &v->release_rate};
  const int regs[4] = {kA3, kT0, kT1, kT2};
  // The first pass only checks and the second stores, so a negative rate in any selected phase
  // changes none of them.
  for (int i = 0; i < 4; ++i) {
    if ((mask & (1u << i)) && static_cast<int32_t>(arg(context, regs[i])) < 0) {
      return set_v0(context, kSasErrorBadRateValue);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (mask & (1u << i)) *rates[i] = static_cast<int32_t>(arg(context, regs[i]));
  }
  // An empty mask succeeds but does not count as configuring the envelope, which matters to the
  // start delay in sas_key_on.
  if (mask != 0) v->envelope_configured = true;
  set_v0(context, 0);
}

void sas_set_adsr_mode(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  const uint32_t mask = arg(context, kA2) & 0xF;
  int32_t* curves[4] = {&v->attack_curve, &v->decay_curve, &v->sustain_curve, &v->release_curve};
  const int regs[4] = {kA3, kT0, kT1, kT2};
  // Allowed modes per phase, as bit masks over 0..5.
  constexpr uint32_t kAllowed[4] = {0b010101, 0b101010, 0b111111, 0b101010};
  int32_t values[4];
  for (int i = 0; i < 4; ++i) {
    // The top bit is dropped before checking, so 0x80000002 is taken as mode 2.
    const uint32_t mode = arg(context, regs[i]) & 0x7FFFFFFF;
    values[i] = static_cast<int32_t>(mode);
    // The range test must come first, because shifting 1u by 32 or more is undefined. Mode 2 is
    // bit 0b100: it is in the attack mask 0b010101 and passes, but not in the decay mask 0b101010,
    // so decay refuses it. Attack takes 0, 2 and 4, decay and release take 1, 3 and 5, and sustain
    // takes any of the six.
    if ((mask & (1u << i)) && (mode > 5 || (kAllowed[i] & (1u << mode)) == 0)) {
      return set_v0(context, kSasErrorBadCurve);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (mask & (1u << i)) *curves[i] = values[i];
  }
  if (mask != 0) v->envelope_configured = true;
  set_v0(context, 0);
}

void sas_set_sl(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  v->sustain_level = static_cast<int32_t>(arg(context, kA2));
  // Setting the level alone counts as configuring the envelope, so a later key-on waits out the
  // start delay.
  v->envelope_configured = true;
  set_v0(context, 0);
}

void sas_set_simple_adsr(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  // This bit is tested before anything is stored, so a refused call keeps the old words and the
  // curves derived from them.
  if (arg(context, kA3) & 0x2000) return set_v0(context, kSasErrorBadCurve);
  v->adsr_word1 = arg(context, kA2);
  v->adsr_word2 = arg(context, kA3) & 0xFFFF;
  // Must follow the two assignments, since it derives the rates, curves and sustain level from
  // those words.
  v->set_simple_adsr();
  set_v0(context, 0);
}

void sas_key_on(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  // A held voice cannot be struck again: the guest must send key-off first, and a paused voice
  // must be resumed.
  if (v->paused || v->key_held) return set_v0(context, kSasErrorKeyState);
  v->reset_playback();
  v->key_held = true;
  v->envelope_height = 0;
  v->envelope_phase = SasPhase::kAttack;
  // A voice with no source is held but silent. If sas_set_voice or sas_set_noise gives it one
  // while the key is down, they see key_held and start it.
  v->playing = v->kind != SasVoiceKind::kNone;
  // Silent samples before the sound: none without a configured envelope, otherwise 33 for a sample
  // voice and 32 for the rest. At 44100 Hz, 33 samples last about 0.75 ms.
  v->start_delay = !v->envelope_configured ? 0 : v->kind == SasVoiceKind::kVag ? 33 : 32;
  diag("keyon voice=" + std::to_string(arg(context, kA1)) +
       " type=" + std::to_string(static_cast<int>(v->kind)) + " pitch=" + std::to_string(v->pitch) +
       " loop=" + (v->loop ? "1" : "0"));
  set_v0(context, 0);
}

void sas_key_off(Runtime&, AllegrexContext& context) {
  SasVoice* v = voice_arg(context);
  if (v == nullptr) return;
  if (v->paused || !v->key_held) return set_v0(context, kSasErrorKeyState);
  v->key_held = false;
  // Playing stays set, so the release can still sound and key-off alone does not raise the voice's
  // end flag.
  v->envelope_phase = SasPhase::kRelease;
  diag("keyoff voice=" + std::to_string(arg(context, kA1)) + " loop=" + (v->loop ? "1" : "0") +
       " release_mode=" + std::to_string(v->release_curve) +
       " release_rate=" + std::to_string(v->release_rate) +
       " height=" + std::to_string(v->envelope_height));
  set_v0(context, 0);
}

void sas_set_pause(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  const uint32_t mask = arg(context, kA1);
  for (uint32_t i = 0; i < kSasVoiceCount; ++i) {
    // Bit i stands for voice i: mask 5 with a non-zero a2 pauses voices 0 and 2, and with zero
    // resumes them. Voices outside the mask keep their state, and key_held and playing are not
    // touched.
    if (mask & (1u << i)) sas_core().voices[i].paused = arg(context, kA2) != 0;
  }
  set_v0(context, 0);
}

// Packs one yes-or-no answer per voice into a word, voice 0 in the lowest bit; 32 voices fill it
// exactly.
template <typename Predicate>
uint32_t voice_mask(Predicate predicate) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kSasVoiceCount; ++i) {
    if (predicate(sas_core().voices[i])) mask |= 1u << i;
  }
  return mask;
}

void sas_get_pause_flag(Runtime&, AllegrexContext& context) {
  if (core_ok(context)) set_v0(context, voice_mask([](const SasVoice& v) { return v.paused; }));
}

void sas_get_end_flag(Runtime&, AllegrexContext& context) {
  // A voice that never started counts as ended, so right after initialisation this gives
  // 0xFFFFFFFF. A voice paused while playing does not count as ended.
  if (core_ok(context)) set_v0(context, voice_mask([](const SasVoice& v) { return !v.playing; }));
}

void sas_get_envelope_height(Runtime&, AllegrexContext& context) {
  if (SasVoice* v = voice_arg(context)) set_v0(context, v->envelope_height);
}

void sas_rev_type(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  const auto type = static_cast<int32_t>(arg(context, kA1));
  if (type < -1 || type > 8) return set_v0(context, kSasErrorBadEffectType);
  SasCore& core = sas_core();
  // Only a real change of type empties the delay lines, so naming the current type again does not
  // cut off a sounding echo.
  if (type != core.effect_type) {
    core.effect_type = type;
    core.delay_left.clear();
    core.delay_right.clear();
    core.delay_pos = 0;
  }
  set_v0(context, 0);
}

void sas_rev_param(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  // Delay is tested before feedback, so when both are out of range the guest gets the delay code.
  if (arg(context, kA1) > 127) return set_v0(context, kSasErrorBadDelay);
  if (arg(context, kA2) > 127) return set_v0(context, kSasErrorBadFeedback);
  sas_core().effect_delay = arg(context, kA1);
  sas_core().effect_feedback = arg(context, kA2);
  set_v0(context, 0);
}

void sas_rev_evol(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  // The comparison is unsigned, so negative values fail here, unlike voice volumes: -1 reads as
  // 0xFFFFFFFF.
  if (arg(context, kA1) > 4096 || arg(context, kA2) > 4096) {
    return set_v0(context, kSasErrorBadEffectVolume);
  }
  sas_core().effect_left_volume = arg(context, kA1);
  sas_core().effect_right_volume = arg(context, kA2);
  set_v0(context, 0);
}

void sas_rev_von(Runtime&, AllegrexContext& context) {
  if (!core_ok(context)) return;
  sas_core().dry_enabled = arg(context, kA1) != 0;
  sas_core().wet_enabled = arg(context, kA2) != 0;
  set_v0(context, 0);
}

// The render calls' line: calls 1..8, then every 256th, counted per function.
void render_diag(const char* name, uint64_t call) {
  // Tested before the loop below, so skipped calls cost neither a walk over the voices nor any
  // string building.
  if (!diagnostics_on() || (call > 8 && call % 256 != 0)) return;
  const SasCore& core = sas_core();
  int voices = 0;
  for (const SasVoice& v : core.voices) voices += (v.playing && !v.paused) ? 1 : 0;
  diag(std::string(name) + " call=" + std::to_string(call) + " voices=" + std::to_string(voices) +
       " dry=" + (core.dry_enabled ? "1" : "0") + " wet=" + (core.wet_enabled ? "1" : "0") +
       " effect_type=" + std::to_string(core.effect_type) + " grain=" + std::to_string(core.grain));
}

void sas_core_render(Runtime& runtime, AllegrexContext& context) {
  if (!core_ok(context)) return;
  SasCore& core = sas_core();
  const uint32_t buffer = arg(context, kA1);
  // Stereo takes two 16-bit samples per output sample and the four planes take four, so grain 256
  // needs 1024 or 2048 bytes. The renderers require this range to be mapped, so the check must
  // come before them.
  const uint64_t bytes = uint64_t{core.grain} * (core.output_mode == 1 ? 8 : 4);
  if (!runtime.memory.is_mapped(buffer, bytes)) return set_v0(context, kSasErrorBadSize);
  // The counter rises even with diagnostics off, but not for calls refused above.
  render_diag("core", ++core.core_calls);
  if (core.output_mode == 1) {
    render_sas_multichannel(runtime.memory, buffer, core.grain);
  } else {
    render_sas_stereo(runtime.memory, buffer, core.grain, false, 0, 0);
  }
  set_v0(context, 0);
}

void sas_core_with_mix(Runtime& runtime, AllegrexContext& context) {
  if (!core_ok(context)) return;
  SasCore& core = sas_core();
  const uint32_t buffer = arg(context, kA1);
  // Mixing reads the buffer as interleaved stereo, so four-plane mode is refused before the buffer
  // is even checked.
  if (core.output_mode == 1) return set_v0(context, kSasErrorMixInPlanes);
  if (!runtime.memory.is_mapped(buffer, uint64_t{core.grain} * 4)) {
    return set_v0(context, kSasErrorBadSize);
  }
  // The unsigned test leaves 0 to 4096, so the casts to int32_t below cannot change a value.
  if (arg(context, kA2) > 4096 || arg(context, kA3) > 4096) {
    return set_v0(context, kSasErrorBadVolume);
  }
  render_diag("core-with-mix", ++core.core_with_mix_calls);
  render_sas_stereo(runtime.memory, buffer, core.grain, true, static_cast<int32_t>(arg(context, kA2)),
                    static_cast<int32_t>(arg(context, kA3)));
  set_v0(context, 0);
}

// Finds a handler by exact name and returns an empty one if there is no match. The handlers are
// plain functions that share state through sas_core(), so the runtime and variant passed here play
// no part in the choice.
tervalo::HleHandler sas_handler(Runtime&, std::string_view function, Variant) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  static constexpr Entry kHandlers[] = {
      {"__sceSasInit", sas_init},
      {"__sceSasGetGrain", sas_get_grain},
      {"__sceSasSetGrain", sas_set_grain},
      {"__sceSasGetOutputmode", sas_get_output_mode},
      {"__sceSasSetOutputmode", sas_set_output_mode},
      {"__sceSasSetVoice", sas_set_voice},
      {"__sceSasSetNoise", sas_set_noise},
      {"__sceSasSetPitch", sas_set_pitch},
      {"__sceSasSetVolume", sas_set_volume},
      {"__sceSasSetADSR", sas_set_adsr},
      {"__sceSasSetADSRmode", sas_set_adsr_mode},
      {"__sceSasSetSL", sas_set_sl},
      {"__sceSasSetSimpleADSR", sas_set_simple_adsr},
      {"__sceSasSetKeyOn", sas_key_on},
      {"__sceSasSetKeyOff", sas_key_off},
      {"__sceSasSetPause", sas_set_pause},
      {"__sceSasGetPauseFlag", sas_get_pause_flag},
      {"__sceSasGetEndFlag", sas_get_end_flag},
      {"__sceSasGetEnvelopeHeight", sas_get_envelope_height},
      {"__sceSasRevType", sas_rev_type},
      {"__sceSasRevParam", sas_rev_param},
      {"__sceSasRevEVOL", sas_rev_evol},
      {"__sceSasRevVON", sas_rev_von},
      {"__sceSasCore", sas_core_render},
      {"__sceSasCoreWithMix", sas_core_with_mix},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return {};
}

void reset_sas(Runtime&, marl::ProfileStep, uint32_t) {
  sas_core() = SasCore{};
  // Clearing this as well makes the next diagnostic call read the environment again.
  sas_diagnostics() = SasDiagnostics{};
}

}  // namespace

SasCore& sas_core() {
  // Built on first use. Resets assign over this same object, so references to it and pointers to
  // its voices stay valid, though the contents go back to defaults.
  static SasCore core;
  return core;
}

marl::ComponentServices sas_component_services() { return {&sas_handler, &reset_sas}; }

}  // namespace tervalo
