/*
 * Holds a fixed table that maps a module name and a 32-bit NID to a function name, and copies it
 * into the runtime's name table. Most rows carry their name directly. The others carry only a
 * form, from which a placeholder is built out of the module name and the NID. install_nid_names
 * walks the rows and resolves each one through nid_row_function_name, so the runtime table
 * receives finished names only. The table is constant and nothing here changes it.
 */
#include "nidnames/nid_names.h"

#include <cstdio>

namespace tervalo {
namespace {

// Modules in byte order of their names (upper-case initials before "sce"),
// NIDs ascending within a module.
constexpr NidNameRow kRows[] = {
    // IoFileMgrForUser
    {"IoFileMgrForUser", 0x06A70004, "sceIoMkdir"},
    {"IoFileMgrForUser", 0x109F50BC, "sceIoOpen"},
    {"IoFileMgrForUser", 0x27EB27B8, "sceIoLseek"},
    {"IoFileMgrForUser", 0x42EC03AC, "sceIoWrite"},
    {"IoFileMgrForUser", 0x54F5FB11, "sceIoDevctl"},
    {"IoFileMgrForUser", 0x6A638D83, "sceIoRead"},
    {"IoFileMgrForUser", 0x779103A0, "sceIoRename"},
    {"IoFileMgrForUser", 0x810C4BC3, "sceIoClose"},
    {"IoFileMgrForUser", 0x89AA9906, "sceIoOpenAsync"},
    {"IoFileMgrForUser", 0xACE946E8, "sceIoGetstat"},
    {"IoFileMgrForUser", 0xB29DDF9C, "sceIoDopen"},
    {"IoFileMgrForUser", 0xE3EB004C, "sceIoDread"},
    {"IoFileMgrForUser", 0xEB092469, "sceIoDclose"},
    // Kernel_Library
    {"Kernel_Library", 0x092968F4, "sceKernelCpuSuspendIntr"},
    {"Kernel_Library", 0x3B84732D, "sceKernelCpuResumeIntrWithSync"},
    {"Kernel_Library", 0x5F10D406, "sceKernelCpuResumeIntr"},
    // LoadExecForUser
    {"LoadExecForUser", 0x05572A5F, "sceKernelExitGame"},
    {"LoadExecForUser", 0x4AC57943, "sceKernelRegisterExitCallback"},
    // ModuleMgrForUser
    {"ModuleMgrForUser", 0x2E0911AA, "sceKernelUnloadModule"},
    {"ModuleMgrForUser", 0x50F0C1EC, "sceKernelStartModule"},
    {"ModuleMgrForUser", 0x977DE386, "sceKernelLoadModule"},
    {"ModuleMgrForUser", 0xD1FF982A, "sceKernelStopModule"},
    {"ModuleMgrForUser", 0xD8B73127, "sceKernelGetModuleIdByAddress"},
    // StdioForUser
    {"StdioForUser", 0x172D316E, "sceKernelStdin"},
    {"StdioForUser", 0xA6BAB2E9, "sceKernelStdout"},
    {"StdioForUser", 0xF78BA90A, "sceKernelStderr"},
    // SysMemUserForUser
    {"SysMemUserForUser", 0x13A5ABEF, "sceKernelPrintf"},
    {"SysMemUserForUser", 0x237DBD4F, "sceKernelAllocPartitionMemory"},
    {"SysMemUserForUser", 0x7591C7DB, "sceKernelSetCompiledSdkVersion"},
    {"SysMemUserForUser", 0x9D9A5BA1, "sceKernelGetBlockHeadAddr"},
    {"SysMemUserForUser", 0xA291F107, "sceKernelMaxFreeMemSize"},
    {"SysMemUserForUser", 0xB6D61D02, "sceKernelFreePartitionMemory"},
    {"SysMemUserForUser", 0xF919F628, "sceKernelTotalFreeMemSize"},
    // ThreadManForUser
    {"ThreadManForUser", 0x1FB15A32, "sceKernelSetEventFlag"},
    {"ThreadManForUser", 0x278C0DF5, "sceKernelWaitThreadEnd"},
    {"ThreadManForUser", 0x28B6489C, "sceKernelDeleteSema"},
    {"ThreadManForUser", 0x293B45B8, "sceKernelGetThreadId"},
    {"ThreadManForUser", 0x369ED59D, "sceKernelGetSystemTimeLow"},
    {"ThreadManForUser", 0x3F53E640, "sceKernelSignalSema"},
    {"ThreadManForUser", 0x402FCF22, "sceKernelWaitEventFlag"},
    {"ThreadManForUser", 0x446D8DE6, "sceKernelCreateThread"},
    {"ThreadManForUser", 0x4E3A1105, "sceKernelWaitSema"},
    {"ThreadManForUser", 0x55C20A00, "sceKernelCreateEventFlag"},
    {"ThreadManForUser", 0x58B1F937, "sceKernelPollSema"},
    {"ThreadManForUser", 0x623AE665, "sceKernelTryAllocateFpl"},
    {"ThreadManForUser", 0x68DA9E36, "sceKernelDelayThreadCB"},
    {"ThreadManForUser", 0x6D212BAC, "sceKernelWaitSemaCB"},
    {"ThreadManForUser", 0x71BC9871, "sceKernelChangeThreadPriority"},
    {"ThreadManForUser", 0x809CE29B, "sceKernelExitDeleteThread"},
    {"ThreadManForUser", 0x812346E4, "sceKernelClearEventFlag"},
    {"ThreadManForUser", 0x840E8133, "sceKernelWaitThreadEndCB"},
    {"ThreadManForUser", 0x912354A7, "sceKernelRotateThreadReadyQueue"},
    {"ThreadManForUser", 0x94AA61EE, "sceKernelGetThreadCurrentPriority"},
    {"ThreadManForUser", 0x9FA03CD3, "sceKernelDeleteThread"},
    {"ThreadManForUser", 0xAA73C935, "sceKernelExitThread"},
    {"ThreadManForUser", 0xC07BB470, "sceKernelCreateFpl"},
    {"ThreadManForUser", 0xCEADEB47, "sceKernelDelayThread"},
    {"ThreadManForUser", 0xD6DA4BA1, "sceKernelCreateSema"},
    {"ThreadManForUser", 0xD979E9BF, "sceKernelAllocateFpl"},
    {"ThreadManForUser", 0xE81CAF8F, "sceKernelCreateCallback"},
    {"ThreadManForUser", 0xEDBA5844, "sceKernelDeleteCallback"},
    {"ThreadManForUser", 0xEF9E4C70, "sceKernelDeleteEventFlag"},
    {"ThreadManForUser", 0xF475845D, "sceKernelStartThread"},
    // UtilsForUser
    {"UtilsForUser", 0x27CC57F0, "sceKernelLibcTime"},
    {"UtilsForUser", 0x3EE30821, "sceKernelDcacheWritebackRange"},
    {"UtilsForUser", 0x6AD345D7, "sceKernelSetGPO"},
    {"UtilsForUser", 0x71EC4271, "sceKernelLibcGettimeofday"},
    {"UtilsForUser", 0x79D1C3FA, "sceKernelDcacheWritebackAll"},
    {"UtilsForUser", 0x91E4F6A7, "sceKernelLibcClock"},
    {"UtilsForUser", 0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll"},
    {"UtilsForUser", 0xBFA98062, "sceKernelDcacheInvalidateRange"},
    // sceAtrac3plus
    {"sceAtrac3plus", 0x5D268707, "sceAtracGetStreamDataInfo"},
    {"sceAtrac3plus", 0x61EB33F5, "sceAtracReleaseAtracID"},
    {"sceAtrac3plus", 0x6A8C3CD5, "sceAtracDecodeData"},
    {"sceAtrac3plus", 0x7A20E7AF, "sceAtracSetDataAndGetID"},
    {"sceAtrac3plus", 0x7DB31251, "sceAtracAddStreamData"},
    {"sceAtrac3plus", 0xA2BBA8BE, "sceAtracGetSoundSample"},
    // sceAudio
    {"sceAudio", 0x01562BA3, "sceAudioOutput2Reserve"},
    {"sceAudio", 0x2D53F36E, "sceAudioOutput2OutputBlocking"},
    {"sceAudio", 0x38553111, "sceAudioSRCChReserve"},
    {"sceAudio", 0x43196845, "sceAudioOutput2Release"},
    // sceAudio_driver
    {"sceAudio_driver", 0x38553111, {}, NidNameForm::kPlaceholder},
    // sceCtrl
    {"sceCtrl", 0x1F4011E6, "sceCtrlSetSamplingMode"},
    {"sceCtrl", 0x1F803938, "sceCtrlReadBufferPositive"},
    {"sceCtrl", 0x6A2774F3, "sceCtrlSetSamplingCycle"},
    // sceDisplay
    {"sceDisplay", 0x0E20F177, "sceDisplaySetMode"},
    {"sceDisplay", 0x289D82FE, "sceDisplaySetFrameBuf"},
    {"sceDisplay", 0x46F186C3, "sceDisplayWaitVblankStartCB"},
    {"sceDisplay", 0x984C27E7, "sceDisplayWaitVblankStart"},
    {"sceDisplay", 0x9C6EAAD7, "sceDisplayGetVcount"},
    // sceGe_user
    {"sceGe_user", 0x03444EB4, "sceGeListSync"},
    {"sceGe_user", 0x05DB22CE, "sceGeUnsetCallback"},
    {"sceGe_user", 0x0BF608FB, "sceGeRestoreContext"},
    {"sceGe_user", 0x1C0D95A6, "sceGeListEnQueueHead"},
    {"sceGe_user", 0x438A385A, "sceGeSaveContext"},
    {"sceGe_user", 0x4C06E472, "sceGeContinue"},
    {"sceGe_user", 0xA4FC06A4, "sceGeSetCallback"},
    {"sceGe_user", 0xAB49E76A, "sceGeListEnQueue"},
    {"sceGe_user", 0xB287BD61, "sceGeDrawSync"},
    {"sceGe_user", 0xB77905EA, "sceGeEdramSetAddrTranslation"},
    {"sceGe_user", 0xDC93CFEF, "sceGeGetCmd"},
    {"sceGe_user", 0xE0D68148, "sceGeListUpdateStallAddr"},
    {"sceGe_user", 0xE47E40E4, "sceGeEdramGetAddr"},
    // sceMpeg
    {"sceMpeg", 0x0E3C2E9D, "sceMpegAvcDecode"},
    {"sceMpeg", 0x13407F13, "sceMpegRingbufferDestruct"},
    {"sceMpeg", 0x167AFD9E, "sceMpegInitAu"},
    {"sceMpeg", 0x21FF80E4, "sceMpegQueryStreamOffset"},
    {"sceMpeg", 0x37295ED8, "sceMpegRingbufferConstruct"},
    {"sceMpeg", 0x42560F23, "sceMpegRegistStream"},
    {"sceMpeg", 0x591A4AA2, "sceMpegUnRegistStream"},
    {"sceMpeg", 0x606A4649, "sceMpegDelete"},
    {"sceMpeg", 0x611E9E11, "sceMpegQueryStreamSize"},
    {"sceMpeg", 0x682A619B, "sceMpegInit"},
    {"sceMpeg", 0x740FCCD1, "sceMpegAvcDecodeStop"},
    {"sceMpeg", 0x800C44DF, "sceMpegAtracDecode"},
    {"sceMpeg", 0x874624D6, "sceMpegFinish"},
    {"sceMpeg", 0xA780CF7E, "sceMpegMallocAvcEsBuf"},
    {"sceMpeg", 0xB240A59E, "sceMpegRingbufferPut"},
    {"sceMpeg", 0xB5F6DC87, "sceMpegRingbufferAvailableSize"},
    {"sceMpeg", 0xC132E22F, "sceMpegQueryMemSize"},
    {"sceMpeg", 0xCEB870B1, "sceMpegFreeAvcEsBuf"},
    {"sceMpeg", 0xD7A29F46, "sceMpegRingbufferQueryMemSize"},
    {"sceMpeg", 0xD8C5F121, "sceMpegCreate"},
    {"sceMpeg", 0xE1CE83A7, "sceMpegGetAtracAu"},
    {"sceMpeg", 0xF8DCB679, "sceMpegQueryAtracEsSize"},
    {"sceMpeg", 0xFE246728, "sceMpegGetAvcAu"},
    // sceMpegbase_driver
    {"sceMpegbase_driver", 0xBEA18F91, {}, NidNameForm::kShortStemPlaceholder},
    // sceNet
    {"sceNet", 0x0BF0A3AE, "sceNetGetLocalEtherAddr"},
    {"sceNet", 0x281928A9, "sceNetTerm"},
    {"sceNet", 0x39AF39A6, "sceNetInit"},
    {"sceNet", 0x89360950, "sceNetEtherNtostr"},
    {"sceNet", 0xD27961C9, "sceNetEtherStrton"},
    // sceNetAdhoc
    {"sceNetAdhoc", 0x6F92741B, "sceNetAdhocPdpCreate"},
    {"sceNetAdhoc", 0x7F27BB5E, "sceNetAdhocPdpDelete"},
    {"sceNetAdhoc", 0xA62C6F57, "sceNetAdhocTerm"},
    {"sceNetAdhoc", 0xABED3790, "sceNetAdhocPdpSend"},
    {"sceNetAdhoc", 0xDFE53E03, "sceNetAdhocPdpRecv"},
    {"sceNetAdhoc", 0xE1D621D7, "sceNetAdhocInit"},
    // sceNetAdhocctl
    {"sceNetAdhocctl", 0x08FFF7A0, "sceNetAdhocctlScan"},
    {"sceNetAdhocctl", 0x0AD043ED, "sceNetAdhocctlConnect"},
    {"sceNetAdhocctl", 0x20B317A0, "sceNetAdhocctlAddHandler"},
    {"sceNetAdhocctl", 0x34401D65, "sceNetAdhocctlDisconnect"},
    {"sceNetAdhocctl", 0x5E7F79C9, "sceNetAdhocctlJoin"},
    {"sceNetAdhocctl", 0x6402490B, "sceNetAdhocctlDelHandler"},
    {"sceNetAdhocctl", 0x75ECD386, "sceNetAdhocctlGetState"},
    {"sceNetAdhocctl", 0x81AEE1BE, "sceNetAdhocctlGetScanInfo"},
    {"sceNetAdhocctl", 0x9D689E13, "sceNetAdhocctlTerm"},
    {"sceNetAdhocctl", 0xE26F226E, "sceNetAdhocctlInit"},
    {"sceNetAdhocctl", 0xEC0635C1, "sceNetAdhocctlCreate"},
    // sceNetApctl
    {"sceNetApctl", 0x2BEFDF23, "sceNetApctlGetInfo"},
    {"sceNetApctl", 0x5963991B, "sceNetApctlDelHandler"},
    {"sceNetApctl", 0x8ABADD51, "sceNetApctlAddHandler"},
    {"sceNetApctl", 0xB3EDD0EC, "sceNetApctlTerm"},
    {"sceNetApctl", 0xE2F91F9B, "sceNetApctlInit"},
    // sceNetInet
    {"sceNetInet", 0x05038FC7, "sceNetInetSendto"},
    {"sceNetInet", 0x162E6FD5, "sceNetInetGetsockname"},
    {"sceNetInet", 0x17943399, "sceNetInetInit"},
    {"sceNetInet", 0x1A33F9AE, "sceNetInetBind"},
    {"sceNetInet", 0x2FE71FE7, "sceNetInetSetsockopt"},
    {"sceNetInet", 0x410B34AA, "sceNetInetConnect"},
    {"sceNetInet", 0x4A114C7C, "sceNetInetGetsockopt"},
    {"sceNetInet", 0x4CFE4E56, "sceNetInetShutdown"},
    {"sceNetInet", 0x5BE8D595, "sceNetInetSelect"},
    {"sceNetInet", 0x7AA671BC, "sceNetInetSend"},
    {"sceNetInet", 0x8B7B220F, "sceNetInetSocket"},
    {"sceNetInet", 0x8D7284EA, "sceNetInetClose"},
    {"sceNetInet", 0xA9ED66B9, "sceNetInetTerm"},
    {"sceNetInet", 0xB75D5B0A, "sceNetInetInetAddr"},
    {"sceNetInet", 0xC91142E4, "sceNetInetRecvfrom"},
    {"sceNetInet", 0xCDA85C99, "sceNetInetRecv"},
    {"sceNetInet", 0xD0792666, "sceNetInetInetNtop"},
    {"sceNetInet", 0xD10A1A7A, "sceNetInetListen"},
    {"sceNetInet", 0xDB094E1B, "sceNetInetAccept"},
    {"sceNetInet", 0xFBABE411, "sceNetInetGetErrno"},
    // sceNetResolver
    {"sceNetResolver", 0x224C5F44, "sceNetResolverStartNtoA"},
    {"sceNetResolver", 0x244172AF, "sceNetResolverCreate"},
    {"sceNetResolver", 0x6138194A, "sceNetResolverTerm"},
    {"sceNetResolver", 0x94523E09, "sceNetResolverDelete"},
    {"sceNetResolver", 0xF3370E61, "sceNetResolverInit"},
    // scePaf
    {"scePaf", 0x00D1378F, {}, NidNameForm::kPlaceholder},
    // scePower
    {"scePower", 0x04B7766E, "scePowerRegisterCallback"},
    {"scePower", 0x478FE6F5, "scePowerGetBusClockFrequency"},
    {"scePower", 0xDFA8BAF8, "scePowerUnregisterCallback"},
    {"scePower", 0xFEE03A2F, "scePowerGetCpuClockFrequency"},
    // sceRtc
    {"sceRtc", 0x3F7AD767, "sceRtcGetCurrentTick"},
    {"sceRtc", 0x4CFA57B0, "sceRtcGetCurrentClock"},
    {"sceRtc", 0x6FF40ACC, "sceRtcGetTick"},
    {"sceRtc", 0xE7C27D1B, "sceRtcGetCurrentClockLocalTime"},
    // sceRtc_driver
    {"sceRtc_driver", 0x029CA3B3, {}, NidNameForm::kShortStemPlaceholder},
    // sceSasCore
    {"sceSasCore", 0x019B25EB, "__sceSasSetADSR"},
    {"sceSasCore", 0x267A6DD2, "__sceSasRevParam"},
    {"sceSasCore", 0x2C8E6AB3, "__sceSasGetPauseFlag"},
    {"sceSasCore", 0x33D4AB37, "__sceSasRevType"},
    {"sceSasCore", 0x42778A9F, "__sceSasInit"},
    {"sceSasCore", 0x440CA7D8, "__sceSasSetVolume"},
    {"sceSasCore", 0x50A14DFC, "__sceSasCoreWithMix"},
    {"sceSasCore", 0x5F9529F6, "__sceSasSetSL"},
    {"sceSasCore", 0x68A46B95, "__sceSasGetEndFlag"},
    {"sceSasCore", 0x74AE582A, "__sceSasGetEnvelopeHeight"},
    {"sceSasCore", 0x76F01ACA, "__sceSasSetKeyOn"},
    {"sceSasCore", 0x787D04D5, "__sceSasSetPause"},
    {"sceSasCore", 0x99944089, "__sceSasSetVoice"},
    {"sceSasCore", 0x9EC3676A, "__sceSasSetADSRmode"},
    {"sceSasCore", 0xA0CF2FA4, "__sceSasSetKeyOff"},
    {"sceSasCore", 0xA3589D81, "__sceSasCore"},
    {"sceSasCore", 0xAD84D37F, "__sceSasSetPitch"},
    {"sceSasCore", 0xB7660A23, "__sceSasSetNoise"},
    {"sceSasCore", 0xBD11B7C2, "__sceSasGetGrain"},
    {"sceSasCore", 0xCBCD4F79, "__sceSasSetSimpleADSR"},
    {"sceSasCore", 0xD1E0A01E, "__sceSasSetGrain"},
    {"sceSasCore", 0xD5A229C9, "__sceSasRevEVOL"},
    {"sceSasCore", 0xE175EF66, "__sceSasGetOutputmode"},
    {"sceSasCore", 0xE855BF76, "__sceSasSetOutputmode"},
    {"sceSasCore", 0xF983B186, "__sceSasRevVON"},
    // sceSuspendForUser
    {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick"},
    {"sceSuspendForUser", 0x3E0271D3, "sceKernelVolatileMemLock"},
    {"sceSuspendForUser", 0xA569E425, "sceKernelVolatileMemUnlock"},
    // sceUmdUser
    {"sceUmdUser", 0x20628E6F, "sceUmdGetErrorStat"},
    {"sceUmdUser", 0x46EBB729, "sceUmdCheckMedium"},
    {"sceUmdUser", 0x4A9E5E29, "sceUmdWaitDriveStatCB"},
    {"sceUmdUser", 0x6B4A146C, "sceUmdGetDriveStat"},
    {"sceUmdUser", 0x8EF08FCE, "sceUmdWaitDriveStat"},
    {"sceUmdUser", 0xAEE7404D, "sceUmdRegisterUMDCallBack"},
    {"sceUmdUser", 0xBD2BDE07, "sceUmdUnRegisterUMDCallBack"},
    {"sceUmdUser", 0xC6183D47, "sceUmdActivate"},
    // sceUsb_driver
    {"sceUsb_driver", 0xE20B23A6, {}, NidNameForm::kShortStemPlaceholder},
    // sceUtility
    {"sceUtility", 0x2A2B3DE0, "sceUtilityLoadModule"},
    {"sceUtility", 0x2AD8E239, "sceUtilityMsgDialogInitStart"},
    {"sceUtility", 0x34B78343, "sceUtilityGetSystemParamString"},
    {"sceUtility", 0x3DFAEBA9, "sceUtilityOskShutdownStart"},
    {"sceUtility", 0x4B85C861, "sceUtilityOskUpdate"},
    {"sceUtility", 0x4DB1E739, "sceUtilityNetconfInitStart"},
    {"sceUtility", 0x50C4CD57, "sceUtilitySavedataInitStart"},
    {"sceUtility", 0x6332AA39, "sceUtilityNetconfGetStatus"},
    {"sceUtility", 0x67AF3428, "sceUtilityMsgDialogShutdownStart"},
    {"sceUtility", 0x8874DBE0, "sceUtilitySavedataGetStatus"},
    {"sceUtility", 0x91E70E35, "sceUtilityNetconfUpdate"},
    {"sceUtility", 0x95FC253B, "sceUtilityMsgDialogUpdate"},
    {"sceUtility", 0x9790B33C, "sceUtilitySavedataShutdownStart"},
    {"sceUtility", 0x9A1C91D7, "sceUtilityMsgDialogGetStatus"},
    {"sceUtility", 0xA5DA2406, "sceUtilityGetSystemParamInt"},
    {"sceUtility", 0xD4B95FFB, "sceUtilitySavedataUpdate"},
    {"sceUtility", 0xF3F76017, "sceUtilityOskGetStatus"},
    {"sceUtility", 0xF6269B82, "sceUtilityOskInitStart"},
    {"sceUtility", 0xF88155F6, "sceUtilityNetconfShutdownStart"},
    // sceWlanDrv
    {"sceWlanDrv", 0xD7763699, "sceWlanGetSwitchState"},
};

}  // namespace

// Gives a read-only view of the table. The array has static storage, so the view stays valid for
// the whole run and callers need not copy it. The length comes from the array type, so a new row
// is picked up without changing a count. Rows come out in table order, by module and then by
// ascending NID.
std::span<const NidNameRow> nid_name_rows() { return kRows; }

// Returns the name to register for a row: the stored one for kNamed, otherwise the module stem, an
// underscore and the NID in hexadecimal. The result is a new string that owns its text and does
// not depend on the row. For example, the scePaf row 0x00D1378F gives scePaf_00D1378F.
std::string nid_row_function_name(const NidNameRow& row) {
  // Rows that give no form in the table are the ones with a written name, and that name is
  // returned unchanged. The placeholder rows have an empty name, so they must not take this path,
  // and a new row without a name needs one of the placeholder forms.
  if (row.form == NidNameForm::kNamed) return std::string(row.name);
  // The stem is only a view of the row's module text. Shortening it below moves the end of the
  // view and leaves the row as it is, so install_nid_names still registers the function under the
  // full module name.
  std::string_view stem = row.module;
  // Only the short form drops the suffix, and only where the module really ends with it. The
  // kPlaceholder row of sceAudio_driver therefore keeps its whole module name and becomes
  // sceAudio_driver_38553111. The ends_with test also keeps remove_suffix from cutting off more
  // characters than the stem has.
  if (row.form == NidNameForm::kShortStemPlaceholder && stem.ends_with(kDriverSuffix)) {
    stem.remove_suffix(kDriverSuffix.size());
  }
  // Eight hexadecimal digits and the terminating zero that snprintf writes.
  char digits[9];
  // The zero padding gives every placeholder the same eight digits, so 0x029CA3B3 is written as
  // 029CA3B3 and keeps its leading zero. The digits are upper case, as in the table. The cast
  // gives the argument the unsigned type that %X expects.
  std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(row.nid));
  // The stem is turned into a string first because a string_view cannot be joined with + to a
  // character literal here. The digits array is copied into the result, so nothing points to the
  // local buffer after the return.
  return std::string(stem) + "_" + digits;
}

// Adds every row to the name table of the given runtime, in table order. The function keeps no
// state of its own, so each runtime that should know these names needs its own call.
void install_nid_names(Runtime& runtime) {
  NidNameTable& table = runtime.nid_names();
  for (const NidNameRow& row : nid_name_rows()) {
    // The module goes in together with the NID because a NID alone does not identify a function.
    // 0x38553111 appears twice in the table: under sceAudio it is sceAudioSRCChReserve, and under
    // sceAudio_driver it gets a placeholder. The module and function name are passed as newly
    // built strings, not as views of the row.
    table.add(std::string(row.module), row.nid, nid_row_function_name(row));
  }
}

}  // namespace tervalo
