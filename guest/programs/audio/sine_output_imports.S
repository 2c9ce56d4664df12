#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelGetSystemTimeLow)
PSP_IMPORT_END(ThreadManForUser)

PSP_IMPORT_START(sceAudio)
PSP_IMPORT(sceAudioChReserve)
PSP_IMPORT(sceAudioChRelease)
PSP_IMPORT(sceAudioOutputBlocking)
PSP_IMPORT_END(sceAudio)
