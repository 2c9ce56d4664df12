#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(SysMemUserForUser)
PSP_IMPORT(sceKernelPrintf)
PSP_IMPORT_END(SysMemUserForUser)

PSP_IMPORT_START(ModuleMgrForUser)
PSP_IMPORT(ModuleMgrForUser_8F2DF740)
PSP_IMPORT_END(ModuleMgrForUser)

PSP_IMPORT_START(sceNetInet)
PSP_IMPORT(sceNetInetInit)
PSP_IMPORT_END(sceNetInet)
