/*
 * Plays sound through SDL's default output device by queueing bytes rather than by a callback. The
 * factory opens the device as 44.1 kHz 16-bit stereo, and a failure is reported on stderr and
 * gives a null pointer. The device starts paused, so queued data is heard only after
 * set_playing(true). The device object owns both the SDL device and one reference to the audio
 * subsystem.
 */
#include <SDL.h>

#include <cstdio>
#include <string>

#include "media/host_audio_device.h"

namespace tervalo {
namespace {

void report_missing_device() {
  const std::string line =
      std::string("[audio-sdl] no audio device: ") + SDL_GetError() + "; running without sound\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

class SdlAudioDevice final : public HostAudioDevice {
 public:
  explicit SdlAudioDevice(SDL_AudioDeviceID id) : id_(id) {}
  ~SdlAudioDevice() override {
    // The device must be closed before the subsystem that it belongs to is released.
    SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  uint64_t queued_bytes() override { return SDL_GetQueuedAudioSize(id_); }
  bool queue(std::span<const char> bytes, std::string* err) override {
    // SDL copies the bytes, so the caller may reuse its buffer at once. err must not be null,
    // because a failure writes to it.
    if (SDL_QueueAudio(id_, bytes.data(), static_cast<Uint32>(bytes.size())) == 0) return true;
    *err = SDL_GetError();
    return false;
  }
  void clear() override { SDL_ClearQueuedAudio(id_); }
  void set_playing(bool playing) override { SDL_PauseAudioDevice(id_, playing ? 0 : 1); }

 private:
  SDL_AudioDeviceID id_;
};

}  // namespace

std::unique_ptr<HostAudioDevice> open_sdl_audio_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    report_missing_device();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  // A null callback selects SDL's queue mode, which SDL_QueueAudio needs.
  want.callback = nullptr;
  SDL_AudioSpec have{};
  // Allowing no changes makes SDL convert to the requested format, so have needs no check.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    // The error is reported first because the clean-up call could replace SDL's error text.
    report_missing_device();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlAudioDevice>(id);  // opened paused: held
}

// Returns a reference to the one stored factory, so assigning through it changes what later
// callers get.
HostAudioDeviceFactory& host_audio_device_factory() {
  static HostAudioDeviceFactory factory = &open_sdl_audio_device;
  return factory;
}

}  // namespace tervalo
