#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT(sceKernelSetCompiledSdkVersion)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(sceGe_user)
PSP_IMPORT(sceGeListEnQueue)
PSP_IMPORT(sceGeListSync)
PSP_IMPORT_END(sceGe_user)
