// The SAS core: the handlers' checks and codes, the envelopes, VAG decoding
// with loops, noise, the effect and both output layouts. VAG data comes from
// the tests' VAG writer; constant blocks (filter 0, shift 12) decode to their
// nibble, which shows the order in which blocks play.

#include <gtest/gtest.h>

#include "tests/media/media_fixture.h"
#include "tests/media/vag_writer.h"

namespace {

using media_test::MediaTest;
using tervalo::SasVoice;

// The addresses are 1 MiB apart, room enough for the largest output used here, 2048 stereo frames
// or 8192 bytes. kCore has to stay aligned: EveryFailureCode shows that an address 16 bytes
// further is refused.
constexpr uint32_t kCore = 0x08A00000;
constexpr uint32_t kVag = 0x08B00000;
constexpr uint32_t kOut = 0x08C00000;

class Sas : public MediaTest {
 public:
  // Sets up 32 voices at 44100 Hz. Mode 0 writes interleaved stereo and mode 1 four planes, which
  // decides how a test must index what render() returns.
  uint32_t init(uint32_t grain = 256, uint32_t mode = 0) {
    return call("__sceSasInit", {kCore, grain, 32, mode, 44100});
  }
  // Later calls overwrite the same address, and playback reads blocks from guest memory, so do not
  // replace the data under a voice that is still meant to play the old sample.
  void put_vag(const std::vector<vag::Block>& blocks, uint32_t at = kVag) {
    const std::vector<uint8_t> bytes = vag::bytes_of(blocks);
    runtime().memory.copy_in(at, bytes);
  }
  // A reference into the live core, so a test can set states that the handlers would refuse, and
  // the next render() works with them.
  SasVoice& voice(uint32_t n) { return tervalo::sas_core().voices[n]; }

  // Source samples of voice 0 at pitch 4096, as the voice produces them.
  std::vector<int32_t> source(size_t count) {
    // Reads the decoder directly, without envelope or volume. The playing check comes before the
    // call, so the sample during which the voice stops is still included.
    std::vector<int32_t> out;
    for (size_t i = 0; i < count && voice(0).playing; ++i) {
      out.push_back(tervalo::sas_voice_sample(runtime().memory, voice(0)));
    }
    return out;
  }

  // One __sceSasCore grain; the buffer's samples.
  std::vector<int16_t> render(uint32_t count) {
    // The count is in 16-bit values, not frames: a grain of 64 in mode 0 fills 128. It limits just
    // what is read back, so render(2) still mixes a whole grain.
    EXPECT_EQ(0u, call("__sceSasCore", {kCore, kOut}));
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i) {
      samples[i] = static_cast<int16_t>(runtime().memory.read16(kOut + 2 * i));
    }
    return samples;
  }
};

// Every code, in a sequence of calls on one core.
TEST_F(Sas, EveryFailureCode) {
  struct Case {
    const char* function;
    std::initializer_list<uint32_t> args;
    uint32_t expected;
  };
  put_vag({vag::constant_block(1, 0)});
  // The rows build on one another, so their order matters. GetGrain fails until an Init has
  // succeeded, and the grain of 256 set midway gives the buffer size for the later Core row.
  // KeyOff fails before the first KeyOn, and a second KeyOn fails because the voice is already on.
  // Pause mask 2 means voice 1, which then refuses its key-on. Mixing into the buffer is refused
  // once output mode 1 is set. For the ADSR calls, the mask picks which values are checked.
  const Case cases[] = {
      {"__sceSasGetGrain", {kCore}, 0x80420100},
      {"__sceSasInit", {kCore + 16, 256, 32, 0, 44100}, 0x80420005},
      {"__sceSasInit", {0x07000000, 256, 32, 0, 44100}, 0x80420005},
      {"__sceSasInit", {kCore, 256, 0, 0, 44100}, 0x80420002},
      {"__sceSasInit", {kCore, 256, 33, 0, 44100}, 0x80420002},
      {"__sceSasInit", {kCore, 2047, 32, 0, 44100}, 0x80420001},
      {"__sceSasInit", {kCore, 2049, 32, 0, 44100}, 0x80420001},
      {"__sceSasInit", {kCore, 32, 32, 0, 44100}, 0x80420001},
      {"__sceSasInit", {kCore, 256, 32, 2, 44100}, 0x80420003},
      {"__sceSasInit", {kCore, 256, 32, 0, 48000}, 0x80420004},
      {"__sceSasInit", {kCore, 2016, 8, 0, 44100}, 0},
      {"__sceSasInit", {kCore, 2048, 8, 0, 44100}, 0},
      {"__sceSasGetEndFlag", {kCore}, 0xFFFFFFFF},
      {"__sceSasGetGrain", {kCore + 64}, 0x80420100},
      {"__sceSasSetGrain", {kCore, 2047}, 0x80420001},
      {"__sceSasSetGrain", {kCore, 256}, 0},
      {"__sceSasGetGrain", {kCore}, 256},
      {"__sceSasSetOutputmode", {kCore, 2}, 0x80420003},
      {"__sceSasSetPitch", {kCore, 32, 4096}, 0x80420010},
      {"__sceSasSetPitch", {kCore, 0, 0x4001}, 0x80420012},
      {"__sceSasSetNoise", {kCore, 0, 64}, 0x80420011},
      {"__sceSasSetVoice", {kCore, 0, kVag, 0, 0}, 0x80420014},
      {"__sceSasSetVoice", {kCore, 0, kVag, 17, 0}, 0x80420014},
      {"__sceSasSetVoice", {kCore, 0, kVag, 16, 2}, 0x80420015},
      {"__sceSasSetVoice", {kCore, 0, kVag, 16, 1}, 0},
      {"__sceSasSetVolume", {kCore, 0, 4096, 4097, 0, 0}, 0x80420018},
      {"__sceSasSetVolume", {kCore, 0, 0, 0, 0, 0xFFFFEFFF}, 0x80420018},  // -4097
      {"__sceSasSetVolume", {kCore, 0, 0xFFFFF000, 4096, 0, 0}, 0},        // -4096
      {"__sceSasSetADSR", {kCore, 0, 1, 0x80000000, 0, 0, 0}, 0x80420019},
      {"__sceSasSetADSR", {kCore, 0, 2, 0x80000000, 5, 0, 0}, 0},  // attack not selected
      {"__sceSasSetADSRmode", {kCore, 0, 1, 1, 1, 1, 1}, 0x80420013},
      {"__sceSasSetADSRmode", {kCore, 0, 2, 1, 1, 1, 1}, 0},
      {"__sceSasSetADSRmode", {kCore, 0, 8, 0, 0, 0, 0x80000002}, 0x80420013},
      {"__sceSasSetADSRmode", {kCore, 0, 8, 0, 0, 0, 0x80000005}, 0},  // bit 31 ignored
      {"__sceSasSetSimpleADSR", {kCore, 0, 0, 0x2000}, 0x80420013},
      {"__sceSasSetKeyOff", {kCore, 0}, 0x80420016},
      {"__sceSasSetKeyOn", {kCore, 0}, 0},
      {"__sceSasSetKeyOn", {kCore, 0}, 0x80420016},
      {"__sceSasSetPause", {kCore, 2, 1}, 0},
      {"__sceSasGetPauseFlag", {kCore}, 2},
      {"__sceSasSetKeyOn", {kCore, 1}, 0x80420016},  // paused
      {"__sceSasRevType", {kCore, 9}, 0x80420020},
      {"__sceSasRevType", {kCore, 0xFFFFFFFE}, 0x80420020},
      {"__sceSasRevParam", {kCore, 128, 0}, 0x80420022},
      {"__sceSasRevParam", {kCore, 0, 128}, 0x80420021},
      {"__sceSasRevEVOL", {kCore, 4097, 0}, 0x80420023},
      {"__sceSasCore", {kCore, 0x09FFFF00}, 0x80420014},  // 256 * 4 bytes run off RAM
      {"__sceSasCoreWithMix", {kCore, kOut, 4097, 0}, 0x80420018},
      {"__sceSasSetOutputmode", {kCore, 1}, 0},
      {"__sceSasCoreWithMix", {kCore, kOut, 4096, 4096}, 0x800001FF},
      {"__sceSasGetOutputmode", {kCore}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, call(c.function, c.args)) << c.function;
  }
}

TEST_F(Sas, NoiseAtFrequency63StepsOncePerSample) {
  SasVoice v;
  v.noise_frequency = 63;
  std::vector<int32_t> samples;
  for (int i = 0; i < 8; ++i) samples.push_back(tervalo::sas_noise_sample(v));
  // A fresh voice starts the generator from its default state, so the sequence is fixed and can be
  // compared exactly.
  EXPECT_EQ((std::vector<int32_t>{12288, 12288, 12288, 12288, -12288, 12288, 12288, 12288}),
            samples);
  // Frequency 0 changes the sample only every 64th call.
  SasVoice slow;
  // Until its first step a fresh voice gives 0, which is why the first 63 samples are silent.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(0, tervalo::sas_noise_sample(slow));
  EXPECT_EQ(12288, tervalo::sas_noise_sample(slow));
}

TEST_F(Sas, GateRisesInEightSamplesAndFallsWithin32) {
  SasVoice v;
  // Without a configured envelope the voice uses a plain gate. Its first step reaches 1/8 of the
  // full height 0x40000000, and the eighth reaches the top. The flags are set by hand because no
  // key-on call is made.
  v.playing = v.key_held = true;
  for (int i = 0; i < 7; ++i) EXPECT_GT(0x40000000u, v.step_envelope());
  EXPECT_EQ(0x40000000u, v.step_envelope());
  v.key_held = false;
  int steps = 0;
  // The loop ends only if the release stops the voice. Falling from 0x40000000 to 0 in 32 steps
  // averages 0x02000000 a step.
  while (v.playing) {
    v.step_envelope();
    ++steps;
  }
  EXPECT_EQ(32, steps);
  EXPECT_EQ(0u, v.envelope_height);
  EXPECT_EQ(tervalo::SasPhase::kOff, v.envelope_phase);
}

TEST_F(Sas, SimpleAdsrWords) {
  struct Case {
    uint32_t w1, w2;
    int32_t attack_rate, attack_curve, decay_rate, sustain_level, sustain_rate, sustain_curve,
        release_rate, release_curve;
  };
  // In 0x1234 the low digit 4 gives a sustain level of (4 + 1) * 0x04000000 = 0x14000000, and the
  // 3 above it a decay of 0x80000000 >> 3 = 0x10000000. Bits 8 to 14 hold 0x12 = 18 for the
  // attack: (7 - 18 % 4) << 26, shifted right by 18 / 4 = 4, is 0x01400000. The 0x7C00 row would
  // shift down to 0 but is held at 1, while 0xFFFF gives a true 0.
  const Case cases[] = {
      {0x0000, 0x0000, 0x1C000000, 0, 0x7FFFFFFF, 0x04000000, 0x1C000000, 0, 0x10000000, 1},
      {0xFFFF, 0xDFFF, 0, 2, 0x10000, 0x40000000, 0, 3, 0, 3},
      {0x1234, 0x8C5E, 0x01400000, 0, 0x10000000, 0x14000000, 0x18000, 2, 0x40000000, 1},
      {0x0F0F, 0xC0A1, 0x02000000, 0, 0x7FFFFFFF, 0x40000000, 0x05000000, 3, 0x40000000, 3},
      {0x7C00, 0x1F1D, 1, 0, 0x7FFFFFFF, 0x04000000, 1, 0, 1, 1},
      {0x0000, 0x0020, 0x1C000000, 0, 0x7FFFFFFF, 0x04000000, 0x1C000000, 0, 0x7FFFFFFF, 3},
  };
  ASSERT_EQ(0u, init());
  for (const Case& c : cases) {
    // The upper half of the second word is filled with ones to show that just the low 16 bits are
    // used and stored.
    ASSERT_EQ(0u, call("__sceSasSetSimpleADSR", {kCore, 3, c.w1, c.w2 | 0xFFFF0000}));
    const SasVoice& v = voice(3);
    EXPECT_EQ(c.w2, v.adsr_word2);
    EXPECT_EQ(c.attack_rate, v.attack_rate) << std::hex << c.w1;
    EXPECT_EQ(c.attack_curve, v.attack_curve) << std::hex << c.w1;
    EXPECT_EQ(c.decay_rate, v.decay_rate) << std::hex << c.w1;
    // The decay curve is 3 in all rows; the two words vary the decay rate but not its curve.
    EXPECT_EQ(3, v.decay_curve);
    EXPECT_EQ(c.sustain_level, v.sustain_level) << std::hex << c.w1;
    EXPECT_EQ(c.sustain_rate, v.sustain_rate) << std::hex << c.w2;
    EXPECT_EQ(c.sustain_curve, v.sustain_curve) << std::hex << c.w2;
    EXPECT_EQ(c.release_rate, v.release_rate) << std::hex << c.w2;
    EXPECT_EQ(c.release_curve, v.release_curve) << std::hex << c.w2;
    EXPECT_TRUE(v.envelope_configured);
  }
}

TEST_F(Sas, VagStopEndAndLoops) {
  using vag::constant_block;
  struct Case {
    const char* name;
    std::vector<vag::Block> blocks;
    bool loop;
    std::vector<int32_t> block_values;  // the value of each block played, in order
  };
  // A loop returns to the block flagged as loop start, or to block 0 if none was met. Reaching the
  // end of the size with looping on acts like a loop end, so the last case repeats block 2. With
  // looping off, a loop-end flag finishes the voice after its block.
  const Case cases[] = {
      {"stop first", {constant_block(1, vag::kFlagStop), constant_block(2, 0)}, false, {}},
      {"end flag", {constant_block(1, 0), constant_block(2, vag::kFlagEnd), constant_block(3, 0)},
       false, {1, 2}},
      {"runs dry", {constant_block(1, 0), constant_block(2, 0)}, false, {1, 2}},
      {"loop to flag 6",
       {constant_block(1, 0), constant_block(2, vag::kFlagLoopStart), constant_block(3, vag::kFlagLoopEnd)},
       true, {1, 2, 3, 2, 3, 2}},
      {"loop to block 0",
       {constant_block(1, 0), constant_block(2, 0), constant_block(3, vag::kFlagLoopEnd)}, true,
       {1, 2, 3, 1, 2, 3}},
      {"loop end without loop", {constant_block(1, 0), constant_block(2, vag::kFlagLoopEnd), constant_block(3, 0)},
       false, {1, 2}},
      {"loop past the size", {constant_block(1, 0), constant_block(2, vag::kFlagLoopStart)}, true,
       {1, 2, 2, 2}},
  };
  ASSERT_EQ(0u, init());
  for (const Case& c : cases) {
    put_vag(c.blocks);
    ASSERT_EQ(0u, call("__sceSasSetVoice", {kCore, 0, kVag, uint32_t(16 * c.blocks.size()), c.loop}));
    // A looping case leaves the voice on, and key-on would refuse it with 0x80420016. The result
    // is ignored because key-off itself fails when the voice has already ended.
    call("__sceSasSetKeyOff", {kCore, 0});
    ASSERT_EQ(0u, call("__sceSasSetKeyOn", {kCore, 0}));
    // A block holds 28 samples. One-shot cases ask for 10 more to prove that the voice stops: "end
    // flag" asks for 66 and must get 56. Looping cases would go on, so they ask for the exact
    // number.
    const size_t played = 28 * c.block_values.size();
    const std::vector<int32_t> samples = source(c.loop ? played : played + 10);
    std::vector<int32_t> expected;
    for (int32_t value : c.block_values) expected.insert(expected.end(), 28, value);
    // Without a loop the last sample plays and the voice stops at the next
    // boundary; a stop block ends it on its first sample, which is silent.
    if (!c.loop && expected.empty()) expected.push_back(0);
    EXPECT_EQ(expected, samples) << c.name;
    EXPECT_EQ(c.loop, voice(0).playing) << c.name;
  }
}

// A VAG whose first sample is 28672 (nibble 7, shift 0) and the rest silent.
std::vector<vag::Block> impulse(int blocks) {
  // With filter 0 no earlier sample feeds into the next, so the single nibble leaves no tail. At
  // shift 0 it decodes to 7 * 4096 = 28672.
  std::array<uint8_t, 28> nibbles{};
  nibbles[0] = 7;
  std::vector<vag::Block> out = {vag::raw_block(0, 0, 0, nibbles)};
  while (static_cast<int>(out.size()) < blocks) out.push_back(vag::constant_block(0, 0));
  return out;
}

// With a configured envelope the first 33 (VAG) or 32 (noise) samples are
// silent and the source waits: the VAG's first sample comes out at 33.
TEST_F(Sas, ConfiguredEnvelopeStartsAfterTheKeyOnDelay) {
  ASSERT_EQ(0u, init(64));
  put_vag(impulse(4));
  call("__sceSasSetVoice", {kCore, 0, kVag, 64, 0});
  // Voice 0 goes to the left side alone and voice 1 to the right, so even output values show the
  // VAG and odd ones the noise.
  call("__sceSasSetVolume", {kCore, 0, 4096, 0, 0, 0});
  call("__sceSasSetNoise", {kCore, 1, 63});
  call("__sceSasSetVolume", {kCore, 1, 0, 4096, 0, 0});
  for (uint32_t v : {0u, 1u}) {
    call("__sceSasSetSimpleADSR", {kCore, v, 0, 0});  // attack step 0x1C000000
    ASSERT_EQ(0u, call("__sceSasSetKeyOn", {kCore, v}));
  }
  const std::vector<int16_t> out = render(128);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(0, out[2 * i]) << i;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(0, out[2 * i + 1]) << i;
  // The envelope has made one attack step, 0x1C000000 of 0x40000000, or 7/16. That gives 28672 * 7
  // / 16 = 12544 here and 12288 * 7 / 16 = 5376 for the noise, whose sign is left open.
  EXPECT_EQ(12544, out[2 * 33]);  // 28672 at an envelope of 0x1C000000
  EXPECT_EQ(5376, std::abs(out[2 * 32 + 1]));
}

TEST_F(Sas, EffectTapsLieBehindTheDryPath) {
  struct Case {
    uint32_t type, delay, tap;
  };
  // The tap is in frames from the dry impulse. The second one, 3696, lies beyond a single grain of
  // 2048.
  const Case cases[] = {{0, 0, 64}, {8, 127, 3696}, {2, 10, 450}};
  for (const Case& c : cases) {
    // Starting the core again for each case matters because the check below accepts no other
    // non-zero frame, such as an echo left from the case before.
    ASSERT_EQ(0u, init(2048));
    put_vag(impulse(4));
    call("__sceSasSetVoice", {kCore, 0, kVag, 64, 0});
    call("__sceSasSetVolume", {kCore, 0, 4096, 4096, 4096, 4096});
    call("__sceSasRevVON", {kCore, 0, 1});
    call("__sceSasRevEVOL", {kCore, 4096, 4096});
    call("__sceSasRevType", {kCore, c.type});
    call("__sceSasRevParam", {kCore, c.delay, 0});
    call("__sceSasSetKeyOn", {kCore, 0});
    // 4096 values are 2048 stereo frames, so two grains cover 4096 frames and reach the farthest
    // tap.
    std::vector<int16_t> out = render(4096);
    const std::vector<int16_t> more = render(4096);
    out.insert(out.end(), more.begin(), more.end());
    std::vector<size_t> non_zero;
    // Steps over the left channel and halves the index to get frames.
    for (size_t i = 0; i < out.size(); i += 2) {
      if (out[i] != 0) non_zero.push_back(i / 2);
    }
    // The gate is at 1/8 on the first sample: 28672 / 8.
    EXPECT_EQ((std::vector<size_t>{0, c.tap}), non_zero) << c.type;
    EXPECT_EQ(3584, out[0]);
    // Volumes of 4096 are unity, so the echo comes back as strong as the dry sample.
    EXPECT_EQ(3584, out[2 * c.tap]);
  }
}

TEST_F(Sas, RevTypeClearsTheDelayLinesOnlyWhenItChanges) {
  ASSERT_EQ(0u, init(256));
  call("__sceSasRevVON", {kCore, 1, 1});
  call("__sceSasRevType", {kCore, 3});
  // The delay lines are looked at after a grain has been mixed with the effect type set. The 77
  // written next is a marker: setting type 3 again must keep it, while changing to type 4 empties
  // the line.
  render(2);
  ASSERT_EQ(16384u, tervalo::sas_core().delay_left.size());
  tervalo::sas_core().delay_left[5] = 77;
  call("__sceSasRevType", {kCore, 3});
  EXPECT_EQ(77, tervalo::sas_core().delay_left[5]);
  call("__sceSasRevType", {kCore, 4});
  EXPECT_TRUE(tervalo::sas_core().delay_left.empty());
}

TEST_F(Sas, CoreWithMixScalesTheBufferBeforeAddingVoices) {
  struct Case {
    uint32_t left, right;
    int16_t in_left, in_right, out_left, out_right;
  };
  // No voice is on, so the output is the scaled input alone. 4096 is unity: 1001 * 2048 / 4096 =
  // 500.5 comes out as 500, and -32768 * 1024 / 4096 as -8192.
  const Case cases[] = {
      {4096, 4096, 12345, -32768, 12345, -32768},
      {2048, 0, 1001, 500, 500, 0},
      {4096, 1024, -3, -32768, -3, -8192},
  };
  ASSERT_EQ(0u, init(64));
  for (const Case& c : cases) {
    // The mix happens in place, so the buffer must be filled afresh for each case.
    for (uint32_t i = 0; i < 64; ++i) {
      runtime().memory.write16(kOut + 4 * i, static_cast<uint16_t>(c.in_left));
      runtime().memory.write16(kOut + 4 * i + 2, static_cast<uint16_t>(c.in_right));
    }
    ASSERT_EQ(0u, call("__sceSasCoreWithMix", {kCore, kOut, c.left, c.right}));
    for (uint32_t i = 0; i < 64; ++i) {
      ASSERT_EQ(c.out_left, static_cast<int16_t>(runtime().memory.read16(kOut + 4 * i)));
      ASSERT_EQ(c.out_right, static_cast<int16_t>(runtime().memory.read16(kOut + 4 * i + 2)));
    }
  }
}

// Output mode 1: dry left, dry right, wet left, wet right as planes; the wet
// planes carry the wet bus although wet output is off.
TEST_F(Sas, FourPlanesOfOutputMode1) {
  ASSERT_EQ(0u, init(64, 1));
  // One block at shift 0 that loops onto itself holds a steady 7 * 4096 = 28672, so any sample
  // after the gate's 8-sample rise shows the volumes directly.
  put_vag({vag::constant_block(7, vag::kFlagLoopEnd, 0)});
  call("__sceSasSetVoice", {kCore, 0, kVag, 16, 1});
  call("__sceSasSetVolume", {kCore, 0, 4096, 2048, 1024, 0xFFFFF000});
  call("__sceSasRevVON", {kCore, 1, 0});
  call("__sceSasSetKeyOn", {kCore, 0});
  const std::vector<int16_t> out = render(4 * 64);
  // Planes are 64 values long, one grain each. The volumes 4096, 2048, 1024 and -4096 (0xFFFFF000)
  // scale 28672 to 14336, 7168 and -28672 after the unchanged first plane.
  EXPECT_EQ(28672, out[50]);
  EXPECT_EQ(14336, out[64 + 50]);
  EXPECT_EQ(7168, out[128 + 50]);
  EXPECT_EQ(-28672, out[192 + 50]);
}

TEST_F(Sas, UnusableSampleDataEndsOrKeepsTheVoiceQuietly) {
  ASSERT_EQ(0u, init(256));
  put_vag({vag::constant_block(1, 0)});
  ASSERT_EQ(0u, call("__sceSasSetVoice", {kCore, 0, kVag, 16, 0}));
  // An unmapped range is refused with 0: the voice keeps its sample.
  EXPECT_EQ(0u, call("__sceSasSetVoice", {kCore, 0, 0x09FFFFF0, 32, 0}));
  EXPECT_EQ(kVag, voice(0).vag_address);
  EXPECT_EQ(16, voice(0).vag_size);
  // Blocks that run off the end of RAM during play end the voice.
  put_vag({vag::constant_block(1, 0), vag::constant_block(2, 0)}, 0x09FFFFE0);
  // The fields are written directly because the handler refuses such a range. Just 32 of the
  // claimed 64 bytes exist, so the voice has two blocks, or 56 samples, and runs out within the
  // 256-frame grain.
  voice(0).vag_address = 0x09FFFFE0;
  voice(0).vag_size = 64;
  ASSERT_EQ(0u, call("__sceSasSetKeyOn", {kCore, 0}));
  render(512);
  EXPECT_FALSE(voice(0).playing);
  EXPECT_EQ(1u, call("__sceSasGetEndFlag", {kCore}) & 1);
}

// Extreme pitches and rates finish in bounded time and keep the envelope in
// range: a one-block sample at pitch 0x4000, and every rate at 0x7FFFFFFF in
// each curve mode.
TEST_F(Sas, ExtremePitchAndRatesStayBounded) {
  ASSERT_EQ(0u, init(2048));
  put_vag({vag::constant_block(3, 0)});
  call("__sceSasSetVoice", {kCore, 0, kVag, 16, 0});
  // Pitch 4096 moves one source sample per output sample, so 0x4000 moves four, and the 28 samples
  // are used up after about 7 of the 2048 in the grain.
  call("__sceSasSetPitch", {kCore, 0, 0x4000});
  call("__sceSasSetKeyOn", {kCore, 0});
  render(2);
  EXPECT_FALSE(voice(0).playing);

  // Columns are the attack, decay, sustain and release curves.
  const uint32_t curves[][4] = {{0, 1, 0, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}, {0, 3, 5, 3}};
  for (const auto& mode : curves) {
    // The block now loops, so the sample data cannot end the voice and it is left to the envelope
    // to do so.
    put_vag({vag::constant_block(3, vag::kFlagLoopEnd)});
    call("__sceSasSetVoice", {kCore, 1, kVag, 16, 1});
    call("__sceSasSetADSR", {kCore, 1, 0xF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF});
    ASSERT_EQ(0u, call("__sceSasSetADSRmode", {kCore, 1, 0xF, mode[0], mode[1], mode[2], mode[3]}));
    // This level lies above the full height 0x40000000, so the bound checked after the render must
    // come from the envelope itself.
    call("__sceSasSetSL", {kCore, 1, 0x7FFFFFFF});
    call("__sceSasSetKeyOn", {kCore, 1});
    render(2);
    EXPECT_LE(voice(1).envelope_height, 0x40000000u);
    call("__sceSasSetKeyOff", {kCore, 1});
    // At most four grains of 2048 samples are allowed for the release. Curve 5 is exempt from
    // having to finish in that time.
    for (int grain = 0; grain < 4 && voice(1).playing; ++grain) render(2);
    if (mode[3] != 5) {
      EXPECT_FALSE(voice(1).playing) << mode[0] << mode[1] << mode[2] << mode[3];
    }
    // A voice still in its release could make the key-on of the next row fail, so it is stopped by
    // hand.
    voice(1).playing = false;
  }
}

TEST_F(Sas, DiagnosticLines) {
  // The variable is set before the SAS component is reset, and the call numbers expected below
  // start from 1.
  test_support::ScopedEnv diag("TERVALO_SAS_DIAG", "1");
  marl::reset_components(runtime(), marl::ProfileStep::kSas, 0);
  ASSERT_EQ(0u, init(256));
  put_vag({vag::constant_block(1, vag::kFlagLoopEnd)});
  testing::internal::CaptureStderr();
  call("__sceSasSetVoice", {kCore, 2, kVag, 16, 1});
  // With both effect volumes at 0 this call prints nothing; the next one, with an effect volume of
  // 100, gives the single volume line expected.
  call("__sceSasSetVolume", {kCore, 2, 4096, 4096, 0, 0});
  call("__sceSasSetVolume", {kCore, 2, 4096, 4096, 0, 100});
  call("__sceSasSetKeyOn", {kCore, 2});
  // Nine calls but eight expected lines: the ninth must stay silent. The mixing variant counts
  // separately, so its line below is call=1 although eight lines came before.
  for (int i = 0; i < 9; ++i) call("__sceSasCore", {kCore, kOut});
  call("__sceSasSetKeyOff", {kCore, 2});
  call("__sceSasCoreWithMix", {kCore, kOut, 4096, 4096});
  std::string expected =
      "[sas] volume voice=2 dry=4096,4096 effect=0,100\n"
      "[sas] keyon voice=2 type=1 pitch=4096 loop=1\n";
  for (int n = 1; n <= 8; ++n) {
    expected += "[sas] core call=" + std::to_string(n) + " voices=1 dry=1 wet=0 effect_type=-1 grain=256\n";
  }
  // The height is 0x40000000 in decimal: the gate has long been fully open when the key is
  // released.
  expected += "[sas] keyoff voice=2 loop=1 release_mode=1 release_rate=0 height=1073741824\n";
  expected += "[sas] core-with-mix call=1 voices=1 dry=1 wet=0 effect_type=-1 grain=256\n";
  EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
}

}  // namespace
