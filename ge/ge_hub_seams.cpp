/*
 * Answers the hub's questions from the GE switches and worker state.
 */
#include "ge/ge_hub_seams.h"

#include "ge/ge_async_worker.h"

namespace tervalo {

bool ge_async_enabled() { return ge_switches().async; }
int64_t ge_last_wait_ns() { return ge_async_state().last_wait_ns.load(); }

}  // namespace tervalo
