#include "hle/handler_table.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

#include "hle/platform_services.h"
#include "hle/profile.h"
#include "tests/hle/kernel_fixture.h"

namespace {

using marl::Component;
using marl::HandlerRow;
using marl::Variant;

using Pair = std::pair<std::string, uint32_t>;

std::map<std::string, int> count_by_module(std::span<const HandlerRow> rows) {
  std::map<std::string, int> counts;
  for (const HandlerRow& row : rows) ++counts[std::string(row.module)];
  return counts;
}

std::set<std::string> functions_of(Component component) {
  std::set<std::string> names;
  for (const HandlerRow& row : marl::profile_handler_table()) {
    if (row.component == component) names.insert(std::string(row.function));
  }
  return names;
}

TEST(HandlerTable, ProfileRegisters250FunctionsIn20Modules) {
  const std::map<std::string, int> expected = {
      {"SysMemUserForUser", 7}, {"UtilsForUser", 16},   {"ThreadManForUser", 53},
      {"sceSuspendForUser", 6}, {"sceCtrl", 10},        {"sceGe_user", 14},
      {"InterruptManager", 7},  {"sceDisplay", 12},     {"sceUtility", 13},
      {"sceAudio", 15},         {"sceAtrac3plus", 14},  {"sceWlanDrv", 1},
      {"sceSasCore", 25},       {"scePower", 2},        {"sceUmdUser", 6},
      {"LoadExecForUser", 1},   {"sceMpeg", 24},        {"ModuleMgrForUser", 4},
      {"IoFileMgrForUser", 11}, {"sceRtc", 9},
  };
  EXPECT_EQ(expected, count_by_module(marl::profile_handler_table()));
  EXPECT_EQ(250u, marl::profile_handler_table().size());
}

TEST(HandlerTable, PlatformRegisters25FunctionsNoneOfThemInTheProfile) {
  const std::map<std::string, int> expected = {
      {"Kernel_Library", 5}, {"StdioForUser", 3}, {"ModuleMgrForUser", 2},
      {"SysMemUserForUser", 1}, {"sceUtility", 6}, {"scePower", 8},
  };
  EXPECT_EQ(expected, count_by_module(marl::platform_handler_table()));

  // Together: the 278 callable functions less the PSMF installer's three new ones.
  std::set<Pair> pairs;
  for (const auto table : {marl::profile_handler_table(), marl::platform_handler_table()}) {
    for (const HandlerRow& row : table) pairs.insert({std::string(row.module), row.nid});
  }
  EXPECT_EQ(275u, pairs.size());
}

TEST(HandlerTable, SharedHandlersServeTheirListedFunctions) {
  const std::set<std::string> zero = {
      "sceKernelReferThreadProfiler", "sceKernelReferGlobalProfiler", "sceKernelPowerTick",
      "sceKernelDcacheInvalidateRange", "sceKernelDcacheWritebackAll",
      "sceKernelDcacheWritebackInvalidateAll", "sceKernelDcacheWritebackRange",
      "sceKernelDcacheWritebackInvalidateRange", "sceKernelIcacheInvalidateAll",
      "sceKernelIcacheInvalidateRange", "sceKernelDcacheProbe", "sceKernelDcacheReadTag",
      "sceKernelIcacheProbe", "sceKernelIcacheReadTag", "sceWlanGetSwitchState",
      "scePowerRegisterCallback", "scePowerUnregisterCallback", "sceUmdRegisterUMDCallBack",
      "sceUmdUnRegisterUMDCallBack", "sceUmdWaitDriveStat", "sceUmdActivate",
      "sceKernelRegisterExitCallback", "sceMpegInit", "sceMpegFinish", "sceIoChangeAsyncPriority",
  };
  EXPECT_EQ(25u, zero.size());
  EXPECT_EQ(zero, functions_of(Component::kReturnZero));
  EXPECT_EQ((std::set<std::string>{"sceDisplayIsForeground", "sceUmdCheckMedium"}),
            functions_of(Component::kReturnOne));
}

TEST(HandlerTable, VariantFlagsAreFixedPerFunction) {
  const std::map<std::string, Variant> expected = {
      {"sceKernelWaitThreadEnd", Variant::kOff},     {"sceKernelWaitThreadEndCB", Variant::kOn},
      {"sceCtrlPeekBufferPositive", Variant::kOff},  {"sceCtrlReadBufferPositive", Variant::kOff},
      {"sceCtrlPeekBufferNegative", Variant::kOn},   {"sceCtrlReadBufferNegative", Variant::kOn},
      {"sceAudioOutputPanned", Variant::kOff},       {"sceAudioOutputPannedBlocking", Variant::kOn},
      {"sceAudioOutputBlocking", Variant::kOn},      {"sceGeListEnQueue", Variant::kOff},
      {"sceGeListEnQueueHead", Variant::kOn},
  };
  std::map<std::string, Variant> flagged;
  for (const auto table : {marl::profile_handler_table(), marl::platform_handler_table()}) {
    for (const HandlerRow& row : table) {
      if (row.variant != Variant::kNone) flagged[std::string(row.function)] = row.variant;
    }
  }
  EXPECT_EQ(expected, flagged);
}

TEST(HandlerTable, ComponentTagsAreDistinct) {
  std::set<std::string_view> tags;
  for (size_t i = 0; i < marl::kComponentCount; ++i) {
    tags.insert(marl::component_tag(static_cast<Component>(i)));
  }
  EXPECT_EQ(marl::kComponentCount, tags.size());
  EXPECT_EQ("threads", marl::component_tag(Component::kThreads));
}

class InstalledTablesTest : public hle_test::KernelTest {};

// What the installers register is exactly the rows whose component is built;
// the rest is printed as the pending list.
TEST_F(InstalledTablesTest, RegisteredRowsAreTheBuiltRows) {
  testing::internal::CaptureStderr();
  marl::install_profile(runtime(), 0x08C40000);
  kestrin::install_platform_services(runtime());
  testing::internal::GetCapturedStderr();

  std::set<Pair> registered;
  for (const auto& [module, by_nid] : runtime().hle_handlers) {
    for (const auto& [nid, handler] : by_nid) registered.insert({module, nid});
  }
  std::set<Pair> built;
  std::map<std::string_view, std::vector<std::string>> pending;
  for (const auto table : {marl::profile_handler_table(), marl::platform_handler_table()}) {
    for (const HandlerRow& row : table) {
      if (marl::find_row_handler(runtime(), row)) {
        built.insert({std::string(row.module), row.nid});
      } else {
        pending[marl::component_tag(row.component)].push_back(std::string(row.module) + "::" +
                                                               std::string(row.function));
      }
    }
  }
  EXPECT_EQ(built, registered);

  // Built in this library: the shared handlers and kernel console output.
  for (const Component c : {Component::kReturnZero, Component::kReturnOne, Component::kStdio}) {
    EXPECT_FALSE(pending.contains(marl::component_tag(c))) << marl::component_tag(c);
  }

  size_t total = 0;
  for (const auto& [tag, functions] : pending) total += functions.size();
  std::cout << "[pending] " << total << " rows whose component is not built yet\n";
  for (const auto& [tag, functions] : pending) {
    std::cout << "[pending] " << tag << " (" << functions.size() << "):";
    for (const std::string& f : functions) std::cout << ' ' << f;
    std::cout << '\n';
  }
}

}  // namespace
