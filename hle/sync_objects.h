#pragma once

// Counting semaphores and 32-bit event flags of ThreadManForUser. A thread
// that cannot proceed is parked with a WaitEntry on the object and blocked
// (block_current_thread); a signal, set or delete grants the waiting threads
// in arrival order, then lets a more urgent thread preempt the caller. The CB
// variants behave exactly like the plain waits.
//
// Timed waits: a wait's timeout argument is the address of a word of
// microseconds of virtual time (0: no timeout). A word of 0 makes a wait that
// would block fail at once with kErrorWaitTimeout, writing nothing; otherwise
// the wait's deadline is now + the word. At the deadline the wait ends with
// kErrorWaitTimeout and the word becomes 0; a wait that ends earlier (granted
// or its object deleted) leaves the microseconds still left in the word.
//
// Thread rule: main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "runtime/runtime.h"

namespace marl {

// SCE codes of the synchronisation objects.
inline constexpr uint32_t kErrorUnknownSemaphore = 0x80020199;
inline constexpr uint32_t kErrorUnknownEventFlag = 0x8002019A;
inline constexpr uint32_t kErrorIllegalCount = 0x800201B0;  // creating a semaphore
inline constexpr uint32_t kErrorIllegalMode = 0x800201B1;  // also bits 0
inline constexpr uint32_t kErrorWaitDeleted = 0x800201B5;  // the object went while waited on
inline constexpr uint32_t kErrorSemaphoreZero = 0x800201AD;  // poll: not enough count
inline constexpr uint32_t kErrorEventFlagPollFailed = 0x800201AF;
inline constexpr uint32_t kErrorIllegalSemaphoreCount = 0x800201BD;  // waits and polls
inline constexpr uint32_t kErrorIllegalWaitAddress = 0x800200D3;  // unmapped timeout word

// Event-flag wait modes.
inline constexpr uint32_t kWaitOr = 0x01;          // any requested bit (else all)
inline constexpr uint32_t kWaitClearAll = 0x10;    // pattern = 0 after a granted wait
inline constexpr uint32_t kWaitClearBits = 0x20;   // requested bits cleared after it
inline constexpr uint32_t kWaitModeMask = 0x31;

struct KernelSemaphore {
  std::string name;  // "semaphore" when the guest gave no name
  int32_t count = 0;
  int32_t maximum = 0;
  std::vector<WaitEntry> waiters;  // arrival order; requested = count wanted
};

struct KernelEventFlag {
  std::string name;  // "event_flag" when the guest gave no name
  uint32_t attr = 0;  // kept and printed, not interpreted
  uint32_t initial = 0;
  uint32_t pattern = 0;
  std::vector<WaitEntry> waiters;  // arrival order; requested = bits
};

struct SyncObjects {
  uint32_t next_semaphore_uid = 768;
  std::map<uint32_t, KernelSemaphore> semaphores;
  uint32_t next_event_flag_uid = 1536;
  std::map<uint32_t, KernelEventFlag> event_flags;

  // Event diagnostics, decided when the profile is installed.
  bool event_diag = false;    // TERVALO_EVENT_DIAG
  std::string event_filter;   // TERVALO_EVENT_DIAG_FILTER; empty: every flag
  uint64_t polls = 0;         // polls of flags passing the filter
  uint64_t stop_polls = 0;    // TERVALO_EVENT_DIAG_STOP_POLLS; 0 = no limit
  bool stall_reported = false;
};

// The one instance; a test resets it with `sync_objects() = {};`.
SyncObjects& sync_objects();

// The stop reason when the poll limit of the event diagnostics is reached.
inline constexpr const char* kEventPollStop =
    "Target event flag exceeded TERVALO_EVENT_DIAG_STOP_POLLS; scheduler state captured.";

// True when a wait for `bits` in `mode` is satisfied by `pattern`.
inline bool event_flag_satisfied(uint32_t pattern, uint32_t bits, uint32_t mode) {
  return (mode & kWaitOr) != 0 ? (bits & pattern) != 0 : (bits & pattern) == bits;
}

// Removes the thread's waiter entries from every semaphore and event flag
// (the thread is being deleted).
void erase_object_waiters(uint32_t uid);

// The timed wait of the thread reached its deadline: its waiter entry is
// removed, the timeout word becomes 0, an event flag's result word gets the
// pattern, and the thread is readied with kErrorWaitTimeout. The scheduler
// calls it (SchedulerLinks::expire_object_wait).
void expire_object_wait(uint32_t uid);

// ---- handlers: arguments a0..a3, t0; result (an SCE code or a uid) in v0 ----

void sceKernelCreateSema(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDeleteSema(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelSignalSema(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelWaitSemaCB: a1 count, a2 timeout address. A count of 0 or
// less or above the maximum: kErrorIllegalSemaphoreCount. Blocks until
// granted (v0 = 0), the semaphore is deleted (kErrorWaitDeleted) or the
// timeout ends (kErrorWaitTimeout); with nothing else to run stops the run
// with "PSP scheduler deadlock while waiting for semaphore <uid>".
void sceKernelWaitSema(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// A count of 0 or less: kErrorIllegalSemaphoreCount (before the uid is
// looked at); fewer available than asked: kErrorSemaphoreZero.
void sceKernelPollSema(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

void sceKernelCreateEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDeleteEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelSetEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelClearEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelWaitEventFlagCB: a3 result address, t0 timeout address;
// blocks like sceKernelWaitSema. A deletion or a timeout writes the pattern
// of that moment to the result word (address not 0).
void sceKernelWaitEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// With the event diagnostics' poll limit reached, prints the event-stall
// report and stops the run with kEventPollStop, leaving v0 as it was.
void sceKernelPollEventFlag(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup and reset (diagnostic state at the scheduler step,
// the object tables at the kernel-object step, where it also enters its
// scheduler link).
tervalo::HleHandler sync_handler(tervalo::Runtime& runtime, std::string_view function,
                                 Variant variant);
void reset_sync(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
