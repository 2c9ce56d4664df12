/*
 * Checks the lookup from module name and NID to function name, both for the built-in entries and
 * for names added later.
 */
#include "runtime/nid_name_table.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

TEST(NidNameTable, BuiltInNames) {
  NidNameTable table;
  // The exact size is fixed here, so adding or removing a built-in entry means changing this
  // number too.
  EXPECT_EQ(88u, table.size());
  EXPECT_EQ("sceCtrlGetSamplingCycle", table.find("sceCtrl", 0x02BAAD91));
  EXPECT_EQ("sceKernelSetCompilerVersion", table.find("SysMemUserForUser", 0xF77D77CB));
  EXPECT_EQ("sceKernelRegisterExitCallback", table.find("LoadExecForUser", 0x4AC57943));
}

// A NID is looked up only together with its module, and the module name is case-sensitive.
TEST(NidNameTable, KeysAreExactAndLaterNamesWin) {
  NidNameTable table;
  table.add("sceCtrl", 0x1F803938, "renamed");
  EXPECT_EQ("renamed", table.find("sceCtrl", 0x1F803938));
  EXPECT_EQ(std::nullopt, table.find("scectrl", 0x1F803938));
  EXPECT_EQ(std::nullopt, table.find("sceGe_user", 0x1F803938));
  EXPECT_EQ("sceCtrl:0x02BAAD91", nid_name_key("sceCtrl", 0x02BAAD91));
}

}  // namespace
}  // namespace tervalo
