// The host mixer: placement by virtual time, the resync rule, the resampler,
// volumes and clamping, draining behind virtual time, the WAV capture and
// running without a device. SDL runs with its dummy driver (the ctest
// environment), or the disk driver where a test says so.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "host/frame_limiter.h"
#include "media/host_audio_device.h"
#include "tests/media/media_fixture.h"
#include "tests/media/paced_device.h"

namespace {

using media_test::le32;
using media_test::MediaTest;
using media_test::wav_samples;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

class HostAudio : public MediaTest {
 public:
  HostAudio() : wav_path_((dir_.path() / "capture.wav").string()), wav_("TERVALO_AUDIO_WAV", wav_path_) {}

  // Submits `frames` stereo frames of (left, right) on `channel` at `start`,
  // at virtual time `now` (the start itself unless given).
  static void constant(uint32_t channel, uint64_t start, uint32_t frames, int16_t left,
                       int16_t right, uint32_t volume = 0x8000,
                       std::optional<uint64_t> now = std::nullopt) {
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < frames; ++i) {
      samples.push_back(left);
      samples.push_back(right);
    }
    tervalo::submit_host_audio(samples, frames, true, volume, volume, 44100, channel, start,
                               now.value_or(start));
  }

  // Shuts down (quietly) and returns the capture's bytes.
  std::string finish(std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    tervalo::shutdown_host_audio();
    const std::string text = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = text;
    return read_file(wav_path_);
  }

  static tervalo::HostAudioSnapshot state() { return tervalo::host_audio_snapshot(); }

 protected:
  ScopedTempDir dir_;
  std::string wav_path_;
  ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
  ScopedEnv audio_{"TERVALO_AUDIO", "1"};
  ScopedEnv wav_;
};

TEST_F(HostAudio, FirstBlockDrainsOnceVirtualTimeReachesFrame1536) {
  testing::internal::CaptureStderr();
  constant(0, 0, 1024, 1000, -1000);
  EXPECT_EQ("[audio-sdl] 44100 Hz stereo PCM, virtual-time mix and persistent resamplers\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(state().device_open);
  EXPECT_EQ(0u, state().anchor_us);
  EXPECT_EQ(1024u, state().channels[0].write_pos);
  tervalo::pump_host_audio(34829);
  EXPECT_EQ(0u, state().emitted);
  tervalo::pump_host_audio(34830);
  EXPECT_EQ(512u, state().emitted);
  const std::vector<int16_t> pcm = wav_samples(finish());
  ASSERT_EQ(2048u, pcm.size());
  EXPECT_EQ(1000, pcm[0]);
  EXPECT_EQ(-1000, pcm[2047]);
}

TEST_F(HostAudio, ContiguousBlocksContinueAndADriftOfMoreThan64FramesResyncs) {
  constant(0, 0, 1024, 1, 1);
  constant(0, 23219, 1024, 2, 2);  // due(23219) = 1023: within 64 of 1024
  EXPECT_EQ(2048u, state().channels[0].write_pos);
  EXPECT_EQ(0u, state().counters.resync);
  const uint64_t late_start = (2048 + 100) * 1000000ull / 44100 + 1;  // frame 2148
  constant(0, late_start, 1024, 3, 3);
  EXPECT_EQ(1u, state().counters.resync);
  EXPECT_EQ(2148u + 1024, state().channels[0].write_pos);
  const std::vector<int16_t> pcm = wav_samples(finish());
  ASSERT_EQ(2u * (2148 + 1024), pcm.size());
  EXPECT_EQ(2, pcm[2 * 2047]);
  EXPECT_EQ(0, pcm[2 * 2048]);  // the gap stays silent
  EXPECT_EQ(3, pcm[2 * 2148]);
}

// 22050 Hz mono: the first input frame is output as is, then two output
// frames per further input frame; the next block continues the phase. A ramp
// of 100 per input frame becomes a ramp of 50 per output frame throughout.
TEST_F(HostAudio, ResamplerHalfRateMonoKeepsItsPhaseAcrossBlocks) {
  std::vector<int16_t> ramp(1024);
  for (int i = 0; i < 1024; ++i) ramp[i] = static_cast<int16_t>(i * 20);
  tervalo::submit_host_audio(std::span(ramp).first(512), 512, false, 0x8000, 0x8000, 22050, 8, 0,
                             0);
  EXPECT_EQ(1023u, state().channels[8].write_pos);
  tervalo::submit_host_audio(std::span(ramp).subspan(512), 512, false, 0x8000, 0x8000, 22050, 8,
                             512 * 1000000ull / 22050, 512 * 1000000ull / 22050);
  EXPECT_EQ(2047u, state().channels[8].write_pos);
  EXPECT_EQ(0u, state().counters.resync);
  const std::vector<int16_t> pcm = wav_samples(finish());
  ASSERT_EQ(2u * 2047, pcm.size());
  for (size_t k = 0; k < 2047; ++k) {
    ASSERT_EQ(static_cast<int16_t>(k * 10), pcm[2 * k]) << k;
    ASSERT_EQ(pcm[2 * k], pcm[2 * k + 1]) << k;
  }
}

TEST_F(HostAudio, ABlockBehindTheDrainedPositionCountsLateFrames) {
  constant(0, 0, 1024, 7, 7);
  tervalo::pump_host_audio(200000);  // due 8820: 7680 frames drained
  ASSERT_EQ(7680u, state().emitted);
  constant(0, 23219, 1024, 9, 9);  // continues at 1024, which has been drained
  EXPECT_EQ(7680u - 1024, state().counters.late);
  EXPECT_EQ(7680u + 1024, state().channels[0].write_pos);
  EXPECT_EQ(0u, state().counters.resync);
  std::string log;
  finish(&log);
  EXPECT_EQ("[audio-sdl] frames=8704 late=6656 overrun=0 resync=0 device_queue_resets=0 device_underruns=0\n", log);
}

// Blocking outputs hand each block over one block before it plays. A channel
// of 2048-frame blocks submitting its second block at time 0 must not drain
// the ring up to that block's start: the 256-frame blocks of another channel,
// submitted at each of their predecessors' starts, would all land behind it.
TEST_F(HostAudio, ABlockSubmittedAheadDrainsOnlyWhatIsDueNow) {
  auto at = [](uint64_t frame) { return frame * 1000000 / 44100 + 1; };  // due(at(f)) = f
  constant(0, 0, 2048, 100, 0);
  constant(0, at(2048), 2048, 100, 0, 0x8000, 0);
  for (uint64_t k = 0; k < 16; ++k) {
    const uint64_t start = k == 0 ? 0 : at(256 * k);
    constant(1, start, 256, 0, 100, 0x8000, k == 0 ? 0 : at(256 * (k - 1)));
  }
  EXPECT_EQ(3584u - 1024, state().emitted);  // due at the last submission, less the lag
  EXPECT_EQ(0u, state().counters.late);
  EXPECT_EQ(0u, state().counters.resync);
  const std::vector<int16_t> pcm = wav_samples(finish());
  ASSERT_EQ(2u * 4096, pcm.size());
  for (size_t k = 0; k < 4096; ++k) {
    ASSERT_EQ(100, pcm[2 * k]) << k;
    ASSERT_EQ(100, pcm[2 * k + 1]) << k;
  }
}

// The ring takes at most 175888 frames ahead of the drained position.
TEST_F(HostAudio, FramesBeyondTheRingWindowOverrun) {
  const std::vector<int16_t> samples(180000, 1);
  tervalo::submit_host_audio(samples, 180000, false, 0x8000, 0x8000, 44100, 0, 0, 0);
  EXPECT_EQ(180000u - 175888, state().counters.overrun);
  EXPECT_EQ(180000u, state().channels[0].write_pos);
}

TEST_F(HostAudio, VolumesSettingGuestVolumeAndClamping) {
  struct Case {
    uint32_t setting;
    uint32_t guest_volume;
    int16_t sample;
    int16_t expected;
  };
  const Case cases[] = {
      {100, 0x8000, 16384, 16384}, {250, 0x8000, 16384, 16384}, {50, 0x8000, 16384, 8192},
      {100, 0xFFFF, 16384, 16384}, {100, 0x4000, 16384, 8192},  {100, 0xFFFFF, -32768, -32768},
  };
  uint64_t start = 0;
  for (const Case& c : cases) {
    tervalo::host_settings().Audio.Volume = c.setting;
    tervalo::reset_host_audio_channel(0);
    constant(0, start, 512, c.sample, c.sample, c.guest_volume);
    start += 512 * 1000000ull / 44100 + 1;
  }
  // Two full-scale channels on the same frames clamp.
  tervalo::host_settings().Audio.Volume = 100;
  constant(1, start, 512, 32767, -32768);
  constant(2, start, 512, 32767, -32768);
  const std::vector<int16_t> pcm = wav_samples(finish());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const size_t frame = i * 512 + 10;
    EXPECT_EQ(cases[i].expected, pcm[2 * frame]) << "case " << i;
  }
  const size_t clamped = std::size(cases) * 512;
  EXPECT_EQ(32767, pcm[2 * clamped]);
  EXPECT_EQ(-32768, pcm[2 * clamped + 1]);
}

// SDL's dummy device plays in real time, so three seconds drained at once
// pile up in its queue: past two seconds the queue is cleared once.
TEST_F(HostAudio, DeviceQueueIsClearedBeyondTwoSeconds) {
  for (uint64_t k = 0; k < 130; ++k) constant(0, k * 1024 * 1000000 / 44100, 1024, 100, 100);
  tervalo::pump_host_audio(3'100'000);
  EXPECT_EQ(1u, state().counters.device_queue_resets);
  EXPECT_EQ(0u, state().counters.resync);
}

// A channel released right after its last block: its frames are still in the
// ring and the shutdown drains them.
TEST_F(HostAudio, ShutdownDrainsWhatAReleasedChannelWrote) {
  constant(0, 0, 1024, 3, 3);
  tervalo::reset_host_audio_channel(0);
  const std::vector<int16_t> pcm = wav_samples(finish());
  ASSERT_EQ(2u * 1024, pcm.size());
  EXPECT_EQ(3, pcm.back());
}

TEST_F(HostAudio, WavHeaderDescribesTheCapture) {
  constant(3, 0, 1000, 5, 6);
  std::string log;
  const std::string bytes = finish(&log);
  ASSERT_EQ(44u + 4 * 1000, bytes.size());
  EXPECT_EQ("RIFF", bytes.substr(0, 4));
  EXPECT_EQ(36u + 4000, le32(bytes, 4));
  EXPECT_EQ("WAVEfmt ", bytes.substr(8, 8));
  EXPECT_EQ(16u, le32(bytes, 16));
  EXPECT_EQ(0x00020001u, le32(bytes, 20));  // PCM, two channels
  EXPECT_EQ(44100u, le32(bytes, 24));
  EXPECT_EQ(176400u, le32(bytes, 28));
  EXPECT_EQ(0x00100004u, le32(bytes, 32));  // 4 bytes a frame, 16 bits
  EXPECT_EQ("data", bytes.substr(36, 4));
  EXPECT_EQ(4000u, le32(bytes, 40));
  EXPECT_EQ("[audio-sdl] frames=1000 late=0 overrun=0 resync=0 device_queue_resets=0 device_underruns=0\n", log);
  EXPECT_FALSE(state().opened);
}

TEST_F(HostAudio, OutputIsEnabledByEitherVariable) {
  struct Case {
    std::optional<std::string> audio, wav;
    bool enabled;
  };
  const Case cases[] = {
      {"1", std::nullopt, true},         {"0", std::nullopt, false}, {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false}, {"0", "x.wav", true},       {"yes", std::nullopt, true},
  };
  for (const Case& c : cases) {
    ScopedEnv audio("TERVALO_AUDIO", c.audio);
    ScopedEnv wav("TERVALO_AUDIO_WAV", c.wav);
    EXPECT_EQ(c.enabled, tervalo::host_audio_enabled());
  }
  ScopedEnv audio("TERVALO_AUDIO", "0");
  ScopedEnv wav("TERVALO_AUDIO_WAV", std::nullopt);
  constant(0, 0, 64, 1, 1);
  tervalo::pump_host_audio(1000000);
  EXPECT_FALSE(state().opened);
}

TEST_F(HostAudio, InvalidSubmissionsAreErrors) {
  const std::vector<int16_t> samples(128);
  EXPECT_THROW(tervalo::submit_host_audio(samples, 64, true, 1, 1, 44100, 9, 0, 0), tervalo::Error);
  EXPECT_THROW(tervalo::submit_host_audio(samples, 64, true, 1, 1, 0, 0, 0, 0), tervalo::Error);
  EXPECT_THROW(tervalo::submit_host_audio(samples, 65, true, 1, 1, 44100, 0, 0, 0), tervalo::Error);
  EXPECT_NO_THROW(tervalo::submit_host_audio(samples, 0, true, 1, 1, 0, 99, 0, 0));
  EXPECT_FALSE(state().opened);
}

TEST_F(HostAudio, WavPathInAMissingDirectoryCannotBeCreated) {
  ScopedEnv wav("TERVALO_AUDIO_WAV", (dir_.path() / "missing" / "x.wav").string());
  testing::internal::CaptureStderr();
  try {
    constant(0, 0, 64, 1, 1);
    ADD_FAILURE() << "no error";
  } catch (const tervalo::Error& e) {
    EXPECT_STREQ("Cannot create requested WAV capture", e.what());
  }
  testing::internal::GetCapturedStderr();
}

// Without a usable audio subsystem the run goes on: one line, then the mix
// and the capture as usual.
TEST_F(HostAudio, NoAudioDeviceRunsWithoutSound) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  testing::internal::CaptureStderr();
  constant(0, 0, 1024, 4, 4);
  constant(0, 23220, 1024, 4, 4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, log.find("[audio-sdl] no audio device: "));
  EXPECT_NE(std::string::npos, log.find("; running without sound\n"));
  EXPECT_FALSE(state().device_open);
  EXPECT_EQ(44u + 4 * 2048, finish().size());
}

// The capture ends cleanly at the RIFF limit: the header is rewritten for
// what was written, the file closed, and then the run ends.
TEST_F(HostAudio, CaptureStopsCleanlyAtTheRiffLimit) {
  constant(0, 0, 64, 1, 1);
  tervalo::set_host_audio_wav_frames_for_test(tervalo::kWavFrameLimit - 100);
  testing::internal::CaptureStderr();
  try {
    tervalo::pump_host_audio(1'000'000);
    ADD_FAILURE() << "no error";
  } catch (const tervalo::Error& e) {
    EXPECT_STREQ("WAV capture exceeded RIFF limit", e.what());
  }
  testing::internal::GetCapturedStderr();
  const std::string bytes = read_file(wav_path_);
  ASSERT_EQ(44u, bytes.size());
  EXPECT_EQ(4 * (tervalo::kWavFrameLimit - 100), le32(bytes, 40));
  EXPECT_EQ(36 + 4 * (tervalo::kWavFrameLimit - 100), le32(bytes, 4));
}

// With the disk driver emptying its queue at once, the device receives
// exactly what the capture holds: the disk file's non-zero 2048-byte blocks
// are the capture's non-zero 512-frame blocks, in order (the rest is SDL's
// silence on underrun).
TEST_F(HostAudio, DiskDriverReceivesWhatTheCaptureHolds) {
#ifdef _WIN32
  GTEST_SKIP() << "SDL's getenv on Windows returns one shared buffer: its disk driver's file name is "
                  "overwritten by the SDL_DISKAUDIODELAY it reads next";
#endif
  const std::string disk_path = (dir_.path() / "disk.raw").string();
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", disk_path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
  std::vector<int16_t> block(2 * 1024);
  uint64_t k = 0;
  for (; k < 44; ++k) {  // one second of a 441 Hz square-ish tone
    for (int i = 0; i < 1024; ++i) {
      const int16_t v = ((k * 1024 + i) / 50) % 2 ? 8000 : -8000;
      block[2 * i] = v;
      block[2 * i + 1] = static_cast<int16_t>(-v);
    }
    const uint64_t start = k * 1024 * 1000000 / 44100;
    tervalo::submit_host_audio(block, 1024, true, 0x8000, 0x8000, 44100, 0, start, start);
  }
  std::fill(block.begin(), block.end(), 0);
  for (; k < 66; ++k) {  // half a second of zeros
    const uint64_t start = k * 1024 * 1000000 / 44100;
    tervalo::submit_host_audio(block, 1024, true, 0x8000, 0x8000, 44100, 0, start, start);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string wav = finish().substr(44);
  const std::string disk = read_file(disk_path);
  auto non_zero_blocks = [](const std::string& bytes) {
    std::vector<std::string> blocks;
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
      const std::string b = bytes.substr(at, 2048);
      if (b.find_first_not_of('\0') != std::string::npos) blocks.push_back(b);
    }
    return blocks;
  };
  const std::vector<std::string> expected = non_zero_blocks(wav);
  ASSERT_EQ(88u, expected.size());
  EXPECT_EQ(expected, non_zero_blocks(disk));
}

// ---- the device cushion -------------------------------------------------

// The mixer, the frame limiter and a paced device together, frame by frame: a
// guest channel hands over 512-frame blocks one block ahead, the hub pumps
// once a vblank, the host takes 2 ms a frame plus injected stalls, and the
// limiter paces the rest. Stalls of 20 and 50 ms fit in the cushion and make
// no gap; a 100 ms stall does, and within a second the queue holds the
// cushion again.
TEST_F(HostAudio, TheDeviceCushionRidesOutStallsAndRefillsAfterALongerOne) {
  media_test::StepClock clock;
  using media_test::PacedDevice;
  PacedDevice::clock = &clock;
  struct FactoryGuard {
    tervalo::HostAudioDeviceFactory saved = tervalo::host_audio_device_factory();
    ~FactoryGuard() { tervalo::host_audio_device_factory() = saved; }
  } guard;
  tervalo::host_audio_device_factory() = &PacedDevice::open;
  tervalo::PaceAnchor anchor;
  tervalo::FrameTimeCounters counters;
  const uint64_t cushion = 5 * 512;
  ASSERT_EQ(cushion + 1024, tervalo::device_start_frames(5));

  struct Stall {
    int frame;
    int64_t ns;
    bool gap;
  };
  const Stall stalls[] = {{120, 20'000'000, false}, {240, 50'000'000, false}, {360, 100'000'000, true}};
  uint64_t next_block = 0;
  uint64_t gaps_before = 0;
  const Stall* pending = nullptr;
  for (int v = 0; v < 480; ++v) {
    const uint64_t now_us = v * 16683ull;
    while (next_block * 512 * 1000000 / 44100 <= now_us + 11610) {
      constant(0, next_block * 512 * 1000000 / 44100, 512, 1000, 1000, 0x8000, now_us);
      ++next_block;
    }
    tervalo::pump_host_audio(now_us);
    PacedDevice* device = PacedDevice::current;
    ASSERT_NE(nullptr, device);
    if (v == 60) {
      EXPECT_TRUE(device->playing);
      EXPECT_EQ(0u, device->gap_frames);
    }
    for (const Stall& stall : stalls) {
      if (pending == &stall && v == stall.frame + 60) {
        // A second later: the gaps, if any, are over and the cushion is back.
        SCOPED_TRACE("stall of " + std::to_string(stall.ns / 1'000'000) + " ms");
        EXPECT_EQ(stall.gap, device->gap_frames > gaps_before);
        gaps_before = device->gap_frames;
        EXPECT_TRUE(device->playing);
        pending = nullptr;
      }
      if (v == stall.frame) {
        gaps_before = device->gap_frames;
        pending = &stall;
        clock.now += stall.ns;
      }
    }
    if (v > 60 && pending == nullptr) {
      // Just after a pump the queue holds at least the cushion.
      EXPECT_GE(device->queued, cushion) << "frame " << v;
    }
    clock.now += 2'000'000;
    tervalo::limit_frame_rate(anchor, clock, now_us, counters);
  }
  EXPECT_EQ(0u, state().counters.late);
  EXPECT_EQ(1u, state().counters.device_underruns);
  finish();
}

}  // namespace
