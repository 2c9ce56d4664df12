/*
 * Covers how calls to host-implemented system functions are resolved by module name and NID. Calls
 * arrive through call_import, which also has a cache slot per import index, or directly through
 * call_hle; a registered handler then runs on the context, followed by the post-HLE hook, and a
 * missing one stops the runtime with a reason. The histogram tests follow the same calls into a
 * counter that is printed to stderr. The hook is process-wide, so the fixture installs it anew for
 * each test.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

int g_post_hle = 0;
int post_hle(Runtime&, AllegrexContext&) {
  ++g_post_hle;
  return 0;
}

class HleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_slots() = {};
    g_post_hle = 0;
    set_post_hle_hook(post_hle);
  }
  void TearDown() override { hook_slots() = {}; }

  Runtime runtime{0x2000000};
};

// Both call paths must give the same reason. The function name appears only when module and NID
// match a known entry exactly, so the lower-case module falls back to the hex NID.
TEST_F(HleRegistryTest, MissingImportStopsWithTheFunctionNameOrItsNid) {
  struct Case {
    const char* module;
    uint32_t nid;
    const char* reason;
  };
  const Case cases[] = {
      {"IoFileMgrForUser", 0x42EC03AC, "Missing HLE import IoFileMgrForUser::sceIoWrite"},
      {"sceNet", 0x0000ABCD, "Missing HLE import sceNet::0x0000ABCD"},
      {"iofilemgrforuser", 0x42EC03AC, "Missing HLE import iofilemgrforuser::0x42EC03AC"},
  };
  for (const Case& c : cases) {
    // A marker value, which shows that a missing function does not leave a return value in v0.
    runtime.cpu().gpr[kV0] = 0x1234;
    runtime.call_import(3, c.module, c.nid, runtime.cpu());
    EXPECT_EQ(c.reason, runtime.stop_reason());
    runtime.call_hle(c.module, c.nid, runtime.cpu());
    EXPECT_EQ(c.reason, runtime.stop_reason());
    EXPECT_EQ(0x1234u, runtime.cpu().gpr[kV0]);  // untouched
  }
  // A failed lookup leaves the cache slot empty, and the hook has not run for any of these calls.
  EXPECT_EQ(nullptr, runtime.import_slot_cache[3]);
  EXPECT_EQ(0, g_post_hle);
}

// Index 300 makes the cache grow to 301 entries. After the second registration the same slot must
// reach the new handler, so v0 becomes 2; a slot still holding the old one would give 1.
TEST_F(HleRegistryTest, ImportSlotCacheFollowsReRegistration) {
  runtime.register_hle("sceCtrl", 0x1F803938, [](Runtime&, AllegrexContext& c) { c.gpr[kV0] = 1; });
  runtime.call_import(300, "sceCtrl", 0x1F803938, runtime.cpu());
  EXPECT_EQ(1u, runtime.cpu().gpr[kV0]);
  EXPECT_EQ(301u, runtime.import_slot_cache.size());
  runtime.register_hle("sceCtrl", 0x1F803938, [](Runtime&, AllegrexContext& c) { c.gpr[kV0] = 2; });
  runtime.call_import(300, "sceCtrl", 0x1F803938, runtime.cpu());
  EXPECT_EQ(2u, runtime.cpu().gpr[kV0]);
  EXPECT_EQ(2, g_post_hle);
}

// The hook is skipped as soon as the handler has stopped the runtime, and the handler's own reason
// is kept.
TEST_F(HleRegistryTest, HandlerThatStopsSkipsThePostHleHook) {
  runtime.register_hle("M", 1, [](Runtime& rt, AllegrexContext&) { rt.stop("handler stop"); });
  runtime.call_hle("M", 1, runtime.cpu());
  EXPECT_EQ(0, g_post_hle);
  EXPECT_EQ("handler stop", runtime.stop_reason());
}

TEST(HleHistogram, CountsForwardedAndMissingCallsInOrder) {
  hook_slots() = {};
  ScopedEnv histogram("TERVALO_HLE_HISTOGRAM", "");
  Runtime runtime(0x2000000);
  runtime.register_hle("ThreadManForUser", 0xCEADEB47, [](Runtime&, AllegrexContext&) {});
  // Forwards through call_hle, so one outer call is counted twice, under two different keys.
  runtime.register_hle("Outer", 0x00000001, [](Runtime& rt, AllegrexContext& c) {
    rt.call_hle("ThreadManForUser", 0xCEADEB47, c);
  });
  runtime.call_hle("Outer", 1, runtime.cpu());
  runtime.call_hle("Outer", 1, runtime.cpu());
  runtime.call_import(0, "AAA", 0x2, runtime.cpu());  // missing, still counted
  runtime.call_import(1, "AAA", 0x1, runtime.cpu());
  testing::internal::CaptureStderr();
  // Two outer calls, two forwarded ones and two missing ones make 6 calls under 4 keys. Higher
  // counts come first; equal counts are ordered by key, so AAA NID 1 precedes NID 2 although it
  // was called later.
  runtime.print_hle_histogram(300);
  EXPECT_EQ(
      "[hle-histogram] unique=4 calls=6\n"
      "[hle-histogram] Outer:0x00000001 count=2 name=unknown\n"
      "[hle-histogram] ThreadManForUser:0xCEADEB47 count=2 name=sceKernelDelayThread\n"
      "[hle-histogram] AAA:0x00000001 count=1 name=unknown\n"
      "[hle-histogram] AAA:0x00000002 count=1 name=unknown\n",
      testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  // The argument limits the listed entries only, so zero still prints the totals.
  runtime.print_hle_histogram(0);
  EXPECT_EQ("[hle-histogram] unique=4 calls=6\n", testing::internal::GetCapturedStderr());
}

TEST(HleHistogram, DisabledPrintsNothing) {
  // Unsets the variable, so that a value inherited from the surrounding shell cannot turn the
  // histogram on.
  ScopedEnv histogram("TERVALO_HLE_HISTOGRAM", std::nullopt);
  Runtime runtime(0x2000000);
  runtime.call_hle("A", 1, runtime.cpu());
  testing::internal::CaptureStderr();
  runtime.print_hle_histogram(300);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(runtime.hle_histogram.empty());
}

}  // namespace
}  // namespace tervalo
