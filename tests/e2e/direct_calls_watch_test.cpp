// A store inside a leaf (a callee with a function body of its own) under
// the write watch takes the checked path, which reports it. The
// watch is set up once per process from the environment, so this test is
// an executable of its own whose main() sets TERVALO_WATCH_WRITE first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_direct_calls/program.h"
#include "e2e_memory_paths/program.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"direct_calls", E2E_GUEST_BUILD_DIR "/direct_calls/direct_calls.prx",
                                 e2e_direct_calls::register_program, e2e_direct_calls::kEntryPoint};

TEST(DirectCallsWatched, StoreInsideALeafIsReported) {
  e2e::GuestRun run(kProgram);
  ASSERT_TRUE(run.runtime().memory.write_slow);
  testing::internal::CaptureStderr();
  const std::string stop = run.run();
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e2e::kGuestReturned, stop);
  EXPECT_EQ(std::vector<uint32_t>({42, 43, 10, 42, 0x5A5A, 10, 12, 10}), run.words(e2e::kResultBlock, 8));
  // The run's first dispatch (crt0) chained on to the leaf; the word was 0.
  EXPECT_NE(std::string::npos,
            reports.find(" pc=0x08804000 op=store32 address=0x09000010 size=4 old=0x0 new=0x5a5a\n"))
      << reports;
}

// Under the watch a function that calls does not take its way to the
// return that holds its stores back: the whole body stores, checked.
TEST(DirectCallsWatched, StoreOnAWayToTheReturnIsReported) {
  e2e::GuestRun run(kProgram);
  testing::internal::CaptureStderr();
  const std::string stop = run.run(0x08804000 + 0x2000 + 0xB00);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e2e::kGuestReturned, stop);
  EXPECT_EQ(0x77u, run.runtime().memory.read32(0x09000010));
  EXPECT_NE(std::string::npos, reports.find(" op=store32 address=0x09000010 size=4 old=0x0 new=0x77\n")) << reports;
}

// A store through another view of RAM is reported with the address as the
// guest wrote it, and the values read back are those of the unwatched run.
TEST(DirectCallsWatched, StoreThroughAnotherViewOfRamIsReported) {
  const e2e::GuestProgram program{"memory_paths", E2E_GUEST_BUILD_DIR "/memory_paths/memory_paths.prx",
                                  e2e_memory_paths::register_program, e2e_memory_paths::kEntryPoint};
  e2e::GuestRun run(program);
  testing::internal::CaptureStderr();
  const std::string stop = run.run(0x08804000 + 0x2000);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e2e::kGuestReturned, stop);
  EXPECT_EQ(std::vector<uint32_t>({0x80C0FFEE, 0xFFFFFF80, 0x000080C0, 0x00123400, 0x00123434}),
            run.words(e2e::kResultBlock, 5));
  EXPECT_NE(std::string::npos, reports.find(" op=store32 address=0x49000010 size=4 old=0x0 new=0x123434\n"))
      << reports;
}

// A store among accesses checked at once is still reported when it hits
// the watched word.
TEST(DirectCallsWatched, StoreAmongAccessesOffOneBaseIsReported) {
  const e2e::GuestProgram program{"memory_paths", E2E_GUEST_BUILD_DIR "/memory_paths/memory_paths.prx",
                                  e2e_memory_paths::register_program, e2e_memory_paths::kEntryPoint};
  e2e::GuestRun run(program);
  run.cpu().gpr[5] = 0x09000100;  // a1
  testing::internal::CaptureStderr();
  const std::string stop = run.run(0x08804000 + 0x2000 + 0x500, 0x09000008);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e2e::kGuestReturned, stop);
  EXPECT_EQ(3u, run.runtime().memory.read32(0x09000010));
  EXPECT_EQ(6u, run.runtime().memory.read16(0x09000016));
  EXPECT_NE(std::string::npos, reports.find(" op=store32 address=0x09000010 size=4 old=0x0 new=0x3\n")) << reports;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TERVALO_WATCH_WRITE", "0x09000010", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
