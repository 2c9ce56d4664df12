// The module information of every end-to-end guest program.

#include "guest/sdk/module_info.h"

PSP_MODULE_INFO("e2e", 0, 1, 0);
