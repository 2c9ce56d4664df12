#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(sceDisplay)
PSP_IMPORT(sceDisplayWaitVblankStart)
PSP_IMPORT_END(sceDisplay)

PSP_IMPORT_START(sceCtrl)
PSP_IMPORT(sceCtrlPeekBufferPositive)
PSP_IMPORT_END(sceCtrl)
