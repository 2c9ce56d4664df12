// The translated media programs (guest/programs/media) over their disc tree:
// ATRAC playback whose sound goes to the WAV capture, measured by sox over
// both passes of the loop, and a movie whose transcript is compared in full
// (sampled pixels within 4 of the colours the movie was made with).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "e2e_media_atrac_playback/program.h"
#include "e2e_media_movie_playback/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "io/file_handlers.h"
#include "io/io_table.h"
#include "media/atrac.h"
#include "media/host_audio.h"
#include "media/media_components.h"
#include "runtime/psp_executable.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

struct Program {
  const char* module;
  void (*register_program)(tervalo::Runtime&);
  uint32_t load_base;
};

void reset() {
  hle_test::reset_process_state();
  tervalo::io_table() = {};
  tervalo::io_links() = {};
  tervalo::reset_host_case_cache();
  kestrin::reset_atrac_clip_index();
}

// Runs the program over the media tree; returns the guest's own lines.
std::string run(const Program& program, std::string* stop_reason) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  reset();
  std::string guest;
  {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(program.module);
    executable.load(runtime, program.load_base);
    program.register_program(runtime);
    runtime.set_host_root(MEDIA_TREE);
    tervalo::install_io_services();
    tervalo::provide_media_components();
    testing::internal::CaptureStderr();
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_platform_services(runtime);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    runtime.run(executable.entry_point(program.load_base), 50000000);
    *stop_reason = runtime.stop_reason();
    const std::string printed = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    tervalo::shutdown_host_audio();
    marl::reset_components(runtime, marl::ProfileStep::kMpeg, 0);
    marl::reset_components(runtime, marl::ProfileStep::kAtrac, 0);
    testing::internal::GetCapturedStderr();
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("[psp] ", 0) == 0) guest += line.substr(6) + "\n";
    }
  }
  reset();
  return guest;
}

// `sox wav -n trim start length remix 1 stat`: the rough frequency and the
// RMS amplitude of the left channel.
std::pair<double, double> sox_stat(const std::string& wav, double start, double length) {
  const std::string command = std::string(SOX_PROGRAM) + " '" + wav + "' -n trim " +
                              std::to_string(start) + " " + std::to_string(length) +
                              " remix 1 stat 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  double frequency = -1, rms = -1;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    const std::string line = buffer;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.rfind("Rough   frequency", 0) == 0) frequency = std::atof(line.c_str() + colon + 1);
    if (line.rfind("RMS     amplitude", 0) == 0) rms = std::atof(line.c_str() + colon + 1);
  }
  return {frequency, rms};
}

TEST(MediaPrograms, AtracPlaybackLoopsOnceAndSoundsTheToneTwice) {
  ScopedTempDir dir;
  const std::string wav = (dir.path() / "atrac.wav").string();
  ScopedEnv capture("TERVALO_AUDIO_WAV", wav);
  std::string stop;
  const std::string printed = run({MEDIA_ATRAC_PLAYBACK_MODULE, e2e_media_atrac_playback::register_program,
                                   e2e_media_atrac_playback::kLoadBase},
                                  &stop);
  EXPECT_EQ("All PSP threads completed", stop);
  EXPECT_EQ(
      "BGM.AT3: 90264 bytes\n"
      "SE.DAT: 140 bytes\n"
      "read 90264 bytes, id 0, end 22527, loop 0..22527\n"
      "loop num 0\n"
      "finish after block 44\n"
      "44 blocks, 45056 samples, end 80630024 finish 1\n"
      "release 0 0\n",
      printed);
  EXPECT_EQ(44u + 4 * 44 * 1024, test_support::read_file(wav).size());
  // Each pass is 0.511 s of a half-scale 1 kHz sine.
  for (const double start : {0.05, 0.56}) {
    SCOPED_TRACE(start);
    const auto [frequency, rms] = sox_stat(wav, start, 0.4);
    EXPECT_NEAR(frequency, 1000, 10);
    EXPECT_NEAR(20 * std::log10(rms * std::sqrt(2.0)), 20 * std::log10(0.5), 0.5);
  }
}

TEST(MediaPrograms, MoviePlaybackTranscript) {
  std::string stop;
  std::string printed = run({MEDIA_MOVIE_PLAYBACK_MODULE, e2e_media_movie_playback::register_program,
                             e2e_media_movie_playback::kLoadBase},
                            &stop);
  EXPECT_EQ("Nested MPEG ringbuffer callback on one PSP thread", stop);

  // The sampled pixels, against the colour of their second of the movie;
  // the lines are then left out of the comparison.
  std::istringstream lines(printed);
  std::string rest;
  int pixels = 0;
  for (std::string line; std::getline(lines, line);) {
    int frame = 0, r = 0, g = 0, b = 0, a = 0;
    if (std::sscanf(line.c_str(), "pixel frame %d: %d %d %d %d", &frame, &r, &g, &b, &a) != 5) {
      rest += line + "\n";
      continue;
    }
    SCOPED_TRACE(line);
    ++pixels;
    const int second = (frame - 1) / 30;  // frame n is the movie's frame n - 1
    EXPECT_NEAR(r, second == 0 ? 0xC8 : 0x28, 4);
    EXPECT_NEAR(g, second == 1 ? 0xC8 : 0x28, 4);
    EXPECT_NEAR(b, second == 2 ? 0xC8 : 0x28, 4);
    EXPECT_EQ(a, 255);
  }
  EXPECT_EQ(pixels, 9);

  std::string expected =
      "movie folder: 1 entries, close 0\n"
      "sizes 65536 17216\n"
      "construct 0\n"
      "create 0\n"
      "offset 0: 2048\n"
      "streams 1 2, es 1\n"
      "callback slot 0 count 6\n"
      "put 6\n"
      // 178 packets over 89 frames: each frame consumes 2.
      "au 0: pts 90000 dts 86997 attribute 1\n"
      "frame 1: 0 got 1 after 3600 us, held 4\n"
      "au 0: pts 93003 dts 90000 attribute 1\n"
      "frame 2: 0 got 1 after 5400 us, held 2\n"
      "au 0: pts 96006 dts 93003 attribute 1\n"
      "frame 3: 0 got 1 after 5400 us, held 0\n"
      "tails intact 272\n"
      // The ring's write position is 6: two packets to its end, then three
      // from its start.
      "callback slot 6 count 2\n"
      "callback slot 0 count 3\n"
      "put 5\n";
  for (int n = 4; n <= 90; ++n) {
    const int held = std::max(5 - 2 * (n - 3), 0);
    expected += "frame " + std::to_string(n) + ": 0 got 1 after 5400 us, held " + std::to_string(held) + "\n";
  }
  expected +=
      "frame 91: 80628002 got 0 after 0 us, held 0\n"
      "decoded 90 frames, tails intact 272\n"
      "audio 0: 8192 zero bytes after 3000 us, pts 90000\n"
      "callback slot 3 count 1\n";
  EXPECT_EQ(expected, rest);
}

}  // namespace
