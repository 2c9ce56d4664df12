#pragma once

// A runtime with the audio and SAS components provided and reset, one guest
// thread (uid 0) running, and verbs to call the components' handlers by PSP
// name and to read a WAV capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "hle/scheduler_clock.h"
#include "media/audio_channels.h"
#include "media/host_audio.h"
#include "media/media_components.h"
#include "media/sas_core.h"
#include "settings/host_settings.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace media_test {

class MediaTest : public hle_test::KernelTest {
 public:
  MediaTest() {
    tervalo::shutdown_host_audio();
    tervalo::provide_media_components();
    marl::reset_components(runtime(), marl::ProfileStep::kAudio, 0);
    marl::reset_components(runtime(), marl::ProfileStep::kSas, 0);
    tervalo::host_settings() = tervalo::HostSettings{};
    add_thread(0, 32);
    run_as(0);
  }
  ~MediaTest() override {
    testing::internal::CaptureStderr();
    tervalo::shutdown_host_audio();
    testing::internal::GetCapturedStderr();
    tervalo::host_settings() = tervalo::HostSettings{};
  }

  // Calls the profile's handler for `function` with a0, a1, ... = args;
  // returns v0.
  uint32_t call(std::string_view function, std::initializer_list<uint32_t> args = {}) {
    for (const marl::HandlerRow& row : marl::profile_handler_table()) {
      if (row.function != function) continue;
      tervalo::HleHandler handler = marl::find_row_handler(runtime(), row);
      if (!handler) ADD_FAILURE() << "no handler for " << function;
      constexpr int kRegs[] = {tervalo::kA0, tervalo::kA1, tervalo::kA2, tervalo::kA3,
                               tervalo::kT0, tervalo::kT1, tervalo::kT2};
      int i = 0;
      for (uint32_t value : args) live().gpr[kRegs[i++]] = value;
      live().gpr[tervalo::kRa] = 0x08804100;
      handler(runtime(), live());
      return live().gpr[tervalo::kV0];
    }
    ADD_FAILURE() << "no row for " << function;
    return 0;
  }

  uint64_t now() const { return marl::scheduler_clock().virtual_time_us; }
  void set_now(uint64_t us) { marl::scheduler_clock().virtual_time_us = us; }
  tervalo::AudioChannel& channel(uint32_t n) { return tervalo::audio_channel_state().channels[n]; }
};

// The interleaved samples of a capture after its 44-byte header.
inline std::vector<int16_t> wav_samples(const std::string& bytes) {
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                           (static_cast<uint8_t>(bytes[at + 1]) << 8)));
  }
  return samples;
}

inline uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace media_test
