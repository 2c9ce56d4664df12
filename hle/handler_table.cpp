/*
 * Maps the PSP functions a title imports to the handlers that emulate them, and decides which
 * parts of the emulation are reset at each installer step. Constant tables tie every import row to
 * a component, and every reset step to one or more components. A shared registry, created on first
 * use, holds for each component a lookup function and a reset function. Resolving a row goes from
 * its component through the registry to that lookup, and a reset step walks the step table in
 * order the same way. A component without an entry yields an empty handler and is skipped on
 * reset, so replacements have to be provided before the rows are resolved.
 */
#include "hle/handler_table.h"

#include "hle/callbacks.h"
#include "hle/memory_allocation.h"
#include "hle/module_manager.h"
#include "hle/platform_services.h"
#include "hle/stdio.h"
#include "hle/sub_interrupts.h"
#include "hle/sync_objects.h"
#include "hle/system_time.h"
#include "hle/thread_handlers.h"

namespace marl {
namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;

// The profile: 250 registrations in 20 modules.
constexpr HandlerRow kProfileRows[] = {
    // SysMemUserForUser (7)
    {"SysMemUserForUser", 0x7591C7DB, "sceKernelSetCompiledSdkVersion", Component::kMemory},
    {"SysMemUserForUser", 0xF77D77CB, "sceKernelSetCompilerVersion", Component::kMemory},
    {"SysMemUserForUser", 0xA291F107, "sceKernelMaxFreeMemSize", Component::kMemory},
    {"SysMemUserForUser", 0xF919F628, "sceKernelTotalFreeMemSize", Component::kMemory},
    {"SysMemUserForUser", 0x237DBD4F, "sceKernelAllocPartitionMemory", Component::kMemory},
    {"SysMemUserForUser", 0x9D9A5BA1, "sceKernelGetBlockHeadAddr", Component::kMemory},
    {"SysMemUserForUser", 0xB6D61D02, "sceKernelFreePartitionMemory", Component::kMemory},

    // UtilsForUser (16)
    {"UtilsForUser", 0x91E4F6A7, "sceKernelLibcClock", Component::kTime},
    {"UtilsForUser", 0x27CC57F0, "sceKernelLibcTime", Component::kTime},
    {"UtilsForUser", 0x71EC4271, "sceKernelLibcGettimeofday", Component::kTime},
    {"UtilsForUser", 0x37FB5C42, "sceKernelGetGPI", Component::kMemory},
    {"UtilsForUser", 0x6AD345D7, "sceKernelSetGPO", Component::kMemory},
    {"UtilsForUser", 0xBFA98062, "sceKernelDcacheInvalidateRange", Component::kReturnZero},
    {"UtilsForUser", 0x79D1C3FA, "sceKernelDcacheWritebackAll", Component::kReturnZero},
    {"UtilsForUser", 0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll", Component::kReturnZero},
    {"UtilsForUser", 0x3EE30821, "sceKernelDcacheWritebackRange", Component::kReturnZero},
    {"UtilsForUser", 0x34B9FA9E, "sceKernelDcacheWritebackInvalidateRange", Component::kReturnZero},
    {"UtilsForUser", 0x920F104A, "sceKernelIcacheInvalidateAll", Component::kReturnZero},
    {"UtilsForUser", 0xC2DF770E, "sceKernelIcacheInvalidateRange", Component::kReturnZero},
    {"UtilsForUser", 0x80001C4C, "sceKernelDcacheProbe", Component::kReturnZero},
    {"UtilsForUser", 0x16641D70, "sceKernelDcacheReadTag", Component::kReturnZero},
    {"UtilsForUser", 0x4FD31C9D, "sceKernelIcacheProbe", Component::kReturnZero},
    {"UtilsForUser", 0xFB05FAD0, "sceKernelIcacheReadTag", Component::kReturnZero},

    // ThreadManForUser (53)
    {"ThreadManForUser", 0x912354A7, "sceKernelRotateThreadReadyQueue", Component::kThreads},
    {"ThreadManForUser", 0x446D8DE6, "sceKernelCreateThread", Component::kThreads},
    {"ThreadManForUser", 0xF475845D, "sceKernelStartThread", Component::kThreads},
    {"ThreadManForUser", 0x809CE29B, "sceKernelExitDeleteThread", Component::kThreads},
    {"ThreadManForUser", 0x383F7BCC, "sceKernelTerminateDeleteThread", Component::kThreads},
    {"ThreadManForUser", 0x9FA03CD3, "sceKernelDeleteThread", Component::kThreads},
    {"ThreadManForUser", 0x9944F31F, "sceKernelSuspendThread", Component::kThreads},
    {"ThreadManForUser", 0x75156E8F, "sceKernelResumeThread", Component::kThreads},
    {"ThreadManForUser", 0x293B45B8, "sceKernelGetThreadId", Component::kThreads},
    {"ThreadManForUser", 0x71BC9871, "sceKernelChangeThreadPriority", Component::kThreads},
    {"ThreadManForUser", 0x110DEC9A, "sceKernelUSec2SysClock", Component::kTime},
    {"ThreadManForUser", 0xC8CD158C, "sceKernelUSec2SysClockWide", Component::kTime},
    {"ThreadManForUser", 0xBA6B92E2, "sceKernelSysClock2USec", Component::kTime},
    {"ThreadManForUser", 0xE1619D7C, "sceKernelSysClock2USecWide", Component::kTime},
    {"ThreadManForUser", 0xDB738F35, "sceKernelGetSystemTime", Component::kTime},
    {"ThreadManForUser", 0x82BC5777, "sceKernelGetSystemTimeWide", Component::kTime},
    {"ThreadManForUser", 0x369ED59D, "sceKernelGetSystemTimeLow", Component::kTime},
    {"ThreadManForUser", 0x64D4540E, "sceKernelReferThreadProfiler", Component::kReturnZero},
    {"ThreadManForUser", 0x8218B4DD, "sceKernelReferGlobalProfiler", Component::kReturnZero},
    {"ThreadManForUser", 0xEA748E31, "sceKernelChangeCurrentThreadAttr", Component::kThreads},
    {"ThreadManForUser", 0x9ACE131E, "sceKernelSleepThread", Component::kThreads},
    {"ThreadManForUser", 0x82826F70, "sceKernelSleepThreadCB", Component::kThreads},
    {"ThreadManForUser", 0xD59EAD2F, "sceKernelWakeupThread", Component::kThreads},
    {"ThreadManForUser", 0xFCCFAD26, "sceKernelCancelWakeupThread", Component::kThreads},
    {"ThreadManForUser", 0xAA73C935, "sceKernelExitThread", Component::kThreads},
    {"ThreadManForUser", 0x278C0DF5, "sceKernelWaitThreadEnd", Component::kThreads, Variant::kOff},
    {"ThreadManForUser", 0x840E8133, "sceKernelWaitThreadEndCB", Component::kThreads, Variant::kOn},
    {"ThreadManForUser", 0x3B183E26, "sceKernelGetThreadExitStatus", Component::kThreads},
    {"ThreadManForUser", 0xCEADEB47, "sceKernelDelayThread", Component::kThreads},
    {"ThreadManForUser", 0x68DA9E36, "sceKernelDelayThreadCB", Component::kThreads},
    {"ThreadManForUser", 0xE81CAF8F, "sceKernelCreateCallback", Component::kCallbacks},
    {"ThreadManForUser", 0xEDBA5844, "sceKernelDeleteCallback", Component::kCallbacks},
    {"ThreadManForUser", 0x349D6D6C, "sceKernelCheckCallback", Component::kCallbacks},
    {"ThreadManForUser", 0xC11BA8C4, "sceKernelNotifyCallback", Component::kCallbacks},
    {"ThreadManForUser", 0xD6DA4BA1, "sceKernelCreateSema", Component::kSync},
    {"ThreadManForUser", 0x28B6489C, "sceKernelDeleteSema", Component::kSync},
    {"ThreadManForUser", 0x3F53E640, "sceKernelSignalSema", Component::kSync},
    {"ThreadManForUser", 0x4E3A1105, "sceKernelWaitSema", Component::kSync},
    {"ThreadManForUser", 0x6D212BAC, "sceKernelWaitSemaCB", Component::kSync},
    {"ThreadManForUser", 0x58B1F937, "sceKernelPollSema", Component::kSync},
    {"ThreadManForUser", 0x55C20A00, "sceKernelCreateEventFlag", Component::kSync},
    {"ThreadManForUser", 0xEF9E4C70, "sceKernelDeleteEventFlag", Component::kSync},
    {"ThreadManForUser", 0x1FB15A32, "sceKernelSetEventFlag", Component::kSync},
    {"ThreadManForUser", 0x812346E4, "sceKernelClearEventFlag", Component::kSync},
    {"ThreadManForUser", 0x402FCF22, "sceKernelWaitEventFlag", Component::kSync},
    {"ThreadManForUser", 0x328C546A, "sceKernelWaitEventFlagCB", Component::kSync},
    {"ThreadManForUser", 0x30FD48F0, "sceKernelPollEventFlag", Component::kSync},
    {"ThreadManForUser", 0xC07BB470, "sceKernelCreateFpl", Component::kMemory},
    {"ThreadManForUser", 0xD979E9BF, "sceKernelAllocateFpl", Component::kMemory},
    {"ThreadManForUser", 0x623AE665, "sceKernelTryAllocateFpl", Component::kMemory},
    {"ThreadManForUser", 0xF6414A71, "sceKernelFreeFpl", Component::kMemory},
    {"ThreadManForUser", 0xED1410E0, "sceKernelDeleteFpl", Component::kMemory},
    {"ThreadManForUser", 0x94AA61EE, "sceKernelGetThreadCurrentPriority", Component::kThreads},

    // sceSuspendForUser (6)
    {"sceSuspendForUser", 0x3E0271D3, "sceKernelVolatileMemLock", Component::kMemory},
    {"sceSuspendForUser", 0xA14F40B2, "sceKernelVolatileMemTryLock", Component::kMemory},
    {"sceSuspendForUser", 0xA569E425, "sceKernelVolatileMemUnlock", Component::kMemory},
    {"sceSuspendForUser", 0xEADB1BD7, "sceKernelPowerLock", Component::kMemory},
    {"sceSuspendForUser", 0x3AEE7261, "sceKernelPowerUnlock", Component::kMemory},
    {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick", Component::kReturnZero},

    // sceCtrl (10)
    {"sceCtrl", 0x6A2774F3, "sceCtrlSetSamplingCycle", Component::kCtrl},
    {"sceCtrl", 0x02BAAD91, "sceCtrlGetSamplingCycle", Component::kCtrl},
    {"sceCtrl", 0x1F4011E6, "sceCtrlSetSamplingMode", Component::kCtrl},
    {"sceCtrl", 0xDA6B76A1, "sceCtrlGetSamplingMode", Component::kCtrl},
    {"sceCtrl", 0x3A622550, "sceCtrlPeekBufferPositive", Component::kCtrl, Variant::kOff},
    {"sceCtrl", 0x1F803938, "sceCtrlReadBufferPositive", Component::kCtrl, Variant::kOff},
    {"sceCtrl", 0xC152080A, "sceCtrlPeekBufferNegative", Component::kCtrl, Variant::kOn},
    {"sceCtrl", 0x60B81F86, "sceCtrlReadBufferNegative", Component::kCtrl, Variant::kOn},
    {"sceCtrl", 0xB1D0E5CD, "sceCtrlPeekLatch", Component::kCtrl},
    {"sceCtrl", 0x0B588501, "sceCtrlReadLatch", Component::kCtrl},

    // sceGe_user (14)
    {"sceGe_user", 0xE47E40E4, "sceGeEdramGetAddr", Component::kGe},
    {"sceGe_user", 0x1F6752AD, "sceGeEdramGetSize", Component::kGe},
    {"sceGe_user", 0xB77905EA, "sceGeEdramSetAddrTranslation", Component::kGe},
    {"sceGe_user", 0xA4FC06A4, "sceGeSetCallback", Component::kGe},
    {"sceGe_user", 0x05DB22CE, "sceGeUnsetCallback", Component::kGe},
    {"sceGe_user", 0xAB49E76A, "sceGeListEnQueue", Component::kGe, Variant::kOff},
    {"sceGe_user", 0x1C0D95A6, "sceGeListEnQueueHead", Component::kGe, Variant::kOn},
    {"sceGe_user", 0x5FB86AB0, "sceGeListDeQueue", Component::kGe},
    {"sceGe_user", 0xE0D68148, "sceGeListUpdateStallAddr", Component::kGe},
    {"sceGe_user", 0x03444EB4, "sceGeListSync", Component::kGe},
    {"sceGe_user", 0xB287BD61, "sceGeDrawSync", Component::kGe},
    {"sceGe_user", 0xDC93CFEF, "sceGeGetCmd", Component::kGe},
    {"sceGe_user", 0x438A385A, "sceGeSaveContext", Component::kGe},
    {"sceGe_user", 0x0BF608FB, "sceGeRestoreContext", Component::kGe},

    // InterruptManager (7)
    {"InterruptManager", 0xCA04A2B9, "sceKernelRegisterSubIntrHandler", Component::kInterrupts},
    {"InterruptManager", 0xD61E6961, "sceKernelReleaseSubIntrHandler", Component::kInterrupts},
    {"InterruptManager", 0xFB8E22EC, "sceKernelEnableSubIntr", Component::kInterrupts},
    {"InterruptManager", 0x8A389411, "sceKernelDisableSubIntr", Component::kInterrupts},
    {"InterruptManager", 0x5CB5A78B, "sceKernelSuspendSubIntr", Component::kInterrupts},
    {"InterruptManager", 0x7860E0DC, "sceKernelResumeSubIntr", Component::kInterrupts},
    {"InterruptManager", 0xFC4374B8, "sceKernelIsSubInterruptOccurred", Component::kInterrupts},

    // sceDisplay (12)
    {"sceDisplay", 0x0E20F177, "sceDisplaySetMode", Component::kDisplay},
    {"sceDisplay", 0xDEA197D4, "sceDisplayGetMode", Component::kDisplay},
    {"sceDisplay", 0x289D82FE, "sceDisplaySetFrameBuf", Component::kDisplay},
    {"sceDisplay", 0xEEDA2E54, "sceDisplayGetFrameBuf", Component::kDisplay},
    {"sceDisplay", 0xDBA6C4C4, "sceDisplayGetFramePerSec", Component::kDisplay},
    {"sceDisplay", 0x9C6EAAD7, "sceDisplayGetVcount", Component::kDisplay},
    {"sceDisplay", 0x4D4E10EC, "sceDisplayIsVblank", Component::kDisplay},
    {"sceDisplay", 0x36CDFADE, "sceDisplayWaitVblank", Component::kDisplay},
    {"sceDisplay", 0x8EB9EC49, "sceDisplayWaitVblankCB", Component::kDisplay},
    {"sceDisplay", 0x984C27E7, "sceDisplayWaitVblankStart", Component::kDisplay},
    {"sceDisplay", 0x46F186C3, "sceDisplayWaitVblankStartCB", Component::kDisplay},
    {"sceDisplay", 0xB4F378FA, "sceDisplayIsForeground", Component::kReturnOne},

    // sceUtility (13)
    {"sceUtility", 0x2AD8E239, "sceUtilityMsgDialogInitStart", Component::kDialogs},
    {"sceUtility", 0x9A1C91D7, "sceUtilityMsgDialogGetStatus", Component::kDialogs},
    {"sceUtility", 0x95FC253B, "sceUtilityMsgDialogUpdate", Component::kDialogs},
    {"sceUtility", 0x67AF3428, "sceUtilityMsgDialogShutdownStart", Component::kDialogs},
    {"sceUtility", 0x4928BD96, "sceUtilityMsgDialogAbort", Component::kDialogs},
    {"sceUtility", 0xF6269B82, "sceUtilityOskInitStart", Component::kDialogs},
    {"sceUtility", 0xF3F76017, "sceUtilityOskGetStatus", Component::kDialogs},
    {"sceUtility", 0x4B85C861, "sceUtilityOskUpdate", Component::kDialogs},
    {"sceUtility", 0x3DFAEBA9, "sceUtilityOskShutdownStart", Component::kDialogs},
    {"sceUtility", 0x50C4CD57, "sceUtilitySavedataInitStart", Component::kSavedata},
    {"sceUtility", 0xD4B95FFB, "sceUtilitySavedataUpdate", Component::kSavedata},
    {"sceUtility", 0x8874DBE0, "sceUtilitySavedataGetStatus", Component::kSavedata},
    {"sceUtility", 0x9790B33C, "sceUtilitySavedataShutdownStart", Component::kSavedata},

    // sceAudio (15)
    {"sceAudio", 0x5EC81C55, "sceAudioChReserve", Component::kAudio},
    {"sceAudio", 0x6FC46853, "sceAudioChRelease", Component::kAudio},
    {"sceAudio", 0xB011922F, "sceAudioGetChannelRestLength", Component::kAudio},
    {"sceAudio", 0xCB2E439E, "sceAudioSetChannelDataLen", Component::kAudio},
    {"sceAudio", 0x95FD0C2D, "sceAudioChangeChannelConfig", Component::kAudio},
    {"sceAudio", 0xB7E1D8E7, "sceAudioChangeChannelVolume", Component::kAudio},
    {"sceAudio", 0xE2D56B2D, "sceAudioOutputPanned", Component::kAudio, Variant::kOff},
    {"sceAudio", 0x13F592BC, "sceAudioOutputPannedBlocking", Component::kAudio, Variant::kOn},
    {"sceAudio", 0x136CAF51, "sceAudioOutputBlocking", Component::kAudio, Variant::kOn},
    {"sceAudio", 0x01562BA3, "sceAudioOutput2Reserve", Component::kAudio},
    {"sceAudio", 0x38553111, "sceAudioSRCChReserve", Component::kAudio},
    {"sceAudio", 0x5C37C0AE, "sceAudioSRCChRelease", Component::kAudio},
    {"sceAudio", 0x2D53F36E, "sceAudioOutput2OutputBlocking", Component::kAudio},
    {"sceAudio", 0xE0727056, "sceAudioSRCOutputBlocking", Component::kAudio},
    // Imported by the game; releases the output2/SRC channel.
    {"sceAudio", 0x43196845, "sceAudioOutput2Release", Component::kAudio},

    // sceAtrac3plus (14)
    {"sceAtrac3plus", 0x0FAE370E, "sceAtracSetHalfwayBufferAndGetID", Component::kAtrac},
    {"sceAtrac3plus", 0x7A20E7AF, "sceAtracSetDataAndGetID", Component::kAtrac},
    {"sceAtrac3plus", 0x61EB33F5, "sceAtracReleaseAtracID", Component::kAtrac},
    {"sceAtrac3plus", 0x5D268707, "sceAtracGetStreamDataInfo", Component::kAtrac},
    {"sceAtrac3plus", 0x7DB31251, "sceAtracAddStreamData", Component::kAtrac},
    {"sceAtrac3plus", 0x6A8C3CD5, "sceAtracDecodeData", Component::kAtrac},
    {"sceAtrac3plus", 0x9AE849A7, "sceAtracGetRemainFrame", Component::kAtrac},
    {"sceAtrac3plus", 0xA554A158, "sceAtracGetBitrate", Component::kAtrac},
    {"sceAtrac3plus", 0xA2BBA8BE, "sceAtracGetSoundSample", Component::kAtrac},
    {"sceAtrac3plus", 0xFAA4F89B, "sceAtracGetLoopStatus", Component::kAtrac},
    {"sceAtrac3plus", 0x868120B5, "sceAtracSetLoopNum", Component::kAtrac},
    {"sceAtrac3plus", 0xE88F759B, "sceAtracGetInternalErrorInfo", Component::kAtrac},
    {"sceAtrac3plus", 0x2DD3E298, "sceAtrac3plus_2DD3E298", Component::kAtrac},
    {"sceAtrac3plus", 0x644E5607, "sceAtracResetPlayPosition", Component::kAtrac},

    // sceWlanDrv (1)
    {"sceWlanDrv", 0xD7763699, "sceWlanGetSwitchState", Component::kReturnZero},

    // sceSasCore (25)
    {"sceSasCore", 0xBD11B7C2, "__sceSasGetGrain", Component::kSas},
    {"sceSasCore", 0xE175EF66, "__sceSasGetOutputmode", Component::kSas},
    {"sceSasCore", 0xD1E0A01E, "__sceSasSetGrain", Component::kSas},
    {"sceSasCore", 0xE855BF76, "__sceSasSetOutputmode", Component::kSas},
    {"sceSasCore", 0x42778A9F, "__sceSasInit", Component::kSas},
    {"sceSasCore", 0x99944089, "__sceSasSetVoice", Component::kSas},
    {"sceSasCore", 0xB7660A23, "__sceSasSetNoise", Component::kSas},
    {"sceSasCore", 0xAD84D37F, "__sceSasSetPitch", Component::kSas},
    {"sceSasCore", 0x440CA7D8, "__sceSasSetVolume", Component::kSas},
    {"sceSasCore", 0x019B25EB, "__sceSasSetADSR", Component::kSas},
    {"sceSasCore", 0x9EC3676A, "__sceSasSetADSRmode", Component::kSas},
    {"sceSasCore", 0x5F9529F6, "__sceSasSetSL", Component::kSas},
    {"sceSasCore", 0xCBCD4F79, "__sceSasSetSimpleADSR", Component::kSas},
    {"sceSasCore", 0x76F01ACA, "__sceSasSetKeyOn", Component::kSas},
    {"sceSasCore", 0xA0CF2FA4, "__sceSasSetKeyOff", Component::kSas},
    {"sceSasCore", 0x787D04D5, "__sceSasSetPause", Component::kSas},
    {"sceSasCore", 0x2C8E6AB3, "__sceSasGetPauseFlag", Component::kSas},
    {"sceSasCore", 0x68A46B95, "__sceSasGetEndFlag", Component::kSas},
    {"sceSasCore", 0x74AE582A, "__sceSasGetEnvelopeHeight", Component::kSas},
    {"sceSasCore", 0x33D4AB37, "__sceSasRevType", Component::kSas},
    {"sceSasCore", 0x267A6DD2, "__sceSasRevParam", Component::kSas},
    {"sceSasCore", 0xD5A229C9, "__sceSasRevEVOL", Component::kSas},
    {"sceSasCore", 0xF983B186, "__sceSasRevVON", Component::kSas},
    {"sceSasCore", 0xA3589D81, "__sceSasCore", Component::kSas},
    {"sceSasCore", 0x50A14DFC, "__sceSasCoreWithMix", Component::kSas},

    // scePower (2)
    {"scePower", 0x04B7766E, "scePowerRegisterCallback", Component::kReturnZero},
    {"scePower", 0xDFA8BAF8, "scePowerUnregisterCallback", Component::kReturnZero},

    // sceUmdUser (6)
    {"sceUmdUser", 0xAEE7404D, "sceUmdRegisterUMDCallBack", Component::kReturnZero},
    {"sceUmdUser", 0xBD2BDE07, "sceUmdUnRegisterUMDCallBack", Component::kReturnZero},
    {"sceUmdUser", 0x46EBB729, "sceUmdCheckMedium", Component::kReturnOne},
    {"sceUmdUser", 0x6B4A146C, "sceUmdGetDriveStat", Component::kIo},
    {"sceUmdUser", 0x8EF08FCE, "sceUmdWaitDriveStat", Component::kReturnZero},
    {"sceUmdUser", 0xC6183D47, "sceUmdActivate", Component::kReturnZero},

    // LoadExecForUser (1)
    {"LoadExecForUser", 0x4AC57943, "sceKernelRegisterExitCallback", Component::kReturnZero},

    // sceMpeg (24)
    {"sceMpeg", 0x682A619B, "sceMpegInit", Component::kReturnZero},
    {"sceMpeg", 0x874624D6, "sceMpegFinish", Component::kReturnZero},
    {"sceMpeg", 0xD7A29F46, "sceMpegRingbufferQueryMemSize", Component::kMpeg},
    {"sceMpeg", 0xC132E22F, "sceMpegQueryMemSize", Component::kMpeg},
    {"sceMpeg", 0x37295ED8, "sceMpegRingbufferConstruct", Component::kMpeg},
    {"sceMpeg", 0xD8C5F121, "sceMpegCreate", Component::kMpeg},
    {"sceMpeg", 0x21FF80E4, "sceMpegQueryStreamOffset", Component::kMpeg},
    {"sceMpeg", 0x611E9E11, "sceMpegQueryStreamSize", Component::kMpeg},
    {"sceMpeg", 0x42560F23, "sceMpegRegistStream", Component::kMpeg},
    {"sceMpeg", 0x591A4AA2, "sceMpegUnRegistStream", Component::kMpeg},
    {"sceMpeg", 0x707B7629, "sceMpegFlushAllStream", Component::kMpeg},
    {"sceMpeg", 0xA780CF7E, "sceMpegMallocAvcEsBuf", Component::kMpeg},
    {"sceMpeg", 0xCEB870B1, "sceMpegFreeAvcEsBuf", Component::kMpeg},
    {"sceMpeg", 0x167AFD9E, "sceMpegInitAu", Component::kMpeg},
    {"sceMpeg", 0xF8DCB679, "sceMpegQueryAtracEsSize", Component::kMpeg},
    {"sceMpeg", 0x800C44DF, "sceMpegAtracDecode", Component::kMpeg},
    {"sceMpeg", 0x0E3C2E9D, "sceMpegAvcDecode", Component::kMpeg},
    {"sceMpeg", 0x740FCCD1, "sceMpegAvcDecodeStop", Component::kMpeg},
    {"sceMpeg", 0xE1CE83A7, "sceMpegGetAtracAu", Component::kMpeg},
    {"sceMpeg", 0xFE246728, "sceMpegGetAvcAu", Component::kMpeg},
    {"sceMpeg", 0xB240A59E, "sceMpegRingbufferPut", Component::kMpeg},
    {"sceMpeg", 0xB5F6DC87, "sceMpegRingbufferAvailableSize", Component::kMpeg},
    {"sceMpeg", 0x606A4649, "sceMpegDelete", Component::kMpeg},
    {"sceMpeg", 0x13407F13, "sceMpegRingbufferDestruct", Component::kMpeg},

    // ModuleMgrForUser (4)
    {"ModuleMgrForUser", 0xB7F46618, "sceKernelLoadModuleByID", Component::kModules},
    {"ModuleMgrForUser", 0x50F0C1EC, "sceKernelStartModule", Component::kModules},
    {"ModuleMgrForUser", 0xD1FF982A, "sceKernelStopModule", Component::kModules},
    {"ModuleMgrForUser", 0x2E0911AA, "sceKernelUnloadModule", Component::kModules},

    // IoFileMgrForUser (11)
    {"IoFileMgrForUser", 0x54F5FB11, "sceIoDevctl", Component::kIo},
    {"IoFileMgrForUser", 0xB293727F, "sceIoChangeAsyncPriority", Component::kReturnZero},
    {"IoFileMgrForUser", 0xB29DDF9C, "sceIoDopen", Component::kIo},
    {"IoFileMgrForUser", 0xE3EB004C, "sceIoDread", Component::kIo},
    {"IoFileMgrForUser", 0xEB092469, "sceIoDclose", Component::kIo},
    {"IoFileMgrForUser", 0xACE946E8, "sceIoGetstat", Component::kIo},
    {"IoFileMgrForUser", 0x109F50BC, "sceIoOpen", Component::kIo},
    {"IoFileMgrForUser", 0x27EB27B8, "sceIoLseek", Component::kIo},
    {"IoFileMgrForUser", 0x68963324, "sceIoLseek32", Component::kIo},
    {"IoFileMgrForUser", 0x810C4BC3, "sceIoClose", Component::kIo},
    {"IoFileMgrForUser", 0x6A638D83, "sceIoRead", Component::kIo},

    // sceRtc (9)
    {"sceRtc", 0xC41C2853, "sceRtcGetTickResolution", Component::kTime},
    {"sceRtc", 0x3F7AD767, "sceRtcGetCurrentTick", Component::kTime},
    {"sceRtc", 0x6FF40ACC, "sceRtcGetTick", Component::kTime},
    {"sceRtc", 0x7ED29E40, "sceRtcSetTick", Component::kTime},
    {"sceRtc", 0x4CFA57B0, "sceRtcGetCurrentClock", Component::kTime},
    {"sceRtc", 0xE7C27D1B, "sceRtcGetCurrentClockLocalTime", Component::kTime},
    {"sceRtc", 0x34885E0D, "sceRtcConvertUtcToLocalTime", Component::kTime},
    {"sceRtc", 0x779242A2, "sceRtcConvertLocalTimeToUTC", Component::kTime},
    {"sceRtc", 0x9ED0AE87, "sceRtcCompareTick", Component::kTime},
};

// The title's platform services: 25 registrations, recorded under the names
// given (empty: the function's own name).
constexpr HandlerRow kPlatformRows[] = {
    {"ModuleMgrForUser", 0xD8B73127, "sceKernelGetModuleIdByAddress", Component::kPlatform},
    {"ModuleMgrForUser", 0xF0A26395, "sceKernelGetModuleId", Component::kPlatform},
    {"Kernel_Library", 0x092968F4, "sceKernelCpuSuspendIntr", Component::kPlatform},
    {"Kernel_Library", 0x5F10D406, "sceKernelCpuResumeIntr", Component::kPlatform},
    {"Kernel_Library", 0x3B84732D, "sceKernelCpuResumeIntrWithSync", Component::kPlatform,
     Variant::kNone, "sceKernelCpuResumeIntr"},
    {"Kernel_Library", 0xB55249D2, "sceKernelIsCpuIntrEnable", Component::kPlatform},
    {"Kernel_Library", 0x47A0B729, "sceKernelIsCpuIntrSuspended", Component::kPlatform},
    {"SysMemUserForUser", 0x13A5ABEF, "sceKernelPrintf", Component::kStdio},
    {"StdioForUser", 0x172D316E, "sceKernelStdin", Component::kStdio, Variant::kNone,
     "sceKernelStandardDescriptor"},
    {"StdioForUser", 0xA6BAB2E9, "sceKernelStdout", Component::kStdio, Variant::kNone,
     "sceKernelStandardDescriptor"},
    {"StdioForUser", 0xF78BA90A, "sceKernelStderr", Component::kStdio, Variant::kNone,
     "sceKernelStandardDescriptor"},
    {"sceUtility", 0xA5DA2406, "sceUtilityGetSystemParamInt", Component::kPlatform},
    {"sceUtility", 0x34B78343, "sceUtilityGetSystemParamString", Component::kPlatform},
    {"sceUtility", 0x2A2B3DE0, "sceUtilityLoadModule", Component::kPlatform},
    {"sceUtility", 0xE49BFE92, "sceUtilityUnloadModule", Component::kPlatform},
    {"sceUtility", 0xC629AF26, "sceUtilityLoadAvModule", Component::kPlatform},
    {"sceUtility", 0xF7D8D092, "sceUtilityUnloadAvModule", Component::kPlatform},
    {"scePower", 0x737486F2, "scePowerSetClockFrequency", Component::kPlatform},
    // No name in the function-name table; the installer records this one.
    {"scePower", 0xEBD177D6, "scePowerSetClockFrequency350", Component::kPlatform},
    {"scePower", 0xFDB5BFE9, "scePowerGetCpuClockFrequencyInt", Component::kPlatform},
    {"scePower", 0xFEE03A2F, "scePowerGetCpuClockFrequency", Component::kPlatform,
     Variant::kNone, "scePowerGetCpuClockFrequencyInt"},
    {"scePower", 0xBD681969, "scePowerGetBusClockFrequencyInt", Component::kPlatform},
    {"scePower", 0x478FE6F5, "scePowerGetBusClockFrequency", Component::kPlatform,
     Variant::kNone, "scePowerGetBusClockFrequencyInt"},
    {"scePower", 0xB1A52C83, "scePowerGetCpuClockFrequencyFloat", Component::kPlatform},
    {"scePower", 0x9BADB3EB, "scePowerGetBusClockFrequencyFloat", Component::kPlatform},
};

// Which components each installer step resets, in step order. Steps that
// touch only the scheduler are done by the installer itself.
constexpr StepReset kStepResets[] = {
    {ProfileStep::kFileSystem, Component::kIo},
    {ProfileStep::kMpeg, Component::kMpeg},
    {ProfileStep::kAtrac, Component::kAtrac},
    {ProfileStep::kAtrac, Component::kMpeg},  // next registered-stream id
    {ProfileStep::kAudio, Component::kAudio},
    {ProfileStep::kSas, Component::kSas},
    {ProfileStep::kScheduler, Component::kSync},  // event-flag poll counter and limit
    {ProfileStep::kKernelObjects, Component::kMemory},
    {ProfileStep::kKernelObjects, Component::kCallbacks},
    {ProfileStep::kKernelObjects, Component::kSync},
    {ProfileStep::kKernelObjects, Component::kModules},
    {ProfileStep::kLooseWords, Component::kDisplay},  // frame limiter anchor
    {ProfileStep::kLooseWords, Component::kMemory},   // volatile lock, GPO word
    {ProfileStep::kLooseWords, Component::kGe},       // EDRAM address translation
    {ProfileStep::kGe, Component::kGe},
    {ProfileStep::kCallbackQueues, Component::kCallbacks},
    {ProfileStep::kDisplay, Component::kDisplay},
    {ProfileStep::kTablesAndGuards, Component::kInterrupts},
    {ProfileStep::kTablesAndGuards, Component::kIo},  // memory-stick device word
    {ProfileStep::kPad, Component::kCtrl},
    {ProfileStep::kDialogs, Component::kSavedata},
    {ProfileStep::kDialogs, Component::kDialogs},
    {ProfileStep::kDiagnostics, Component::kDiagnostics},
    {ProfileStep::kHooks, Component::kDiagnostics},  // probe hooks, frame dumps
    {ProfileStep::kHandlers, Component::kTime},      // the date conversion callables
};

// Indexed by Component.
constexpr std::string_view kComponentTags[kComponentCount] = {
    "zero",    "one",      "threads", "callbacks", "sync",     "memory",  "time", "interrupts",
    "modules", "platform", "stdio",   "io",        "savedata", "dialogs", "ge",   "display",
    "ctrl",    "audio",    "atrac",   "sas",       "mpeg",     "diagnostics",
};

// The shared handler of the functions that succeed without any effect.
void hle_return_zero(Runtime&, AllegrexContext& context) { context.gpr[tervalo::kV0] = 0; }
// The shared handler of sceDisplayIsForeground and sceUmdCheckMedium.
void hle_return_one(Runtime&, AllegrexContext& context) { context.gpr[tervalo::kV0] = 1; }

// Adapts the shared handler to the lookup signature that the registry expects. Runtime, name and
// variant are ignored, so a row assigned to kReturnZero gets hle_return_zero whatever its function
// is called. That handler writes only v0: sceKernelReferThreadProfiler, for example, reports 0 and
// stores nothing through its pointer arguments. A function that has to fill guest memory needs a
// different component.
tervalo::HleHandler return_zero_handler(Runtime&, std::string_view, Variant) { return hle_return_zero; }
// Counterpart of return_zero_handler for the rows whose guest callers expect 1 in v0, such as
// sceUmdCheckMedium. The name is not checked here either, so moving a row between kReturnZero and
// kReturnOne changes the value the guest sees with no other edit.
tervalo::HleHandler return_one_handler(Runtime&, std::string_view, Variant) { return hle_return_one; }

}  // namespace

// Turns a component into its short text tag by indexing kComponentTags. The returned view points
// at a string literal, so it stays valid for the whole run and the caller owns nothing. The tags
// have to follow the enumerator order: inserting a component in the middle of the enumeration
// without inserting its tag at the same place shifts the text of those after it.
std::string_view component_tag(Component component) {
  // The conversion to an unsigned size comes before the range check, so one comparison is enough:
  // a negative underlying value, if the enumeration could hold one, would become a huge index and
  // fail the same test as a value that is too large.
  const auto index = static_cast<size_t>(component);
  // With the 22 tags listed and a count of 22, index 21 gives "diagnostics" and index 22 gives
  // "unknown". A new enumerator that raises the count without a new tag does not reach the
  // fallback: the array's last element is then an empty view, and the result is empty text.
  return index < kComponentCount ? kComponentTags[index] : std::string_view("unknown");
}

// The span refers to a constant array with static storage, so it can be kept for the whole run and
// nothing is copied. Rows name their component one by one because a module is not served as a
// unit: ThreadManForUser alone is split between threads, time, callbacks, sync, memory and the
// return-zero handler.
std::span<const HandlerRow> profile_handler_table() { return kProfileRows; }
// Kept apart from the profile table because these rows may carry a further name to be recorded in
// place of the function's own. Both tables resolve through find_row_handler, and a module may
// appear in both: SysMemUserForUser has its memory functions in the profile table and
// sceKernelPrintf here.
std::span<const HandlerRow> platform_handler_table() { return kPlatformRows; }
// Exposes the same rows that reset_components walks, so a reader sees the real reset order. A
// listed row does not prove that a reset runs: that also needs a reset function in the registry
// entry of the component.
std::span<const StepReset> profile_step_resets() { return kStepResets; }

// The components built into this library. A component that is built gets its
// lookup (and reset) here; the others stay empty until built.
ProfileComponents::ProfileComponents() {
  // The explicit reference return type matters. Without it the lambda would return a copy of the
  // entry, the assignments below would still compile, and they would change temporaries while the
  // registry stayed unfilled.
  auto at = [this](Component c) -> ComponentServices& { return services[static_cast<size_t>(c)]; };
  // The pair is the lookup first, then the reset. The null reset fits a handler that keeps no
  // state between calls, and no row of kStepResets names this component.
  at(Component::kReturnZero) = {&return_zero_handler, nullptr};
  // Registered as a component of its own rather than as a variant of kReturnZero, because
  // return_zero_handler disregards the variant and would answer 0 for these rows too.
  at(Component::kReturnOne) = {&return_one_handler, nullptr};
  // Serves rows of the platform table only: sceKernelPrintf and the three standard descriptor
  // functions. The three descriptors are recorded under one shared name but are still looked up by
  // their own names, which lets the lookup tell stdin, stdout and stderr apart.
  at(Component::kStdio) = {&stdio_handler, nullptr};
  // Has no reset here, since the steps that touch only the scheduler are carried out by the
  // installer. Supplying a reset function would not be enough to have one run: kStepResets has no
  // row for kThreads, so reset_components would never reach it.
  at(Component::kThreads) = {&thread_handler, nullptr};
  // reset_callbacks is reached twice in a full pass, at kKernelObjects and again at
  // kCallbackQueues. It receives the step as an argument, which is the means to tell the two calls
  // apart.
  at(Component::kCallbacks) = {&callback_handler, &reset_callbacks};
  // Also reset at two steps: kScheduler, for the event-flag poll counter and limit, and later
  // kKernelObjects. In the second one it runs after memory and callbacks and before modules.
  at(Component::kSync) = {&sync_handler, &reset_sync};
  // Covers more than the partition allocator. Rows from four modules lead here, among them the GPI
  // and GPO functions, the fixed-size pools (Fpl) and the volatile memory and power locks. Its
  // reset is called at kKernelObjects and then at kLooseWords, the latter for the volatile lock
  // and the GPO word.
  at(Component::kMemory) = {&memory_handler, &reset_memory};
  // One lookup answers for clock functions of UtilsForUser, ThreadManForUser and sceRtc. Its reset
  // belongs to kHandlers, the last row of the step table, and concerns the date conversion
  // callables.
  at(Component::kTime) = {&time_handler, &reset_time};
  // Reset at kTablesAndGuards, ahead of the kIo row of the same step. That kIo row stays without
  // effect until a component with a reset is provided for it.
  at(Component::kInterrupts) = {&interrupt_handler, &reset_interrupts};
  // Takes the load, start, stop and unload functions of ModuleMgrForUser. The two module id
  // queries of that same module are rows of the platform table and go to kPlatform, so a change to
  // module handling may have to touch both lookups.
  at(Component::kModules) = {&module_handler, &reset_modules};
  // The lookup lives in another namespace, hence the qualified name. There is no reset, and
  // kStepResets has no kPlatform row, so state that must be cleared between installs would need
  // both a reset function here and a row there.
  at(Component::kPlatform) = {&kestrin::platform_handler, nullptr};
}

// Gives access to the single registry that provide_component, find_row_handler and
// reset_components share. It returns a reference, so writes through it are seen by every later
// lookup and reset.
ProfileComponents& profile_components() {
  // A function-local static is built on the first call, not at an unspecified moment of program
  // start. A provide_component call made from another static initialiser therefore still finds the
  // defaults already filled in, and its entry is not overwritten by the constructor afterwards.
  // The language guards this construction against concurrent first calls, but not later reads and
  // writes of the entries.
  static ProfileComponents components;
  return components;
}

// Installs or replaces the services of one component, and is the way in for those the constructor
// leaves unset, such as kGe, kAudio or kIo. Call it before the rows of that component are
// resolved: a handler already returned by find_row_handler is not exchanged. No lock is taken, so
// it must not overlap with lookups or resets on another thread.
void provide_component(Component component, ComponentServices services) {
  // The whole pair is replaced, not merged. Providing kMemory with only a lookup, for example,
  // leaves its reset null, and the kKernelObjects and kLooseWords steps then skip it. To change
  // one half, read the present entry first and pass the other half along. The component value is
  // used directly as the index, so it has to be a real enumerator.
  profile_components().services[static_cast<size_t>(component)] = services;
}

// Resolves one table row in two stages: the row's component selects a lookup from the registry,
// and that lookup picks the handler by function name and variant. The registry is read at each
// call and nothing is cached here, so the result reflects the services provided up to that moment.
tervalo::HleHandler find_row_handler(Runtime& runtime, const HandlerRow& row) {
  // The pointer is copied out so that the test and the call below use the same value. The
  // component field alone selects it; the module name and the numeric id of the row play no part.
  const HandlerLookup lookup =
      profile_components().services[static_cast<size_t>(row.component)].handlers;
  // A component nobody has provided is not an error at this level. A row of sceGe_user, for
  // instance, gives an empty handler while kGe has no services, and the caller has to test the
  // result before calling it.
  if (lookup == nullptr) return {};
  // The function's own name is passed, not the name it may be recorded under. For
  // sceKernelCpuResumeIntrWithSync the lookup thus receives that full name, although the row
  // records sceKernelCpuResumeIntr. The variant lets paired functions share code:
  // sceCtrlPeekBufferPositive arrives with kOff and sceCtrlPeekBufferNegative with kOn.
  return lookup(runtime, row.function, row.variant);
}

// Runs the resets that belong to one installer step, in table order. It does nothing for other
// steps and keeps no record of progress, so the order between steps is up to the caller, and a
// repeated call repeats the resets. A step without a row, or whose components have no reset,
// returns with no effect. heap_start is only passed on, unchanged.
void reset_components(Runtime& runtime, ProfileStep step, uint32_t heap_start) {
  // Row order is run order within a step. For kKernelObjects that is memory, callbacks, sync, then
  // modules, so moving rows within such a group changes behaviour even though the set of resets
  // stays the same.
  for (const StepReset& entry : kStepResets) {
    // The scan goes on after a match because a step may own several rows: kAtrac resets its own
    // component and then kMpeg, for the next registered-stream id. Stopping at the first match
    // would lose the second reset.
    if (entry.step != step) continue;
    // Fetched from the registry for each row, so a component provided since the last pass takes
    // part without any change to the table.
    const ComponentReset reset =
        profile_components().services[static_cast<size_t>(entry.component)].reset;
    // Rows may name components that have no services yet, and the null test skips those without
    // ending the step. With only the constructor's entries, kLooseWords skips kDisplay, calls
    // reset_memory, then skips kGe. The step is handed over because one reset function may serve
    // several steps, each covering a different part of its state.
    if (reset != nullptr) reset(runtime, step, heap_start);
  }
}

}  // namespace marl
