// The write watch is set up once per process from the environment, so this
// suite is its own executable: main() sets TERVALO_WATCH_WRITE (to the value
// the build gives in KESTRIN_WATCH_VALUE) before any guest memory exists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/thread_identity.h"

namespace tervalo {
namespace {

std::string report_of(const std::function<void()>& store) {
  testing::internal::CaptureStderr();
  store();
  return testing::internal::GetCapturedStderr();
}

#if KESTRIN_WATCH_ENABLED
TEST(WriteWatch, StoresOverlappingTheWatchedWordAreReported) {
  GuestMemory memory(0x2000000);
  ASSERT_TRUE(memory.write_slow);
  thread_identity() = {};
  set_current_thread(3, "worker");
  set_last_dispatch_pc(0x08804010);
  struct Case {
    std::function<void(GuestMemory&)> store;
    std::string report;  // "" when nothing is reported
  };
  const std::vector<Case> cases = {
      {[](GuestMemory& m) { m.write16(0x088FFFFF, 0x1234); },
       "[watch-write] uid=3 name=worker pc=0x08804010 op=store16 address=0x088FFFFF size=2 "
       "old=0x0 new=0x1234\n"},
      {[](GuestMemory& m) { m.write32(0x48900000, 0xCAFEBABE); },  // masked; 0x12 from the store above
       "[watch-write] uid=3 name=worker pc=0x08804010 op=store32 address=0x48900000 size=4 "
       "old=0x12 new=0xcafebabe\n"},
      {[](GuestMemory& m) { m.write8(0x08900004, 1); }, ""},
      {[](GuestMemory& m) { m.write32(0x088FFFFC, 1); }, ""},
      {[](GuestMemory& m) { m.store_word_left(0x08900001, 0xAABBCCDD); },  // merged word, aligned
       "[watch-write] uid=3 name=worker pc=0x08804010 op=store32 address=0x08900000 size=4 "
       "old=0xcafebabe new=0xcafeaabb\n"},
      {[](GuestMemory& m) { m.zero(0x088FFF00, 0x200); },
       "[watch-write] uid=3 name=worker pc=0x08804010 op=zero address=0x088FFF00 size=512 "
       "old=0x0 new=0x0\n"},
      {[](GuestMemory& m) {
         const std::vector<uint8_t> bytes(8, 0x11);
         m.copy_in(0x088FFFFC, bytes);
       },
       "[watch-write] uid=3 name=worker pc=0x08804010 op=copy_in address=0x088FFFFC size=8 "
       "old=0x0 new=0x0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report, report_of([&] { c.store(memory); }));
  }
}

#else
TEST(WriteWatch, EmptyValueReportsNothingButKeepsTheSlowPath) {
  GuestMemory memory(0x2000000);
  EXPECT_TRUE(memory.write_slow);
  EXPECT_EQ("", report_of([&] { memory.write32(0x08900000, 5); }));
  EXPECT_EQ(5u, memory.read32(0x08900000));
  EXPECT_THROW(memory.write32(0x09FFFFFE, 1), std::exception);  // still checked byte by byte
}
#endif

}  // namespace
}  // namespace tervalo

int main(int argc, char** argv) {
  setenv("TERVALO_WATCH_WRITE", KESTRIN_WATCH_VALUE, 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
