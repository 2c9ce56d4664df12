#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelGetThreadId)
PSP_IMPORT(sceKernelDelayThread)
PSP_IMPORT_END(ThreadManForUser)

PSP_IMPORT_START(UtilsForUser)
PSP_IMPORT(sceKernelDcacheWritebackAll)
PSP_IMPORT_END(UtilsForUser)
