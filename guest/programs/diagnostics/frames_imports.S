#include "guest/sdk/psp_import.h"

PSP_IMPORT_START(sceDisplay)
PSP_IMPORT(sceDisplaySetMode)
PSP_IMPORT(sceDisplaySetFrameBuf)
PSP_IMPORT(sceDisplayWaitVblankStart)
PSP_IMPORT_END(sceDisplay)
