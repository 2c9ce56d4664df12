#pragma once

// The event-stall report: a dump of the scheduler's state printed when the
// event diagnostics' poll limit (TERVALO_EVENT_DIAG_STOP_POLLS) is reached,
// to show why a polled flag never gets its bits: every thread, the ready
// queue, the pending I/O hand-offs, and the flags and semaphores of the
// streaming paths with their waiters.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>

#include "runtime/allegrex_context.h"

namespace marl {

struct KernelEventFlag;

// The report's lines, each ending in a newline: "[event-stall]" for the
// polled flag, then "[event-stall-thread]" per thread (increasing uid),
// "[event-stall-ready]" per ready entry (queue order), "[event-stall-io]" per
// hand-off, "[event-stall-flag]" and "[event-stall-waiter]" for flags whose
// name contains "World" or "Umd", and "[event-stall-sema]" for semaphores
// whose name contains "Stream" or "stream".
std::string event_stall_report(const KernelEventFlag& flag, uint32_t flag_uid,
                               const tervalo::AllegrexContext& live);

// Writes the report to standard error.
void report_event_stall(const KernelEventFlag& flag, uint32_t flag_uid,
                        const tervalo::AllegrexContext& live);

}  // namespace marl
