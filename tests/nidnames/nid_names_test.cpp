// The PSP function-name rows: checks on the data, and the names the table
// gives after the real start-up order (HLE profile, rows, platform and media
// installers).

#include "nidnames/nid_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hle/platform_services.h"
#include "hle/profile.h"
#include "media/psmf_services.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Checks the name rows in two stages: first as plain data, through nid_name_rows() and
// nid_row_function_name(), then through the lookup table of a Runtime that has gone through the
// start-up installers. The data tests need no runtime and prove form, order, placeholder spelling
// and agreement with the SDK header. The StartedTable tests look names up by exact module and NID,
// where the name added last decides. Each of them gets its own runtime, so a name added by one
// test cannot reach another. hex8() both labels failures and rebuilds the expected placeholder
// names, so its digit format is part of what is checked.
bool is_identifier(std::string_view text) {
  // all_of is true for an empty range, so an empty text passes here; callers that must refuse one
  // check the length as well.
  return std::all_of(text.begin(), text.end(), [](char c) {
    // The cast is needed because isalnum is undefined for negative values other than EOF, which a
    // plain char above 0x7F can become.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// Gives exactly eight upper-case digits with leading zeros: 0x29CA3B3 becomes "029CA3B3". The
// placeholder test compares names against this text, so dropping the padding or changing the
// letter case would make it fail on correct rows.
std::string hex8(uint32_t value) {
  // Eight digits and the closing NUL; a 32-bit value never needs more, so snprintf cannot cut the
  // text.
  char digits[9];
  std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(value));
  return digits;
}

// The lower length limits also refuse empty texts, which is_identifier() would let through.
TEST(NidNameRows, NamesAreIdentifiersOfTheirLengths) {
  for (const NidNameRow& row : nid_name_rows()) {
    // The computed name is tested and not row.name, because a placeholder row has an empty
    // row.name and gets its text from the module and the NID.
    const std::string name = nid_row_function_name(row);
    SCOPED_TRACE(std::string(row.module) + ":0x" + hex8(row.nid) + " " + name);
    EXPECT_TRUE(is_identifier(row.module));
    EXPECT_GE(row.module.size(), 6u);
    EXPECT_LE(row.module.size(), 28u);
    EXPECT_TRUE(is_identifier(name));
    // Both limits are inclusive and count the whole computed name. A placeholder therefore
    // includes its underscore and eight digits: "sceAudio_driver" has 15 characters and its
    // placeholder 24.
    EXPECT_GE(name.size(), 4u);
    EXPECT_LE(name.size(), 41u);
  }
}

TEST(NidNameRows, ModulesInByteOrderNidsAscendingNoKeyTwice) {
  const auto rows = nid_name_rows();
  // The loop below starts at the second row, so an empty table would pass without one comparison
  // if this did not stop the test.
  ASSERT_FALSE(rows.empty());
  for (size_t i = 1; i < rows.size(); ++i) {
    const NidNameRow& a = rows[i - 1];
    const NidNameRow& b = rows[i];
    SCOPED_TRACE(std::string(b.module) + ":0x" + hex8(b.nid));
    // Strictly ascending (module, NID) pairs: sorted, and no key twice.
    EXPECT_TRUE(a.module < b.module || (a.module == b.module && a.nid < b.nid));
  }
}

// Works in two steps: hand-built rows fix the spelling of each form, then every row of the data is
// held to the same rule with the expected name put together here, independently of
// nid_row_function_name().
TEST(NidNameRows, PlaceholdersFollowTheRule) {
  struct Case {
    NidNameRow row;
    const char* name;
  };
  // kPlaceholder keeps the whole module name, even one that ends in "_driver", while
  // kShortStemPlaceholder drops that ending: "sceRtc_driver" with 0x029CA3B3 gives
  // "sceRtc_029CA3B3". The last row leaves the form to its default and must return its own name
  // unchanged.
  const Case cases[] = {
      {{"scePaf", 0x00D1378F, {}, NidNameForm::kPlaceholder}, "scePaf_00D1378F"},
      {{"sceAudio_driver", 0x38553111, {}, NidNameForm::kPlaceholder}, "sceAudio_driver_38553111"},
      {{"sceRtc_driver", 0x029CA3B3, {}, NidNameForm::kShortStemPlaceholder}, "sceRtc_029CA3B3"},
      {{"sceIoOpen", 0x109F50BC, "sceIoOpen"}, "sceIoOpen"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, nid_row_function_name(c.row));

  // Every placeholder row of the data: a proper name is never left empty, a
  // placeholder carries none, and a short stem is only taken from a driver.
  size_t placeholders = 0;
  for (const NidNameRow& row : nid_name_rows()) {
    SCOPED_TRACE(std::string(row.module) + ":0x" + hex8(row.nid));
    // Named rows leave the loop here, so the counter below counts placeholders only and the stem
    // check never sees a proper name.
    if (row.form == NidNameForm::kNamed) {
      EXPECT_FALSE(row.name.empty());
      continue;
    }
    ++placeholders;
    EXPECT_TRUE(row.name.empty());
    std::string stem(row.module);
    if (row.form == NidNameForm::kShortStemPlaceholder) {
      // This has to stop the test and not just record a failure: the next line cuts seven
      // characters, the length of "_driver", without looking at them. On a shorter stem the
      // unsigned subtraction would wrap to a huge size.
      ASSERT_TRUE(stem.ends_with("_driver"));
      stem.resize(stem.size() - 7);
    }
    EXPECT_EQ(stem + "_" + hex8(row.nid), nid_row_function_name(row));
  }
  // Without this the placeholder half of the loop could go unused and the test would still pass.
  EXPECT_NE(0u, placeholders);
}

// guest/sdk/psp_functions.h is the second transcription of the same names:
// where both list a key, they must give it the same name.
TEST(NidNameRows, AgreeWithTheGuestSdkFunctionList) {
  // The path is a macro, and it is printed on failure so that a wrong path shows in the test
  // output. An unopened stream would otherwise read as an empty header.
  std::ifstream header(PSP_FUNCTIONS_HEADER);
  ASSERT_TRUE(header.is_open()) << PSP_FUNCTIONS_HEADER;
  // Captures the function name, the module and exactly eight hex digits. A line such as "#define
  // PSP_FN_sceIoOpen IoFileMgrForUser, 0x109F50BC" gives the key (IoFileMgrForUser, 0x109F50BC)
  // and the name sceIoOpen. Spacing is matched literally, so a line with aligned columns would be
  // passed over.
  const std::regex line_form(R"(#define PSP_FN_(\w+) (\w+), 0x([0-9A-Fa-f]{8}))");
  std::map<std::pair<std::string, uint32_t>, std::string> sdk;
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    if (std::regex_search(line, m, line_form)) {
      // The map is keyed in the order of the rows' keys, module then NID, while the header puts
      // the name first. stoul is used because many NIDs are above 0x7FFFFFFF and would not fit an
      // int. If the header lists a key twice, the later line wins.
      sdk[{m[2].str(), static_cast<uint32_t>(std::stoul(m[3].str(), nullptr, 16))}] = m[1].str();
    }
  }
  // Guards against a change in the header's line form: the expression would then match little or
  // nothing, and the comparison below would have nothing to disagree with.
  ASSERT_GT(sdk.size(), 100u);
  size_t shared = 0;
  for (const NidNameRow& row : nid_name_rows()) {
    const auto found = sdk.find({std::string(row.module), row.nid});
    // A key that only one of the two lists has is no error; only keys in both are compared.
    if (found == sdk.end()) continue;
    ++shared;
    EXPECT_EQ(found->second, nid_row_function_name(row))
        << row.module << ":0x" << hex8(row.nid);
  }
  // The two lists could each be long and still share no key, for instance if module names were
  // spelled differently. This makes sure that the comparison really took place.
  EXPECT_GT(shared, 100u);
}

// The keys that can be looked up and have a row, with the row's name; grouped
// by module, NIDs ascending.
struct ListedModule {
  // Passed to the lookup as it stands, so it must match the table's module name letter for letter.
  const char* module;
  const char* names;  // "0xNID name" pairs, blank-separated
};
// Neighbouring literals are joined into one string, so each line but the last of a group must end
// in a blank. Without it a name would run into the next NID, the pairs would shift by one token,
// and stoul would throw on a name. Adding or removing a pair also changes the total that
// ListedKeysGiveTheirNames expects.
const ListedModule kListed[] = {
    {"IoFileMgrForUser",
     "0x06A70004 sceIoMkdir "
     "0x109F50BC sceIoOpen "
     "0x27EB27B8 sceIoLseek "
     "0x42EC03AC sceIoWrite "
     "0x54F5FB11 sceIoDevctl "
     "0x6A638D83 sceIoRead "
     "0x779103A0 sceIoRename "
     "0x810C4BC3 sceIoClose "
     "0x89AA9906 sceIoOpenAsync "
     "0xACE946E8 sceIoGetstat "
     "0xB29DDF9C sceIoDopen "
     "0xE3EB004C sceIoDread "
     "0xEB092469 sceIoDclose"},
    {"Kernel_Library",
     "0x092968F4 sceKernelCpuSuspendIntr "
     "0x5F10D406 sceKernelCpuResumeIntr"},
    {"LoadExecForUser",
     "0x05572A5F sceKernelExitGame "
     "0x4AC57943 sceKernelRegisterExitCallback"},
    {"ModuleMgrForUser",
     "0x2E0911AA sceKernelUnloadModule "
     "0x50F0C1EC sceKernelStartModule "
     "0x977DE386 sceKernelLoadModule "
     "0xD1FF982A sceKernelStopModule "
     "0xD8B73127 sceKernelGetModuleIdByAddress"},
    {"StdioForUser",
     "0x172D316E sceKernelStdin "
     "0xA6BAB2E9 sceKernelStdout "
     "0xF78BA90A sceKernelStderr"},
    {"SysMemUserForUser",
     "0x13A5ABEF sceKernelPrintf "
     "0x237DBD4F sceKernelAllocPartitionMemory "
     "0x7591C7DB sceKernelSetCompiledSdkVersion "
     "0x9D9A5BA1 sceKernelGetBlockHeadAddr "
     "0xA291F107 sceKernelMaxFreeMemSize "
     "0xB6D61D02 sceKernelFreePartitionMemory "
     "0xF919F628 sceKernelTotalFreeMemSize"},
    {"ThreadManForUser",
     "0x1FB15A32 sceKernelSetEventFlag "
     "0x278C0DF5 sceKernelWaitThreadEnd "
     "0x28B6489C sceKernelDeleteSema "
     "0x293B45B8 sceKernelGetThreadId "
     "0x369ED59D sceKernelGetSystemTimeLow "
     "0x3F53E640 sceKernelSignalSema "
     "0x402FCF22 sceKernelWaitEventFlag "
     "0x446D8DE6 sceKernelCreateThread "
     "0x4E3A1105 sceKernelWaitSema "
     "0x55C20A00 sceKernelCreateEventFlag "
     "0x58B1F937 sceKernelPollSema "
     "0x623AE665 sceKernelTryAllocateFpl "
     "0x68DA9E36 sceKernelDelayThreadCB "
     "0x6D212BAC sceKernelWaitSemaCB "
     "0x71BC9871 sceKernelChangeThreadPriority "
     "0x809CE29B sceKernelExitDeleteThread "
     "0x812346E4 sceKernelClearEventFlag "
     "0x840E8133 sceKernelWaitThreadEndCB "
     "0x912354A7 sceKernelRotateThreadReadyQueue "
     "0x94AA61EE sceKernelGetThreadCurrentPriority "
     "0x9FA03CD3 sceKernelDeleteThread "
     "0xAA73C935 sceKernelExitThread "
     "0xC07BB470 sceKernelCreateFpl "
     "0xCEADEB47 sceKernelDelayThread "
     "0xD6DA4BA1 sceKernelCreateSema "
     "0xD979E9BF sceKernelAllocateFpl "
     "0xE81CAF8F sceKernelCreateCallback "
     "0xEDBA5844 sceKernelDeleteCallback "
     "0xEF9E4C70 sceKernelDeleteEventFlag "
     "0xF475845D sceKernelStartThread"},
    {"UtilsForUser",
     "0x27CC57F0 sceKernelLibcTime "
     "0x3EE30821 sceKernelDcacheWritebackRange "
     "0x6AD345D7 sceKernelSetGPO "
     "0x71EC4271 sceKernelLibcGettimeofday "
     "0x79D1C3FA sceKernelDcacheWritebackAll "
     "0x91E4F6A7 sceKernelLibcClock "
     "0xB435DEC5 sceKernelDcacheWritebackInvalidateAll "
     "0xBFA98062 sceKernelDcacheInvalidateRange"},
    {"sceAtrac3plus",
     "0x5D268707 sceAtracGetStreamDataInfo "
     "0x61EB33F5 sceAtracReleaseAtracID "
     "0x6A8C3CD5 sceAtracDecodeData "
     "0x7A20E7AF sceAtracSetDataAndGetID "
     "0x7DB31251 sceAtracAddStreamData "
     "0xA2BBA8BE sceAtracGetSoundSample"},
    {"sceAudio",
     "0x01562BA3 sceAudioOutput2Reserve "
     "0x2D53F36E sceAudioOutput2OutputBlocking "
     "0x43196845 sceAudioOutput2Release"},
    {"sceCtrl",
     "0x1F4011E6 sceCtrlSetSamplingMode "
     "0x1F803938 sceCtrlReadBufferPositive "
     "0x6A2774F3 sceCtrlSetSamplingCycle"},
    {"sceDisplay",
     "0x0E20F177 sceDisplaySetMode "
     "0x289D82FE sceDisplaySetFrameBuf "
     "0x46F186C3 sceDisplayWaitVblankStartCB "
     "0x984C27E7 sceDisplayWaitVblankStart "
     "0x9C6EAAD7 sceDisplayGetVcount"},
    {"sceGe_user",
     "0x03444EB4 sceGeListSync "
     "0x05DB22CE sceGeUnsetCallback "
     "0x0BF608FB sceGeRestoreContext "
     "0x1C0D95A6 sceGeListEnQueueHead "
     "0x438A385A sceGeSaveContext "
     "0x4C06E472 sceGeContinue "
     "0xA4FC06A4 sceGeSetCallback "
     "0xAB49E76A sceGeListEnQueue "
     "0xB287BD61 sceGeDrawSync "
     "0xB77905EA sceGeEdramSetAddrTranslation "
     "0xDC93CFEF sceGeGetCmd "
     "0xE0D68148 sceGeListUpdateStallAddr "
     "0xE47E40E4 sceGeEdramGetAddr"},
    {"sceMpeg",
     "0x0E3C2E9D sceMpegAvcDecode "
     "0x13407F13 sceMpegRingbufferDestruct "
     "0x167AFD9E sceMpegInitAu "
     "0x21FF80E4 sceMpegQueryStreamOffset "
     "0x37295ED8 sceMpegRingbufferConstruct "
     "0x42560F23 sceMpegRegistStream "
     "0x591A4AA2 sceMpegUnRegistStream "
     "0x606A4649 sceMpegDelete "
     "0x611E9E11 sceMpegQueryStreamSize "
     "0x682A619B sceMpegInit "
     "0x740FCCD1 sceMpegAvcDecodeStop "
     "0x800C44DF sceMpegAtracDecode "
     "0x874624D6 sceMpegFinish "
     "0xA780CF7E sceMpegMallocAvcEsBuf "
     "0xB240A59E sceMpegRingbufferPut "
     "0xB5F6DC87 sceMpegRingbufferAvailableSize "
     "0xC132E22F sceMpegQueryMemSize "
     "0xCEB870B1 sceMpegFreeAvcEsBuf "
     "0xD7A29F46 sceMpegRingbufferQueryMemSize "
     "0xD8C5F121 sceMpegCreate "
     "0xE1CE83A7 sceMpegGetAtracAu "
     "0xF8DCB679 sceMpegQueryAtracEsSize "
     "0xFE246728 sceMpegGetAvcAu"},
    {"sceNet",
     "0x0BF0A3AE sceNetGetLocalEtherAddr "
     "0x281928A9 sceNetTerm "
     "0x39AF39A6 sceNetInit "
     "0x89360950 sceNetEtherNtostr "
     "0xD27961C9 sceNetEtherStrton"},
    {"sceNetAdhoc",
     "0x6F92741B sceNetAdhocPdpCreate "
     "0x7F27BB5E sceNetAdhocPdpDelete "
     "0xA62C6F57 sceNetAdhocTerm "
     "0xABED3790 sceNetAdhocPdpSend "
     "0xDFE53E03 sceNetAdhocPdpRecv "
     "0xE1D621D7 sceNetAdhocInit"},
    {"sceNetAdhocctl",
     "0x08FFF7A0 sceNetAdhocctlScan "
     "0x0AD043ED sceNetAdhocctlConnect "
     "0x20B317A0 sceNetAdhocctlAddHandler "
     "0x34401D65 sceNetAdhocctlDisconnect "
     "0x5E7F79C9 sceNetAdhocctlJoin "
     "0x6402490B sceNetAdhocctlDelHandler "
     "0x75ECD386 sceNetAdhocctlGetState "
     "0x81AEE1BE sceNetAdhocctlGetScanInfo "
     "0x9D689E13 sceNetAdhocctlTerm "
     "0xE26F226E sceNetAdhocctlInit "
     "0xEC0635C1 sceNetAdhocctlCreate"},
    {"sceNetApctl",
     "0x2BEFDF23 sceNetApctlGetInfo "
     "0x5963991B sceNetApctlDelHandler "
     "0x8ABADD51 sceNetApctlAddHandler "
     "0xB3EDD0EC sceNetApctlTerm "
     "0xE2F91F9B sceNetApctlInit"},
    {"sceNetInet",
     "0x05038FC7 sceNetInetSendto "
     "0x162E6FD5 sceNetInetGetsockname "
     "0x17943399 sceNetInetInit "
     "0x1A33F9AE sceNetInetBind "
     "0x2FE71FE7 sceNetInetSetsockopt "
     "0x410B34AA sceNetInetConnect "
     "0x4A114C7C sceNetInetGetsockopt "
     "0x4CFE4E56 sceNetInetShutdown "
     "0x5BE8D595 sceNetInetSelect "
     "0x7AA671BC sceNetInetSend "
     "0x8B7B220F sceNetInetSocket "
     "0x8D7284EA sceNetInetClose "
     "0xA9ED66B9 sceNetInetTerm "
     "0xB75D5B0A sceNetInetInetAddr "
     "0xC91142E4 sceNetInetRecvfrom "
     "0xCDA85C99 sceNetInetRecv "
     "0xD0792666 sceNetInetInetNtop "
     "0xD10A1A7A sceNetInetListen "
     "0xDB094E1B sceNetInetAccept "
     "0xFBABE411 sceNetInetGetErrno"},
    {"sceNetResolver",
     "0x224C5F44 sceNetResolverStartNtoA "
     "0x244172AF sceNetResolverCreate "
     "0x6138194A sceNetResolverTerm "
     "0x94523E09 sceNetResolverDelete "
     "0xF3370E61 sceNetResolverInit"},
    {"scePower",
     "0x04B7766E scePowerRegisterCallback "
     "0xDFA8BAF8 scePowerUnregisterCallback"},
    {"sceRtc",
     "0x3F7AD767 sceRtcGetCurrentTick "
     "0x4CFA57B0 sceRtcGetCurrentClock "
     "0x6FF40ACC sceRtcGetTick "
     "0xE7C27D1B sceRtcGetCurrentClockLocalTime"},
    {"sceSasCore",
     "0x019B25EB __sceSasSetADSR "
     "0x267A6DD2 __sceSasRevParam "
     "0x2C8E6AB3 __sceSasGetPauseFlag "
     "0x33D4AB37 __sceSasRevType "
     "0x42778A9F __sceSasInit "
     "0x440CA7D8 __sceSasSetVolume "
     "0x50A14DFC __sceSasCoreWithMix "
     "0x5F9529F6 __sceSasSetSL "
     "0x68A46B95 __sceSasGetEndFlag "
     "0x74AE582A __sceSasGetEnvelopeHeight "
     "0x76F01ACA __sceSasSetKeyOn "
     "0x787D04D5 __sceSasSetPause "
     "0x99944089 __sceSasSetVoice "
     "0x9EC3676A __sceSasSetADSRmode "
     "0xA0CF2FA4 __sceSasSetKeyOff "
     "0xA3589D81 __sceSasCore "
     "0xAD84D37F __sceSasSetPitch "
     "0xB7660A23 __sceSasSetNoise "
     "0xBD11B7C2 __sceSasGetGrain "
     "0xCBCD4F79 __sceSasSetSimpleADSR "
     "0xD1E0A01E __sceSasSetGrain "
     "0xD5A229C9 __sceSasRevEVOL "
     "0xE175EF66 __sceSasGetOutputmode "
     "0xE855BF76 __sceSasSetOutputmode "
     "0xF983B186 __sceSasRevVON"},
    {"sceSuspendForUser",
     "0x090CCB3F sceKernelPowerTick "
     "0x3E0271D3 sceKernelVolatileMemLock "
     "0xA569E425 sceKernelVolatileMemUnlock"},
    {"sceUmdUser",
     "0x20628E6F sceUmdGetErrorStat "
     "0x46EBB729 sceUmdCheckMedium "
     "0x4A9E5E29 sceUmdWaitDriveStatCB "
     "0x6B4A146C sceUmdGetDriveStat "
     "0x8EF08FCE sceUmdWaitDriveStat "
     "0xAEE7404D sceUmdRegisterUMDCallBack "
     "0xBD2BDE07 sceUmdUnRegisterUMDCallBack "
     "0xC6183D47 sceUmdActivate"},
    {"sceUtility",
     "0x2A2B3DE0 sceUtilityLoadModule "
     "0x2AD8E239 sceUtilityMsgDialogInitStart "
     "0x34B78343 sceUtilityGetSystemParamString "
     "0x3DFAEBA9 sceUtilityOskShutdownStart "
     "0x4B85C861 sceUtilityOskUpdate "
     "0x4DB1E739 sceUtilityNetconfInitStart "
     "0x50C4CD57 sceUtilitySavedataInitStart "
     "0x6332AA39 sceUtilityNetconfGetStatus "
     "0x67AF3428 sceUtilityMsgDialogShutdownStart "
     "0x8874DBE0 sceUtilitySavedataGetStatus "
     "0x91E70E35 sceUtilityNetconfUpdate "
     "0x95FC253B sceUtilityMsgDialogUpdate "
     "0x9790B33C sceUtilitySavedataShutdownStart "
     "0x9A1C91D7 sceUtilityMsgDialogGetStatus "
     "0xA5DA2406 sceUtilityGetSystemParamInt "
     "0xD4B95FFB sceUtilitySavedataUpdate "
     "0xF3F76017 sceUtilityOskGetStatus "
     "0xF6269B82 sceUtilityOskInitStart "
     "0xF88155F6 sceUtilityNetconfShutdownStart"},
    {"sceWlanDrv",
     "0xD7763699 sceWlanGetSwitchState"},
};

// googletest constructs this fixture anew for each test, so the installers run every time on a
// fresh table and no test depends on what another one added.
class StartedTable : public testing::Test {
 protected:
  // The program entry's order: the profile (the built-in names are there
  // from construction), the rows, the platform installer, the media
  // installer.
  StartedTable() : runtime_(0x2000000) {
    // The order of these four calls decides which name a shared key ends up with, because adding a
    // present key replaces its name. For example, 0x172D316E of StdioForUser is sceKernelStdin in
    // the listed names, but the tests expect the platform installer's sceKernelStandardDescriptor,
    // so that installer has to run after the rows.
    marl::install_profile(runtime_, 0x08C40000);
    install_nid_names(runtime_);
    kestrin::install_platform_services(runtime_);
    kestrin::install_psmf_services(runtime_);
  }
  // Returns an empty optional for an unknown key. The tests turn that into "(none)" with value_or,
  // so a missing key shows as a readable mismatch and not as an access to an empty optional.
  std::optional<std::string> find(const std::string& module, uint32_t nid) {
    return runtime_.nid_names().find(module, nid);
  }

  Runtime runtime_;
};

TEST_F(StartedTable, ListedKeysGiveTheirNames) {
  size_t listed = 0;
  for (const ListedModule& m : kListed) {
    std::istringstream pairs(m.names);
    std::string nid_text;
    std::string name;
    // Takes two blank-separated tokens a turn and ends when either is lacking. A leftover single
    // token is dropped without an error here; the total after the loop reveals it.
    while (pairs >> nid_text >> name) {
      ++listed;
      // With base 16, stoul accepts the "0x" prefix, so the text can be used both for the lookup
      // and unchanged in the failure message.
      const uint32_t nid = static_cast<uint32_t>(std::stoul(nid_text, nullptr, 16));
      // The platform installer names its one standard-descriptor handler.
      const std::string expected =
          std::string(m.module) == "StdioForUser" ? "sceKernelStandardDescriptor" : name;
      EXPECT_EQ(expected, find(m.module, nid).value_or("(none)")) << m.module << ":" << nid_text;
    }
  }
  // The sum of all pairs in kListed. It fails when a pair is lost in parsing or the list is edited
  // without adjusting this number, both of which the name checks alone could miss.
  EXPECT_EQ(237u, listed);
}

TEST_F(StartedTable, InstallersAndBuiltInNamesWhereTheyDecide) {
  struct Case {
    const char* module;
    uint32_t nid;
    const char* name;
  };
  // Picks keys for which more than one source could supply a name, or only one does. The
  // placeholder entries show that the table hands out computed names too: sceAudio_driver with
  // 0x38553111 gives the full-stem form, while the same NID under sceAudio gives a proper name.
  const Case cases[] = {
      // The platform installer's handler names replace the rows' names.
      {"Kernel_Library", 0x3B84732D, "sceKernelCpuResumeIntr"},
      {"scePower", 0xFEE03A2F, "scePowerGetCpuClockFrequencyInt"},
      {"scePower", 0x478FE6F5, "scePowerGetBusClockFrequencyInt"},
      // No row: the built-in name, and two names only the installer gives.
      {"SysMemUserForUser", 0xF77D77CB, "sceKernelSetCompilerVersion"},
      {"ModuleMgrForUser", 0xF0A26395, "sceKernelGetModuleId"},
      {"scePower", 0xEBD177D6, "scePowerSetClockFrequency350"},
      // Leading zeros kept in the key.
      {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick"},
      // One NID under two modules: two entries.
      {"sceAudio", 0x38553111, "sceAudioSRCChReserve"},
      {"sceAudio_driver", 0x38553111, "sceAudio_driver_38553111"},
      {"sceRtc_driver", 0x029CA3B3, "sceRtc_029CA3B3"},
      // The media installer names the two functions it provides.
      {"scePsmf", 0xC22C8327, "scePsmfSetPsmf"},
      {"scePsmf", 0x68D42328, "scePsmfGetNumberOfSpecificStreams"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, find(c.module, c.nid).value_or("(none)")) << c.module << ":0x" << hex8(c.nid);
  }
  // A key without any name stays absent; the lookup does not make up a placeholder from the module
  // and the NID.
  EXPECT_EQ(std::nullopt, find("ModuleMgrForUser", 0x8F2DF740));
  EXPECT_EQ(std::nullopt, find("sceaudio", 0x38553111));  // module names compare exactly
}

TEST_F(StartedTable, AddingAPresentKeyKeepsOneEntryWithTheLaterName) {
  NidNameTable& table = runtime_.nid_names();
  // Taken before the add, so that the equal size afterwards proves a replacement and not a second
  // entry.
  const size_t keys = table.size();
  // Makes sure the key is present with its row name beforehand; otherwise the add below would test
  // an insertion.
  EXPECT_EQ("sceIoOpen", find("IoFileMgrForUser", 0x109F50BC));
  table.add("IoFileMgrForUser", 0x109F50BC, "sceIoOpenLater");
  EXPECT_EQ(keys, table.size());
  EXPECT_EQ("sceIoOpenLater", find("IoFileMgrForUser", 0x109F50BC));
}

}  // namespace
}  // namespace tervalo
