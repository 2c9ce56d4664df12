/*
 * Serves the sceAudio calls as handlers that take their arguments from the guest's registers and
 * answer with a result or an error code. A reservation fills a channel's record; each output then
 * validates its arguments, books its block on that record's virtual timeline and, when host audio
 * is on, copies the PCM out of guest memory for the mixer. The booked start time also decides how
 * long a blocking caller sleeps, so a channel must be reserved before it can play. The records
 * live in one process-wide state that reset_audio restores and audio_handler's functions share.
 */
#include "media/audio_channels.h"

#include <cstdio>
#include <string>
#include <vector>

#include "hle/scheduler_clock.h"
#include "media/host_audio.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

using marl::Variant;

// 65472 is 1023 x 64, the largest multiple of 64 that fits in 16 bits.
constexpr uint32_t kMaxSampleCount = 0xFFC0;
constexpr uint32_t kMaxChannelVolume = 0xFFFF;
// Exclusive, unlike kMaxChannelVolume: 0xFFFFF is the highest volume accepted.
constexpr uint32_t kOutput2VolumeLimit = 0x100000;
// The range is 17 to 4111 inclusive, and these counts need not be multiples of 64.
constexpr uint32_t kOutput2MinCount = 0x11;
constexpr uint32_t kOutput2MaxCount = 0x100F;

uint64_t now_us() { return marl::scheduler_clock().virtual_time_us; }

// The index is not checked here, so callers compare guest values with kAudioChannelCount first.
// Index 8 is valid too: it is the record shared by output2 and SRC.
AudioChannel& record(uint32_t index) { return audio_channel_state().channels[index]; }

void diag(const std::string& text) {
  if (!audio_channel_state().diagnostics) return;
  const std::string line = "[audio] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Zero needs its own test because 0 % 64 is 0. So 64 and 65472 pass, while 0, 100 and 65536 are
// refused.
bool bad_sample_count(uint32_t count) {
  return count == 0 || count % 64 != 0 || count > kMaxSampleCount;
}

void set_v0(AllegrexContext& context, uint32_t value) { context.gpr[kV0] = value; }

// Copies `count` little-endian 16-bit samples out of guest memory.
std::vector<int16_t> copy_samples(Runtime& runtime, uint32_t address, uint64_t count) {
  std::vector<int16_t> samples(count);
  // One host pointer for the whole range allows a direct copy; without one, each sample goes
  // through a guest read instead.
  if (const uint8_t* bytes = runtime.memory.host_pointer_read(address, count * 2)) {
    for (uint64_t i = 0; i < count; ++i) {
      // The bytes are joined as an int and then narrowed to restore the sign: 0x00 0x80 becomes
      // 0x8000, which is -32768.
      samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      samples[i] = static_cast<int16_t>(runtime.memory.read16(address + static_cast<uint32_t>(2 * i)));
    }
  }
  return samples;
}

// Microseconds left until `start`. The comparison keeps the unsigned subtraction from wrapping
// when the start has already passed.
uint64_t wait_until(uint64_t start) {
  const uint64_t now = now_us();
  return start > now ? start - now : 0;
}

// Shared body of the numbered-channel outputs. All checks come before the first write to the
// record, so a refused call leaves volumes and timeline untouched.
void output(Runtime& runtime, AllegrexContext& context, uint32_t channel, uint32_t left,
            uint32_t right, uint32_t buffer, bool blocking) {
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  AudioChannel& c = record(channel);
  if (!c.reserved) return set_v0(context, kAudioErrorNotReserved);
  if (left > kMaxChannelVolume || right > kMaxChannelVolume) {
    return set_v0(context, kAudioErrorBadVolume);
  }
  // A non-blocking output is refused while earlier audio is still playing; a blocking one skips
  // this test because it waits its turn below.
  if (!blocking && c.rest_samples(now_us()) != 0) return set_v0(context, kAudioErrorOutputBusy);
  const bool stereo = c.format != kAudioFormatMono;
  // Counts 16-bit values, not frames: 1024 stereo frames are 2048 values, hence 4096 bytes in the
  // mapping check.
  const uint64_t samples = uint64_t{c.sample_count} * (stereo ? 2 : 1);
  if (buffer != 0 && !runtime.memory.is_mapped(buffer, samples * 2)) {
    return set_v0(context, kErrorUnmappedPointer);
  }
  c.left_volume = left;
  c.right_volume = right;
  const uint64_t now = now_us();
  // The block is booked even when the buffer is null or host audio is off, so the guest sees the
  // same timing in either case.
  const uint64_t start = c.queue_samples(c.sample_count, now);
  if (buffer != 0 && host_audio_enabled()) {
    const std::vector<int16_t> pcm = copy_samples(runtime, buffer, samples);
    submit_host_audio(pcm, c.sample_count, stereo, left, right, c.rate, channel, start, now);
  }
  // The wait runs to this block's start, not its end. With 1024 samples at 44100 Hz, the first
  // block waits 0 us, and a second one queued at the same instant waits 23219 us.
  const uint64_t wait = wait_until(start);
  diag("output channel=" + std::to_string(channel) + " samples=" + std::to_string(c.sample_count) +
       " blocking=" + (blocking ? "1" : "0") + " start_us=" + std::to_string(start) +
       " wait_us=" + std::to_string(wait));
  if (blocking) {
    marl::delay_current_thread(runtime, context, static_cast<uint32_t>(wait),
                               static_cast<int32_t>(c.sample_count));
  } else {
    set_v0(context, c.sample_count);
  }
}

void sceAudioChReserve(Runtime&, AllegrexContext& context) {
  uint32_t channel = context.gpr[kA0];
  const uint32_t count = context.gpr[kA1];
  const uint32_t format = context.gpr[kA2];
  // A negative channel asks for any free one. The search runs from 7 down to 1, so channel 0 is
  // given only when asked for by number; kAudioChannelCount marks that none was found.
  if (static_cast<int32_t>(channel) < 0) {
    channel = kAudioChannelCount;
    for (uint32_t n = 7; n >= 1; --n) {
      if (!record(n).reserved) {
        channel = n;
        break;
      }
    }
    if (channel == kAudioChannelCount) return set_v0(context, kAudioErrorNoFreeChannel);
  } else if (channel >= kAudioChannelCount) {
    return set_v0(context, kAudioErrorBadChannel);
  }
  if (bad_sample_count(count)) return set_v0(context, kAudioErrorBadSampleCount);
  // Only 0 (stereo) and 0x10 (mono) pass this mask.
  if ((format & ~kAudioFormatMono) != 0) return set_v0(context, kAudioErrorBadFormat);
  if (record(channel).reserved) return set_v0(context, kAudioErrorAlreadyReserved);
  reset_host_audio_channel(channel);
  AudioChannel& c = record(channel);
  // Starting from a fresh record clears pacing_active, so the first block begins at the current
  // time and not after whatever the previous owner had queued.
  c = AudioChannel{};
  c.reserved = true;
  c.sample_count = count;
  c.format = format;
  diag("reserve channel=" + std::to_string(channel) + " samples=" + std::to_string(count) +
       " format=" + std::to_string(format));
  set_v0(context, channel);
}

void sceAudioChRelease(Runtime&, AllegrexContext& context) {
  const uint32_t channel = context.gpr[kA0];
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  if (!record(channel).reserved) return set_v0(context, kAudioErrorNotReserved);
  // The record is cleared even if audio is still queued, so the rest length drops to 0 at once.
  record(channel) = AudioChannel{};
  reset_host_audio_channel(channel);
  set_v0(context, 0);
}

void sceAudioGetChannelRestLength(Runtime&, AllegrexContext& context) {
  const uint32_t channel = context.gpr[kA0];
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  // There is no reservation check: rest_samples gives 0 for an unreserved channel, so the guest
  // gets a length and not an error.
  set_v0(context, record(channel).rest_samples(now_us()));
}

void sceAudioSetChannelDataLen(Runtime&, AllegrexContext& context) {
  const uint32_t channel = context.gpr[kA0];
  const uint32_t count = context.gpr[kA1];
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  if (!record(channel).reserved) return set_v0(context, kAudioErrorNotReserved);
  if (bad_sample_count(count)) return set_v0(context, kAudioErrorBadSampleCount);
  // This affects later outputs. Time already booked stays as it is, but the new count becomes the
  // cap that rest_samples applies.
  record(channel).sample_count = count;
  set_v0(context, 0);
}

void sceAudioChangeChannelConfig(Runtime&, AllegrexContext& context) {
  const uint32_t channel = context.gpr[kA0];
  const uint32_t format = context.gpr[kA1];
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  if (!record(channel).reserved) return set_v0(context, kAudioErrorNotInitialised);
  if ((format & ~kAudioFormatMono) != 0) return set_v0(context, kAudioErrorBadFormat);
  record(channel).format = format;
  set_v0(context, 0);
}

void sceAudioChangeChannelVolume(Runtime&, AllegrexContext& context) {
  const uint32_t channel = context.gpr[kA0];
  const uint32_t left = context.gpr[kA1];
  const uint32_t right = context.gpr[kA2];
  if (channel >= kAudioChannelCount) return set_v0(context, kAudioErrorBadChannel);
  if (!record(channel).reserved) return set_v0(context, kAudioErrorNotInitialised);
  // Both volumes are checked before either is stored, so a bad right volume cannot leave the left
  // one changed.
  if (left > kMaxChannelVolume || right > kMaxChannelVolume) {
    return set_v0(context, kAudioErrorBadVolume);
  }
  record(channel).left_volume = left;
  record(channel).right_volume = right;
  set_v0(context, 0);
}

// The common part of sceAudioOutput2Reserve and sceAudioSRCChReserve; false
// when a code was written.
bool reserve_output2(AllegrexContext& context, uint32_t count, uint32_t rate,
                     uint32_t channel_count) {
  if (count < kOutput2MinCount || count > kOutput2MaxCount) {
    set_v0(context, kAudioErrorBadSize);
    return false;
  }
  if (record(kOutput2Channel).reserved) {
    set_v0(context, kAudioErrorAlreadyReserved);
    return false;
  }
  // The host side and the record are reset together, after the last check that can fail, so a
  // refused reservation does not disturb a channel in use.
  reset_host_audio_channel(kOutput2Channel);
  AudioChannel& c = record(kOutput2Channel);
  c = AudioChannel{};
  c.reserved = true;
  c.sample_count = count;
  c.rate = rate;
  c.channel_count = channel_count;
  set_v0(context, 0);
  return true;
}

void sceAudioOutput2Reserve(Runtime&, AllegrexContext& context) {
  // Bit 31 is dropped before the range check, so 0x80000400 counts as 1024.
  const uint32_t count = context.gpr[kA0] & 0x7FFFFFFF;
  if (reserve_output2(context, count, 44100, 2)) {
    diag("output2 reserve samples=" + std::to_string(count));
  }
}

void sceAudioSRCChReserve(Runtime&, AllegrexContext& context) {
  const uint32_t count = context.gpr[kA0] & 0x7FFFFFFF;
  // A rate of 0 selects 44100; other rates are taken as given and set the pace of the blocks.
  const uint32_t rate = context.gpr[kA1] == 0 ? 44100 : context.gpr[kA1];
  const uint32_t channels = context.gpr[kA2] == 1 ? 1 : 2;
  if (reserve_output2(context, count, rate, channels)) {
    diag("src reserve samples=" + std::to_string(count) + " freq=" + std::to_string(rate) +
         " channels=" + std::to_string(channels));
  }
}

// sceAudioSRCChRelease, and sceAudioOutput2Release, which the game imports
// and which releases the same channel.
void sceAudioSRCChRelease(Runtime&, AllegrexContext& context) {
  // No reservation is required: releasing a free channel also returns 0.
  record(kOutput2Channel) = AudioChannel{};
  reset_host_audio_channel(kOutput2Channel);
  set_v0(context, 0);
}

void sceAudioOutput2OutputBlocking(Runtime& runtime, AllegrexContext& context) {
  const uint32_t volume = context.gpr[kA0];
  const uint32_t buffer = context.gpr[kA1];
  AudioChannelState& state = audio_channel_state();
  AudioChannel& c = record(kOutput2Channel);
  if (volume >= kOutput2VolumeLimit) return set_v0(context, kAudioErrorBadVolume);
  if (!c.reserved) return set_v0(context, kAudioErrorNotInitialised);
  // The flag limits this note to one line per reset, since the output runs for every block.
  if (c.channel_count != 2 && state.diagnostics && !state.channel_count_noted) {
    state.channel_count_noted = true;
    diag("output2 channel_count=" + std::to_string(c.channel_count) +
         " tratado como 2 (ATRAC entrega estereo intercalado)");
  }
  // Always interleaved stereo, whatever the reservation said.
  const uint64_t samples = uint64_t{c.sample_count} * 2;
  if (buffer != 0 && !runtime.memory.is_mapped(buffer, samples * 2)) {
    return set_v0(context, kErrorUnmappedPointer);
  }
  c.left_volume = volume;
  c.right_volume = volume;
  const uint64_t now = now_us();
  // Paced at the reserved rate: 1024 samples last 23219 us at 44100 Hz but 21333 us at 48000 Hz.
  const uint64_t start = c.queue_samples(c.sample_count, now);
  if (buffer != 0 && host_audio_enabled()) {
    const std::vector<int16_t> pcm = copy_samples(runtime, buffer, samples);
    submit_host_audio(pcm, c.sample_count, true, volume, volume, c.rate, kOutput2Channel, start,
                      now);
  }
  const uint64_t wait = wait_until(start);
  diag("output2 samples=" + std::to_string(c.sample_count) +
       " channels=" + std::to_string(c.channel_count) + " freq=" + std::to_string(c.rate) +
       " start_us=" + std::to_string(start) + " wait_us=" + std::to_string(wait));
  marl::delay_current_thread(runtime, context, static_cast<uint32_t>(wait),
                             static_cast<int32_t>(c.sample_count));
}

tervalo::HleHandler audio_handler(Runtime&, std::string_view function, Variant variant) {
  if (function == "sceAudioOutputPanned" || function == "sceAudioOutputPannedBlocking") {
    // For this pair the variant, not the name, decides whether the call blocks, so the profile has
    // to supply the matching variant.
    const bool blocking = variant == Variant::kOn;
    return [blocking](Runtime& runtime, AllegrexContext& context) {
      output(runtime, context, context.gpr[kA0], context.gpr[kA1], context.gpr[kA2],
             context.gpr[kA3], blocking);
    };
  }
  if (function == "sceAudioOutputBlocking") {
    return [](Runtime& runtime, AllegrexContext& context) {
      // This call has a single volume, used for both sides, which moves the buffer from a3 to a2.
      output(runtime, context, context.gpr[kA0], context.gpr[kA1], context.gpr[kA1],
             context.gpr[kA2], true);
    };
  }
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  static constexpr Entry kHandlers[] = {
      {"sceAudioChReserve", sceAudioChReserve},
      {"sceAudioChRelease", sceAudioChRelease},
      {"sceAudioGetChannelRestLength", sceAudioGetChannelRestLength},
      {"sceAudioSetChannelDataLen", sceAudioSetChannelDataLen},
      {"sceAudioChangeChannelConfig", sceAudioChangeChannelConfig},
      {"sceAudioChangeChannelVolume", sceAudioChangeChannelVolume},
      {"sceAudioOutput2Reserve", sceAudioOutput2Reserve},
      {"sceAudioSRCChReserve", sceAudioSRCChReserve},
      {"sceAudioSRCChRelease", sceAudioSRCChRelease},
      {"sceAudioOutput2Release", sceAudioSRCChRelease},
      {"sceAudioOutput2OutputBlocking", sceAudioOutput2OutputBlocking},
      {"sceAudioSRCOutputBlocking", sceAudioOutput2OutputBlocking},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  // An empty handler tells the caller that the name is not served here.
  return {};
}

// Installation: the host output shut down, then all nine records initial.
void reset_audio(Runtime&, marl::ProfileStep, uint32_t) {
  shutdown_host_audio();
  audio_channel_state() = AudioChannelState{};
  // This must follow the assignment above, which sets diagnostics back to false.
  audio_channel_state().diagnostics = env_exists("TERVALO_AUDIO_DIAG");
}

}  // namespace

// Times are computed from the run's anchor and its total sample count, so rounding does not pile
// up. From anchor 0 at 44100 Hz, two blocks of 1024 end at 23219 and 46439 us; adding 23219 twice
// would give 46438.
uint64_t AudioChannel::queue_samples(uint32_t n, uint64_t now) {
  const uint64_t r = rate == 0 ? 44100 : rate;
  const uint64_t prev_end = anchor_us + queued * 1000000 / r;
  uint64_t start = prev_end;
  // The first block, or one arriving after the queue ran dry, starts a new run at `now`. If the
  // previous end is exactly `now`, the run continues.
  if (!pacing_active || prev_end < now) {
    pacing_active = true;
    anchor_us = now;
    queued = 0;
    start = now;
  }
  queued += n;
  end_us = anchor_us + queued * 1000000 / r;
  return start;
}

uint32_t AudioChannel::rest_samples(uint64_t now) const {
  if (!reserved || end_us <= now) return 0;
  // Rounded up, so the result stays above 0 while time remains, as the busy test in output relies
  // on: 1 us left gives 1 sample, 1000 us gives 45.
  const uint64_t rest = ((end_us - now) * 44100 + 999999) / 1000000;
  // Capped at one block, even when several are queued.
  return rest < sample_count ? static_cast<uint32_t>(rest) : sample_count;
}

// Created at the first call. A reset assigns into the same object, so references to it stay valid
// but see the new values.
AudioChannelState& audio_channel_state() {
  static AudioChannelState state;
  return state;
}

marl::ComponentServices audio_component_services() { return {&audio_handler, &reset_audio}; }

}  // namespace tervalo
