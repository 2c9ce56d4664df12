#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelCreateThread)
PSP_IMPORT(sceKernelStartThread)
PSP_IMPORT(sceKernelWaitThreadEnd)
PSP_IMPORT(sceKernelGetThreadExitStatus)
PSP_IMPORT(sceKernelDelayThread)
PSP_IMPORT(sceKernelGetSystemTimeLow)
PSP_IMPORT_END(ThreadManForUser)

PSP_IMPORT_START(sceAudio)
PSP_IMPORT(sceAudioChReserve)
PSP_IMPORT(sceAudioChRelease)
PSP_IMPORT(sceAudioOutputPannedBlocking)
PSP_IMPORT_END(sceAudio)
