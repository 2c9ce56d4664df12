/*
 * Translates a module and NID into a readable function name. Each pair is turned into one text
 * key, and both storing and searching go through the same key function, so they cannot disagree on
 * the format. The constructor feeds the built-in list through the ordinary add path, which lets
 * later additions override built-in names. Lookups leave the table unchanged and report an unknown
 * pair as an empty optional, leaving the fallback wording to the caller.
 */
#include "runtime/nid_name_table.h"

#include "runtime/error.h"

namespace tervalo {
namespace {

// One row of the built-in list. It holds only literal pointers and a number, so the whole array
// can be constexpr and is ready before any constructor runs, even that of a table with static
// lifetime.
struct BuiltinName {
  const char* module;
  // Identifies the function only together with the module, since the key is built from both.
  uint32_t nid;
  const char* name;
};

// The names the runtime knows before the full function-name table is added.
constexpr BuiltinName kBuiltinNames[] = {
    {"IoFileMgrForUser", 0x109F50BC, "sceIoOpen"},
    {"IoFileMgrForUser", 0x810C4BC3, "sceIoClose"},
    {"IoFileMgrForUser", 0x6A638D83, "sceIoRead"},
    {"IoFileMgrForUser", 0x42EC03AC, "sceIoWrite"},
    {"IoFileMgrForUser", 0x27EB27B8, "sceIoLseek"},
    {"IoFileMgrForUser", 0x68963324, "sceIoLseek32"},
    {"IoFileMgrForUser", 0xACE946E8, "sceIoGetstat"},
    {"IoFileMgrForUser", 0x54F5FB11, "sceIoDevctl"},
    {"IoFileMgrForUser", 0xB293727F, "sceIoChangeAsyncPriority"},
    {"IoFileMgrForUser", 0xB29DDF9C, "sceIoDopen"},
    {"IoFileMgrForUser", 0xE3EB004C, "sceIoDread"},
    {"IoFileMgrForUser", 0xEB092469, "sceIoDclose"},
    {"SysMemUserForUser", 0xA291F107, "sceKernelMaxFreeMemSize"},
    {"SysMemUserForUser", 0x7591C7DB, "sceKernelSetCompiledSdkVersion"},
    {"SysMemUserForUser", 0xF77D77CB, "sceKernelSetCompilerVersion"},
    {"SysMemUserForUser", 0x237DBD4F, "sceKernelAllocPartitionMemory"},
    {"SysMemUserForUser", 0xB6D61D02, "sceKernelFreePartitionMemory"},
    {"SysMemUserForUser", 0x9D9A5BA1, "sceKernelGetBlockHeadAddr"},
    {"SysMemUserForUser", 0x13A5ABEF, "sceKernelPrintf"},
    {"ThreadManForUser", 0x446D8DE6, "sceKernelCreateThread"},
    {"ThreadManForUser", 0xF475845D, "sceKernelStartThread"},
    {"ThreadManForUser", 0x809CE29B, "sceKernelExitDeleteThread"},
    {"ThreadManForUser", 0x293B45B8, "sceKernelGetThreadId"},
    {"ThreadManForUser", 0xCEADEB47, "sceKernelDelayThread"},
    {"ThreadManForUser", 0x278C0DF5, "sceKernelWaitThreadEnd"},
    {"ThreadManForUser", 0x68DA9E36, "sceKernelDelayThreadCB"},
    {"ThreadManForUser", 0xE81CAF8F, "sceKernelCreateCallback"},
    {"ThreadManForUser", 0xEDBA5844, "sceKernelDeleteCallback"},
    {"ThreadManForUser", 0xD6DA4BA1, "sceKernelCreateSema"},
    {"ThreadManForUser", 0x28B6489C, "sceKernelDeleteSema"},
    {"ThreadManForUser", 0x3F53E640, "sceKernelSignalSema"},
    {"ThreadManForUser", 0x4E3A1105, "sceKernelWaitSema"},
    {"ThreadManForUser", 0x110DEC9A, "sceKernelUSec2SysClock"},
    {"ThreadManForUser", 0xC8CD158C, "sceKernelUSec2SysClockWide"},
    {"ThreadManForUser", 0xBA6B92E2, "sceKernelSysClock2USec"},
    {"ThreadManForUser", 0xE1619D7C, "sceKernelSysClock2USecWide"},
    {"ThreadManForUser", 0xDB738F35, "sceKernelGetSystemTime"},
    {"ThreadManForUser", 0x82BC5777, "sceKernelGetSystemTimeWide"},
    {"ThreadManForUser", 0x369ED59D, "sceKernelGetSystemTimeLow"},
    {"ThreadManForUser", 0xEA748E31, "sceKernelChangeCurrentThreadAttr"},
    {"ThreadManForUser", 0x55C20A00, "sceKernelCreateEventFlag"},
    {"ThreadManForUser", 0xEF9E4C70, "sceKernelDeleteEventFlag"},
    {"ThreadManForUser", 0x1FB15A32, "sceKernelSetEventFlag"},
    {"ThreadManForUser", 0x812346E4, "sceKernelClearEventFlag"},
    {"ThreadManForUser", 0x402FCF22, "sceKernelWaitEventFlag"},
    {"ThreadManForUser", 0x328C546A, "sceKernelWaitEventFlagCB"},
    {"ThreadManForUser", 0x30FD48F0, "sceKernelPollEventFlag"},
    {"ThreadManForUser", 0xC07BB470, "sceKernelCreateFpl"},
    {"ThreadManForUser", 0xD979E9BF, "sceKernelAllocateFpl"},
    {"sceSuspendForUser", 0xEADB1BD7, "sceKernelPowerLock"},
    {"sceSuspendForUser", 0x3AEE7261, "sceKernelPowerUnlock"},
    {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick"},
    {"sceSuspendForUser", 0x3E0271D3, "sceKernelVolatileMemLock"},
    {"sceSuspendForUser", 0xA14F40B2, "sceKernelVolatileMemTryLock"},
    {"sceSuspendForUser", 0xA569E425, "sceKernelVolatileMemUnlock"},
    {"UtilsForUser", 0x37FB5C42, "sceKernelGetGPI"},
    {"UtilsForUser", 0x6AD345D7, "sceKernelSetGPO"},
    {"UtilsForUser", 0xBFA98062, "sceKernelDcacheInvalidateRange"},
    {"UtilsForUser", 0x79D1C3FA, "sceKernelDcacheWritebackAll"},
    {"UtilsForUser", 0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll"},
    {"UtilsForUser", 0x3EE30821, "sceKernelDcacheWritebackRange"},
    {"UtilsForUser", 0x34B9FA9E, "sceKernelDcacheWritebackInvalidateRange"},
    {"UtilsForUser", 0x80001C4C, "sceKernelDcacheProbe"},
    {"UtilsForUser", 0x16641D70, "sceKernelDcacheReadTag"},
    {"UtilsForUser", 0x4FD31C9D, "sceKernelIcacheProbe"},
    {"UtilsForUser", 0xFB05FAD0, "sceKernelIcacheReadTag"},
    {"UtilsForUser", 0x920F104A, "sceKernelIcacheInvalidateAll"},
    {"UtilsForUser", 0xC2DF770E, "sceKernelIcacheInvalidateRange"},
    {"sceCtrl", 0x6A2774F3, "sceCtrlSetSamplingCycle"},
    {"sceCtrl", 0x02BAAD91, "sceCtrlGetSamplingCycle"},
    {"sceCtrl", 0x1F4011E6, "sceCtrlSetSamplingMode"},
    {"sceCtrl", 0xDA6B76A1, "sceCtrlGetSamplingMode"},
    {"sceCtrl", 0x3A622550, "sceCtrlPeekBufferPositive"},
    {"sceCtrl", 0xC152080A, "sceCtrlPeekBufferNegative"},
    {"sceCtrl", 0x1F803938, "sceCtrlReadBufferPositive"},
    {"sceCtrl", 0x60B81F86, "sceCtrlReadBufferNegative"},
    {"sceCtrl", 0xB1D0E5CD, "sceCtrlPeekLatch"},
    {"sceCtrl", 0x0B588501, "sceCtrlReadLatch"},
    {"sceGe_user", 0xE47E40E4, "sceGeEdramGetAddr"},
    {"sceGe_user", 0x1F6752AD, "sceGeEdramGetSize"},
    {"sceGe_user", 0xB77905EA, "sceGeEdramSetAddrTranslation"},
    {"sceUmdUser", 0x46EBB729, "sceUmdCheckMedium"},
    {"sceUmdUser", 0x6B4A146C, "sceUmdGetDriveStat"},
    {"sceUmdUser", 0x8EF08FCE, "sceUmdWaitDriveStat"},
    {"sceUmdUser", 0xAEE7404D, "sceUmdRegisterUMDCallBack"},
    {"sceUmdUser", 0xBD2BDE07, "sceUmdUnRegisterUMDCallBack"},
    {"sceUmdUser", 0xC6183D47, "sceUmdActivate"},
    {"LoadExecForUser", 0x4AC57943, "sceKernelRegisterExitCallback"},
};

}  // namespace

// The pair "sceCtrl" and 0x02BAAD91 gives "sceCtrl:0x02BAAD91"; the leading zero is kept. The
// module goes in unchanged, so a different spelling or letter case makes a different key.
// hle_histogram_key builds the same text from a string_view.
std::string nid_name_key(const std::string& module, uint32_t nid) {
  return module + ":" + format_hex32(nid);
}

NidNameTable::NidNameTable() {
  // The literals are copied into strings owned by the table. If two rows had the same module and
  // NID, the later row would win.
  for (const BuiltinName& b : kBuiltinNames) add(b.module, b.nid, b.name);
}

// The strings are taken by value so that a caller can move them in; they then move on into the
// entry without another copy.
void NidNameTable::add(std::string module, uint32_t nid, std::string name) {
  // The key must be built first, because the next statement moves module away.
  std::string key = nid_name_key(module, nid);
  // insert_or_assign overwrites an existing entry, where emplace would keep the old one. Replacing
  // a name therefore leaves size() as it was.
  entries_.insert_or_assign(std::move(key), Entry{std::move(module), nid, std::move(name)});
}

// Returns a copy of the name, so the result stays valid when a later add replaces the entry or
// makes the map rehash.
std::optional<std::string> NidNameTable::find(const std::string& module, uint32_t nid) const {
  // The match is exact on the whole key: a known NID under another module name is not found.
  const auto it = entries_.find(nid_name_key(module, nid));
  // Not an error: stop_missing_import then prints the NID in hexadecimal, and print_hle_histogram
  // prints "unknown".
  if (it == entries_.end()) return std::nullopt;
  return it->second.name;
}

}  // namespace tervalo
