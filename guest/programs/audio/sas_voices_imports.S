#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(sceAudio)
PSP_IMPORT(sceAudioChReserve)
PSP_IMPORT(sceAudioChRelease)
PSP_IMPORT(sceAudioOutputBlocking)
PSP_IMPORT_END(sceAudio)

PSP_IMPORT_START(sceSasCore)
PSP_IMPORT(__sceSasInit)
PSP_IMPORT(__sceSasSetVoice)
PSP_IMPORT(__sceSasSetPitch)
PSP_IMPORT(__sceSasSetVolume)
PSP_IMPORT(__sceSasSetKeyOn)
PSP_IMPORT(__sceSasSetKeyOff)
PSP_IMPORT(__sceSasGetEndFlag)
PSP_IMPORT(__sceSasCore)
PSP_IMPORT_END(sceSasCore)
