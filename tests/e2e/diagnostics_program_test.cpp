// The diagnostics end to end: the translated guest guest/programs/
// diagnostics/frames.c runs in diagnostics_guest_driver (one process a run,
// as the switches are read once per process) with the frame dumps, the RAM
// snapshots and dumps and the realtime-speed diagnosis switched on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/launcher_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

constexpr uint32_t kMarkerOffset = 0x00A00000;  // 0x08A00000 in RAM
constexpr uint32_t kMarker = 0xC0FFEE42;
constexpr uint32_t kEdramByteOffset = 0x00100000;  // 0x04100000

// Pattern p as the guest draws it, read back by the display's widening
// rules for format p mod 4.
std::vector<uint8_t> expected_frame(uint32_t pattern) {
  const uint32_t format = pattern & 3;
  const auto five = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
  const auto six = [](uint32_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); };
  std::vector<uint8_t> rgb;
  rgb.reserve(480 * 272 * 3);
  for (uint32_t y = 0; y < 272; ++y) {
    for (uint32_t x = 0; x < 480; ++x) {
      const uint32_t v = (pattern * 1000 + y * 480 + x) * 0x9E3779B1u;
      const uint32_t h = v & 0xFFFF;
      switch (format) {
        case 0: rgb.insert(rgb.end(), {five(h & 31), six((h >> 5) & 63), five((h >> 11) & 31)}); break;
        case 1: rgb.insert(rgb.end(), {five(h & 31), five((h >> 5) & 31), five((h >> 10) & 31)}); break;
        case 2:
          rgb.insert(rgb.end(), {static_cast<uint8_t>((h & 15) * 17), static_cast<uint8_t>(((h >> 4) & 15) * 17),
                                 static_cast<uint8_t>(((h >> 8) & 15) * 17)});
          break;
        default:
          rgb.insert(rgb.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                 static_cast<uint8_t>(v >> 16)});
      }
    }
  }
  return rgb;
}

std::string fnv1a_hex(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0x14650FB0739D0383;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3;
  std::ostringstream text;
  text << std::hex << hash;
  return text.str();
}

uint32_t word_at(const std::string& bytes, uint32_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

// One run of the driver with the switches on (the RAM ones only when
// `ram`); returns what it printed.
std::string run_driver(const fs::path& out, bool ram) {
  fs::create_directories(out / "snapshots");
  const auto when_ram = [ram](std::string value) { return ram ? std::optional(value) : std::nullopt; };
  ScopedEnv stop("TERVALO_STOP_VBLANK", "61");
  ScopedEnv limit("TERVALO_FRAME_LIMIT", "0");
  ScopedEnv frames("TERVALO_FRAME_DUMP_DIR", (out / "frames").string());
  ScopedEnv at("KESTRIN_RAM_SNAPSHOT_AT", when_ram("9:1:10"));
  ScopedEnv snapshots("KESTRIN_RAM_SNAPSHOT_DIR", (out / "snapshots").string());
  ScopedEnv dumps("TERVALO_RAM_DUMP_DIR", when_ram((out / "dumps").string()));
  ScopedEnv dump_start("TERVALO_RAM_DUMP_START_VBLANK", "10");
  ScopedEnv dump_vram("TERVALO_RAM_DUMP_VRAM", "1");
  ScopedEnv speed("TERVALO_REALTIME_SPEED_DIAG", "");
  ScopedEnv interval("TERVALO_REALTIME_SPEED_INTERVAL", "30");
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  const fs::path log = out / "stderr.txt";
  const std::string command = std::string(DIAGNOSTICS_GUEST_DRIVER) + " 2> " + log.string();
  EXPECT_EQ(0, std::system(command.c_str()));
  return test_support::text_file_contents(test_support::read_file(log));
}

// The lines that begin with `tag`.
std::vector<std::string> lines_with(const std::string& text, const std::string& tag) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(tag, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(DiagnosticsProgram, DumpsFramesRamAndSpeedOfARun) {
  test_support::ScopedTempDir dir;
  const std::string log = run_driver(dir.path() / "first", true);
  const fs::path out = dir.path() / "first";
  EXPECT_NE(std::string::npos, log.find("[driver] STOP: VBlank diagnostic stop at 61\n")) << log;

  // Frames: a new pattern every third vblank, repeats skipped, the default
  // limit of 8 reached at vblank 22.
  const std::vector<std::string> dumps = lines_with(log, "[frame] ");
  ASSERT_EQ(8u, dumps.size()) << log;
  for (uint32_t pattern = 0; pattern < 8; ++pattern) {
    SCOPED_TRACE(pattern);
    const std::vector<uint8_t> rgb = expected_frame(pattern);
    const std::string name = "frame_0000" + std::string(pattern * 3 + 1 < 10 ? "0" : "") +
                             std::to_string(pattern * 3 + 1) + ".ppm";
    const fs::path path = out / "frames" / name;
    EXPECT_EQ("[frame] dump=" + path.string() + " address=0x04000000 size=480x272 stride=512 format=" +
                  std::to_string(pattern & 3) + " hash=0x" + fnv1a_hex(rgb),
              dumps[pattern]);
    EXPECT_TRUE("P6\n480 272\n255\n" + std::string(rgb.begin(), rgb.end()) ==
                test_support::read_file(path));
  }

  // RAM: the snapshot of vblank 10 holds the marker written before it, that
  // of vblank 9 does not; the dump of vblank 10 holds it and the EDRAM byte.
  const std::string before = test_support::read_file(out / "snapshots" / "ram_9.bin");
  const std::string at = test_support::read_file(out / "snapshots" / "ram_10.bin");
  ASSERT_EQ(0x2000000u, at.size());
  EXPECT_EQ(0u, word_at(before, kMarkerOffset));
  EXPECT_EQ(kMarker, word_at(at, kMarkerOffset));
  const fs::path ram_dump = out / "dumps" / "ram_vblank_000010.bin";
  EXPECT_EQ(at, test_support::read_file(ram_dump));
  const std::string edram = test_support::read_file(out / "dumps" / "ram_vblank_000010.vram.bin");
  ASSERT_EQ(0x200000u, edram.size());
  EXPECT_EQ('\x5A', edram[kEdramByteOffset]);
  EXPECT_EQ(std::vector<std::string>{"[ram-dump] vblank=10 path=" + ram_dump.string() +
                                     " bytes=33554432"},
            lines_with(log, "[ram-dump]"));

  // Speed: windows of 30 vblanks from the first one; the guest clock moves
  // one vblank period per wait, identically in a second run.
  const std::regex speed(
      "\\[realtime-speed\\] vblank=(\\d+) window_vblanks=30 host_us=\\d+ (guest_us=\\d+) "
      "host_us_per_vblank=[0-9.]+ guest_us_per_vblank=([0-9.]+) simulated_vblank_hz=[0-9.]+ "
      "emulation_speed_percent=[0-9.]+ diagnosis=[a-z-]+");
  const auto guest_figures = [&](const std::string& text) {
    std::vector<std::string> figures;
    for (const std::string& line : lines_with(text, "[realtime-speed]")) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, speed)) << line;
      if (match.empty()) continue;
      const double per_vblank = std::stod(match[3]);
      EXPECT_GE(per_vblank, 15000.0);
      EXPECT_LE(per_vblank, 18500.0);
      figures.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
    return figures;
  };
  const std::vector<std::string> first = guest_figures(log);
  EXPECT_EQ((std::vector<std::string>{"31 guest_us=500490 16683.000", "61 guest_us=500490 16683.000"}),
            first);
  EXPECT_EQ(first, guest_figures(run_driver(dir.path() / "second", false)));
}

}  // namespace
