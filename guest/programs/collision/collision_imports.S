#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(ThreadManForUser)
PSP_IMPORT(sceKernelCreateThread)
PSP_IMPORT(sceKernelStartThread)
PSP_IMPORT(sceKernelWaitThreadEnd)
PSP_IMPORT_END(ThreadManForUser)
