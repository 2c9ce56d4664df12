// The translated audio programs of guest/programs/audio, run end to end on
// the installed profile with the WAV capture on and SDL's dummy driver. The
// captures are measured by sox, an independent tool: each section is cut
// with `trim` and reduced to its left channel with `remix 1` before `stat`
// (whose frequency estimate is wrong on stereo). Frequencies must lie within
// 1 % and levels within 0.5 dB of what the programs asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "e2e_audio_mixed_blocks/program.h"
#include "e2e_audio_sas_voices/program.h"
#include "e2e_audio_sine_output/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "media/host_audio.h"
#include "media/media_components.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

struct AudioProgram {
  const char* module;
  void (*register_program)(tervalo::Runtime&);
  uint32_t load_base;
};

// Runs the program with its sound captured to `wav`; returns what it printed.
// `summary` receives the mixer's closing "[audio-sdl] frames=..." line.
std::string run(const AudioProgram& program, const std::string& wav, std::string* stop_reason,
                std::string* summary = nullptr) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  ScopedEnv capture("TERVALO_AUDIO_WAV", wav);
  hle_test::reset_process_state();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(program.module);
  executable.load(runtime, program.load_base);
  program.register_program(runtime);
  testing::internal::CaptureStderr();
  tervalo::provide_media_components();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(program.load_base), 20000000);
  *stop_reason = runtime.stop_reason();
  std::string printed = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  tervalo::shutdown_host_audio();
  const std::string closing = testing::internal::GetCapturedStderr();
  if (summary != nullptr) *summary = closing;
  hle_test::reset_process_state();
  // Only the guest's own lines.
  std::istringstream lines(printed);
  std::string line, guest;
  while (std::getline(lines, line)) {
    if (line.rfind("[psp] ", 0) == 0) guest += line.substr(6) + "\n";
  }
  return guest;
}

struct Measure {
  double max_amplitude = -1;
  double rms = -1;
  double frequency = -1;
};

// `sox wav -n trim start length remix 1 stat`, parsed.
Measure sox_stat(const std::string& wav, double start, double length) {
  const std::string command = std::string(SOX_PROGRAM) + " '" + wav + "' -n trim " +
                              std::to_string(start) + " " + std::to_string(length) +
                              " remix 1 stat 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  Measure m;
  if (!pipe) return m;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    const std::string line = buffer;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const double value = std::atof(line.c_str() + colon + 1);
    if (line.rfind("Maximum amplitude", 0) == 0) m.max_amplitude = value;
    if (line.rfind("RMS     amplitude", 0) == 0) m.rms = value;
    if (line.rfind("Rough   frequency", 0) == 0) m.frequency = value;
  }
  return m;
}

// A sine's peak level in dB from its RMS.
double sine_level_db(const Measure& m) { return 20 * std::log10(m.rms * std::sqrt(2.0)); }

// The peak level in dB of one tone of a capture in the window of `length`
// seconds at `start`: channel `side` (1 left, 2 right) is filtered by sox's
// `sinc` with `band` ("-1200" low-pass, "1700" high-pass) over the whole
// capture (sox compensates the filter's delay), then the window is cut and
// measured.
double tone_level_db(const std::string& wav, int side, const std::string& band, double start,
                     double length) {
  const std::string command = std::string(SOX_PROGRAM) + " '" + wav + "' -n remix " +
                              std::to_string(side) + " sinc " + band + " trim " +
                              std::to_string(start) + " " + std::to_string(length) + " stat 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  Measure m;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    const std::string line = buffer;
    if (line.rfind("RMS     amplitude", 0) == 0) m.rms = std::atof(line.c_str() + line.find(':') + 1);
  }
  return sine_level_db(m);
}

struct Section {
  double start, length;
  double frequency;  // 0: silence expected
  double amplitude;  // of full scale
};

void expect_sections(const std::string& wav, std::initializer_list<Section> sections) {
  for (const Section& s : sections) {
    const Measure m = sox_stat(wav, s.start, s.length);
    SCOPED_TRACE("section at " + std::to_string(s.start) + " s");
    if (s.frequency == 0) {
      EXPECT_EQ(0.0, m.max_amplitude);
      continue;
    }
    EXPECT_NEAR(s.frequency, m.frequency, s.frequency * 0.01);
    EXPECT_NEAR(20 * std::log10(s.amplitude), sine_level_db(m), 0.5);
  }
}

// Block k's blocking call returns when block k - 1 has played:
// floor(k * 1024 * 1000000 / 44100) us after the first.
TEST(AudioPrograms, SineBlocksArePacedInVirtualTimeAndSoundAsAsked) {
  ScopedTempDir dir;
  const std::string wav = (dir.path() / "sine.wav").string();
  std::string stop;
  const std::string printed =
      run({AUDIO_SINE_OUTPUT_MODULE, e2e_audio_sine_output::register_program,
           e2e_audio_sine_output::kLoadBase},
          wav, &stop);
  EXPECT_EQ("All PSP threads completed", stop);
  std::string expected = "reserved 0\n";
  for (uint64_t k = 0; k < 44; ++k) {
    expected += "block " + std::to_string(k) + ": 1024 at " +
                std::to_string(k * 1024 * 1000000 / 44100) + " us\n";
  }
  expected += "release 0\n";
  EXPECT_EQ(expected, printed);
  // 44 blocks of 1024 frames; sections of 0.51 s at volumes 0x8000 and 0x4000
  // of a half-scale sine.
  EXPECT_EQ(44u + 4 * 44 * 1024, test_support::read_file(wav).size());
  expect_sections(wav, {{0.05, 0.4, 1000, 0.5}, {0.56, 0.4, 1000, 0.25}});
}

TEST(AudioPrograms, SasVoicesPlayTheLoopingToneWithPitchChangeAndKeyOff) {
  ScopedTempDir dir;
  const std::string wav = (dir.path() / "sas.wav").string();
  std::string stop;
  const std::string printed =
      run({AUDIO_SAS_VOICES_MODULE, e2e_audio_sas_voices::register_program,
           e2e_audio_sas_voices::kLoadBase},
          wav, &stop);
  EXPECT_EQ("All PSP threads completed", stop);
  EXPECT_EQ(
      "init 0\n"
      "reserve 0\n"
      "key on 0: 0\n"
      "key on 1: 0\n"
      "key off 1: 0\n"
      "end flags ffffffff\n"
      "release 0\n",
      printed);
  // Sections of 22 grains (0.511 s): 1000 Hz, 2000 Hz, 1500 Hz at half
  // volume, then silence once the release has run. (sox's estimate counts
  // the ADPCM noise too, which weighs less the higher the tone.)
  expect_sections(wav, {{0.05, 0.4, 1000, 0.5},
                        {0.56, 0.4, 2000, 0.5},
                        {1.08, 0.4, 1500, 0.25},
                        {1.54, 0.48, 0, 0}});
}

// Channels of 2048, 512 and 256 frames a block, each on its own thread, play
// side by side: every block lands where its start time puts it, so no frame
// is late and no channel is re-positioned, and every tone keeps its level in
// every tenth of a second. Scene 1: 440 Hz left (2048) and 1000 Hz right
// (256); scene 2 adds 2500 Hz on both sides (512).
TEST(AudioPrograms, ChannelsOfDifferentBlockSizesMixWithoutLateFrames) {
  ScopedTempDir dir;
  const std::string wav = (dir.path() / "mixed.wav").string();
  std::string stop, summary;
  const std::string printed =
      run({AUDIO_MIXED_BLOCKS_MODULE, e2e_audio_mixed_blocks::register_program,
           e2e_audio_mixed_blocks::kLoadBase},
          wav, &stop, &summary);
  EXPECT_EQ("All PSP threads completed", stop);
  unsigned first_us = 0, second_us = 0;
  ASSERT_EQ(2, std::sscanf(printed.c_str(),
                           "scene 1 at %u us\nscene 1: 2 channels, 0 failed\n"
                           "scene 2 at %u us\nscene 2: 3 channels, 0 failed\n",
                           &first_us, &second_us))
      << printed;
  EXPECT_NE(std::string::npos, summary.find(" late=0 overrun=0 resync=0 ")) << summary;

  struct Tone {
    int side;
    const char* band;  // the sinc filter that leaves the tone alone on its side
  };
  const Tone left_440{1, "-1200"}, right_1000{2, "-1700"};
  const Tone both_2500[] = {{1, "1700"}, {2, "1700"}};
  const double level = 20 * std::log10(0.25);
  // Each scene's tones last 2.97 s from its start; the capture begins at
  // the first scene's.
  auto expect_scene = [&](double scene_start, std::vector<Tone> tones) {
    for (double at = scene_start + 0.1; at < scene_start + 2.85; at += 0.1) {
      for (const Tone& t : tones) {
        SCOPED_TRACE(std::string("tone filtered by sinc ") + t.band + " on side " +
                     std::to_string(t.side) + " at " + std::to_string(at) + " s");
        EXPECT_NEAR(level, tone_level_db(wav, t.side, t.band, at, 0.1), 0.1);
      }
    }
  };
  expect_scene(0.0, {left_440, right_1000});
  expect_scene((second_us - first_us) / 1e6,
               {left_440, right_1000, both_2500[0], both_2500[1]});
}

}  // namespace
