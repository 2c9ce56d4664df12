/*
 * Checks the two diagnostics that write guest memory to files at chosen vblanks: snapshots picked
 * by a schedule and dumps picked by a window. The fixture owns one Runtime and a temporary
 * directory, and starts each test with the schedule and dump variables unset. A test sets its
 * variables first and then calls run_vblanks, which reads the environment afresh on each call and
 * passes every vblank to both steps. What was printed and which files appeared are then compared
 * exactly. A snapshot that fails prints a line and the run continues, while a dump that fails
 * throws.
 */
#include "diagnostics/ram_dumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/system_reasons.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// 0x2000000 is 33,554,432 bytes, the figure the dump lines below are expected to print as
// bytes=33554432.
constexpr uint32_t kRamSize = 0x2000000;

std::vector<std::string> files_in(const fs::path& directory) {
  std::vector<std::string> names;
  // directory_iterator throws on a missing path, and a case that writes nothing may leave its
  // directory uncreated, so missing counts as empty.
  if (!fs::exists(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted as text: ram_12.bin comes before
  // ram_4.bin, and expected lists must follow that order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string bytes_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class RamDumpsTest : public ::testing::Test {
 protected:
  // Runs vblanks 1 to `last` through both steps; returns what they printed.
  std::string run_vblanks(uint64_t first, uint64_t last) {
    // Parsing comes before the capture, so a malformed variable throws without leaving a stderr
    // capture open. The range starts at `first` and includes both ends.
    const RamSnapshotSchedule schedule = parse_ram_snapshot_schedule();
    const RamDumpConfig config = read_ram_dump_config();
    testing::internal::CaptureStderr();
    for (uint64_t vblank = first; vblank <= last; ++vblank) {
      take_due_ram_snapshot(runtime_, schedule, vblank);
      write_due_ram_dump(runtime_, config, vblank);
    }
    return testing::internal::GetCapturedStderr();
  }

  Runtime runtime_{kRamSize};
  test_support::ScopedTempDir dir_;
  ScopedEnv at_{"KESTRIN_RAM_SNAPSHOT_AT", std::nullopt};
  // The initialiser reads dir_, so dir_ has to stay declared above this member.
  ScopedEnv snapshot_dir_{"KESTRIN_RAM_SNAPSHOT_DIR", dir_.path().string()};
  ScopedEnv dump_dir_{"TERVALO_RAM_DUMP_DIR", std::nullopt};
  ScopedEnv dump_start_{"TERVALO_RAM_DUMP_START_VBLANK", std::nullopt};
  ScopedEnv dump_end_{"TERVALO_RAM_DUMP_END_VBLANK", std::nullopt};
  ScopedEnv dump_interval_{"TERVALO_RAM_DUMP_INTERVAL", std::nullopt};
  ScopedEnv dump_vram_{"TERVALO_RAM_DUMP_VRAM", std::nullopt};
};

TEST_F(RamDumpsTest, SnapshotScheduleChoosesTheVblanks) {
  struct Case {
    std::optional<std::string> at;
    std::vector<std::string> files;
  };
  // The pieces are first, interval and last. "10:3:20" gives 10, 13, 16 and 19, since 22 is past
  // the end. "0:0:5" acts as interval 1, and its files begin at 1 because the run does.
  const Case cases[] = {
      {std::nullopt, {}},
      {"100", {}},  // last stays 0
      {"100:10", {}},
      {"0:0:5", {"ram_1.bin", "ram_2.bin", "ram_3.bin", "ram_4.bin", "ram_5.bin"}},
      {"10:3:20", {"ram_10.bin", "ram_13.bin", "ram_16.bin", "ram_19.bin"}},
      {"5:1:3", {}},
      {" 4:+8:12:99", {"ram_12.bin", "ram_4.bin"}},  // blanks, signs, a fourth piece ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.value_or("<unset>"));
    ScopedEnv at("KESTRIN_RAM_SNAPSHOT_AT", c.at);
    // Files of the previous case would otherwise be listed with this one's.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    // Running to 25 passes the last vblank of the schedules that write files, so a step that
    // ignored the end would leave extra ones. Successful snapshots print nothing.
    EXPECT_EQ("", run_vblanks(1, 25));
    EXPECT_EQ(c.files, files_in(dir_.path()));
  }
}

TEST_F(RamDumpsTest, SnapshotPiecesWithoutDigitsEndTheRun) {
  ScopedEnv at("KESTRIN_RAM_SNAPSHOT_AT", "10::20");
  EXPECT_THROW(parse_ram_snapshot_schedule(), std::invalid_argument);
  // This is 2 to the power 64, one more than uint64_t can hold, so the digits are valid but the
  // value is out of range.
  ScopedEnv wide("KESTRIN_RAM_SNAPSHOT_AT", "1:1:18446744073709551616");
  EXPECT_THROW(parse_ram_snapshot_schedule(), std::out_of_range);
}

TEST_F(RamDumpsTest, SnapshotHoldsRamAtItsVblank) {
  ScopedEnv at("KESTRIN_RAM_SNAPSHOT_AT", "2:1:3");
  runtime_.memory.write32(0x08000100, 0xC0FFEE42);
  run_vblanks(1, 2);
  // Copied before the next write, because ram_2.bin must match RAM as it stood at vblank 2 and not
  // at the end of the test.
  const std::string second = bytes_of(runtime_.memory.ram());
  runtime_.memory.write32(0x08000100, 0x11111111);
  run_vblanks(3, 3);
  EXPECT_EQ(second, test_support::read_file(dir_.path() / "ram_2.bin"));
  EXPECT_EQ(bytes_of(runtime_.memory.ram()), test_support::read_file(dir_.path() / "ram_3.bin"));
}

TEST_F(RamDumpsTest, ASnapshotThatCannotBeWrittenPrintsOneLineAndGoesOn) {
  // A regular file stands where the directory should be, so opening anything below it fails.
  const fs::path file = dir_.write("taken", "x");
  ScopedEnv at("KESTRIN_RAM_SNAPSHOT_AT", "1:1:2");
  ScopedEnv directory("KESTRIN_RAM_SNAPSHOT_DIR", file.string());
  const std::string reason = test_support::kNotADirectoryReason;
  EXPECT_EQ("[ram-snapshot] failed path=" + (file / "ram_1.bin").string() + " error=" + reason +
                "\n[ram-snapshot] failed path=" + (file / "ram_2.bin").string() + " error=" +
                reason + "\n",
            run_vblanks(1, 2));
}

TEST_F(RamDumpsTest, DumpWindowChoosesTheVblanksAndTheEdram) {
  // Long text without a digit: as a start it selects no vblank, just like an unset one.
  const std::string no_number(10'000, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> start, end, interval, vram;
    std::vector<std::string> files;
  };
  // A start without an end selects that single vblank, and the end is inclusive. Intervals 0 and x
  // both act as 1. For the EDRAM file, 0x10 switches it on and yes does not.
  const Case cases[] = {
      {"directory alone", {}, {}, {}, {}, {}},
      {"start 300 alone", "300", {}, {}, {}, {"ram_vblank_000300.bin"}},
      {"interval 0", "2", "4", "0", {}, {"ram_vblank_000002.bin", "ram_vblank_000003.bin", "ram_vblank_000004.bin"}},
      {"interval 1", "2", "4", "1", {}, {"ram_vblank_000002.bin", "ram_vblank_000003.bin", "ram_vblank_000004.bin"}},
      {"interval x", "2", "4", "x", {}, {"ram_vblank_000002.bin", "ram_vblank_000003.bin", "ram_vblank_000004.bin"}},
      {"interval 2", "2", "6", "2", {}, {"ram_vblank_000002.bin", "ram_vblank_000004.bin", "ram_vblank_000006.bin"}},
      {"vram 0x10", "7", {}, {}, "0x10", {"ram_vblank_000007.bin", "ram_vblank_000007.vram.bin"}},
      {"vram yes", "7", {}, {}, "yes", {"ram_vblank_000007.bin"}},
      {"10,000 characters", no_number, no_number, no_number, no_number, {}},
  };
  // Neither level exists at first, so the dump has to create the whole path.
  const fs::path out = dir_.path() / "dumps" / "nested";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv directory("TERVALO_RAM_DUMP_DIR", out.string());
    ScopedEnv start("TERVALO_RAM_DUMP_START_VBLANK", c.start);
    ScopedEnv end("TERVALO_RAM_DUMP_END_VBLANK", c.end);
    ScopedEnv interval("TERVALO_RAM_DUMP_INTERVAL", c.interval);
    ScopedEnv vram("TERVALO_RAM_DUMP_VRAM", c.vram);
    fs::remove_all(out);
    const std::string printed = run_vblanks(1, 320);
    EXPECT_EQ(c.files, files_in(out));
    std::string lines;
    for (const std::string& file : c.files) {
      // The EDRAM file gets no printed line of its own; only the RAM file is announced.
      if (file.find(".vram.") != std::string::npos) continue;
      // "ram_vblank_" is 11 characters long and six digits follow, so ram_vblank_000300.bin gives
      // 300, printed without its padding.
      lines += "[ram-dump] vblank=" + std::to_string(std::stoull(file.substr(11, 6))) +
               " path=" + (out / file).string() + " bytes=33554432\n";
    }
    EXPECT_EQ(lines, printed);
  }
}

TEST_F(RamDumpsTest, DumpHoldsRamAndEdramAndNamesLongVblanksInFull) {
  ScopedEnv directory("TERVALO_RAM_DUMP_DIR", dir_.path().string());
  ScopedEnv start("TERVALO_RAM_DUMP_START_VBLANK", "1234567");
  ScopedEnv vram("TERVALO_RAM_DUMP_VRAM", "1");
  runtime_.memory.write32(0x08000010, 0xC0FFEE42);
  // 0x04100000 lies 0x100000 bytes above 0x04000000, hence the offset checked in the EDRAM file
  // below.
  runtime_.memory.write8(0x04100000, 0x5A);
  // One vblank is run on either side of the chosen one. Its seven digits exceed the six-digit
  // padding and must not be cut.
  run_vblanks(1234566, 1234568);
  EXPECT_EQ(bytes_of(runtime_.memory.ram()),
            test_support::read_file(dir_.path() / "ram_vblank_1234567.bin"));
  const std::string edram = test_support::read_file(dir_.path() / "ram_vblank_1234567.vram.bin");
  // An assertion, because the index on the next line needs a file of this size.
  ASSERT_EQ(2u * 1024 * 1024, edram.size());
  EXPECT_EQ('\x5A', edram[0x100000]);
  EXPECT_EQ(bytes_of(runtime_.memory.edram()), edram);
}

TEST_F(RamDumpsTest, DumpFailuresEndTheRun) {
  const fs::path file = dir_.write("taken", "x");
  RamDumpConfig config;
  config.enabled = true;
  config.directory = file / "dumps";
  // The config is filled in by hand, without the environment; equal ends make vblank 1 due.
  config.first_vblank = config.last_vblank = 1;
  EXPECT_THROW(write_due_ram_dump(runtime_, config, 1), fs::filesystem_error);
  EXPECT_EQ("Unable to create RAM diagnostic dump: " + (file / "x.bin").string(),
            test_support::error_text([&] { write_ram_dump_file(file / "x.bin", {1, 2}); }));
}

}  // namespace
}  // namespace tervalo
