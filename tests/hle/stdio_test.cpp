/*
 * Sends the kernel printf and the standard descriptor calls through the runtime by NID, then
 * compares the captured stderr text and the v0 register. The tests put strings into guest memory
 * and arguments into a0 and up, as a guest caller would. The last test registers a small host
 * function as guest code and runs it until its thread ends.
 */
#include "hle/stdio.h"

#include <gtest/gtest.h>

#include "hle/platform_services.h"
#include "hle/profile.h"
#include "tests/hle/kernel_fixture.h"

namespace {

constexpr uint32_t kEntry = 0x08804000;
constexpr uint32_t kFormat = 0x08900000;
constexpr uint32_t kPrintfNid = 0x13A5ABEF;

class StdioTest : public hle_test::KernelTest {
 public:
  StdioTest() {
    // Text printed during installation is captured and dropped here. The capture must end inside
    // the constructor, because gtest allows one stderr capture at a time and the tests start their
    // own.
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), 0x08C40000);
    kestrin::install_platform_services(runtime());
    testing::internal::GetCapturedStderr();
  }

  // The loop also runs for i equal to the size and writes the terminating zero, so "intro" takes
  // six bytes.
  void put_string(uint32_t address, const std::string& text) {
    for (size_t i = 0; i <= text.size(); ++i) {
      runtime().memory.write8(address + static_cast<uint32_t>(i), i < text.size() ? text[i] : 0);
    }
  }
};

TEST_F(StdioTest, PrintfWritesTheTextAfterThePrefix) {
  put_string(kFormat, "frame %d of %s\n");
  put_string(kFormat + 0x100, "intro");
  tervalo::AllegrexContext context;
  context.gpr[tervalo::kA0] = kFormat;
  context.gpr[tervalo::kA1] = 12;
  context.gpr[tervalo::kA2] = kFormat + 0x100;
  testing::internal::CaptureStderr();
  runtime().call_hle("SysMemUserForUser", kPrintfNid, context);
  EXPECT_EQ("[psp] frame 12 of intro\n", testing::internal::GetCapturedStderr());
  // The result counts the formatted text without the "[psp] " prefix: "frame 12 of intro" is 17
  // characters and the newline makes 18.
  EXPECT_EQ(18u, context.gpr[tervalo::kV0]);
}

TEST_F(StdioTest, StandardDescriptorsAndTheirRecordedName) {
  const struct {
    uint32_t nid;
    uint32_t v0;
  } cases[] = {{0x172D316E, 0}, {0xA6BAB2E9, 1}, {0xF78BA90A, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nid);
    tervalo::AllegrexContext context;
    // Seeded with a value no case expects, so a call that leaves v0 alone fails.
    context.gpr[tervalo::kV0] = 0xFFFF;
    runtime().call_hle("StdioForUser", c.nid, context);
    EXPECT_EQ(c.v0, context.gpr[tervalo::kV0]);
    EXPECT_EQ("sceKernelStandardDescriptor", runtime().nid_names().find("StdioForUser", c.nid));
  }
  EXPECT_EQ("sceKernelPrintf", runtime().nid_names().find("SysMemUserForUser", kPrintfNid));
}

// A hand-written stand-in for a translated guest main: prints through the
// kernel and returns to ra = 0, which ends the only thread.
uint64_t guest_main(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  context->gpr[tervalo::kA0] = kFormat;
  context->gpr[tervalo::kA1] = 42;
  runtime->call_hle("SysMemUserForUser", kPrintfNid, *context);
  context->pc = context->gpr[tervalo::kRa];
  return 0;
}

TEST_F(StdioTest, GuestHelloPrintsAndEndsTheRun) {
  put_string(kFormat, "Hello from the guest, %d\n");
  runtime().register_function(kEntry, &guest_main, "guest_main");
  testing::internal::CaptureStderr();
  runtime().run(kEntry, 100);
  EXPECT_EQ("[psp] Hello from the guest, 42\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("All PSP threads completed", runtime().stop_reason());
  EXPECT_EQ(marl::ThreadState::kCompleted, state().threads.at(0).state);
}

}  // namespace
