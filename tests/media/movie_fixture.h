#pragma once

// MediaTest with the ATRAC slots and MPEG contexts reset, a disc-file list
// the test fills, and guest memory verbs.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media/atrac.h"
#include "media/disc_files.h"
#include "media/mpeg.h"
#include "tests/media/media_fixture.h"
#include "tests/media/riff_writer.h"
#include "tests/support/test_support.h"

namespace media_test {

class MovieTest : public MediaTest {
 public:
  MovieTest() {
    marl::reset_components(runtime(), marl::ProfileStep::kMpeg, 0);
    marl::reset_components(runtime(), marl::ProfileStep::kAtrac, 0);
    kestrin::reset_atrac_clip_index();
    kestrin::set_media_disc_file_lister([this] { return disc_; });
  }
  ~MovieTest() override {
    kestrin::set_media_disc_file_lister({});
    kestrin::reset_atrac_clip_index();
    marl::reset_components(runtime(), marl::ProfileStep::kMpeg, 0);
    marl::reset_components(runtime(), marl::ProfileStep::kAtrac, 0);
  }

  // Writes a file under the temporary directory and enters it into the disc.
  std::filesystem::path add_disc_file(const std::string& name, const Bytes& bytes) {
    const auto path = dir_.path() / name;
    test_support::write_file(path, std::string(bytes.begin(), bytes.end()));
    disc_.push_back({path, bytes.size()});
    return path;
  }

  void poke(uint32_t address, const Bytes& bytes) { runtime().memory.copy_in(address, bytes); }
  Bytes peek(uint32_t address, size_t n) {
    Bytes b(n);
    runtime().memory.copy_out(address, b);
    return b;
  }
  uint32_t word(uint32_t address) { return runtime().memory.read32(address); }

  const std::filesystem::path& temp() const { return dir_.path(); }

 private:
  test_support::ScopedTempDir dir_;
  std::vector<kestrin::DiscFileRef> disc_;
};

// Stereo 16-bit PCM of a 1 kHz sine at 44100 Hz.
inline Bytes sine_pcm(uint32_t frames, double amplitude = 12000.0) {
  Bytes pcm;
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / 44100.0)));
    put16(pcm, static_cast<uint16_t>(v));
    put16(pcm, static_cast<uint16_t>(v));
  }
  return pcm;
}

}  // namespace media_test
