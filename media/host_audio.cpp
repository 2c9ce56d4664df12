/*
 * Mixes PCM blocks from several channels into one stereo output that follows virtual time. The
 * first submission opens the output and fixes the time origin. A submission drains what is due,
 * places its channel on the ring, then resamples the block and adds it in; the pump keeps draining
 * between submissions. Drained frames go to the WAV capture first, then to the device. The state
 * sits in one static record whose mutex the public functions take, so helpers given that record
 * expect it to be held. Shutdown drains the rest and returns the record to closed.
 */
#include "media/host_audio.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/host_audio_device.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

constexpr uint64_t kDeviceQueueLimitBytes = 352800;  // two seconds
// Writes stay below the drained position plus 175888. A frame 176400 ahead would share its slot
// with the next frame to drain, so the window ends one block short of a full ring.
constexpr uint64_t kRingWriteWindow = kMixRingFrames - kDrainBlockFrames;

// Sums stay 64-bit and unclamped until the drain, so 30000 + 10000 - 20000 gives 20000 whatever
// order the channels were added in.
struct MixSlot {
  int64_t left = 0;
  int64_t right = 0;
};

struct HostAudioOutput {
  std::mutex mutex;
  std::unique_ptr<HostAudioDevice> device;  // null when there is none
  // The device plays once it holds this many frames, at the start and again
  // after it ran dry (see kCushionMarginFrames).
  uint64_t start_frames = 0;
  bool playing = false;
  bool opened = false;
  bool anchored = false;
  uint64_t anchor_us = 0;
  uint64_t emitted = 0;  // frames drained; the ring's read position
  // The furthest frame any channel has written since opening. A channel reset
  // (a release) forgets its position, but its frames stay in the ring and
  // must still be drained at shutdown.
  uint64_t written_end = 0;
  HostAudioCounters counters;
  std::vector<MixSlot> ring;
  HostAudioChannel channels[kHostAudioChannels];
  std::ofstream wav;
};

HostAudioOutput& output() {
  static HostAudioOutput state;
  return state;
}

void log_line(const std::string& text) {
  const std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Converts virtual time to a frame count since the anchor, rounding down: 16683 us gives 735.
// Times before the anchor give 0, as the unsigned subtraction would otherwise wrap.
uint64_t due_frames(const HostAudioOutput& out, uint64_t t) {
  return t > out.anchor_us ? (t - out.anchor_us) * kHostAudioRate / 1000000 : 0;
}

int16_t clamp16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

void put_le16(char* at, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  at[0] = static_cast<char>(bits & 0xFF);
  at[1] = static_cast<char>(bits >> 8);
}

void put_le32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The resampler run starts over: the next input frame is output directly.
void restart_run(HostAudioChannel& c, uint32_t rate, bool stereo) {
  c.input_rate = rate;
  c.stereo = stereo;
  c.primed = false;
  c.prev_left = 0;
  c.prev_right = 0;
  c.consumed = 0;
  c.phase = 0;
}

// Closes the capture with its header rewritten for the frames written.
void finalise_wav(HostAudioOutput& out) {
  if (!out.wav.is_open()) return;
  out.wav.seekp(0);
  const std::string header = wav_header(static_cast<uint32_t>(out.counters.wav_frames));
  out.wav.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.wav.close();
}

// Hands drained frames to the device and keeps its cushion: a device that
// ran dry is held (its queue kept) until it holds the starting level again,
// so one late host frame costs one gap rather than a stutter for as long as
// the queue stays short; the frame limiter's debt then brings virtual time,
// and so the queue, back.
void queue_on_device(HostAudioOutput& out, const std::string& bytes) {
  uint64_t queued = out.device->queued_bytes();
  // An empty queue counts as an underrun only while playing; a held device that is still filling
  // is not counted again.
  if (out.playing && queued == 0) {
    out.device->set_playing(false);
    out.playing = false;
    ++out.counters.device_underruns;
  }
  if (queued > kDeviceQueueLimitBytes) {
    out.device->clear();
    queued = 0;
    ++out.counters.device_queue_resets;
  }
  std::string err;
  if (!out.device->queue(bytes, &err)) throw Error(err);
  // `queued` was read before this block was appended, so its size is added here. Four bytes make a
  // frame: with 5 prebuffer blocks the level is 3584 frames, reached by the seventh 512-frame
  // block.
  if (!out.playing && (queued + bytes.size()) / 4 >= out.start_frames) {
    out.device->set_playing(true);
    out.playing = true;
  }
}

void drain_host_audio(HostAudioOutput& out, uint64_t n) {
  std::string bytes(n * 4, '\0');
  for (uint64_t k = 0; k < n; ++k) {
    MixSlot& slot = out.ring[(out.emitted + k) % kMixRingFrames];
    put_le16(&bytes[k * 4], clamp16(slot.left));
    put_le16(&bytes[k * 4 + 2], clamp16(slot.right));
    // The slot must be zero again before the ring wraps, since channels add to what it holds;
    // 176400 frames later the same slot serves another frame.
    slot = MixSlot{};
  }
  if (out.wav.is_open()) {
    if (out.counters.wav_frames + n > kWavFrameLimit) {
      // Keep what was captured playable before the run ends.
      finalise_wav(out);
      throw Error("WAV capture exceeded RIFF limit");
    }
    out.wav.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.wav) throw Error("WAV capture write failed");
    out.counters.wav_frames += n;
  }
  if (out.device) queue_on_device(out, bytes);
  out.emitted += n;
}

void advance_host_audio(HostAudioOutput& out, uint64_t t) {
  if (!out.anchored) return;
  for (;;) {
    const uint64_t due = due_frames(out, t);
    const uint64_t playable = due > kPlaybackLagFrames ? due - kPlaybackLagFrames : 0;
    // Drains only whole blocks. With 3000 frames due and 1024 emitted, 1976 are playable: one
    // block brings `emitted` to 1536, and the next would need 2048, so the loop stops 1464 frames
    // behind.
    if (playable < out.emitted + kDrainBlockFrames) break;
    drain_host_audio(out, kDrainBlockFrames);
  }
}

// Opens the ring, the device and the capture once per session. A missing
// device is not fatal: the mix and the capture run without it.
void open_host_audio(HostAudioOutput& out) {
  if (out.opened) return;
  out.ring.assign(kMixRingFrames, MixSlot{});
  // Set before the steps that can throw, so after a failed capture open shutdown_host_audio still
  // tears the output down, and later submissions do not open it again.
  out.opened = true;
  out.device = host_audio_device_factory()();
  out.playing = false;
  out.start_frames = device_start_frames(host_settings().Audio.PrebufferBlocks);

  if (const std::optional<std::string> path = env_value("TERVALO_AUDIO_WAV")) {
    out.wav.open(*path, std::ios::binary | std::ios::trunc);
    if (!out.wav.is_open()) throw Error("Cannot create requested WAV capture");
    // A header for zero frames reserves the first 44 bytes; finalise_wav overwrites it once the
    // count is known.
    const std::string header = wav_header(0);
    out.wav.write(header.data(), static_cast<std::streamsize>(header.size()));
    if (!out.wav) throw Error("WAV capture write failed");
  }
  log_line("[audio-sdl] 44100 Hz stereo PCM, virtual-time mix and persistent resamplers");
}

struct Volumes {
  int64_t left;
  int64_t right;
};

// Adds one output frame at the channel's write position, which the caller keeps at or beyond
// `emitted`.
void mix_frame_into_ring(HostAudioOutput& out, HostAudioChannel& c, int64_t left, int64_t right,
                         const Volumes& volumes) {
  if (c.write_pos < out.emitted + kRingWriteWindow) {
    MixSlot& slot = out.ring[c.write_pos % kMixRingFrames];
    // The shift divides by 32768, the unity volume: a sample of 10000 at volume 16384 adds 5000.
    slot.left += (left * volumes.left) >> 15;
    slot.right += (right * volumes.right) >> 15;
    out.written_end = std::max(out.written_end, c.write_pos + 1);
  } else {
    ++out.counters.overrun;
  }
  // The position moves on even for a dropped frame, so the frames after it keep their place in
  // time.
  ++c.write_pos;
}

// Interpolates linearly between the held input frame and the new one. The held frame, phase and
// count live in the channel, so a block continues where the last one ended without a seam.
void resample_into_ring(HostAudioOutput& out, HostAudioChannel& c,
                        std::span<const int16_t> samples, uint32_t frame_count, bool stereo,
                        uint32_t rate, const Volumes& volumes) {
  const size_t width = stereo ? 2 : 1;
  if (frame_count == 0 || samples.size() < frame_count * width) return;
  if (rate == 0) rate = kHostAudioRate;
  if (c.input_rate != rate || c.stereo != stereo) restart_run(c, rate, stereo);

  for (uint32_t i = 0; i < frame_count; ++i) {
    const int32_t left = samples[i * width];
    const int32_t right = stereo ? samples[i * width + 1] : left;
    if (!c.primed) {
      c.prev_left = left;
      c.prev_right = right;
      c.primed = true;
      c.consumed = 0;
      c.phase = 0;
      mix_frame_into_ring(out, c, left, right, volumes);
      c.phase += c.input_rate;
      continue;
    }
    const uint64_t base = c.consumed * kHostAudioRate;
    // Emits the output frames that fall after the held input frame and up to the new one. At 22050
    // Hz the second input frame gives two, at f = 22050 (halfway) and f = 44100 (the new frame
    // itself). At 48000 Hz it gives none, because the phase is already 48000. At 44100 Hz f is
    // always 44100, so samples pass unchanged.
    while (c.phase <= base + kHostAudioRate) {
      const auto f = static_cast<int64_t>(c.phase - base);
      const int64_t out_left = c.prev_left + (left - c.prev_left) * f / kHostAudioRate;
      const int64_t out_right = c.prev_right + (right - c.prev_right) * f / kHostAudioRate;
      mix_frame_into_ring(out, c, clamp16(out_left), clamp16(out_right), volumes);
      c.phase += c.input_rate;
    }
    ++c.consumed;
    c.prev_left = left;
    c.prev_right = right;
  }
}

}  // namespace

uint64_t device_start_frames(uint32_t prebuffer_blocks) {
  return uint64_t{prebuffer_blocks} * kDrainBlockFrames + kCushionMarginFrames;
}

bool host_audio_enabled() {
  return env_switch("TERVALO_AUDIO") || env_exists("TERVALO_AUDIO_WAV");
}

std::string wav_header(uint32_t frames) {
  std::string header(44, '\0');
  header.replace(0, 4, "RIFF");
  // Computed in 64 bits and then narrowed; kWavFrameLimit keeps the sum within 32 bits. 512 frames
  // give 2084 here and 2048 as the data size.
  put_le32(header, 4, static_cast<uint32_t>(36 + uint64_t{frames} * 4));
  header.replace(8, 8, "WAVEfmt ");
  put_le32(header, 16, 16);
  header[20] = 1;  // PCM
  header[22] = 2;  // channels
  put_le32(header, 24, kHostAudioRate);
  put_le32(header, 28, kHostAudioRate * 4);
  header[32] = 4;   // bytes per frame
  header[34] = 16;  // bits per sample
  header.replace(36, 4, "data");
  put_le32(header, 40, static_cast<uint32_t>(uint64_t{frames} * 4));
  return header;
}

void submit_host_audio(std::span<const int16_t> samples, uint32_t frame_count, bool stereo,
                       uint32_t left_volume, uint32_t right_volume, uint32_t rate,
                       uint32_t host_channel, uint64_t start_us, uint64_t now_us) {
  if (!host_audio_enabled() || frame_count == 0) return;
  if (host_channel >= kHostAudioChannels || rate == 0 ||
      samples.size() < uint64_t{frame_count} * (stereo ? 2 : 1)) {
    throw Error("Invalid host audio submission");
  }
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  open_host_audio(out);
  // The first block's start becomes frame 0 for all channels until shutdown.
  if (!out.anchored) {
    out.anchor_us = start_us;
    out.anchored = true;
  }
  // Draining first brings `emitted` up to now, so the placement and lateness checks below compare
  // against the current position.
  advance_host_audio(out, now_us);

  const uint64_t target = due_frames(out, start_us);
  HostAudioChannel& c = out.channels[host_channel];
  // A block starting within 64 frames of the channel's write position is joined to the previous
  // one, which absorbs rounding in the time stamps. At position 1000, a target of 1040 continues
  // at 1000, while 1100 moves the channel there.
  const uint64_t drift = target > c.write_pos ? target - c.write_pos : c.write_pos - target;
  const bool continues = c.bound && rate == c.bound_rate && stereo == c.bound_stereo &&
                         drift <= kResyncToleranceFrames;
  if (!continues) {
    // The first block after a reset is a plain start and is not counted.
    if (c.bound) ++out.counters.resync;
    c = HostAudioChannel{};
    c.bound = true;
    c.bound_rate = rate;
    c.bound_stereo = stereo;
    c.input_rate = rate;
    c.stereo = stereo;
    // A start that has already been drained moves up to the first frame still to be drained.
    c.write_pos = std::max(target, out.emitted);
  }
  // Only a continuing channel can be behind here. At position 5100 with 5120 emitted, 20 frames
  // count as late, and the whole block is mixed from 5120. The resampler restarts so that it does
  // not interpolate across the jump.
  if (c.write_pos < out.emitted) {
    out.counters.late += out.emitted - c.write_pos;
    c.write_pos = out.emitted;
    restart_run(c, rate, stereo);
  }

  // The master volume is a percentage capped at 100, folded into the channel volumes once per
  // block: unity at 50 percent becomes 16384.
  const int64_t master = std::min<uint32_t>(host_settings().Audio.Volume, 100);
  const Volumes volumes{std::min<uint32_t>(left_volume, 32768) * master / 100,
                        std::min<uint32_t>(right_volume, 32768) * master / 100};
  resample_into_ring(out, c, samples, frame_count, stereo, rate, volumes);
  advance_host_audio(out, now_us);
}

void reset_host_audio_channel(uint32_t index) {
  if (index >= kHostAudioChannels) return;
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  // Clears `bound`, so the next block starts the channel without counting a resync. Frames already
  // mixed stay in the ring.
  out.channels[index] = HostAudioChannel{};
}

void pump_host_audio(uint64_t now_us) {
  if (!host_audio_enabled()) return;
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  if (out.opened) advance_host_audio(out, now_us);
}

void shutdown_host_audio() {
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  if (!out.opened) return;

  // The tail is drained without the playback lag, up to the furthest frame written by any channel,
  // including channels reset since.
  uint64_t end = std::max(out.emitted, out.written_end);
  for (const HostAudioChannel& c : out.channels) end = std::max(end, c.write_pos);
  // Write positions also advance over dropped frames, so they can lie beyond the ring; past one
  // full ring the drain would only read slots it has already cleared.
  end = std::min(end, out.emitted + kMixRingFrames);
  while (out.emitted < end) drain_host_audio(out, std::min(kDrainBlockFrames, end - out.emitted));

  finalise_wav(out);
  // Printed before the counters are cleared below.
  log_line("[audio-sdl] frames=" + std::to_string(out.counters.wav_frames) +
           " late=" + std::to_string(out.counters.late) +
           " overrun=" + std::to_string(out.counters.overrun) +
           " resync=" + std::to_string(out.counters.resync) +
           " device_queue_resets=" + std::to_string(out.counters.device_queue_resets) +
           " device_underruns=" + std::to_string(out.counters.device_underruns));

  // From here the record returns to its initial state, so the next submission opens a new device
  // and sets a new anchor.
  out.device.reset();
  out.playing = false;
  out.opened = false;
  out.anchored = false;
  out.ring.clear();
  out.ring.shrink_to_fit();
  for (HostAudioChannel& c : out.channels) c = HostAudioChannel{};
  out.anchor_us = 0;
  out.emitted = 0;
  out.written_end = 0;
  out.counters = HostAudioCounters{};
}

HostAudioSnapshot host_audio_snapshot() {
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  HostAudioSnapshot snapshot;
  snapshot.opened = out.opened;
  snapshot.device_open = out.device != nullptr;
  snapshot.device_playing = out.playing;
  snapshot.anchored = out.anchored;
  snapshot.anchor_us = out.anchor_us;
  snapshot.emitted = out.emitted;
  snapshot.counters = out.counters;
  std::copy(std::begin(out.channels), std::end(out.channels), snapshot.channels);
  return snapshot;
}

void set_host_audio_wav_frames_for_test(uint64_t frames) {
  HostAudioOutput& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  // With a capture open, a value of kWavFrameLimit makes the next drained block throw.
  out.counters.wav_frames = frames;
}

}  // namespace tervalo
