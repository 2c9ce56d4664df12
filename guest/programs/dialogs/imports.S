#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(sceDisplay)
PSP_IMPORT(sceDisplayWaitVblankStart)
PSP_IMPORT_END(sceDisplay)

PSP_IMPORT_START(sceUtility)
PSP_IMPORT(sceUtilityMsgDialogInitStart)
PSP_IMPORT(sceUtilityMsgDialogGetStatus)
PSP_IMPORT(sceUtilityMsgDialogUpdate)
PSP_IMPORT(sceUtilityMsgDialogShutdownStart)
PSP_IMPORT(sceUtilityMsgDialogAbort)
PSP_IMPORT(sceUtilityOskInitStart)
PSP_IMPORT(sceUtilityOskGetStatus)
PSP_IMPORT(sceUtilityOskUpdate)
PSP_IMPORT(sceUtilityOskShutdownStart)
PSP_IMPORT(sceUtilitySavedataInitStart)
PSP_IMPORT_END(sceUtility)

/* Answered by the end-to-end test. */
PSP_IMPORT_START(KestrinTest)
PSP_IMPORT_NID(KestrinTest, 0x00000001, kestrin_test_checkpoint)
PSP_IMPORT_END(KestrinTest)
