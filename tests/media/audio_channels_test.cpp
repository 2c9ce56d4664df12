// The sceAudio channels: reservation rules and codes, pacing in virtual time,
// blocking through the scheduler, and what reaches the host mixer.

#include <gtest/gtest.h>

#include "tests/media/media_fixture.h"

namespace {

using media_test::MediaTest;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

constexpr uint32_t kBuffer = 0x08900000;

class AudioChannels : public MediaTest {};

TEST_F(AudioChannels, ReserveAnyTakesTheHighestFreeChannelButNeverChannelZero) {
  // Takes channels 1 to 7 by number, so 0 is the only one left. Asking for any channel then fails
  // rather than hand out 0, and works again once 7 is released.
  for (uint32_t n = 1; n <= 7; ++n) ASSERT_EQ(n, call("sceAudioChReserve", {n, 64, 0}));
  EXPECT_EQ(0x80260005u, call("sceAudioChReserve", {0xFFFFFFFF, 64, 0}));
  EXPECT_FALSE(channel(0).reserved);
  ASSERT_EQ(0u, call("sceAudioChRelease", {7}));
  EXPECT_EQ(7u, call("sceAudioChReserve", {0xFFFFFFFF, 64, 0}));
}

TEST_F(AudioChannels, ReserveChecksInOrder) {
  struct Case {
    uint32_t channel, count, format, expected;
  };
  // The rows run in order on one set of channels: the first reserves 0, which the last one needs,
  // and the rows for channel 2 need it to stay free, so a refused call must reserve nothing.
  // Counts must be multiples of 64, and 65472 = 65536 - 64 is the largest accepted.
  const Case cases[] = {
      {0, 64, 0, 0},
      {1, 65472, 0x10, 1},
      {2, 65536, 0, 0x80260006},
      {2, 100, 0, 0x80260006},
      {2, 0, 0, 0x80260006},
      {8, 64, 0, 0x80260003},
      {8, 0, 0x20, 0x80260003},  // the channel is checked first
      {2, 64, 0x20, 0x80260007},
      {2, 0, 0x20, 0x80260006},  // the count before the format
      {0, 64, 0, 0x80268002},    // already reserved
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, call("sceAudioChReserve", {c.channel, c.count, c.format}))
        << c.channel << " " << c.count << " " << c.format;
  }
  EXPECT_EQ(65472u, channel(1).sample_count);
  EXPECT_EQ(0x10u, channel(1).format);
}

TEST_F(AudioChannels, BadOutputsGetTheirCodesAndQueueNothing) {
  ASSERT_EQ(0u, call("sceAudioChReserve", {0, 1024, 0}));
  struct Case {
    uint32_t channel, volume, buffer, expected;
  };
  // Every row fails on one argument alone. In the last one 1024 stereo frames of 4 bytes need 4096
  // bytes, but only 256 are left between 0x09FFFF00 and the end of RAM at 0x0A000000.
  const Case cases[] = {
      {8, 0x8000, kBuffer, 0x80260003},
      {0xFFFFFFFF, 0x8000, kBuffer, 0x80260003},
      {3, 0x8000, kBuffer, 0x80260001},        // not reserved
      {0, 0x10000, kBuffer, 0x8026000B},       // volume above range
      {0, 0x8000, 0x07000000, 0x800200D3},     // unmapped
      {0, 0x8000, 0x09FFFF00, 0x800200D3},     // runs past the end of RAM
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, call("sceAudioOutputBlocking", {c.channel, c.volume, c.buffer}));
  }
  // A refused output must not start the pacing or move the clock, or the next good one would wait
  // for a block that never played.
  EXPECT_FALSE(channel(0).pacing_active);
  EXPECT_EQ(0u, channel(0).end_us);
  EXPECT_EQ(0u, now());
}

TEST_F(AudioChannels, SecondNonBlockingOutputIsBusyAndQueuesNothing) {
  ASSERT_EQ(0u, call("sceAudioChReserve", {0, 1024, 0}));
  set_now(1000);
  EXPECT_EQ(1024u, call("sceAudioOutputPanned", {0, 0x8000, 0x4000, kBuffer}));
  // A copy, not a reference, so the comparison below can see whether the refused call changed the
  // live channel.
  const tervalo::AudioChannel before = channel(0);
  // The clock has not moved since the output, so the whole block is still to be played.
  EXPECT_EQ(1024u, call("sceAudioGetChannelRestLength", {0}));
  EXPECT_EQ(0x80260002u, call("sceAudioOutputPanned", {0, 0x8000, 0x4000, kBuffer}));
  EXPECT_EQ(before.queued, channel(0).queued);
  EXPECT_EQ(before.end_us, channel(0).end_us);
  EXPECT_EQ(1000u, now());
  EXPECT_EQ(0x4000u, channel(0).right_volume);
}

// Each blocking output returns when the block before it has played:
// block k starts at t0 + floor(k * 1024 * 1000000 / 44100).
TEST_F(AudioChannels, BlockingOutputsResumeWhenThePreviousBlockHasPlayed) {
  ASSERT_EQ(0u, call("sceAudioChReserve", {0, 1024, 0}));
  set_now(500);
  // Idle channel: no wait, but the call still goes through the delay.
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, kBuffer}));
  EXPECT_EQ(500u, now());
  EXPECT_EQ(0x08804100u, live().pc);
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, kBuffer}));
  // 1024 x 1000000 / 44100 = 23219.95, cut to 23219. The next call expects 46439 rather than 2 x
  // 23219 = 46438, because each start is worked out from the beginning of the run and the rounding
  // does not add up from block to block.
  EXPECT_EQ(500u + 23219, now());
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, kBuffer}));
  EXPECT_EQ(500u + 46439, now());
  // A late caller restarts the run at its own time.
  set_now(200000);
  // The three blocks queued before end at about 500 + 69659, long before 200000, so the channel is
  // idle and the call does not wait.
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, kBuffer}));
  EXPECT_EQ(200000u, now());
}

TEST_F(AudioChannels, BufferZeroAccountsTimeOnly) {
  ScopedTempDir dir;
  // A WAV target is named, yet two outputs with buffer 0 must leave the host audio unopened. The
  // second one still waits the 23219 microseconds of the first block.
  ScopedEnv wav("TERVALO_AUDIO_WAV", (dir.path() / "out.wav").string());
  ASSERT_EQ(0u, call("sceAudioChReserve", {0, 1024, 0}));
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, 0}));
  EXPECT_EQ(1024u, call("sceAudioOutputBlocking", {0, 0x8000, 0}));
  EXPECT_EQ(23219u, now());
  EXPECT_FALSE(tervalo::host_audio_snapshot().opened);
}

TEST_F(AudioChannels, DataLengthConfigAndVolumeChanges) {
  // On a channel that is not reserved the code depends on the call: the data length gives one, the
  // configuration and volume calls another, and the rest length is simply 0.
  EXPECT_EQ(0x80260001u, call("sceAudioSetChannelDataLen", {0, 128}));
  EXPECT_EQ(0x80260008u, call("sceAudioChangeChannelConfig", {0, 0x10}));
  EXPECT_EQ(0x80260008u, call("sceAudioChangeChannelVolume", {0, 1, 1}));
  EXPECT_EQ(0u, call("sceAudioGetChannelRestLength", {0}));
  EXPECT_EQ(0x80260003u, call("sceAudioGetChannelRestLength", {8}));
  ASSERT_EQ(0u, call("sceAudioChReserve", {0, 64, 0}));
  EXPECT_EQ(0x80260006u, call("sceAudioSetChannelDataLen", {0, 100}));
  EXPECT_EQ(0u, call("sceAudioSetChannelDataLen", {0, 128}));
  EXPECT_EQ(0x80260007u, call("sceAudioChangeChannelConfig", {0, 0x11}));
  EXPECT_EQ(0u, call("sceAudioChangeChannelConfig", {0, 0x10}));
  EXPECT_EQ(0x8026000Bu, call("sceAudioChangeChannelVolume", {0, 0x10000, 1}));
  EXPECT_EQ(0u, call("sceAudioChangeChannelVolume", {0, 0xFFFF, 2}));
  // The values are those of the accepted calls; the refused ones in between, such as length 100
  // and volume 0x10000, left no trace.
  EXPECT_EQ(128u, channel(0).sample_count);
  EXPECT_EQ(0x10u, channel(0).format);
  EXPECT_EQ(0xFFFFu, channel(0).left_volume);
  EXPECT_EQ(2u, channel(0).right_volume);
}

TEST_F(AudioChannels, Output2ReserveAndRelease) {
  EXPECT_EQ(0x80000104u, call("sceAudioOutput2Reserve", {16}));
  EXPECT_EQ(0x80000104u, call("sceAudioOutput2Reserve", {4112}));
  EXPECT_EQ(0x80260008u, call("sceAudioOutput2OutputBlocking", {0x8000, kBuffer}));
  // The top bit is ignored and the low part 0x400 is the count, 1024.
  EXPECT_EQ(0u, call("sceAudioOutput2Reserve", {0x80000400}));
  EXPECT_EQ(1024u, channel(8).sample_count);
  // Output2 and SRC share channel 8, so a reservation through one blocks the other.
  EXPECT_EQ(0x80268002u, call("sceAudioSRCChReserve", {1024, 48000, 2}));
  // The volume limit here is 0xFFFFF, above the 0xFFFF of the numbered channels.
  EXPECT_EQ(0x8026000Bu, call("sceAudioOutput2OutputBlocking", {0x100000, kBuffer}));
  EXPECT_EQ(1024u, call("sceAudioOutput2OutputBlocking", {0xFFFFF, kBuffer}));
  // The game's import of sceAudioOutput2Release frees the channel.
  EXPECT_EQ(0u, call("sceAudioOutput2Release"));
  EXPECT_FALSE(channel(8).reserved);
  // A rate of 0 stands for 44100 Hz.
  EXPECT_EQ(0u, call("sceAudioSRCChReserve", {1024, 0, 2}));
  EXPECT_EQ(44100u, channel(8).rate);
  EXPECT_EQ(0u, call("sceAudioSRCChRelease"));
  // Releasing the channel when it is already free is no error.
  EXPECT_EQ(0u, call("sceAudioSRCChRelease"));
}

// A mono SRC reservation still outputs interleaved stereo (4 bytes a frame),
// paced at its own rate; the note about it is printed once.
TEST_F(AudioChannels, SrcWithOneChannelReadsFourBytesAFrame) {
  ScopedEnv diag("TERVALO_AUDIO_DIAG", "1");
  // The reset comes after the variable is set, so the audio state starts afresh with diagnostics
  // on and the note not yet printed.
  marl::reset_components(runtime(), marl::ProfileStep::kAudio, 0);
  ASSERT_EQ(0u, call("sceAudioSRCChReserve", {1000, 48000, 1}));
  EXPECT_EQ(1u, channel(8).channel_count);
  const uint32_t end_of_ram = 0x0A000000;
  testing::internal::CaptureStderr();
  // 1000 frames need 4000 bytes at 4 bytes a frame. With 2000 left the call must fail, though mono
  // data would have fitted; with 4000 the block ends exactly at the end of RAM and is accepted.
  EXPECT_EQ(0x800200D3u, call("sceAudioSRCOutputBlocking", {0x8000, end_of_ram - 2000}));
  EXPECT_EQ(1000u, call("sceAudioSRCOutputBlocking", {0x8000, end_of_ram - 4000}));
  EXPECT_EQ(1000u, call("sceAudioSRCOutputBlocking", {0x8000, end_of_ram - 4000}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(20833u, now());  // 1000 samples at 48000 Hz
  const std::string note =
      "[audio] output2 channel_count=1 tratado como 2 (ATRAC entrega estereo intercalado)\n";
  // The refused call leaves no output line. The second accepted one waits for the first block,
  // 1000 x 1000000 / 48000 = 20833 microseconds.
  EXPECT_EQ(note +
                "[audio] output2 samples=1000 channels=1 freq=48000 start_us=0 wait_us=0\n"
                "[audio] output2 samples=1000 channels=1 freq=48000 start_us=20833 wait_us=20833\n",
            log);
}

TEST_F(AudioChannels, DiagnosticLines) {
  ScopedEnv diag("TERVALO_AUDIO_DIAG", "");
  marl::reset_components(runtime(), marl::ProfileStep::kAudio, 0);
  testing::internal::CaptureStderr();
  call("sceAudioChReserve", {0xFFFFFFFF, 512, 0x10});
  call("sceAudioOutputPanned", {7, 1, 2, 0});
  call("sceAudioOutput2Reserve", {256});
  // Prints nothing itself, but frees the shared channel 8 so that the SRC reservation after it can
  // succeed.
  call("sceAudioSRCChRelease");
  call("sceAudioSRCChReserve", {256, 0, 1});
  // The whole capture is compared, so an extra line fails the test as well. Values are printed as
  // resolved: any channel becomes 7 and rate 0 becomes 44100.
  EXPECT_EQ(
      "[audio] reserve channel=7 samples=512 format=16\n"
      "[audio] output channel=7 samples=512 blocking=0 start_us=0 wait_us=0\n"
      "[audio] output2 reserve samples=256\n"
      "[audio] src reserve samples=256 freq=44100 channels=1\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
