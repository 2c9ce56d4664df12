/*
 * Checks the two handler tables, profile and platform, as data and then as installed. The data
 * tests reduce rows to plain tuples, sets and counts, and compare them with a text file and with
 * lists written out here, so a row that is added, lost or changed shows up as a difference. The
 * last test runs both installers on a runtime and compares the registered pairs with the rows that
 * have a handler. Rows without one are printed, not failed.
 */
#include "hle/handler_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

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

// Looks at the profile table only; platform rows with the same component are not included.
std::set<std::string> functions_of(Component component) {
  std::set<std::string> names;
  for (const HandlerRow& row : marl::profile_handler_table()) {
    if (row.component == component) names.insert(std::string(row.function));
  }
  return names;
}

// (module, NID, name, variant) of one registration.
using Row = std::tuple<std::string, uint32_t, std::string, std::string>;

// These words must match the variant column of the data file, since rows are compared as text.
std::string variant_text(Variant variant) {
  switch (variant) {
    case Variant::kNone: return "none";
    case Variant::kOff: return "off";
    case Variant::kOn: return "on";
  }
  return "?";
}

// The rows of tests/hle/data/handler_rows.txt, written down from the
// published lists and not from the tables under test: the [profile] section
// by PSP name, the [platform] section by the name recorded in the
// function-name table.
std::map<std::string, std::vector<Row>> listed_rows() {
  std::ifstream in(HLE_TEST_DATA_DIR "/handler_rows.txt");
  // Only a non-fatal check works here, because the fatal form needs a function returning void. If
  // the file can't be opened, the result is empty and the size assertions in the caller stop the
  // test.
  EXPECT_TRUE(in.good());
  std::map<std::string, std::vector<Row>> sections;
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Drops both brackets: "[profile]" becomes "profile", the key the test looks up.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    std::istringstream fields(line);
    std::string module, nid, name, variant, recorded;
    // Fields are split on whitespace, so no name may contain a space. A platform line must fill
    // the fifth field, with "-" where no name is recorded; left out, it would make the name empty.
    fields >> module >> nid >> name >> variant >> recorded;
    if (section == "platform" && recorded != "-") name = recorded;
    // Read as base 16, with or without a 0x prefix.
    sections[section].emplace_back(module, static_cast<uint32_t>(std::stoul(nid, nullptr, 16)),
                                   name, variant);
  }
  return sections;
}

std::vector<Row> table_rows(std::span<const HandlerRow> rows, bool recorded_names) {
  std::vector<Row> result;
  for (const HandlerRow& row : rows) {
    // Follows the same naming rule as listed_rows: the recorded name where there is one, otherwise
    // the function's own.
    const std::string_view name =
        recorded_names && !row.recorded_name.empty() ? row.recorded_name : row.function;
    result.emplace_back(std::string(row.module), row.nid, std::string(name),
                        variant_text(row.variant));
  }
  return result;
}

TEST(HandlerTable, RowsEqualThePublishedLists) {
  std::map<std::string, std::vector<Row>> listed = listed_rows();
  // Counted before the comparison because the sets below would hide a line listed twice. A missing
  // section reads as empty and fails here.
  ASSERT_EQ(250u, listed["profile"].size());
  ASSERT_EQ(25u, listed["platform"].size());
  const std::vector<Row> profile = table_rows(marl::profile_handler_table(), false);
  const std::vector<Row> platform = table_rows(marl::platform_handler_table(), true);
  // Compared as sets, so the order of rows in the file and in the table does not matter.
  EXPECT_EQ(std::set<Row>(listed["profile"].begin(), listed["profile"].end()),
            std::set<Row>(profile.begin(), profile.end()));
  EXPECT_EQ(std::set<Row>(listed["platform"].begin(), listed["platform"].end()),
            std::set<Row>(platform.begin(), platform.end()));
  // No pair is registered twice within one installer.
  for (const auto* rows : {&profile, &platform}) {
    std::set<Pair> pairs;
    // Reduced to module and NID, so two rows that give one pair different names are still caught.
    for (const Row& row : *rows) pairs.insert({std::get<0>(row), std::get<1>(row)});
    EXPECT_EQ(rows->size(), pairs.size());
  }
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
  // A module may appear in both tables, as sceUtility does, but a pair may not: 250 + 25 reaches
  // 275 only when no pair is shared.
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
  // Guards the list itself: a name typed twice would collapse in the set and make it smaller than
  // 25.
  EXPECT_EQ(25u, zero.size());
  EXPECT_EQ(zero, functions_of(Component::kReturnZero));
  // The extra parentheses keep the macro from splitting the braced list at its comma.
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
      // Rows without a flag are left out, so a function that gains one appears as an extra entry
      // and one that loses it as a missing entry.
      if (row.variant != Variant::kNone) flagged[std::string(row.function)] = row.variant;
    }
  }
  EXPECT_EQ(expected, flagged);
}

TEST(HandlerTable, ComponentTagsAreDistinct) {
  std::set<std::string_view> tags;
  // Relies on the components being numbered from 0 without gaps. Distinct tags matter below, where
  // pending rows are grouped by tag and a shared one would merge two components.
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
  // Captures what the installers print and drops it, keeping it out of the test's own output.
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
      // The split into built and pending is worked out from the runtime, so a newly built
      // component moves over without an edit here.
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
    // The comparison above would also hold if nothing were built and nothing registered; these
    // three components must have handlers for every row.
    EXPECT_FALSE(pending.contains(marl::component_tag(c))) << marl::component_tag(c);
  }

  size_t total = 0;
  for (const auto& [tag, functions] : pending) total += functions.size();
  // Information only: the number of pending rows does not affect the result.
  std::cout << "[pending] " << total << " rows whose component is not built yet\n";
  for (const auto& [tag, functions] : pending) {
    std::cout << "[pending] " << tag << " (" << functions.size() << "):";
    for (const std::string& f : functions) std::cout << ' ' << f;
    std::cout << '\n';
  }
}

}  // namespace
