#pragma once

// The host audio output. The sceAudio channels hand it blocks of 16-bit PCM
// stamped with the virtual time at which each block starts; every block is
// resampled to 44100 Hz stereo by a persistent linear resampler of its host
// channel and added into a four-second ring of 64-bit sums at the frame its
// start time gives. The ring drains in 512-frame blocks, 1024 to 1535 frames
// behind virtual time, to an SDL audio device in queue mode
// (media/host_audio_device.h), which keeps a cushion of queued sound, and,
// when TERVALO_AUDIO_WAV names a file, to a WAV capture.
//
// Output exists only while host_audio_enabled() is true; TERVALO_AUDIO and
// TERVALO_AUDIO_WAV are read at every use. A machine without an audio device
// runs on without sound: the mix, the pacing and the capture go on.
//
// Depends on runtime/, settings/ (the Audio volume) and SDL2. Every entry
// point runs on the main thread and takes the one audio mutex; SDL's own
// audio thread reads only its queue.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tervalo {

inline constexpr uint32_t kHostAudioRate = 44100;
inline constexpr uint32_t kHostAudioChannels = 9;      // 0..7 sceAudio, 8 output2/SRC
inline constexpr uint64_t kMixRingFrames = 176400;     // four seconds
inline constexpr uint64_t kDrainBlockFrames = 512;
inline constexpr uint64_t kPlaybackLagFrames = 1024;   // output trails virtual time by this much
inline constexpr uint64_t kResyncToleranceFrames = 64;
inline constexpr uint64_t kWavFrameLimit = 0x3FFFFFF4; // 36 + 4 * frames must fit 32 bits
// What the device's queue holds beyond the cushion when it starts: the pump
// drains whole 512-frame blocks, so the queue after a pump wanders by one
// block, and one vblank's worth of frames (about 736) is played before the
// next pump. With this margin the queue stays at or near the cushion at its
// lowest, just before a pump.
inline constexpr uint64_t kCushionMarginFrames = 2 * kDrainBlockFrames;

// Resampler and position state of one host channel.
struct HostAudioChannel {
  uint32_t input_rate = kHostAudioRate;
  bool stereo = true;
  bool primed = false;  // a previous input frame is held
  int32_t prev_left = 0;
  int32_t prev_right = 0;
  uint64_t consumed = 0;  // index of the held input frame within the run
  // Position of the next output frame within the run, in units of
  // 1 / (input_rate * 44100) s: input frame i sits at i * 44100, output
  // frame k at k * input_rate.
  uint64_t phase = 0;
  uint64_t write_pos = 0;  // absolute output frame of the next frame
  uint32_t bound_rate = kHostAudioRate;
  bool bound = false;  // positioned since the last reset
  bool bound_stereo = true;
};

struct HostAudioCounters {
  uint64_t late = 0;      // frames that arrived behind the drained position
  uint64_t overrun = 0;   // frames too far ahead of it, dropped
  uint64_t resync = 0;    // bound channels re-positioned
  uint64_t device_queue_resets = 0;
  uint64_t device_underruns = 0;  // times the device ran dry and was held to refill
  uint64_t wav_frames = 0;  // frames written to the WAV capture
};

// A view of the mixer state for tests and diagnostics (taken under the mutex).
struct HostAudioSnapshot {
  bool opened = false;
  bool device_open = false;
  bool device_playing = false;  // the device holds its cushion and plays
  bool anchored = false;
  uint64_t anchor_us = 0;
  uint64_t emitted = 0;
  HostAudioCounters counters;
  HostAudioChannel channels[kHostAudioChannels];
};

// The device cushion: the device starts playing once its queue holds the
// Audio PrebufferBlocks setting's blocks of 512 frames (5 by default, 58 ms)
// plus kCushionMarginFrames, and when it runs dry it is held, its queue kept,
// until it holds that much again. The cushion is what a late host frame can
// take without a gap.
uint64_t device_start_frames(uint32_t prebuffer_blocks);

// TERVALO_AUDIO set, not empty and not "0", or TERVALO_AUDIO_WAV set.
bool host_audio_enabled();

// Mixes one block of `frame_count` frames (one sample a frame when mono, two
// interleaved when stereo) on host channel `host_channel`, starting at virtual
// time `start_us`; `now_us` is the virtual time of the submission. Only what
// is due at `now_us` is drained, never what is due at the block's start: a
// blocking output's block starts one block after now, and draining up to a
// long block's start would leave the short blocks of other channels behind
// the drained position. Volumes are 0..0xFFFFF with 32768 = unity (capped
// there). Opens the output on first use. The span is not kept. Throws
// tervalo::Error "Invalid host audio submission" for a channel of 9 or more,
// rate 0 or a short span, and the output's own errors (WAV writes, SDL
// queueing).
void submit_host_audio(std::span<const int16_t> samples, uint32_t frame_count, bool stereo,
                       uint32_t left_volume, uint32_t right_volume, uint32_t rate,
                       uint32_t host_channel, uint64_t start_us, uint64_t now_us);

// Puts host channel `index` in its initial state; indices of 9 or more are
// ignored. The channel's next submission positions it afresh.
void reset_host_audio_channel(uint32_t index);

// Drains the output that is due at virtual time `now_us`. The vblank hub
// calls it once per vertical blank, right after incrementing the vblank
// counter; it does nothing while output is disabled or nothing was submitted.
void pump_host_audio(uint64_t now_us);

// Drains the written tail, finalises the WAV capture, prints the
// "[audio-sdl] frames=... device_underruns=..." summary, closes the device and
// resets everything.
// Nothing happens when the output is not open. Called before the game starts
// and after the run.
void shutdown_host_audio();

HostAudioSnapshot host_audio_snapshot();

// The 44-byte RIFF header of a capture holding `frames` stereo frames of
// 16-bit PCM at 44100 Hz.
std::string wav_header(uint32_t frames);

// For tests of the RIFF limit: pretends `frames` frames were already written
// to the open capture.
void set_host_audio_wav_frames_for_test(uint64_t frames);

}  // namespace tervalo
