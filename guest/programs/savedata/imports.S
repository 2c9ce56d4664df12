#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(sceUtility)
PSP_IMPORT(sceUtilitySavedataInitStart)
PSP_IMPORT(sceUtilitySavedataUpdate)
PSP_IMPORT(sceUtilitySavedataGetStatus)
PSP_IMPORT(sceUtilitySavedataShutdownStart)
PSP_IMPORT_END(sceUtility)

/* Answered by the end-to-end test, which records the save tree. */
PSP_IMPORT_START(KestrinTest)
PSP_IMPORT_NID(KestrinTest, 0x00000001, kestrin_test_checkpoint)
PSP_IMPORT_END(KestrinTest)
