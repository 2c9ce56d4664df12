#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(IoFileMgrForUser)
PSP_IMPORT(sceIoOpen)
PSP_IMPORT(sceIoRead)
PSP_IMPORT(sceIoClose)
PSP_IMPORT(sceIoDopen)
PSP_IMPORT(sceIoDread)
PSP_IMPORT(sceIoDclose)
PSP_IMPORT_END(IoFileMgrForUser)

PSP_IMPORT_START(sceAudio)
PSP_IMPORT(sceAudioChReserve)
PSP_IMPORT(sceAudioChRelease)
PSP_IMPORT(sceAudioOutputBlocking)
PSP_IMPORT_END(sceAudio)

PSP_IMPORT_START(sceAtrac3plus)
PSP_IMPORT(sceAtracSetDataAndGetID)
PSP_IMPORT(sceAtracSetLoopNum)
PSP_IMPORT(sceAtracGetSoundSample)
PSP_IMPORT(sceAtracDecodeData)
PSP_IMPORT(sceAtracReleaseAtracID)
PSP_IMPORT_END(sceAtrac3plus)
