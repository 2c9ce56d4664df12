// SAS rendering cost: 32 playing voices (looping VAG tones, configured
// envelopes held at their sustain level, half of them feeding the effect,
// effect type 8) rendered at grain 256 through render_sas_stereo. The two
// arguments are the first voice's pitch and the step between voices.
//   voice_samples/s      voice samples rendered per second of host time
//   host_s_per_audio_s   host seconds spent per second of 44100 Hz audio
//                        (the target is under 0.02: 2 % of one core)

#include <benchmark/benchmark.h>

#include <vector>

#include "media/sas_core.h"
#include "runtime/runtime.h"
#include "tests/media/vag_writer.h"

namespace {

constexpr uint32_t kGrain = 256;
constexpr uint32_t kVagBase = 0x08900000;
constexpr uint32_t kOut = 0x08A00000;

// Voice n plays at pitch_base + pitch_step * n.
void configure(tervalo::Runtime& runtime, uint32_t pitch_base, uint32_t pitch_step) {
  tervalo::SasCore& core = tervalo::sas_core();
  core = tervalo::SasCore{};
  core.initialised = true;
  core.grain = kGrain;
  core.effect_type = 8;
  core.effect_delay = 40;
  core.effect_feedback = 64;
  core.effect_left_volume = core.effect_right_volume = 2048;
  core.wet_enabled = true;
  uint32_t address = kVagBase;
  for (uint32_t n = 0; n < tervalo::kSasVoiceCount; ++n) {
    const std::vector<uint8_t> tone = vag::looping_sine(20 + static_cast<int>(n), 3 + static_cast<int>(n % 5), 6000);
    runtime.memory.copy_in(address, tone);
    tervalo::SasVoice& v = core.voices[n];
    v.kind = tervalo::SasVoiceKind::kVag;
    v.vag_address = address;
    v.vag_size = static_cast<int32_t>(tone.size());
    v.loop = true;
    v.pitch = pitch_base + pitch_step * n;
    v.dry_left = 3000;
    v.dry_right = 2000;
    if (n % 2 == 0) v.effect_left = v.effect_right = 1500;
    v.adsr_word1 = 0x0A0F;  // quick attack and decay to full level
    v.adsr_word2 = 0x1FCA;  // sustain held (rate 0), release 10
    v.set_simple_adsr();
    v.key_held = v.playing = true;
    v.envelope_phase = tervalo::SasPhase::kAttack;
    v.start_delay = 33;
    address += static_cast<uint32_t>(tone.size() + 15) / 16 * 16;
  }
}

void BM_Sas32VoicesGrain256(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  configure(runtime, static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  for (auto _ : state) {
    tervalo::render_sas_stereo(runtime.memory, kOut, kGrain, false, 0, 0);
    benchmark::ClobberMemory();
  }
  int playing = 0;
  for (const tervalo::SasVoice& v : tervalo::sas_core().voices) playing += v.playing ? 1 : 0;
  if (playing != 32) state.SkipWithError("a voice stopped playing");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["voice_samples/s"] =
      benchmark::Counter(iterations * kGrain * tervalo::kSasVoiceCount, benchmark::Counter::kIsRate);
  state.counters["host_s_per_audio_s"] = benchmark::Counter(
      iterations * kGrain / 44100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Pitches around unity (3072..5056), and spread over 2048..11968 (about 1.7
// source samples an output sample on average, so more block decoding).
BENCHMARK(BM_Sas32VoicesGrain256)->Args({3072, 64})->Args({2048, 320});

}  // namespace

BENCHMARK_MAIN();
