// The translated files program (guest/programs/files) over a copy of its disc
// tree: what it prints is compared in full, with the checksums computed here
// from the tree's own files, and the tree must come out byte-identical.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "e2e_files/program.h"
#include "e2e_raw_read_threads/program.h"
#include "hle/module_manager.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "hle/scheduler_clock.h"
#include "io/file_handlers.h"
#include "io/io_table.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {
namespace fs = std::filesystem;

std::string fnv(const std::string& bytes, size_t from, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = from; i < from + count; ++i) {
    hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// Every file under `root` by relative path, with its bytes; directories as "/".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).string();
    tree[rel] = entry.is_directory() ? "/" : test_support::read_file(entry.path());
  }
  return tree;
}

class FilesProgram : public ::testing::Test {
 protected:
  FilesProgram() { reset(); }
  // The tree holds A.BIN and a.bin: two files only where case counts.
  void SetUp() override {
    if (test_support::names_ignore_case(disc_.path())) GTEST_SKIP() << "the file system ignores case";
    fs::copy(FILES_TREE, disc_.path(), fs::copy_options::recursive);
  }
  ~FilesProgram() override { reset(); }

  static void reset() {
    hle_test::reset_process_state();
    tervalo::io_table() = {};
    tervalo::io_links() = {};
    marl::module_links() = {};
  }

  // Runs a program to its end; returns what it printed. With `tick`, the
  // scheduler's clock tick is configured as the launcher does it (from
  // TERVALO_TIME_TICK_DISPATCHES), and a run that spends a million ticks
  // stops with "Tick budget spent": a hang inside one dispatch ends too.
  std::string run(std::string* stop_reason, const char* module = FILES_MODULE,
                  void (*register_program)(tervalo::Runtime&) = e2e_files::register_program,
                  bool tick = false) {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(module);
    executable.load(runtime, 0x08804000);
    register_program(runtime);
    runtime.set_host_root(disc_.path());
    tervalo::install_io_services();
    testing::internal::CaptureStderr();
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_platform_services(runtime);
    if (tick) {
      marl::configure_scheduler_clock();
      tervalo::set_tick_hook(&budgeted_tick, marl::scheduler_clock().dispatch_interval);
      ticks_ = 0;
    }
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    runtime.run(executable.entry_point(0x08804000), 2000000);
    *stop_reason = runtime.stop_reason();
    return testing::internal::GetCapturedStderr();
  }

  std::string file(const char* name) const {
    return test_support::read_file(disc_.path() / "PSP_GAME" / "USRDIR" / name);
  }

  static int budgeted_tick(tervalo::Runtime& runtime, tervalo::AllegrexContext& live) {
    if (++ticks_ > 1000000) {
      runtime.stop("Tick budget spent");
      return 0;
    }
    return marl::scheduler_tick(runtime, live);
  }

  static inline uint64_t ticks_ = 0;
  test_support::ScopedTempDir disc_;
};

TEST_F(FilesProgram, PrintsWhatTheFileServicesGiveAndLeavesTheTreeAsItWas) {
  const std::map<std::string, std::string> before = tree_of(disc_.path());
  const std::string a = file("A.BIN");
  const std::string b = file("B.BIN");
  ASSERT_EQ(0x600u, a.size());
  ASSERT_EQ(5000u, b.size());
  const std::string whole_b = "5000 bytes, fnv " + fnv(b, 0, b.size()) + ", close 0\n";
  const std::string expected =
      // Byte order: upper case before lower case; sectors in listing order,
      // B.BIN taking three.
      "[psp] A.BIN: 1536 bytes at sector 10000\n"
      "[psp] B.BIN: 5000 bytes at sector 10001\n"
      "[psp] SUB: directory\n"
      "[psp] a.bin: 0 bytes at sector 10004\n"
      "[psp] listing ends with 0, close 0\n"
      "[psp] disc0:/psp_game/usrdir/b.bin: " +
      whole_b + "[psp] umd0:PSP_GAME\\USRDIR\\B.BIN: " + whole_b +
      // B's own first sector and size open the file itself.
      "[psp] disc0:/sce_lbn0x10001_size0x1388: " + whole_b +
      // 0x500..0x8FF of the window: A's last 0x100 bytes, the zero tail of
      // its sector, B's first 0x100 bytes.
      "[psp] range seek 1280, read 1024: A tail " + fnv(a, 0x500, 0x100) +
      ", gap 0 nonzero, B head " + fnv(b, 0, 0x100) +
      "\n"
      "[psp] read 2048 with another thread ready: flag 1\n"
      "[psp] flagger ended: 0\n"
      "[psp] read 2048 alone: B " +
      fnv(b, 0, 0x800) +
      ", close 0\n"
      "[psp] write open 8001001e, read-write open 8001001e\n"
      "[io] rejected path \"disc0:/PSP_GAME/USRDIR/../SYSDIR/X\"\n"
      "[psp] leaving the root 80010002\n"
      "[psp] stat 0: mode 21ff attributes 20 size 2048\n";
  std::string stop;
  EXPECT_EQ(expected, run(&stop));
  EXPECT_EQ("All PSP threads completed", stop);
  EXPECT_EQ(before, tree_of(disc_.path()));
}

TEST_F(FilesProgram, OnlyTheReadWithAnotherThreadReadyHandsOver) {
  test_support::ScopedEnv sched("TERVALO_SCHED_DIAG", "1");
  std::string stop;
  std::istringstream printed(run(&stop));
  EXPECT_EQ("All PSP threads completed", stop);
  std::vector<std::string> lines;  // hand-off lines without their pcs, and the verdict
  for (std::string line; std::getline(printed, line);) {
    if (line.rfind("[io-handoff]", 0) == 0) {
      std::istringstream tokens(line);
      std::string kept;
      for (std::string token; tokens >> token;) {
        if (token.find("=0x") == std::string::npos) kept += (kept.empty() ? "" : " ") + token;
      }
      lines.push_back(kept);
    } else if (line.find("flag ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  // The hook sees the end of the reader's own dispatch, then the flagger's
  // first dispatch, at the pc it resumed at, which releases the reader; the
  // reader outranks it and takes over.
  const std::vector<std::string> expected = {
      "[io-handoff] arm worker=0 worker_name=module_start handoff_uid=1 result=2048",
      "[io-handoff] release worker=0 handoff_uid=1 observed=2",
      "[psp] read 2048 with another thread ready: flag 1",
  };
  EXPECT_EQ(expected, lines);
}

// The reader hands over during its read and runs again within a tick,
// whatever the thread that took over does: a lower-priority thread spinning
// through counted calls (its dispatch never ends), then the same beside a
// higher-priority thread that delays in a loop.
TEST_F(FilesProgram, AVirtualReadEndsWhateverTheThreadThatTookOverDoes) {
  const std::string expected =
      "[psp] read 2048 while a lower thread spins: 0 nonzero, spinner ran yes, close 0\n"
      "[psp] spinner ended: 0\n"
      "[psp] read 2048 while a higher thread delays in a loop: 0 nonzero, spinner ran yes, "
      "close 0\n"
      "[psp] napper ended: 0, napped yes; spinner ended: 0\n";
  for (const char* dispatches : {"256", "64", "1"}) {
    SCOPED_TRACE(dispatches);
    test_support::ScopedEnv interval("TERVALO_TIME_TICK_DISPATCHES", dispatches);
    reset();
    std::string stop;
    EXPECT_EQ(expected, run(&stop, RAW_READ_THREADS_MODULE,
                            e2e_raw_read_threads::register_program, true));
    EXPECT_EQ("All PSP threads completed", stop);
  }
}

}  // namespace
