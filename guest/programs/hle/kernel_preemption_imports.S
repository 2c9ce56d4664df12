#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelCreateThread)
PSP_IMPORT(sceKernelStartThread)
PSP_IMPORT(sceKernelDelayThread)
PSP_IMPORT(sceKernelWaitThreadEnd)
PSP_IMPORT(sceKernelGetSystemTimeLow)
PSP_IMPORT_END(ThreadManForUser)
