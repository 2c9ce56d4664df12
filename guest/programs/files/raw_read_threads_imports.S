#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelCreateThread)
PSP_IMPORT(sceKernelStartThread)
PSP_IMPORT(sceKernelChangeThreadPriority)
PSP_IMPORT(sceKernelDelayThread)
PSP_IMPORT(sceKernelWaitThreadEnd)
PSP_IMPORT_END(ThreadManForUser)

PSP_IMPORT_START(IoFileMgrForUser)
PSP_IMPORT(sceIoOpen)
PSP_IMPORT(sceIoRead)
PSP_IMPORT(sceIoClose)
PSP_IMPORT_END(IoFileMgrForUser)
