#include "hle/module_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/hle/installed_fixture.h"

namespace {

constexpr uint32_t kUnknown = 0x8002012E;
constexpr uint32_t kBadDescriptor = 0x80010009;

// Descriptors 3 and 4 stand for open module files.
bool module_file(int32_t descriptor) { return descriptor == 3 || descriptor == 4; }

class ModuleManagerTest : public hle_test::InstalledTest {
 public:
  ModuleManagerTest() { marl::module_links().is_module_file = &module_file; }
  // The links outlive the fixture, so they are cleared to keep the predicate from leaking into
  // later tests.
  ~ModuleManagerTest() override { marl::module_links() = {}; }

  uint32_t load(uint32_t descriptor) { return call(PSP(sceKernelLoadModuleByID), {descriptor}); }
};

TEST_F(ModuleManagerTest, LoadTakesUidsFrom1024ForModuleFilesOnly) {
  EXPECT_EQ(1024u, load(3));
  EXPECT_EQ(1025u, load(3));  // the same file again is another module
  EXPECT_EQ(kBadDescriptor, load(5));
  EXPECT_EQ(kBadDescriptor, load(0xFFFFFFFF));
  EXPECT_EQ(1026u, load(4));

  install();  // the profile's next install starts again
  EXPECT_EQ(1024u, load(4));

  marl::module_links() = {};  // no file layer: nothing is a module file
  EXPECT_EQ(kBadDescriptor, load(3));
}

TEST_F(ModuleManagerTest, StartStopUnloadLifecycle) {
  const uint32_t uid = load(3);
  const uint32_t status = kData;
  // Rows run in order on one module. The status word is cleared only on success and only if its
  // address is mapped; a null or unmapped address does not make the call fail.
  const struct {
    const char* step;
    const char* module;
    uint32_t nid;
    std::array<uint32_t, 4> args;
    uint32_t v0;
    bool status_cleared;
    bool started_after;
  } steps[] = {
      {"start", PSP(sceKernelStartModule), {uid, 0, 0, status}, uid, true, true},
      {"stop", PSP(sceKernelStopModule), {uid, 0, 0, status}, 0, true, false},
      {"start, no status", PSP(sceKernelStartModule), {uid, 0, 0, 0}, uid, false, true},
      {"stop, unmapped status", PSP(sceKernelStopModule), {uid, 0, 0, 0x100}, 0, false, false},
      {"start unknown", PSP(sceKernelStartModule), {uid + 1, 0, 0, status}, kUnknown, false, false},
      {"stop unknown", PSP(sceKernelStopModule), {999, 0, 0, status}, kUnknown, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    write32(status, 0xCCCCCCCC);
    EXPECT_EQ(s.v0, call(s.module, s.nid, s.args));
    EXPECT_EQ(s.status_cleared ? 0u : 0xCCCCCCCCu, read32(status));
    // Always looks at the loaded module, so the rows with unknown uids also prove that its state
    // was left alone.
    EXPECT_EQ(s.started_after, marl::module_table().modules.at(uid).started);
  }
  EXPECT_EQ(0u, call(PSP(sceKernelUnloadModule), {uid}));
  EXPECT_EQ(kUnknown, call(PSP(sceKernelUnloadModule), {uid}));
  EXPECT_EQ(kUnknown, call(PSP(sceKernelStartModule), {uid}));
  EXPECT_TRUE(marl::module_table().modules.empty());
}

TEST_F(ModuleManagerTest, DiagnosticLinesWithIoDiag) {
  setenv("TERVALO_IO_DIAG", "1", 1);
  testing::internal::CaptureStderr();
  const uint32_t uid = load(3);
  load(0xFFFFFFFE);
  call(PSP(sceKernelStartModule), {uid});
  call(PSP(sceKernelStopModule), {uid});
  const std::string output = testing::internal::GetCapturedStderr();
  unsetenv("TERVALO_IO_DIAG");
  // Descriptors print as signed numbers, so 0xFFFFFFFE appears as -2. The successful stop adds no
  // line.
  EXPECT_EQ(
      "[module] sceKernelLoadModuleByID fd=3 -> uid=1024\n"
      "[module] sceKernelLoadModuleByID rejected fd=-2\n"
      "[module] sceKernelStartModule uid=1024 status=0\n",
      output);

  // Output ends once the variable is unset, without another install, so the setting must not be
  // remembered from the earlier calls.
  testing::internal::CaptureStderr();
  load(3);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
