#include "ge/ge_hub_seams.h"

namespace tervalo {

// The synchronous GE finishes every list inside sceGeListEnQueue: there is
// never anything to wait for.
bool ge_async_enabled() { return false; }
int64_t ge_last_wait_ns() { return 0; }

}  // namespace tervalo
