#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelGetSystemTimeLow)
PSP_IMPORT_END(ThreadManForUser)

PSP_IMPORT_START(InterruptManager)
PSP_IMPORT(sceKernelRegisterSubIntrHandler)
PSP_IMPORT(sceKernelEnableSubIntr)
PSP_IMPORT_END(InterruptManager)

PSP_IMPORT_START(sceDisplay)
PSP_IMPORT(sceDisplaySetMode)
PSP_IMPORT(sceDisplaySetFrameBuf)
PSP_IMPORT(sceDisplayGetFrameBuf)
PSP_IMPORT(sceDisplayWaitVblankStart)
PSP_IMPORT(sceDisplayGetVcount)
PSP_IMPORT(sceDisplayIsVblank)
PSP_IMPORT_END(sceDisplay)
