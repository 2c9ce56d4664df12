#pragma once

// The output device behind the host mixer (media/host_audio.h): a queue of
// interleaved signed 16-bit stereo frames at 44100 Hz that the device plays
// in real time while it is playing. SDL's default device in queue mode is
// the real one (sdl_audio_device.cpp); the mixer opens it through a factory
// slot so that tests can give a device of their own.
//
// Main thread only, except that a device may consume its queue on a thread
// of its own (SDL's audio thread does).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tervalo {

class HostAudioDevice {
 public:
  virtual ~HostAudioDevice() = default;
  // Bytes queued and not yet played.
  virtual uint64_t queued_bytes() = 0;
  // Appends `bytes` to the queue; false with the device's error text in `err`.
  virtual bool queue(std::span<const char> bytes, std::string* err) = 0;
  // Drops everything queued.
  virtual void clear() = 0;
  // Starts or holds playback; a held device keeps its queue and plays
  // nothing (not even silence is counted as played).
  virtual void set_playing(bool playing) = 0;
};

// Opens the device: null when there is none, after one line saying so. The
// device starts held.
using HostAudioDeviceFactory = std::unique_ptr<HostAudioDevice> (*)();

// SDL's default playback device: 44100 Hz, signed 16-bit little-endian, two
// channels, 512-sample buffer. Initialises SDL's audio subsystem for as long
// as the device lives. Null, after "[audio-sdl] no audio device: <SDL's
// text>; running without sound", when either fails.
std::unique_ptr<HostAudioDevice> open_sdl_audio_device();

// The factory the mixer opens its device with; open_sdl_audio_device unless
// a test set another.
HostAudioDeviceFactory& host_audio_device_factory();

}  // namespace tervalo
