#pragma once

// A host audio device paced by a fake host clock, for driving the mixer and
// the frame limiter through host stalls in tests and benchmarks.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/frame_limiter.h"
#include "media/host_audio_device.h"

namespace media_test {

// A host clock that moves only when told to or by sleeping.
class StepClock : public tervalo::PaceClock {
 public:
  int64_t now = 0;
  int64_t now_ns() override { return now; }
  void sleep_until_ns(int64_t deadline) override { now = std::max(now, deadline); }
};

// A device that plays 44100 frames a second of the step clock while it is
// playing: whenever it is asked anything it first plays what the time since
// the last question allows, counting as gap the frames it had to play while
// empty.
class PacedDevice final : public tervalo::HostAudioDevice {
 public:
  static inline StepClock* clock = nullptr;
  static inline PacedDevice* current = nullptr;  // the one the mixer opened

  static std::unique_ptr<tervalo::HostAudioDevice> open() {
    auto device = std::make_unique<PacedDevice>();
    current = device.get();
    return device;
  }
  ~PacedDevice() override { current = nullptr; }

  uint64_t queued_bytes() override {
    play();
    return queued * 4;
  }
  bool queue(std::span<const char> bytes, std::string*) override {
    play();
    queued += bytes.size() / 4;
    return true;
  }
  void clear() override {
    play();
    queued = 0;
  }
  void set_playing(bool on) override {
    play();
    playing = on;
  }

  uint64_t queued = 0;  // frames
  uint64_t gap_frames = 0;
  bool playing = false;

 private:
  void play() {
    const int64_t units = (clock->now - last_ns_) * 44100 + carry_;
    last_ns_ = clock->now;
    carry_ = units % 1'000'000'000;
    const auto frames = static_cast<uint64_t>(units / 1'000'000'000);
    if (!playing) return;
    const uint64_t played = std::min(frames, queued);
    queued -= played;
    gap_frames += frames - played;
  }
  int64_t last_ns_ = clock->now;
  int64_t carry_ = 0;
};

}  // namespace media_test
