/*
 * Drives the guest's file, directory, stat and device calls against a real host directory and
 * checks their results, the guest memory they fill, the disc read counters and the lines printed
 * to stderr. The fixture writes two files with known bytes; tests that need fixed sectors call
 * list_files first, because raw sce_lbn paths are resolved through the files registered so far.
 * Data goes from a host file through a descriptor, or straight through read_disc_bytes, into a
 * buffer that is compared with the pattern. Counters, diagnostic switches and link hooks live
 * outside the tests, so each is set before the call it observes.
 */
#include "io/file_handlers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "io/disc_read_summary.h"
#include "tests/io/io_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace tervalo;
using test_support::error_text;

constexpr uint32_t kNotFound = 0x80010002;
constexpr uint32_t kBadFd = 0x80010009;
constexpr uint32_t kInvalid = 0x80010016;

// Byte i is i * step + offset cut to eight bits: step 7 and offset 1 give 1, 8, 15. An odd step
// passes through 256 different values before it repeats, so a read that is a few bytes off does
// not match.
std::string pattern(size_t size, int step, int offset) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * step + offset) & 0xFF);
  return bytes;
}

// A has 0x600 bytes, which leaves 0x200 bytes of its only sector without data; B has 5000 bytes
// and runs over three sectors. The expected values below rest on these two sizes. The disc read
// counters live outside the fixture, so they are cleared before and after each test to keep one
// test's reads out of the next.
class FileHandlerTest : public io_test::IoTest {
 protected:
  FileHandlerTest() {
    a_ = pattern(0x600, 7, 1);
    b_ = pattern(5000, 13, 5);
    usr_file("A.BIN", a_);
    usr_file("B.BIN", b_);
    disc_read_counters() = {};
  }
  ~FileHandlerTest() override { disc_read_counters() = {}; }

  // Registers A (sector 0x10000) and B (0x10001..0x10003) as a listing would.
  void list_files() {
    for (const char* name : {"A.BIN", "B.BIN"}) {
      // ASSERT_NE returns from this helper only; the test that called it goes on.
      ASSERT_NE(nullptr, io_table().disc.register_disc_file(runtime().host_root() /
                                                            "PSP_GAME/USRDIR" / name));
    }
  }
  // The 64-bit offset travels as its low word, then its high word, behind a zero in the second
  // argument place; -1 goes as 0xFFFFFFFF twice. Only the low half of the result is returned here.
  uint32_t seek(uint32_t fd, int64_t offset, uint32_t whence) {
    const auto bits = static_cast<uint64_t>(offset);
    return call(sceIoLseek,
                {fd, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), whence});
  }
  // Holds the high half of a 64-bit result, so it has to be read before another call is made.
  uint32_t v1() { return live().gpr[kV1]; }

  std::string a_, b_;
};

// Files, empty raw descriptors, directories and ranges draw from one counter that starts at 3.
// After 4 is closed the next open gives 7, so a stale number cannot come to mean another file.
TEST_F(FileHandlerTest, DescriptorsCountUpAcrossKindsAndAreNeverReused) {
  list_files();
  EXPECT_EQ(3u, open("disc0:/PSP_GAME/USRDIR/A.BIN"));
  EXPECT_EQ(4u, open("disc0:/sce_lbn0x0_size0x0"));
  EXPECT_EQ(5u, call(sceIoDopen, {put_string("disc0:/PSP_GAME")}));
  EXPECT_EQ(6u, open("disc0:/sce_lbn0x0_size0x800"));
  EXPECT_EQ(0u, call(sceIoClose, {4}));
  EXPECT_EQ(kBadFd, call(sceIoClose, {4}));
  EXPECT_EQ(7u, open("disc0:/PSP_GAME/USRDIR/B.BIN"));
}

TEST_F(FileHandlerTest, AFileReadsToItsEndThenZeroUntilASeek) {
  const uint32_t fd = open("disc0:/PSP_GAME/USRDIR/A.BIN");
  EXPECT_EQ(0x600u, read(fd, 0x1000));
  EXPECT_EQ(a_, bytes_at(io_test::kBufferAt, 0x600));
  // The position now stands at 0x600, the file's size. Reading there gives 0 bytes and no error.
  EXPECT_EQ(0u, read(fd, 0x1000));
  EXPECT_EQ(0u, seek(fd, 0, 0));
  EXPECT_EQ(0x600u, read(fd, 0x1000));
}

TEST_F(FileHandlerTest, RawPathsOpenEmptyDescriptorsFilesOrRanges) {
  list_files();
  // Size 0: opens whatever the sector; reads give 0, seeks are refused.
  const uint32_t empty = open("disc0:/sce_lbn0x12345_size0x0");
  EXPECT_EQ(0u, read(empty, 16));
  EXPECT_EQ(kBadFd, seek(empty, 0, 0));
  EXPECT_EQ(0u, call(sceIoClose, {empty}));
  // B's first sector with a size it holds opens B itself: reads go on to its end.
  const uint32_t file = open("disc0:/sce_lbn0x10001_size0x10");
  EXPECT_EQ(5000u, read(file, 0x2000));
  EXPECT_EQ(b_, bytes_at(io_test::kBufferAt, 5000));
  // Sector 0 lies on the virtual disc but in no file.
  const uint32_t low = open("disc0:/sce_lbn0x0_size0x800");
  // The buffer is filled with 0xAA first, so the zeros found afterwards must have been written by
  // the read.
  runtime().memory.copy_in(io_test::kBufferAt, std::vector<uint8_t>(0x800, 0xAA));
  EXPECT_EQ(0x800u, read(low, 0x800));
  EXPECT_EQ(std::string(0x800, '\0'), bytes_at(io_test::kBufferAt, 0x800));
  // The reads from the empty descriptor and from B opened as a file add nothing to this counter;
  // the 0x800 comes from the range alone.
  EXPECT_EQ(0x800u, disc_read_counters().zero_filled);
  // Across A's end into B: A's tail, the zeros of its last sector, B.
  const uint32_t span = open("disc0:/sce_lbn0x10000_size0x1000");
  EXPECT_EQ(0x500u, seek(span, 0x500, 0));
  // From 0x500, A gives 0x100 bytes, the unused end of its sector 0x200 zeros, and B the last
  // 0x100, which makes 0x400.
  EXPECT_EQ(0x400u, read(span, 0x400));
  EXPECT_EQ(a_.substr(0x500) + std::string(0x200, '\0') + b_.substr(0, 0x100),
            bytes_at(io_test::kBufferAt, 0x400));
  // A window past the disc's end (0x10004 sectors) is no range.
  EXPECT_EQ(kNotFound, open("disc0:/sce_lbn0x10003_size0x801"));
  // Sector 0x10003 is the last one, and 0x800 bytes end exactly at the disc's end; one byte more
  // is refused. The sector lies inside B and is not its first, so this opens as a range.
  EXPECT_NE(kNotFound, open("disc0:/sce_lbn0x10003_size0x800"));
}

TEST_F(FileHandlerTest, DiscReadsFillGapsAndShortFilesWithCountedZeros) {
  list_files();
  struct Case {
    const char* name;
    VirtualUmdRange range;
    uint64_t count;
    uint64_t delivered;
    std::string bytes;  // the first `delivered` bytes
    DiscReadCounters counters;
  };
  // The disc is counted from sector 0 to the end of B's last sector: 65540 * 2048 = 134225920
  // bytes.
  const uint64_t disc = 0x10004 * kSectorSize;
  // A range is given as base, size and position. In the second row 0x10 bytes come from A, 0x200
  // are zeros and 0x10 come from B, so from_files is 0x20. In the third, 10 bytes of B are left
  // and 4086 zeros follow as a single event. That row runs past the disc's end, which shows that
  // read_disc_bytes goes by the range's size; the window is checked when a range is opened.
  const Case cases[] = {
      {"gap at sector 0",
       {0, disc, 0},
       0x100,
       0x100,
       std::string(0x100, '\0'),
       {0, 0x100, 1, 0, 0}},
      {"A's tail and B",
       {0x10000 * kSectorSize + 0x5F0, 0x220, 0},
       0x220,
       0x220,
       a_.substr(0x5F0) + std::string(0x200, '\0') + b_.substr(0, 0x10),
       {0x20, 0x200, 1, 0, 0}},
      {"past the last file",
       {0x10001 * kSectorSize + 4990, 0x1000, 0},
       0x1000,
       0x1000,
       b_.substr(4990) + std::string(0x1000 - 10, '\0'),
       {10, 0x1000 - 10, 1, 0, 0}},
      {"end of range", {0x10000 * kSectorSize, 0x10, 0x10}, 0x10, 0, "", {}},
      {"count 0", {0x10000 * kSectorSize, 0x10, 0}, 0, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disc_read_counters() = {};
    // Works on a copy because read_disc_bytes moves the position, and the original is needed below
    // to check by how much.
    VirtualUmdRange range = c.range;
    std::string out(0x1000, '\x55');
    EXPECT_EQ(c.delivered, read_disc_bytes(range, reinterpret_cast<uint8_t*>(out.data()), c.count));
    EXPECT_EQ(c.bytes, out.substr(0, c.delivered));
    EXPECT_EQ(c.range.position + c.delivered, range.position);
    const DiscReadCounters& got = disc_read_counters();
    EXPECT_EQ(c.counters.from_files, got.from_files);
    EXPECT_EQ(c.counters.zero_filled, got.zero_filled);
    EXPECT_EQ(c.counters.zero_fill_events, got.zero_fill_events);
  }
}

// Zeros that stand in for lost file data differ from the zeros of a gap. They are written to the
// buffer, but they are not counted as delivered and do not move the position. For the shrunk file
// 100 bytes are delivered and 1948 zeros follow, with the position at 100.
TEST_F(FileHandlerTest, AFileShrunkOrReplacedByADirectoryEndsTheReadWithZeros) {
  list_files();
  const fs::path usrdir = runtime().host_root() / "PSP_GAME/USRDIR";
  fs::remove(usrdir / "A.BIN");
  fs::create_directory(usrdir / "A.BIN");                         // replaced by a directory
  test_support::write_file(usrdir / "B.BIN", b_.substr(0, 100));  // shrunk after listing
  struct Case {
    const char* name;
    uint32_t sector;
    uint64_t delivered;
    uint64_t short_reads;
    uint64_t open_failures;  // a directory is no regular file: it does not open
  };
  for (const Case& c : {Case{"directory", 0x10000, 0, 0, 1}, Case{"shrunk", 0x10001, 100, 1, 0}}) {
    SCOPED_TRACE(c.name);
    disc_read_counters() = {};
    VirtualUmdRange range{c.sector * kSectorSize, 0x800, 0};
    std::string out(0x800, '\x55');
    EXPECT_EQ(c.delivered, read_disc_bytes(range, reinterpret_cast<uint8_t*>(out.data()), 0x800));
    // The buffer starts as 0x55 throughout, so this also proves that the part not delivered was
    // overwritten. For the directory the prefix taken from b_ is empty.
    EXPECT_EQ(b_.substr(0, c.delivered) + std::string(0x800 - c.delivered, '\0'), out);
    EXPECT_EQ(c.delivered, range.position);
    EXPECT_EQ(c.short_reads, disc_read_counters().short_reads);
    EXPECT_EQ(c.open_failures, disc_read_counters().open_failures);
    EXPECT_EQ(c.delivered, disc_read_counters().from_files);
  }
}

TEST_F(FileHandlerTest, AtMostSixtyFourDiscFilesStayOpen) {
  std::string expected;
  // Each file fills exactly one sector, so the files join without gaps from 0x10000 on. The offset
  // i gives each file a different first byte, and data taken from the wrong file is noticed.
  for (int i = 0; i < 70; ++i) {
    const std::string bytes = pattern(2048, i + 1, i);
    expected += bytes;
    ASSERT_NE(nullptr,
              io_table().disc.register_disc_file(usr_file("F" + std::to_string(i), bytes)));
  }
  // More files are read than handles may stay open, so some are closed during the first round. The
  // second round starts at the first file again and has to reopen what was closed, with the right
  // bytes.
  for (int round = 0; round < 2; ++round) {
    VirtualUmdRange range{0x10000 * kSectorSize, 70 * kSectorSize, 0};
    std::string out(expected.size(), '\0');
    EXPECT_EQ(expected.size(),
              read_disc_bytes(range, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    // On a mismatch EXPECT_EQ would print two strings of 143360 bytes each.
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(kMaxOpenDiscHandles, io_table().open_disc_handles.size());
  }
}

// FIFOs exist on POSIX systems only.
#ifndef _WIN32
// A FIFO in the disc tree: opening it for reading would wait for a writer
// for ever. It is refused as a missing file, at once, whether it is opened by
// name, stat'ed, listed, or stands where a listed disc file was.
TEST_F(FileHandlerTest, AFifoInTheTreeIsRefusedAtOnce) {
  list_files();
  const fs::path usrdir = runtime().host_root() / "PSP_GAME/USRDIR";
  ASSERT_EQ(0, mkfifo((usrdir / "PIPE.BIN").c_str(), 0644));
  fs::remove(usrdir / "A.BIN");
  ASSERT_EQ(0, mkfifo((usrdir / "A.BIN").c_str(), 0644));  // after listing: sector 0x10000
  // Each call on a thread of its own: a call that blocks is freed by opening
  // the FIFO for writing, and fails the test.
  const auto answered_in_time = [&](const char* label, const std::function<uint32_t()>& call,
                                    uint32_t expected, const fs::path& fifo) {
    SCOPED_TRACE(label);
    std::packaged_task<uint32_t()> task(call);
    // The future has to be taken before the task is moved into the thread; afterwards the local
    // task has no shared state.
    std::future<uint32_t> answer = task.get_future();
    std::thread caller(std::move(task));
    const bool in_time = answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    if (!in_time) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody has it open for
      // reading, so the rescue cannot hang itself. If the call is blocked in its open, this lets
      // it through, and the close then gives it an end of file.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // The caller uses the fixture and its runtime, so it must have finished before the test
    // touches them again.
    caller.join();
    EXPECT_TRUE(in_time);
    EXPECT_EQ(expected, answer.get());
  };
  answered_in_time("open by name", [&] { return open("disc0:/PSP_GAME/USRDIR/PIPE.BIN"); }, kNotFound,
                   usrdir / "PIPE.BIN");
  answered_in_time("stat", [&] { return call(sceIoGetstat, {put_string("disc0:/PSP_GAME/USRDIR/PIPE.BIN"), io_test::kRecordAt}); },
                   kNotFound, usrdir / "PIPE.BIN");
  disc_read_counters() = {};
  // Size 0x1000 is more than the 0x600 bytes registered for A, so the path opens as a range. The
  // FIFO is met only by the read below.
  const uint32_t range = open("disc0:/sce_lbn0x10000_size0x1000");  // A's place, then B
  answered_in_time("read where a listed file was", [&] { return read(range, 0x800); }, 0u,
                   usrdir / "A.BIN");
  EXPECT_EQ(1u, disc_read_counters().open_failures);

  const uint32_t dir = call(sceIoDopen, {put_string("disc0:/PSP_GAME/USRDIR")});
  std::vector<std::string> names;
  // Reading an entry gives 1 and the end of the listing gives 0. Both FIFOs are left out of the
  // names, including the one that took the place of A.BIN.
  while (call(sceIoDread, {dir, io_test::kRecordAt}) == 1) {
    names.push_back(runtime().memory.read_c_string(io_test::kRecordAt + 88, 256));
  }
  EXPECT_EQ(std::vector<std::string>{"B.BIN"}, names);
}
#endif  // _WIN32

TEST_F(FileHandlerTest, SeeksAnswerExactlyForEveryWhenceAndKind) {
  list_files();
  const uint32_t range = open("disc0:/sce_lbn0x10000_size0x1000");  // size 0x1000
  const uint32_t file = open("disc0:/PSP_GAME/USRDIR/A.BIN");       // size 0x600
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    uint32_t fd;
    int64_t offset;
    uint32_t whence;
    uint64_t result;  // position, or the error code sign-extended
  };
  // An error is a 32-bit code with its top bit set. Sign extension makes the high word all ones,
  // which v1 must show.
  const uint64_t invalid = 0xFFFFFFFF00000000 | kInvalid;
  const uint64_t bad = 0xFFFFFFFF00000000 | kBadFd;
  // The rows run in order, and a seek that succeeds sets the start for the next one on that
  // descriptor. The range stands at 0xFF0 after the seek from its end, so 0x10 more gives 0x1000.
  // The file goes from 0x500 to 0x520, and -0x521 would end at -1. A range stops at its size while
  // a file may go past its end. The rows with kMin and kMax cover sums that do not fit in 64 bits.
  const Case cases[] = {
      {"range to its size", range, 0x1000, 0, 0x1000},
      {"range one past", range, 0x1001, 0, invalid},
      {"range from end", range, -0x10, 2, 0xFF0},
      {"range from here", range, 0x10, 1, 0x1000},
      {"range before start", range, -1, 0, invalid},
      {"range whence 3", range, 0, 3, invalid},
      {"range min 0", range, kMin, 0, invalid},
      {"range min 1", range, kMin, 1, invalid},
      {"range min 2", range, kMin, 2, invalid},
      {"range max 0", range, kMax, 0, invalid},
      {"range max 1", range, kMax, 1, invalid},
      {"range max 2", range, kMax, 2, invalid},
      {"file past its end", file, 0x601, 0, 0x601},
      {"file from end", file, -0x100, 2, 0x500},
      {"file from here", file, 0x20, 1, 0x520},
      {"file before start", file, -0x521, 1, invalid},
      {"file whence 3", file, 0, 3, bad},
      {"file min 0", file, kMin, 0, invalid},
      {"file min 1", file, kMin, 1, invalid},
      {"file min 2", file, kMin, 2, invalid},
      {"file max 1", file, kMax, 1, invalid},
      {"file max 2", file, kMax, 2, invalid},
      {"empty raw", open("disc0:/sce_lbn0x0_size0x0"), 0, 0, bad},
      {"directory", call(sceIoDopen, {put_string("disc0:/")}), 0, 0, bad},
      {"unknown", 99, 0, 0, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t low = seek(c.fd, c.offset, c.whence);
    // The low word was stored first, so v1 still belongs to the same call when it is read here.
    EXPECT_EQ(c.result, uint64_t{v1()} << 32 | low);
  }
  // A failed seek keeps the position.
  EXPECT_EQ(0x520u, seek(file, 0, 1));
}

TEST_F(FileHandlerTest, Seek32StaysWithinThirtyOneBits) {
  list_files();
  const uint32_t range = open("disc0:/sce_lbn0x10000_size0x1000");
  const uint32_t file = open("disc0:/PSP_GAME/USRDIR/A.BIN");
  struct Case {
    const char* name;
    uint32_t fd;
    int32_t offset;
    uint32_t whence;
    uint32_t result;
  };
  // Order matters here too: the row "file far" leaves the position at 0x7FFFFFFF, so one byte more
  // would need bit 31. An unknown whence gives a different error for a range than for a file.
  const Case cases[] = {
      {"range end", range, 0x1000, 0, 0x1000},       {"range past", range, 0x1001, 0, kInvalid},
      {"range whence 3", range, 0, 3, kInvalid},     {"file far", file, 0x7FFFFFFF, 0, 0x7FFFFFFF},
      {"file beyond 31 bits", file, 1, 1, kInvalid}, {"file negative", file, -1, 0, kInvalid},
      {"file whence 3", file, 0, 3, kBadFd},         {"unknown", 77, 0, 0, kBadFd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The offset is a single word here, so whence is the third argument and there is no filler.
    EXPECT_EQ(c.result, call(sceIoLseek32, {c.fd, static_cast<uint32_t>(c.offset), c.whence}));
  }
}

TEST_F(FileHandlerTest, BadBuffersAndDescriptorsGiveBadDescriptor) {
  list_files();
  const uint32_t file = open("disc0:/PSP_GAME/USRDIR/A.BIN");
  const uint32_t range = open("disc0:/sce_lbn0x10000_size0x1000");
  const uint32_t dir = call(sceIoDopen, {put_string("disc0:/PSP_GAME")});
  struct Case {
    const char* name;
    uint32_t fd, buffer, count;
  };
  // The whole requested buffer must be mapped, however little the file could fill: count
  // 0xFFFFFFFF fails although A has only 0x600 bytes. A start of 0xFFFFFFF0 with 0x20 bytes wraps
  // round to 0x10. At 0x09FFFFF0 only 16 bytes are left before RAM ends at 0x0A000000.
  const Case cases[] = {
      {"file, unmapped", file, 0x00000000, 16},
      {"file, wrapping", file, 0xFFFFFFF0, 0x20},
      {"file, count 0xFFFFFFFF", file, io_test::kBufferAt, 0xFFFFFFFF},
      {"file, past RAM", file, 0x09FFFFF0, 0x20},
      {"range, unmapped", range, 0x00000000, 16},
      {"range, count 0xFFFFFFFF", range, io_test::kBufferAt, 0xFFFFFFFF},
      {"directory", dir, io_test::kBufferAt, 16},
      {"unknown", 1234, io_test::kBufferAt, 16},
      {"negative", 0xFFFFFFFF, io_test::kBufferAt, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kBadFd, call(sceIoRead, {c.fd, c.buffer, c.count}));
  }
  EXPECT_EQ(0u, call(sceIoClose, {file}));
  EXPECT_EQ(kBadFd, read(file, 16));  // closed
  // Each kind has its own close call. The refused sceIoClose leaves the directory open, which is
  // why sceIoDclose still succeeds on it below.
  EXPECT_EQ(kBadFd, call(sceIoClose, {dir}));
  EXPECT_EQ(kBadFd, call(sceIoDread, {file, io_test::kRecordAt}));
  EXPECT_EQ(kBadFd, call(sceIoDclose, {range}));
  EXPECT_EQ(0u, call(sceIoDclose, {dir}));
  EXPECT_EQ(kBadFd, call(sceIoDclose, {dir}));
}

TEST_F(FileHandlerTest, WriteOpensAreRefusedAndCreateNothing) {
  // Both 0x602 and 3 contain bit 2 and get the refusal code, whether the file exists or not. Flags
  // of 0 give the not-found code even though A.BIN is there.
  EXPECT_EQ(0x8001001Eu, open("disc0:/PSP_GAME/USRDIR/NEW.BIN", 0x602));
  EXPECT_EQ(0x8001001Eu, open("disc0:/PSP_GAME/USRDIR/A.BIN", 3));
  EXPECT_EQ(kNotFound, open("disc0:/PSP_GAME/USRDIR/A.BIN", 0));
  EXPECT_FALSE(fs::exists(runtime().host_root() / "PSP_GAME/USRDIR/NEW.BIN"));
  EXPECT_EQ(a_, test_support::read_file(runtime().host_root() / "PSP_GAME/USRDIR/A.BIN"));
  EXPECT_EQ(kNotFound, open("disc0:/PSP_GAME/USRDIR"));  // a directory is no file
}

TEST_F(FileHandlerTest, PathsLeavingTheRootFailOnceSaidAndTheRunGoesOn) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(kNotFound, open("disc0:/PSP_GAME/USRDIR/../SYSDIR/X"));
  EXPECT_EQ(kNotFound, open("disc0:/PSP_GAME/USRDIR/../SYSDIR/X"));
  EXPECT_EQ(kNotFound, call(sceIoGetstat, {put_string("disc0:/../x"), io_test::kRecordAt}));
  EXPECT_EQ(kNotFound, call(sceIoDopen, {put_string("disc0:/PSP_GAME/..")}));
  // Four refused calls leave two lines: a path already reported is not printed again, and the
  // refusal in sceIoDopen prints nothing. The first path is rejected although it would resolve to
  // a place inside the root.
  EXPECT_EQ(
      "[io] rejected path \"disc0:/PSP_GAME/USRDIR/../SYSDIR/X\"\n"
      "[io] rejected path \"disc0:/../x\"\n",
      testing::internal::GetCapturedStderr());
}

TEST_F(FileHandlerTest, UnterminatedPathsEndTheRunExceptInDopen) {
  // 256 bytes without a zero are enough for the text to count as unterminated. The message names
  // the address where the string starts.
  runtime().memory.copy_in(io_test::kPathAt, std::vector<uint8_t>(256, 'A'));
  const std::string message = "Unterminated guest string at 0x08900000";
  EXPECT_EQ(message, error_text([&] { call(sceIoOpen, {io_test::kPathAt, 1}); }));
  EXPECT_EQ(message, error_text([&] {
              call(sceIoGetstat, {io_test::kPathAt, io_test::kRecordAt});
            }));
  EXPECT_EQ(message, error_text([&] {
              call(sceIoDevctl, {io_test::kPathAt, 0x02425823, 0, 0, io_test::kRecordAt, 4});
            }));
  // An unterminated path and a null pointer are ordinary not-found answers for this call, so the
  // run goes on.
  EXPECT_EQ(kNotFound, call(sceIoDopen, {io_test::kPathAt}));
  EXPECT_EQ(kNotFound, call(sceIoDopen, {0}));
}

TEST_F(FileHandlerTest, DirectoryListingsGiveSizesAndSectorsInByteOrder) {
  // A.BIN and a.bin are two files only where case counts.
  if (test_support::names_ignore_case(runtime().host_root())) GTEST_SKIP() << "the file system ignores case";
  usr_file("a.bin", "");
  disc().make_dir("PSP_GAME/USRDIR/SUB");
  // The lower-case path finds PSP_GAME/USRDIR. No file has been registered in this test, so the
  // sectors expected below are handed out by the listing itself.
  const uint32_t dir = call(sceIoDopen, {put_string("disc0:/psp_game/usrdir")});
  struct Entry {
    const char* name;
    uint32_t mode, size, sector;
  };
  // Names sort by byte value, so SUB (0x53) comes before a.bin (0x61). The directory takes no
  // sector, while the empty file takes a whole one, 0x10004.
  const Entry expected[] = {
      {"A.BIN", 0x2000, 0x600, 0x10000},
      {"B.BIN", 0x2000, 5000, 0x10001},
      {"SUB", 0x1000, 0, 0},
      {"a.bin", 0x2000, 0, 0x10004},
  };
  GuestMemory& memory = runtime().memory;
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.name);
    // A record has 352 bytes: 88 of status, 256 of name and 8 at the end. Filling it with 0xEE
    // shows that the zero words checked below are really written.
    memory.copy_in(io_test::kRecordAt, std::vector<uint8_t>(352, 0xEE));
    ASSERT_EQ(1u, call(sceIoDread, {dir, io_test::kRecordAt}));
    EXPECT_EQ(e.mode, memory.read32(io_test::kRecordAt));
    EXPECT_EQ(e.size, memory.read32(io_test::kRecordAt + 8));
    EXPECT_EQ(0u, memory.read32(io_test::kRecordAt + 12));
    EXPECT_EQ(e.sector, memory.read32(io_test::kRecordAt + 64));
    EXPECT_EQ(e.name, memory.read_c_string(io_test::kRecordAt + 88, 256));
    EXPECT_EQ(0u, memory.read32(io_test::kRecordAt + 344));
  }
  memory.write32(io_test::kRecordAt, 0x12345678);
  EXPECT_EQ(0u, call(sceIoDread, {dir, io_test::kRecordAt}));
  EXPECT_EQ(0x12345678u, memory.read32(io_test::kRecordAt));  // untouched at the end
  // Only 256 of the 352 bytes are mapped there. The listing is already at its end, so the record
  // is checked before the end is reported.
  EXPECT_EQ(kBadFd, call(sceIoDread, {dir, 0x09FFFF00}));     // record not wholly mapped
  EXPECT_EQ(kNotFound, call(sceIoDopen, {put_string("disc0:/PSP_GAME/USRDIR/A.BIN")}));
  EXPECT_EQ(kNotFound, call(sceIoDopen, {put_string("disc0:/NOTHERE")}));
}

TEST_F(FileHandlerTest, GetstatGivesLocalTimesOfTheLastWrite) {
  const fs::path a = runtime().host_root() / "PSP_GAME/USRDIR/A.BIN";
  // 1000000000 seconds after the epoch is 2001-09-09 01:46:40 UTC.
  fs::last_write_time(a, std::chrono::file_clock::from_sys(
                             std::chrono::sys_seconds(std::chrono::seconds(1000000000))));
  struct Case {
    const char* tz;
    uint16_t day, hour;
  };
  // The sign in a POSIX TZ value is reversed: JST-9 is nine hours ahead of UTC, so hour 1 becomes
  // hour 10 on the same day.
  for (const Case& c : {Case{"UTC0", 9, 1}, Case{"JST-9", 9, 10}}) {
    SCOPED_TRACE(c.tz);
    test_support::ScopedEnv tz("TZ", c.tz);
    ASSERT_EQ(0u,
              call(sceIoGetstat, {put_string("disc0:/PSP_GAME/USRDIR/A.BIN"), io_test::kRecordAt}));
    GuestMemory& memory = runtime().memory;
    // 0x1FF is octal 777, the permission bits. The status call adds them to 0x2000, which the
    // directory listing gives alone.
    EXPECT_EQ(0x21FFu, memory.read32(io_test::kRecordAt));
    EXPECT_EQ(0x20u, memory.read32(io_test::kRecordAt + 4));
    EXPECT_EQ(0x600u, memory.read32(io_test::kRecordAt + 8));
    // The three 16-byte time records, at 16, 32 and 48, all get the time of the last write. Each
    // has six 16-bit fields from year to second and a 32-bit word at offset 12.
    for (const uint32_t at : {16u, 32u, 48u}) {
      const uint32_t t = io_test::kRecordAt + at;
      EXPECT_EQ(2001, memory.read16(t));
      EXPECT_EQ(9, memory.read16(t + 2));
      EXPECT_EQ(c.day, memory.read16(t + 4));
      EXPECT_EQ(c.hour, memory.read16(t + 6));
      EXPECT_EQ(46, memory.read16(t + 8));
      EXPECT_EQ(40, memory.read16(t + 10));
      EXPECT_EQ(0u, memory.read32(t + 12));
    }
  }
}

TEST_F(FileHandlerTest, GetstatOfADirectoryAndItsRefusals) {
  GuestMemory& memory = runtime().memory;
  ASSERT_EQ(0u, call(sceIoGetstat, {put_string("disc0:/PSP_GAME"), io_test::kRecordAt}));
  EXPECT_EQ(0x11FFu, memory.read32(io_test::kRecordAt));
  EXPECT_EQ(0x10u, memory.read32(io_test::kRecordAt + 4));
  EXPECT_EQ(0u, memory.read32(io_test::kRecordAt + 8));
  // The marker bytes go in after the successful call, so the check at the end covers the three
  // refused calls only.
  memory.copy_in(io_test::kRecordAt, std::vector<uint8_t>(88, 0xEE));
  EXPECT_EQ(kNotFound, call(sceIoGetstat, {put_string("disc0:/NOTHERE"), io_test::kRecordAt}));
  EXPECT_EQ(kInvalid, call(sceIoGetstat, {put_string("disc0:/PSP_GAME"), 0}));
  // The status record needs 88 bytes, and a buffer that is partly mapped is refused as a whole.
  EXPECT_EQ(kInvalid,
            call(sceIoGetstat, {put_string("disc0:/PSP_GAME"), 0x09FFFFB0}));  // 80 bytes left
  EXPECT_EQ(std::string(88, '\xEE'), bytes_at(io_test::kRecordAt, 88));
}

TEST_F(FileHandlerTest, DevctlAnswersTheMemoryStickCommands) {
  GuestMemory& memory = runtime().memory;
  const uint32_t out = io_test::kRecordAt;
  const uint32_t in = io_test::kRecordAt + 16;
  const uint32_t fatms = put_string("fatms0:", io_test::kPathAt);
  const uint32_t ms = put_string("ms0:", io_test::kPathAt + 16);
  const uint32_t mscmhc = put_string("mscmhc0:", io_test::kPathAt + 32);
  memory.write32(in, 0);
  struct Case {
    const char* name;
    uint32_t device, command, input, input_length, output, output_length;
    uint32_t result;
    uint32_t written;  // the word at `out` afterwards
  };
  // The rows share one device state and must stay in order. The stick word reads 1 at first, "set
  // word 0" stores the 0 found at `in`, and the next row reads it back as 0. A refused command
  // leaves the marker in the output word.
  const Case cases[] = {
      {"stick word", fatms, 0x02425823, 0, 0, out, 4, 0, 1},
      {"stick word on mscmhc0", mscmhc, 0x02425823, 0, 0, out, 4, kInvalid, 0xEEEEEEEE},
      {"stick word, no output", ms, 0x02425823, 0, 0, 0, 4, kInvalid, 0xEEEEEEEE},
      {"set word 0", ms, 0x02415823, in, 4, 0, 0, 0, 0xEEEEEEEE},
      {"stick word now 0", fatms, 0x02425823, 0, 0, out, 4, 0, 0},
      {"set word, short input", ms, 0x02415823, in, 3, 0, 0, kInvalid, 0xEEEEEEEE},
      {"zero word", fatms, 0x02425824, 0, 0, out, 4, 0, 0},
      {"zero word, short output", fatms, 0x02425824, 0, 0, out, 3, kInvalid, 0xEEEEEEEE},
      {"inserted", mscmhc, 0x02025806, 0, 0, out, 4, 0, 1},
      {"inserted on fatms0:", fatms, 0x02025806, 0, 0, out, 4, kInvalid, 0xEEEEEEEE},
      {"unknown command", ms, 0x12345678, 0, 0, out, 4, kInvalid, 0xEEEEEEEE},
      {"no device", 0, 0x02425823, 0, 0, out, 4, kInvalid, 0xEEEEEEEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory.write32(out, 0xEEEEEEEE);
    EXPECT_EQ(c.result, call(sceIoDevctl, {c.device, c.command, c.input, c.input_length, c.output,
                                           c.output_length}));
    EXPECT_EQ(c.written, memory.read32(out));
  }
  // The line for an unsupported command is expected while TERVALO_TRACE is set. It shows the
  // command and addresses in hexadecimal without leading zeros and the lengths in decimal.
  test_support::ScopedEnv trace("TERVALO_TRACE", "1");
  testing::internal::CaptureStderr();
  call(sceIoDevctl, {ms, 0x00ABCDEF, 0x08800010, 7, 0x08800020, 8});
  EXPECT_EQ(
      "[hle] unsupported sceIoDevctl device=ms0: cmd=0xABCDEF in=0x8800010/7 out=0x8800020/8\n",
      testing::internal::GetCapturedStderr());
}

TEST_F(FileHandlerTest, LoadModuleByIdTakesFilesAndEmptyRawDescriptorsOnly) {
  list_files();
  install_io_services();
  struct Case {
    const char* name;
    uint32_t fd;
    bool loads;
  };
  const Case cases[] = {
      {"file", open("disc0:/PSP_GAME/USRDIR/A.BIN"), true},
      {"empty raw", open("disc0:/sce_lbn0x0_size0x0"), true},
      {"range", open("disc0:/sce_lbn0x0_size0x800"), false},
      {"directory", call(sceIoDopen, {put_string("disc0:/PSP_GAME")}), false},
      {"unknown", 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t result = call(marl::sceKernelLoadModuleByID, {c.fd});
    if (c.loads) {
      // A success is a module number from kFirstModuleUid up to below 0x80000000, where the error
      // codes begin. A.BIN holds nothing but pattern bytes and still loads, so its content does
      // not matter here.
      EXPECT_GE(result, marl::kFirstModuleUid);
      EXPECT_LT(result, 0x80000000u);
    } else {
      EXPECT_EQ(kBadFd, result);
    }
  }
}

TEST_F(FileHandlerTest, OpensAndReadTimeGoThroughTheLinks) {
  list_files();
  // The lambdas below capture nothing, so they can reach these variables only because they are
  // static. Statics also outlast one run of the test, so both are reset before use.
  static std::vector<std::string> noted;
  static int64_t io_ns;
  noted.clear();
  // -1 cannot be a measured time, so any value from 0 up proves that the link was called, even if
  // the read took no measurable time.
  io_ns = -1;
  io_links().note_file_open = [](Runtime&, AllegrexContext&, const std::string& path) {
    noted.push_back(path);
  };
  io_links().add_io_ns = [](int64_t ns) { io_ns = ns; };
  io_diagnostics().frame_time = true;
  // A raw path that opens a file is noted twice, first as the guest wrote it and then as the host
  // file it led to.
  const uint32_t fd = open("disc0:/sce_lbn0x10001_size0x0800");
  read(fd, 16);
  EXPECT_GE(io_ns, 0);
  const std::vector<std::string> expected = {
      "disc0:/sce_lbn0x10001_size0x0800",
      (runtime().host_root() / "PSP_GAME/USRDIR/B.BIN").make_preferred().string()};
  EXPECT_EQ(expected, noted);
}

TEST_F(FileHandlerTest, UmdDriveIsAlwaysReady) { EXPECT_EQ(0x32u, call(sceUmdGetDriveStat, {})); }

}  // namespace

namespace {

TEST_F(FileHandlerTest, DiagnosticLinesNameWhatHappened) {
  list_files();
  test_support::ScopedEnv io("TERVALO_IO_DIAG", "");
  test_support::ScopedEnv objects("TERVALO_FILE_OBJECT_DIAG", "");
  // The switches are stored values, so the environment has to be set before they are read into
  // io_diagnostics().
  io_diagnostics() = read_io_diagnostics();
  // A host path as the messages write it: in the system's own form.
  const auto native = [&](const char* relative) {
    return (runtime().host_root() / relative).make_preferred().string();
  };
  testing::internal::CaptureStderr();
  const uint32_t file = open("disc0:/PSP_GAME/USRDIR/A.BIN");
  // 16 bytes before the end of 1536 is 1520, the result printed below.
  seek(file, -16, 2);
  seek(file, 0, 7);
  call(sceIoClose, {file});
  open("disc0:/NOPE", 1);
  open("disc0:/NOPE", 1);  // the [io] line only for the first failure
  open("disc0:/sce_lbn0x10001_size0x10");
  // Failed opens use up no descriptor number: A had 3, B opened by its sector gets 4, and this
  // range gets 5.
  const uint32_t range = open("disc0:/sce_lbn0x0_size0x800");
  read(range, 0x10);
  seek(range, 0x20, 0);
  // 0x10004 is the first sector after the disc's end, so the path matches neither a file nor a
  // range and goes on to the general failure lines.
  open("disc0:/sce_lbn0x10004_size0x1");
  const uint32_t dir = call(sceIoDopen, {put_string("disc0:/PSP_GAME/USRDIR")});
  // A was registered by list_files, so the listing reports the sector it already has, 65536, and
  // hands out no new one.
  call(sceIoDread, {dir, io_test::kRecordAt});
  EXPECT_EQ(
      "[fileobj-hle] open-ok fd=3 path=\"disc0:/PSP_GAME/USRDIR/A.BIN\" native=\"" + native("PSP_GAME/USRDIR/A.BIN") +
          "\" flags=0x00000001\n"
          "[io] sceIoLseek fd=3 offset=-16 whence=2 -> 1520\n"
          "[io] sceIoLseek rejected fd=3 offset=0 whence=7 open=1\n"
          "[fileobj-hle] close fd=3 closed=1\n"
          "[io] sceIoOpen failed psp=\"disc0:/NOPE\" native=\"" +
          native("NOPE") +
          "\" flags=0x00000001\n"
          "[fileobj-hle] open-fail path=\"disc0:/NOPE\" native=\"" +
          native("NOPE") +
          "\" flags=0x00000001\n"
          "[fileobj-hle] open-fail path=\"disc0:/NOPE\" native=\"" +
          native("NOPE") +
          "\" flags=0x00000001\n"
          "[io] raw UMD open lbn=65537 size=16 native=\"" +
          native("PSP_GAME/USRDIR/B.BIN") +
          "\"\n"
          "[io] virtual UMD range fd=5 lbn=0 size=2048 disc_size=134225920\n"
          "[io] sceIoRead virtual fd=5 size=16 -> 16\n"
          "[io] sceIoLseek virtual fd=5 -> 32\n"
          "[io] unresolved raw UMD open lbn=65540 size=1 path=\"disc0:/sce_lbn0x10004_size0x1\"\n"
          "[io] sceIoOpen failed psp=\"disc0:/sce_lbn0x10004_size0x1\" native=\"" +
          native("sce_lbn0x10004_size0x1") +
          "\" flags=0x00000001\n"
          "[fileobj-hle] open-fail path=\"disc0:/sce_lbn0x10004_size0x1\" native=\"" +
          native("sce_lbn0x10004_size0x1") +
          "\" flags=0x00000001\n"
          "[io] sceIoDread file=\"A.BIN\" sector=65536 size=1536\n",
      testing::internal::GetCapturedStderr());
}

TEST_F(FileHandlerTest, DiscReadLinesReportGapsShortReadsAndFailedOpens) {
  list_files();
  io_diagnostics().disc_read = true;
  const fs::path b = runtime().host_root() / "PSP_GAME/USRDIR/B.BIN";
  // B keeps the 5000 bytes it was registered with, while the host file now holds 5. That
  // difference is what makes the read below a short one.
  test_support::write_file(b, "short");
  std::string out(0x1000, '\0');
  auto read_at = [&](uint64_t base, uint64_t size) {
    VirtualUmdRange range{base, size, 0};
    read_disc_bytes(range, reinterpret_cast<uint8_t*>(out.data()), size);
  };
  const fs::path c = usr_file("C.BIN", "ccc");
  ASSERT_NE(nullptr, io_table().disc.register_disc_file(c));  // sector 0x10004
  // Removing C after it has been registered leaves its sector on the disc with no file to open.
  fs::remove(c);
  testing::internal::CaptureStderr();
  // A gives the first 0x10 bytes, so the zeros start at byte 0x600 of the sector. The line prints
  // that point as the absolute offset, but handle_pos is where the read began, which is 0.
  read_at(0x10000 * kSectorSize + 0x5F0, 0x20);
  // 16 bytes are wanted and 5 arrive. The zeros that make up the rest are covered by the
  // short-read line and get no zero-fill line of their own.
  read_at(0x10001 * kSectorSize, 0x10);
  read_at(0x10004 * kSectorSize, 0x10);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, disc_read_counters().open_failures);
  EXPECT_EQ(
      "[disc-read] zero-filled bytes=16 absolute=" + std::to_string(0x10000 * kSectorSize + 0x600) +
          " sector=65536 handle_base=" + std::to_string(0x10000 * kSectorSize + 0x5F0) +
          " handle_pos=0\n"
          "[disc-read] short read path=\"" +
          fs::path(b).make_preferred().string() +
          "\" wanted=16 got=5 file_offset=0\n"
          "[disc-read] open failed path=\"" +
          fs::path(c).make_preferred().string() + "\"\n",
      printed);
}

}  // namespace

namespace {

TEST_F(FileHandlerTest, StreamThreadReadsReportTheirRequestRecord) {
  list_files();
  io_diagnostics().umd_stream = true;
  add_thread(5, 40);
  run_as(5);
  GuestMemory& memory = runtime().memory;
  const uint32_t s6 = 0x08C00000;
  const uint32_t request = 0x08C10000;
  // The record is found through a pointer at offset 0x1B04 from the address in s6, which is
  // register 22.
  memory.write32(s6 + 0x1B04, request);
  // Of these 13 words the line shows five, by index: 4 is the source, 5 the offset, 6 what
  // remains, 7 the progress and 12 the callback. The sizes are set in hexadecimal and printed in
  // decimal, so 0x800 appears as 2048 and 0x200 as 512.
  const uint32_t words[] = {0, 0, 0, 0, 0x08D00000, 4096, 0x800, 0x200, 0, 0, 0, 0, 0x08804444};
  for (uint32_t i = 0; i < 13; ++i) memory.write32(request + 4 * i, words[i]);
  const uint32_t range = open("disc0:/sce_lbn0x10000_size0x1000");
  live().gpr[22] = s6;
  // The return address is printed as return_pc, in upper-case hexadecimal.
  live().gpr[tervalo::kRa] = 0x08804abc;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0x800u, read(range, 0x800));  // nothing else ready: no hand-off
  EXPECT_EQ(
      "[umdstream] read#1 req=0x08C10000 source=0x08D00000 offset=4096 remaining=2048 "
      "progressed=512 callback=0x08804444 asked=2048 got=2048 return_pc=0x08804ABC "
      "release_hint=0x00000000\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
