/*
 * Turns a PSP function name into the library it is imported from and its numeric id, entirely in
 * the preprocessor, so it costs no storage and works alike in C, C++ and assembly. An entry is a
 * pair of tokens joined by a comma. A lookup pastes the prefix onto the name, lets the pair expand
 * inside parentheses, and hands it to a selector that keeps one half; the library half can then be
 * made a string. Entries expand only where they are used, so their order and grouping do not
 * change a result: the groups tell the reader which functions have a handler.
 */
#pragma once

// The PSP functions this system knows, one line each: PSP_FN_<name> expands
// to "<module>, <NID>". Usable from C, C++ and preprocessed assembly (.S):
//   PSP_IMPORT(sceIoOpen)           in an import list (psp_import.h)
//   PSP_NID(sceIoOpen)              0x109F50BC
//   PSP_MODULE_NAME(sceIoOpen)      "IoFileMgrForUser"
// The first block lists the functions that have a handler; the second those
// the supported game imports without one (calling them stops the run with
// "Missing HLE import"), which tests use to reach that path.

#define PSP_FN_MODULE_(module, nid) module
// The selectors need the pair already split into two arguments. Written directly as
// PSP_FN_NID_(PSP_FN_sceIoOpen), the call would hold a single argument, because arguments are
// counted before the inner macro expands and shows its comma, and the preprocessor would reject
// it. PSP_FN_APPLY_ exists to avoid that.
#define PSP_FN_NID_(module, nid) nid
// The pair arrives wrapped in its own parentheses, so its comma does not split it. It is expanded
// before it is put in place: for sceIoOpen, args becomes (IoFileMgrForUser, 0x109F50BC). Set right
// after the selector's name, those parentheses turn into its argument list when the result is
// scanned again, now with two arguments.
#define PSP_FN_APPLY_(macro, args) macro args
// The # operator takes its argument as spelled, without expanding it. Used alone on
// PSP_MODULE(sceIoOpen) it would give the text "PSP_MODULE(sceIoOpen)" rather than the library's
// name.
#define PSP_STRINGIFY_(x) #x
// This extra level lets x expand first, since here it is not next to a #. PSP_STRINGIFY_ then
// receives the finished token. Merging the two macros would lose that step.
#define PSP_STRINGIFY_VALUE_(x) PSP_STRINGIFY_(x)
// The ## pastes the name as written, so the argument must be the listed function name itself, not
// a macro that stands for it. The parentheses around the pasted token keep the pair together as
// one argument of PSP_FN_APPLY_. A misspelled or unlisted name stays a single token, which leaves
// the selector one argument short, so the mistake stops the build instead of yielding a wrong
// number.
#define PSP_NID(name) PSP_FN_APPLY_(PSP_FN_NID_, (PSP_FN_##name))
// The result is a bare token, not a string: PSP_MODULE(sceIoOpen) gives IoFileMgrForUser. If the
// including source defines a macro with the same name as a library, the token is replaced by that
// macro's body.
#define PSP_MODULE(name) PSP_FN_APPLY_(PSP_FN_MODULE_, (PSP_FN_##name))
// For sceIoOpen the steps are PSP_MODULE(sceIoOpen), then IoFileMgrForUser, then
// "IoFileMgrForUser". Unlike in PSP_NID, a name that is itself a macro is expanded here before it
// reaches the paste.
#define PSP_MODULE_NAME(name) PSP_STRINGIFY_VALUE_(PSP_MODULE(name))

// ---- Functions with a handler: the HLE profile.
// SysMemUserForUser
#define PSP_FN_sceKernelSetCompiledSdkVersion SysMemUserForUser, 0x7591C7DB
// The ids are plain hexadecimal constants without a suffix, so with a 32-bit int their C type
// depends on the value: 0x7591C7DB fits an int, while 0xF77D77CB is an unsigned int. Code that
// needs one type for all of them, as in a C++ template or a variadic call, should convert to a
// 32-bit unsigned type.
#define PSP_FN_sceKernelSetCompilerVersion SysMemUserForUser, 0xF77D77CB
#define PSP_FN_sceKernelMaxFreeMemSize SysMemUserForUser, 0xA291F107
#define PSP_FN_sceKernelTotalFreeMemSize SysMemUserForUser, 0xF919F628
// This returns a block id, not a pointer. sceKernelGetBlockHeadAddr turns the id into an address,
// and sceKernelFreePartitionMemory takes the id again, so a caller has to keep it.
#define PSP_FN_sceKernelAllocPartitionMemory SysMemUserForUser, 0x237DBD4F
#define PSP_FN_sceKernelGetBlockHeadAddr SysMemUserForUser, 0x9D9A5BA1
#define PSP_FN_sceKernelFreePartitionMemory SysMemUserForUser, 0xB6D61D02
// UtilsForUser
#define PSP_FN_sceKernelLibcClock UtilsForUser, 0x91E4F6A7
#define PSP_FN_sceKernelLibcTime UtilsForUser, 0x27CC57F0
#define PSP_FN_sceKernelLibcGettimeofday UtilsForUser, 0x71EC4271
#define PSP_FN_sceKernelGetGPI UtilsForUser, 0x37FB5C42
#define PSP_FN_sceKernelSetGPO UtilsForUser, 0x6AD345D7
// The cache entries differ by one word but not in a harmless way: writeback copies changed lines
// to memory, while invalidate drops lines and with them any data not yet written. An id swapped
// between the two still builds and links, and shows up only as stale or lost data.
#define PSP_FN_sceKernelDcacheInvalidateRange UtilsForUser, 0xBFA98062
#define PSP_FN_sceKernelDcacheWritebackAll UtilsForUser, 0x79D1C3FA
#define PSP_FN_sceKernelDcacheWritebackInvalidateAll UtilsForUser, 0xB435DEC5
#define PSP_FN_sceKernelDcacheWritebackRange UtilsForUser, 0x3EE30821
#define PSP_FN_sceKernelDcacheWritebackInvalidateRange UtilsForUser, 0x34B9FA9E
#define PSP_FN_sceKernelIcacheInvalidateAll UtilsForUser, 0x920F104A
#define PSP_FN_sceKernelIcacheInvalidateRange UtilsForUser, 0xC2DF770E
#define PSP_FN_sceKernelDcacheProbe UtilsForUser, 0x80001C4C
#define PSP_FN_sceKernelDcacheReadTag UtilsForUser, 0x16641D70
#define PSP_FN_sceKernelIcacheProbe UtilsForUser, 0x4FD31C9D
#define PSP_FN_sceKernelIcacheReadTag UtilsForUser, 0xFB05FAD0
// ThreadManForUser
#define PSP_FN_sceKernelRotateThreadReadyQueue ThreadManForUser, 0x912354A7
// Creating a thread leaves it dormant; it runs only after sceKernelStartThread is given the id
// returned here.
#define PSP_FN_sceKernelCreateThread ThreadManForUser, 0x446D8DE6
#define PSP_FN_sceKernelStartThread ThreadManForUser, 0xF475845D
#define PSP_FN_sceKernelExitDeleteThread ThreadManForUser, 0x809CE29B
#define PSP_FN_sceKernelTerminateDeleteThread ThreadManForUser, 0x383F7BCC
#define PSP_FN_sceKernelDeleteThread ThreadManForUser, 0x9FA03CD3
#define PSP_FN_sceKernelSuspendThread ThreadManForUser, 0x9944F31F
#define PSP_FN_sceKernelResumeThread ThreadManForUser, 0x75156E8F
#define PSP_FN_sceKernelGetThreadId ThreadManForUser, 0x293B45B8
#define PSP_FN_sceKernelChangeThreadPriority ThreadManForUser, 0x71BC9871
#define PSP_FN_sceKernelUSec2SysClock ThreadManForUser, 0x110DEC9A
// The Wide forms handle the 64-bit clock as a value, the plain forms through a pointer. The two
// therefore need different prototypes and cannot be exchanged by changing the name alone.
#define PSP_FN_sceKernelUSec2SysClockWide ThreadManForUser, 0xC8CD158C
#define PSP_FN_sceKernelSysClock2USec ThreadManForUser, 0xBA6B92E2
#define PSP_FN_sceKernelSysClock2USecWide ThreadManForUser, 0xE1619D7C
#define PSP_FN_sceKernelGetSystemTime ThreadManForUser, 0xDB738F35
#define PSP_FN_sceKernelGetSystemTimeWide ThreadManForUser, 0x82BC5777
#define PSP_FN_sceKernelGetSystemTimeLow ThreadManForUser, 0x369ED59D
#define PSP_FN_sceKernelReferThreadProfiler ThreadManForUser, 0x64D4540E
#define PSP_FN_sceKernelReferGlobalProfiler ThreadManForUser, 0x8218B4DD
#define PSP_FN_sceKernelChangeCurrentThreadAttr ThreadManForUser, 0xEA748E31
#define PSP_FN_sceKernelSleepThread ThreadManForUser, 0x9ACE131E
// The CB suffix here and further down marks the same wait with one addition: the thread's pending
// callbacks may run while it waits. A thread that uses only plain waits has to call
// sceKernelCheckCallback for its callbacks to run.
#define PSP_FN_sceKernelSleepThreadCB ThreadManForUser, 0x82826F70
#define PSP_FN_sceKernelWakeupThread ThreadManForUser, 0xD59EAD2F
#define PSP_FN_sceKernelCancelWakeupThread ThreadManForUser, 0xFCCFAD26
#define PSP_FN_sceKernelExitThread ThreadManForUser, 0xAA73C935
#define PSP_FN_sceKernelWaitThreadEnd ThreadManForUser, 0x278C0DF5
#define PSP_FN_sceKernelWaitThreadEndCB ThreadManForUser, 0x840E8133
#define PSP_FN_sceKernelGetThreadExitStatus ThreadManForUser, 0x3B183E26
#define PSP_FN_sceKernelDelayThread ThreadManForUser, 0xCEADEB47
#define PSP_FN_sceKernelDelayThreadCB ThreadManForUser, 0x68DA9E36
#define PSP_FN_sceKernelCreateCallback ThreadManForUser, 0xE81CAF8F
#define PSP_FN_sceKernelDeleteCallback ThreadManForUser, 0xEDBA5844
#define PSP_FN_sceKernelCheckCallback ThreadManForUser, 0x349D6D6C
#define PSP_FN_sceKernelNotifyCallback ThreadManForUser, 0xC11BA8C4
#define PSP_FN_sceKernelCreateSema ThreadManForUser, 0xD6DA4BA1
#define PSP_FN_sceKernelDeleteSema ThreadManForUser, 0x28B6489C
#define PSP_FN_sceKernelSignalSema ThreadManForUser, 0x3F53E640
#define PSP_FN_sceKernelWaitSema ThreadManForUser, 0x4E3A1105
#define PSP_FN_sceKernelWaitSemaCB ThreadManForUser, 0x6D212BAC
// Poll is the form that does not block: it returns an error when the count is too low, where
// sceKernelWaitSema would put the thread to sleep. sceKernelPollEventFlag and
// sceKernelTryAllocateFpl stand in the same relation to their waiting forms.
#define PSP_FN_sceKernelPollSema ThreadManForUser, 0x58B1F937
#define PSP_FN_sceKernelCreateEventFlag ThreadManForUser, 0x55C20A00
#define PSP_FN_sceKernelDeleteEventFlag ThreadManForUser, 0xEF9E4C70
#define PSP_FN_sceKernelSetEventFlag ThreadManForUser, 0x1FB15A32
#define PSP_FN_sceKernelClearEventFlag ThreadManForUser, 0x812346E4
#define PSP_FN_sceKernelWaitEventFlag ThreadManForUser, 0x402FCF22
#define PSP_FN_sceKernelWaitEventFlagCB ThreadManForUser, 0x328C546A
#define PSP_FN_sceKernelPollEventFlag ThreadManForUser, 0x30FD48F0
#define PSP_FN_sceKernelCreateFpl ThreadManForUser, 0xC07BB470
#define PSP_FN_sceKernelAllocateFpl ThreadManForUser, 0xD979E9BF
#define PSP_FN_sceKernelTryAllocateFpl ThreadManForUser, 0x623AE665
#define PSP_FN_sceKernelFreeFpl ThreadManForUser, 0xF6414A71
#define PSP_FN_sceKernelDeleteFpl ThreadManForUser, 0xED1410E0
#define PSP_FN_sceKernelGetThreadCurrentPriority ThreadManForUser, 0x94AA61EE
// sceSuspendForUser
#define PSP_FN_sceKernelVolatileMemLock sceSuspendForUser, 0x3E0271D3
#define PSP_FN_sceKernelVolatileMemTryLock sceSuspendForUser, 0xA14F40B2
#define PSP_FN_sceKernelVolatileMemUnlock sceSuspendForUser, 0xA569E425
#define PSP_FN_sceKernelPowerLock sceSuspendForUser, 0xEADB1BD7
#define PSP_FN_sceKernelPowerUnlock sceSuspendForUser, 0x3AEE7261
#define PSP_FN_sceKernelPowerTick sceSuspendForUser, 0x090CCB3F
// sceCtrl
#define PSP_FN_sceCtrlSetSamplingCycle sceCtrl, 0x6A2774F3
#define PSP_FN_sceCtrlGetSamplingCycle sceCtrl, 0x02BAAD91
#define PSP_FN_sceCtrlSetSamplingMode sceCtrl, 0x1F4011E6
#define PSP_FN_sceCtrlGetSamplingMode sceCtrl, 0xDA6B76A1
// Peek returns the latest sample at once, while Read waits for a new one. In the Positive forms a
// set bit means a pressed button; the Negative forms invert the bits.
#define PSP_FN_sceCtrlPeekBufferPositive sceCtrl, 0x3A622550
#define PSP_FN_sceCtrlReadBufferPositive sceCtrl, 0x1F803938
#define PSP_FN_sceCtrlPeekBufferNegative sceCtrl, 0xC152080A
#define PSP_FN_sceCtrlReadBufferNegative sceCtrl, 0x60B81F86
#define PSP_FN_sceCtrlPeekLatch sceCtrl, 0xB1D0E5CD
#define PSP_FN_sceCtrlReadLatch sceCtrl, 0x0B588501
// sceGe_user
#define PSP_FN_sceGeEdramGetAddr sceGe_user, 0xE47E40E4
#define PSP_FN_sceGeEdramGetSize sceGe_user, 0x1F6752AD
#define PSP_FN_sceGeEdramSetAddrTranslation sceGe_user, 0xB77905EA
#define PSP_FN_sceGeSetCallback sceGe_user, 0xA4FC06A4
#define PSP_FN_sceGeUnsetCallback sceGe_user, 0x05DB22CE
// The list passed here is a run of 32-bit command words such as GeListBuilder writes, given by its
// guest address. ge_finish supplies the FINISH and END words that close it.
#define PSP_FN_sceGeListEnQueue sceGe_user, 0xAB49E76A
#define PSP_FN_sceGeListEnQueueHead sceGe_user, 0x1C0D95A6
#define PSP_FN_sceGeListDeQueue sceGe_user, 0x5FB86AB0
// Moves the address at which the GE stops reading a queued list, so a program can go on appending
// words while the earlier ones are drawn. The words must be in memory before the stall address
// passes them.
#define PSP_FN_sceGeListUpdateStallAddr sceGe_user, 0xE0D68148
#define PSP_FN_sceGeListSync sceGe_user, 0x03444EB4
#define PSP_FN_sceGeDrawSync sceGe_user, 0xB287BD61
#define PSP_FN_sceGeGetCmd sceGe_user, 0xDC93CFEF
#define PSP_FN_sceGeSaveContext sceGe_user, 0x438A385A
#define PSP_FN_sceGeRestoreContext sceGe_user, 0x0BF608FB
// InterruptManager
#define PSP_FN_sceKernelRegisterSubIntrHandler InterruptManager, 0xCA04A2B9
#define PSP_FN_sceKernelReleaseSubIntrHandler InterruptManager, 0xD61E6961
// Registering a sub-interrupt handler does not switch it on; it is called only after this function
// enables it.
#define PSP_FN_sceKernelEnableSubIntr InterruptManager, 0xFB8E22EC
#define PSP_FN_sceKernelDisableSubIntr InterruptManager, 0x8A389411
#define PSP_FN_sceKernelSuspendSubIntr InterruptManager, 0x5CB5A78B
#define PSP_FN_sceKernelResumeSubIntr InterruptManager, 0x7860E0DC
#define PSP_FN_sceKernelIsSubInterruptOccurred InterruptManager, 0xFC4374B8
// sceDisplay
#define PSP_FN_sceDisplaySetMode sceDisplay, 0x0E20F177
#define PSP_FN_sceDisplayGetMode sceDisplay, 0xDEA197D4
#define PSP_FN_sceDisplaySetFrameBuf sceDisplay, 0x289D82FE
#define PSP_FN_sceDisplayGetFrameBuf sceDisplay, 0xEEDA2E54
#define PSP_FN_sceDisplayGetFramePerSec sceDisplay, 0xDBA6C4C4
#define PSP_FN_sceDisplayGetVcount sceDisplay, 0x9C6EAAD7
#define PSP_FN_sceDisplayIsVblank sceDisplay, 0x4D4E10EC
#define PSP_FN_sceDisplayWaitVblank sceDisplay, 0x36CDFADE
#define PSP_FN_sceDisplayWaitVblankCB sceDisplay, 0x8EB9EC49
// Waits for the start of the next vblank, while sceDisplayWaitVblank returns at once if one is
// already under way. The settings guest counts its frames by returns from this call, so its frame
// 3 is the third return; with the other form, a short pass through the loop could be counted twice
// within one vblank.
#define PSP_FN_sceDisplayWaitVblankStart sceDisplay, 0x984C27E7
#define PSP_FN_sceDisplayWaitVblankStartCB sceDisplay, 0x46F186C3
#define PSP_FN_sceDisplayIsForeground sceDisplay, 0xB4F378FA
// sceUtility
#define PSP_FN_sceUtilityMsgDialogInitStart sceUtility, 0x2AD8E239
// Each dialog family here is driven the same way: InitStart once, then GetStatus every frame with
// Update while the dialog is visible, and ShutdownStart once the status says it has finished. The
// order of the lines is not the order of the calls.
#define PSP_FN_sceUtilityMsgDialogGetStatus sceUtility, 0x9A1C91D7
#define PSP_FN_sceUtilityMsgDialogUpdate sceUtility, 0x95FC253B
#define PSP_FN_sceUtilityMsgDialogShutdownStart sceUtility, 0x67AF3428
#define PSP_FN_sceUtilityMsgDialogAbort sceUtility, 0x4928BD96
#define PSP_FN_sceUtilityOskInitStart sceUtility, 0xF6269B82
#define PSP_FN_sceUtilityOskGetStatus sceUtility, 0xF3F76017
#define PSP_FN_sceUtilityOskUpdate sceUtility, 0x4B85C861
#define PSP_FN_sceUtilityOskShutdownStart sceUtility, 0x3DFAEBA9
#define PSP_FN_sceUtilitySavedataInitStart sceUtility, 0x50C4CD57
#define PSP_FN_sceUtilitySavedataUpdate sceUtility, 0xD4B95FFB
#define PSP_FN_sceUtilitySavedataGetStatus sceUtility, 0x8874DBE0
#define PSP_FN_sceUtilitySavedataShutdownStart sceUtility, 0x9790B33C
// sceAudio
#define PSP_FN_sceAudioChReserve sceAudio, 0x5EC81C55
#define PSP_FN_sceAudioChRelease sceAudio, 0x6FC46853
#define PSP_FN_sceAudioGetChannelRestLength sceAudio, 0xB011922F
#define PSP_FN_sceAudioSetChannelDataLen sceAudio, 0xCB2E439E
#define PSP_FN_sceAudioChangeChannelConfig sceAudio, 0x95FD0C2D
#define PSP_FN_sceAudioChangeChannelVolume sceAudio, 0xB7E1D8E7
#define PSP_FN_sceAudioOutputPanned sceAudio, 0xE2D56B2D
// Panned forms take separate left and right volumes, the others a single one. Blocking forms wait
// until the channel can accept the buffer, where the plain form returns an error if it is busy.
#define PSP_FN_sceAudioOutputPannedBlocking sceAudio, 0x13F592BC
#define PSP_FN_sceAudioOutputBlocking sceAudio, 0x136CAF51
// Only the reserving and output calls of this group have a handler. The matching
// sceAudioOutput2Release is in the last block, so a guest that gives the channel back stops the
// run.
#define PSP_FN_sceAudioOutput2Reserve sceAudio, 0x01562BA3
#define PSP_FN_sceAudioSRCChReserve sceAudio, 0x38553111
#define PSP_FN_sceAudioSRCChRelease sceAudio, 0x5C37C0AE
#define PSP_FN_sceAudioOutput2OutputBlocking sceAudio, 0x2D53F36E
#define PSP_FN_sceAudioSRCOutputBlocking sceAudio, 0xE0727056
// sceAtrac3plus
#define PSP_FN_sceAtracSetHalfwayBufferAndGetID sceAtrac3plus, 0x0FAE370E
#define PSP_FN_sceAtracSetDataAndGetID sceAtrac3plus, 0x7A20E7AF
#define PSP_FN_sceAtracReleaseAtracID sceAtrac3plus, 0x61EB33F5
#define PSP_FN_sceAtracGetStreamDataInfo sceAtrac3plus, 0x5D268707
#define PSP_FN_sceAtracAddStreamData sceAtrac3plus, 0x7DB31251
#define PSP_FN_sceAtracDecodeData sceAtrac3plus, 0x6A8C3CD5
#define PSP_FN_sceAtracGetRemainFrame sceAtrac3plus, 0x9AE849A7
#define PSP_FN_sceAtracGetBitrate sceAtrac3plus, 0xA554A158
#define PSP_FN_sceAtracGetSoundSample sceAtrac3plus, 0xA2BBA8BE
#define PSP_FN_sceAtracGetLoopStatus sceAtrac3plus, 0xFAA4F89B
#define PSP_FN_sceAtracSetLoopNum sceAtrac3plus, 0x868120B5
#define PSP_FN_sceAtracGetInternalErrorInfo sceAtrac3plus, 0xE88F759B
// The digits in the name repeat the id, so the two must stay equal if either is edited. It is
// looked up like the rest, as PSP_NID(sceAtrac3plus_2DD3E298).
#define PSP_FN_sceAtrac3plus_2DD3E298 sceAtrac3plus, 0x2DD3E298
#define PSP_FN_sceAtracResetPlayPosition sceAtrac3plus, 0x644E5607
// sceWlanDrv
#define PSP_FN_sceWlanGetSwitchState sceWlanDrv, 0xD7763699
// sceSasCore
#define PSP_FN___sceSasGetGrain sceSasCore, 0xBD11B7C2
// Two of the three underscores belong to the function's name, so the lookup is
// PSP_NID(__sceSasGetOutputmode). Dropping them makes a name that is not listed.
#define PSP_FN___sceSasGetOutputmode sceSasCore, 0xE175EF66
#define PSP_FN___sceSasSetGrain sceSasCore, 0xD1E0A01E
#define PSP_FN___sceSasSetOutputmode sceSasCore, 0xE855BF76
#define PSP_FN___sceSasInit sceSasCore, 0x42778A9F
#define PSP_FN___sceSasSetVoice sceSasCore, 0x99944089
#define PSP_FN___sceSasSetNoise sceSasCore, 0xB7660A23
#define PSP_FN___sceSasSetPitch sceSasCore, 0xAD84D37F
#define PSP_FN___sceSasSetVolume sceSasCore, 0x440CA7D8
#define PSP_FN___sceSasSetADSR sceSasCore, 0x019B25EB
#define PSP_FN___sceSasSetADSRmode sceSasCore, 0x9EC3676A
#define PSP_FN___sceSasSetSL sceSasCore, 0x5F9529F6
#define PSP_FN___sceSasSetSimpleADSR sceSasCore, 0xCBCD4F79
#define PSP_FN___sceSasSetKeyOn sceSasCore, 0x76F01ACA
#define PSP_FN___sceSasSetKeyOff sceSasCore, 0xA0CF2FA4
#define PSP_FN___sceSasSetPause sceSasCore, 0x787D04D5
#define PSP_FN___sceSasGetPauseFlag sceSasCore, 0x2C8E6AB3
#define PSP_FN___sceSasGetEndFlag sceSasCore, 0x68A46B95
#define PSP_FN___sceSasGetEnvelopeHeight sceSasCore, 0x74AE582A
#define PSP_FN___sceSasRevType sceSasCore, 0x33D4AB37
#define PSP_FN___sceSasRevParam sceSasCore, 0x267A6DD2
#define PSP_FN___sceSasRevEVOL sceSasCore, 0xD5A229C9
#define PSP_FN___sceSasRevVON sceSasCore, 0xF983B186
#define PSP_FN___sceSasCore sceSasCore, 0xA3589D81
// Mixes the voices with the samples already in the caller's buffer, where __sceSasCore overwrites
// the buffer.
#define PSP_FN___sceSasCoreWithMix sceSasCore, 0x50A14DFC
// scePower
#define PSP_FN_scePowerRegisterCallback scePower, 0x04B7766E
#define PSP_FN_scePowerUnregisterCallback scePower, 0xDFA8BAF8
// sceUmdUser
#define PSP_FN_sceUmdRegisterUMDCallBack sceUmdUser, 0xAEE7404D
#define PSP_FN_sceUmdUnRegisterUMDCallBack sceUmdUser, 0xBD2BDE07
#define PSP_FN_sceUmdCheckMedium sceUmdUser, 0x46EBB729
#define PSP_FN_sceUmdGetDriveStat sceUmdUser, 0x6B4A146C
// This wait has a handler, but its callback form, sceUmdWaitDriveStatCB, is in the last block, so
// the two cannot replace each other in a guest that must keep running.
#define PSP_FN_sceUmdWaitDriveStat sceUmdUser, 0x8EF08FCE
#define PSP_FN_sceUmdActivate sceUmdUser, 0xC6183D47
// LoadExecForUser
#define PSP_FN_sceKernelRegisterExitCallback LoadExecForUser, 0x4AC57943
// sceMpeg
#define PSP_FN_sceMpegInit sceMpeg, 0x682A619B
#define PSP_FN_sceMpegFinish sceMpeg, 0x874624D6
#define PSP_FN_sceMpegRingbufferQueryMemSize sceMpeg, 0xD7A29F46
#define PSP_FN_sceMpegQueryMemSize sceMpeg, 0xC132E22F
// The caller supplies the memory: sceMpegRingbufferQueryMemSize gives the size for a number of
// packets, the caller allocates it, and the buffer built here is then passed to sceMpegCreate.
#define PSP_FN_sceMpegRingbufferConstruct sceMpeg, 0x37295ED8
#define PSP_FN_sceMpegCreate sceMpeg, 0xD8C5F121
#define PSP_FN_sceMpegQueryStreamOffset sceMpeg, 0x21FF80E4
#define PSP_FN_sceMpegQueryStreamSize sceMpeg, 0x611E9E11
#define PSP_FN_sceMpegRegistStream sceMpeg, 0x42560F23
#define PSP_FN_sceMpegUnRegistStream sceMpeg, 0x591A4AA2
#define PSP_FN_sceMpegFlushAllStream sceMpeg, 0x707B7629
#define PSP_FN_sceMpegMallocAvcEsBuf sceMpeg, 0xA780CF7E
#define PSP_FN_sceMpegFreeAvcEsBuf sceMpeg, 0xCEB870B1
#define PSP_FN_sceMpegInitAu sceMpeg, 0x167AFD9E
#define PSP_FN_sceMpegQueryAtracEsSize sceMpeg, 0xF8DCB679
#define PSP_FN_sceMpegAtracDecode sceMpeg, 0x800C44DF
#define PSP_FN_sceMpegAvcDecode sceMpeg, 0x0E3C2E9D
#define PSP_FN_sceMpegAvcDecodeStop sceMpeg, 0x740FCCD1
#define PSP_FN_sceMpegGetAtracAu sceMpeg, 0xE1CE83A7
#define PSP_FN_sceMpegGetAvcAu sceMpeg, 0xFE246728
#define PSP_FN_sceMpegRingbufferPut sceMpeg, 0xB240A59E
#define PSP_FN_sceMpegRingbufferAvailableSize sceMpeg, 0xB5F6DC87
#define PSP_FN_sceMpegDelete sceMpeg, 0x606A4649
#define PSP_FN_sceMpegRingbufferDestruct sceMpeg, 0x13407F13
// ModuleMgrForUser
#define PSP_FN_sceKernelLoadModuleByID ModuleMgrForUser, 0xB7F46618
#define PSP_FN_sceKernelStartModule ModuleMgrForUser, 0x50F0C1EC
// A started module has to be stopped before sceKernelUnloadModule can remove it.
#define PSP_FN_sceKernelStopModule ModuleMgrForUser, 0xD1FF982A
#define PSP_FN_sceKernelUnloadModule ModuleMgrForUser, 0x2E0911AA
// IoFileMgrForUser
#define PSP_FN_sceIoDevctl IoFileMgrForUser, 0x54F5FB11
#define PSP_FN_sceIoChangeAsyncPriority IoFileMgrForUser, 0xB293727F
#define PSP_FN_sceIoDopen IoFileMgrForUser, 0xB29DDF9C
#define PSP_FN_sceIoDread IoFileMgrForUser, 0xE3EB004C
#define PSP_FN_sceIoDclose IoFileMgrForUser, 0xEB092469
#define PSP_FN_sceIoGetstat IoFileMgrForUser, 0xACE946E8
#define PSP_FN_sceIoOpen IoFileMgrForUser, 0x109F50BC
#define PSP_FN_sceIoLseek IoFileMgrForUser, 0x27EB27B8
// Takes and returns a 32-bit offset, while sceIoLseek uses 64 bits for both. A prototype of the
// wrong width shifts the later arguments into other registers.
#define PSP_FN_sceIoLseek32 IoFileMgrForUser, 0x68963324
#define PSP_FN_sceIoClose IoFileMgrForUser, 0x810C4BC3
// Opening, seeking, reading and closing have handlers, but sceIoWrite, sceIoMkdir and sceIoRename
// are in the last block.
#define PSP_FN_sceIoRead IoFileMgrForUser, 0x6A638D83
// sceRtc
#define PSP_FN_sceRtcGetTickResolution sceRtc, 0xC41C2853
#define PSP_FN_sceRtcGetCurrentTick sceRtc, 0x3F7AD767
#define PSP_FN_sceRtcGetTick sceRtc, 0x6FF40ACC
#define PSP_FN_sceRtcSetTick sceRtc, 0x7ED29E40
#define PSP_FN_sceRtcGetCurrentClock sceRtc, 0x4CFA57B0
#define PSP_FN_sceRtcGetCurrentClockLocalTime sceRtc, 0xE7C27D1B
#define PSP_FN_sceRtcConvertUtcToLocalTime sceRtc, 0x34885E0D
#define PSP_FN_sceRtcConvertLocalTimeToUTC sceRtc, 0x779242A2
#define PSP_FN_sceRtcCompareTick sceRtc, 0x9ED0AE87

// ---- Functions with a handler: the platform services.
// ModuleMgrForUser
#define PSP_FN_sceKernelGetModuleIdByAddress ModuleMgrForUser, 0xD8B73127
#define PSP_FN_sceKernelGetModuleId ModuleMgrForUser, 0xF0A26395
// Kernel_Library
#define PSP_FN_sceKernelCpuSuspendIntr Kernel_Library, 0x092968F4
// Takes the value that sceKernelCpuSuspendIntr returned and restores that state instead of simply
// enabling interrupts. Nested pairs therefore work: the inner resume leaves interrupts off if they
// were off when it began.
#define PSP_FN_sceKernelCpuResumeIntr Kernel_Library, 0x5F10D406
#define PSP_FN_sceKernelCpuResumeIntrWithSync Kernel_Library, 0x3B84732D
#define PSP_FN_sceKernelIsCpuIntrEnable Kernel_Library, 0xB55249D2
#define PSP_FN_sceKernelIsCpuIntrSuspended Kernel_Library, 0x47A0B729
// SysMemUserForUser
#define PSP_FN_sceKernelPrintf SysMemUserForUser, 0x13A5ABEF
// StdioForUser
#define PSP_FN_sceKernelStdin StdioForUser, 0x172D316E
#define PSP_FN_sceKernelStdout StdioForUser, 0xA6BAB2E9
#define PSP_FN_sceKernelStderr StdioForUser, 0xF78BA90A
// sceUtility
#define PSP_FN_sceUtilityGetSystemParamInt sceUtility, 0xA5DA2406
#define PSP_FN_sceUtilityGetSystemParamString sceUtility, 0x34B78343
#define PSP_FN_sceUtilityLoadModule sceUtility, 0x2A2B3DE0
#define PSP_FN_sceUtilityUnloadModule sceUtility, 0xE49BFE92
#define PSP_FN_sceUtilityLoadAvModule sceUtility, 0xC629AF26
#define PSP_FN_sceUtilityUnloadAvModule sceUtility, 0xF7D8D092
// scePower
#define PSP_FN_scePowerSetClockFrequency scePower, 0x737486F2
#define PSP_FN_scePowerSetClockFrequency350 scePower, 0xEBD177D6
#define PSP_FN_scePowerGetCpuClockFrequencyInt scePower, 0xFDB5BFE9
#define PSP_FN_scePowerGetCpuClockFrequency scePower, 0xFEE03A2F
#define PSP_FN_scePowerGetBusClockFrequencyInt scePower, 0xBD681969
#define PSP_FN_scePowerGetBusClockFrequency scePower, 0x478FE6F5
// The Float forms return a float, the others an integer, and the two come back in different
// registers. A missing or wrong prototype reads an unrelated value.
#define PSP_FN_scePowerGetCpuClockFrequencyFloat scePower, 0xB1A52C83
#define PSP_FN_scePowerGetBusClockFrequencyFloat scePower, 0x9BADB3EB

// ---- Functions with a handler: the module and PSMF services.
// ModuleMgrForUser
#define PSP_FN_sceKernelLoadModule ModuleMgrForUser, 0x977DE386
// scePsmf
#define PSP_FN_scePsmfSetPsmf scePsmf, 0xC22C8327
#define PSP_FN_scePsmfGetNumberOfSpecificStreams scePsmf, 0x68D42328

// ---- Imported by the supported game, no handler: a call stops the run.
// IoFileMgrForUser
#define PSP_FN_sceIoMkdir IoFileMgrForUser, 0x06A70004
// An entry without a handler expands just like one with a handler, so nothing at build time tells
// them apart. When a function gains a handler, its line belongs in one of the groups above; moving
// it changes no expansion.
#define PSP_FN_sceIoWrite IoFileMgrForUser, 0x42EC03AC
#define PSP_FN_sceIoRename IoFileMgrForUser, 0x779103A0
#define PSP_FN_sceIoOpenAsync IoFileMgrForUser, 0x89AA9906
// LoadExecForUser
#define PSP_FN_sceKernelExitGame LoadExecForUser, 0x05572A5F
// ModuleMgrForUser
#define PSP_FN_ModuleMgrForUser_8F2DF740 ModuleMgrForUser, 0x8F2DF740
// sceGe_user
#define PSP_FN_sceGeContinue sceGe_user, 0x4C06E472
// sceAudio
#define PSP_FN_sceAudioOutput2Release sceAudio, 0x43196845
// sceUmdUser
#define PSP_FN_sceUmdGetErrorStat sceUmdUser, 0x20628E6F
#define PSP_FN_sceUmdWaitDriveStatCB sceUmdUser, 0x4A9E5E29
// sceUtility
#define PSP_FN_sceUtilityNetconfInitStart sceUtility, 0x4DB1E739
#define PSP_FN_sceUtilityNetconfGetStatus sceUtility, 0x6332AA39
#define PSP_FN_sceUtilityNetconfUpdate sceUtility, 0x91E70E35
#define PSP_FN_sceUtilityNetconfShutdownStart sceUtility, 0xF88155F6
// sceNet
#define PSP_FN_sceNetGetLocalEtherAddr sceNet, 0x0BF0A3AE
#define PSP_FN_sceNetTerm sceNet, 0x281928A9
#define PSP_FN_sceNetInit sceNet, 0x39AF39A6
#define PSP_FN_sceNetEtherNtostr sceNet, 0x89360950
#define PSP_FN_sceNetEtherStrton sceNet, 0xD27961C9
// sceNetAdhoc
#define PSP_FN_sceNetAdhocPdpCreate sceNetAdhoc, 0x6F92741B
#define PSP_FN_sceNetAdhocPdpDelete sceNetAdhoc, 0x7F27BB5E
#define PSP_FN_sceNetAdhocTerm sceNetAdhoc, 0xA62C6F57
#define PSP_FN_sceNetAdhocPdpSend sceNetAdhoc, 0xABED3790
#define PSP_FN_sceNetAdhocPdpRecv sceNetAdhoc, 0xDFE53E03
#define PSP_FN_sceNetAdhocInit sceNetAdhoc, 0xE1D621D7
// sceNetAdhocctl
#define PSP_FN_sceNetAdhocctlScan sceNetAdhocctl, 0x08FFF7A0
// sceNetAdhocctl and sceNetAdhoc are separate libraries despite the shared beginning. An import is
// matched by library and id together, so the right id under the wrong library does not name this
// function.
#define PSP_FN_sceNetAdhocctlConnect sceNetAdhocctl, 0x0AD043ED
#define PSP_FN_sceNetAdhocctlAddHandler sceNetAdhocctl, 0x20B317A0
#define PSP_FN_sceNetAdhocctlDisconnect sceNetAdhocctl, 0x34401D65
#define PSP_FN_sceNetAdhocctlJoin sceNetAdhocctl, 0x5E7F79C9
#define PSP_FN_sceNetAdhocctlDelHandler sceNetAdhocctl, 0x6402490B
#define PSP_FN_sceNetAdhocctlGetState sceNetAdhocctl, 0x75ECD386
#define PSP_FN_sceNetAdhocctlGetScanInfo sceNetAdhocctl, 0x81AEE1BE
#define PSP_FN_sceNetAdhocctlTerm sceNetAdhocctl, 0x9D689E13
#define PSP_FN_sceNetAdhocctlInit sceNetAdhocctl, 0xE26F226E
#define PSP_FN_sceNetAdhocctlCreate sceNetAdhocctl, 0xEC0635C1
// sceNetInet
#define PSP_FN_sceNetInetSendto sceNetInet, 0x05038FC7
#define PSP_FN_sceNetInetGetsockname sceNetInet, 0x162E6FD5
#define PSP_FN_sceNetInetInit sceNetInet, 0x17943399
#define PSP_FN_sceNetInetBind sceNetInet, 0x1A33F9AE
#define PSP_FN_sceNetInetSetsockopt sceNetInet, 0x2FE71FE7
#define PSP_FN_sceNetInetConnect sceNetInet, 0x410B34AA
#define PSP_FN_sceNetInetGetsockopt sceNetInet, 0x4A114C7C
#define PSP_FN_sceNetInetShutdown sceNetInet, 0x4CFE4E56
#define PSP_FN_sceNetInetSelect sceNetInet, 0x5BE8D595
#define PSP_FN_sceNetInetSend sceNetInet, 0x7AA671BC
#define PSP_FN_sceNetInetSocket sceNetInet, 0x8B7B220F
#define PSP_FN_sceNetInetClose sceNetInet, 0x8D7284EA
#define PSP_FN_sceNetInetTerm sceNetInet, 0xA9ED66B9
// The doubled Inet is part of the name, as in sceNetInetInetNtop below.
#define PSP_FN_sceNetInetInetAddr sceNetInet, 0xB75D5B0A
#define PSP_FN_sceNetInetRecvfrom sceNetInet, 0xC91142E4
#define PSP_FN_sceNetInetRecv sceNetInet, 0xCDA85C99
#define PSP_FN_sceNetInetInetNtop sceNetInet, 0xD0792666
#define PSP_FN_sceNetInetListen sceNetInet, 0xD10A1A7A
#define PSP_FN_sceNetInetAccept sceNetInet, 0xDB094E1B
// The socket calls above report failure with a negative result; the reason is fetched separately
// through this one.
#define PSP_FN_sceNetInetGetErrno sceNetInet, 0xFBABE411
// sceNetApctl
#define PSP_FN_sceNetApctlGetInfo sceNetApctl, 0x2BEFDF23
#define PSP_FN_sceNetApctlDelHandler sceNetApctl, 0x5963991B
#define PSP_FN_sceNetApctlAddHandler sceNetApctl, 0x8ABADD51
#define PSP_FN_sceNetApctlTerm sceNetApctl, 0xB3EDD0EC
#define PSP_FN_sceNetApctlInit sceNetApctl, 0xE2F91F9B
// sceNetResolver
#define PSP_FN_sceNetResolverStartNtoA sceNetResolver, 0x224C5F44
#define PSP_FN_sceNetResolverCreate sceNetResolver, 0x244172AF
#define PSP_FN_sceNetResolverTerm sceNetResolver, 0x6138194A
#define PSP_FN_sceNetResolverDelete sceNetResolver, 0x94523E09
// A new function needs just one such line, with the name exactly as callers will write it. Listing
// a name twice with the same pair is accepted by the preprocessor, but a second line with a
// different library or id draws a redefinition diagnostic.
#define PSP_FN_sceNetResolverInit sceNetResolver, 0xF3370E61
