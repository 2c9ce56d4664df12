/*
 * Guest calls for semaphores and event flags are looked up by name in sync_handler, take their
 * arguments from a0..a3 and t0, and work on the one SyncObjects instance. A wait that can be met
 * at once is settled in the live context; otherwise wait_on queues an entry with a saved context
 * and blocks the thread. Whatever ends that wait later writes v0 into the saved context, since the
 * live one then belongs to another caller. reset_sync has to run at its kernel-object step before
 * the scheduler can expire or erase waits here.
 */
#include "hle/sync_objects.h"

#include <algorithm>
#include <cstdio>

#include "hle/kernel_names.h"
#include "hle/event_stall_report.h"
#include "hle/scheduler_clock.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::format_hex32;
using tervalo::Runtime;

namespace {

// Map nodes do not move, so the pointer survives the creation or removal of other semaphores and
// dangles only once this uid is erased or the table is cleared or replaced.
KernelSemaphore* find_semaphore(uint32_t uid) {
  auto found = sync_objects().semaphores.find(uid);
  return found == sync_objects().semaphores.end() ? nullptr : &found->second;
}

KernelEventFlag* find_event_flag(uint32_t uid) {
  auto found = sync_objects().event_flags.find(uid);
  return found == sync_objects().event_flags.end() ? nullptr : &found->second;
}

// The context a waiter resumes with: back at its caller with v0 = 0 unless a
// grant or a delete says otherwise.
AllegrexContext waiter_context(const AllegrexContext& live) {
  // Works on a copy, so the live registers stay as they are for wait_on. The thread resumes at ra,
  // just past its call, and does not enter the handler a second time.
  AllegrexContext saved = live;
  saved.pc = live.gpr[tervalo::kRa];
  saved.gpr[tervalo::kV0] = 0;
  return saved;
}

// Writes `value` to the word at `address` when the address is not 0 and
// the word is mapped guest memory; other addresses are skipped.
void write_word_if_mapped(Runtime& runtime, uint32_t address, uint32_t value) {
  if (address != 0 && runtime.memory.is_mapped(address, 4)) {
    runtime.memory.write32_slow(address, value);
  }
}

// The microseconds a thread's timed wait has left (0 once due).
uint32_t wait_time_left(uint32_t uid) {
  // With a deadline of 5000 and the clock at 3800 this gives 1200. A missing thread and a wait
  // without a deadline both give 0.
  const GuestThread* thread = find_thread(uid);
  if (thread == nullptr || thread->wait_deadline == kNoDeadline) return 0;
  const uint64_t now = scheduler_clock().virtual_time_us;
  const uint64_t left = thread->wait_deadline > now ? thread->wait_deadline - now : 0;
  // The clamp makes an oversized difference saturate; a bare cast would keep only its low 32 bits.
  return static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFF));
}

// Readies a waiter with v0 = result; its timeout word, if any, receives the
// time its wait had left.
void release_waiter(WaitEntry& waiter, uint32_t result) {
  // The remaining time is worked out while the thread still carries the deadline of this wait, so
  // this comes before make_thread_ready. An entry without a runtime has no guest memory to write
  // to and only gets its result.
  if (waiter.runtime != nullptr) {
    write_word_if_mapped(*waiter.runtime, waiter.timeout_address, wait_time_left(waiter.thread_uid));
  }
  // The result goes into the entry's own context. Taking the entry out of its list is left to the
  // caller, which may be iterating over it.
  waiter.context.gpr[tervalo::kV0] = result;
  make_thread_ready(waiter.thread_uid, waiter.context);
}

// 0 when a wait's timeout address is usable (0, or a mapped word), else
// kErrorIllegalWaitAddress.
uint32_t check_timeout_address(Runtime& runtime, uint32_t address) {
  // The condition groups as (address == 0 || mapped) ? 0 : error. Handlers call this before
  // wait_on, which reads the word without testing it again.
  return address == 0 || runtime.memory.is_mapped(address, 4) ? 0 : kErrorIllegalWaitAddress;
}

// Parks the caller on `waiters` with `entry` (its context already saved) and
// blocks it until the deadline its timeout word gives. A word of 0 fails at
// once with kErrorWaitTimeout and writes nothing.
void wait_on(Runtime& runtime, AllegrexContext& context, std::vector<WaitEntry>& waiters,
             WaitEntry entry, const std::string& reason) {
  // Stays at kNoDeadline when no timeout address was given, so such a wait ends only by a grant or
  // a deletion.
  uint64_t deadline = kNoDeadline;
  if (entry.timeout_address != 0) {
    const uint32_t micros = runtime.memory.read32(entry.timeout_address);
    // Leaves before the entry is queued, so there is nothing to undo and the caller keeps running
    // with the error in its live v0.
    if (micros == 0) {
      context.gpr[tervalo::kV0] = kErrorWaitTimeout;
      return;
    }
    // The word is relative and the deadline absolute: at clock 1000000 a word of 5000 gives
    // 1005000. The sum is 64 bits wide, so a large word does not wrap.
    deadline = scheduler_clock().virtual_time_us + micros;
  }
  entry.runtime = &runtime;
  // The entry is queued before the thread blocks, so that whatever wakes or expires the thread
  // from then on can find it.
  waiters.push_back(entry);
  const AllegrexContext saved = entry.context;
  block_current_thread(runtime, context, saved, reason, deadline);
}

// Grants a satisfied event-flag wait or poll: the pattern goes to the result
// address (when given and mapped), then the mode's clear bits apply.
void grant_event_flag(Runtime& runtime, KernelEventFlag& flag, uint32_t bits, uint32_t mode,
                      uint32_t result_address) {
  // The guest gets the pattern from before the clearing. With pattern 0x07, bits 0x03 and
  // kWaitClearBits, the result word receives 0x07 and the flag keeps 0x04. If kWaitClearAll is set
  // as well, the flag ends at 0.
  write_word_if_mapped(runtime, result_address, flag.pattern);
  if ((mode & kWaitClearBits) != 0) flag.pattern &= ~bits;
  if ((mode & kWaitClearAll) != 0) flag.pattern = 0;
}

// Ends the waits of a deleted object with kErrorWaitDeleted, in arrival
// order; an event-flag waiter's result word gets the pattern of that moment.
void release_deleted(Runtime& runtime, std::vector<WaitEntry>& waiters, uint32_t pattern) {
  // Runs on a list already moved out of the object, so the entries need no erasing here and simply
  // go away with the caller's vector. The pattern is passed by value because the flag no longer
  // exists.
  for (WaitEntry& waiter : waiters) {
    write_word_if_mapped(runtime, waiter.result_address, pattern);
    release_waiter(waiter, kErrorWaitDeleted);
  }
}

// Ends the timed wait of `uid` if it is among `waiters`: true when it was.
bool expire_waiter(std::vector<WaitEntry>& waiters, uint32_t uid, uint32_t pattern) {
  const auto found = std::find_if(waiters.begin(), waiters.end(),
                                  [uid](const WaitEntry& w) { return w.thread_uid == uid; });
  if (found == waiters.end()) return false;
  // The entry is copied out first because the erase invalidates `found`.
  WaitEntry waiter = *found;
  waiters.erase(found);
  if (waiter.runtime != nullptr) {
    // An expired wait has no time left, so the word is set to 0 directly and wait_time_left is not
    // consulted.
    write_word_if_mapped(*waiter.runtime, waiter.timeout_address, 0);
    write_word_if_mapped(*waiter.runtime, waiter.result_address, pattern);
  }
  waiter.context.gpr[tervalo::kV0] = kErrorWaitTimeout;
  make_thread_ready(uid, waiter.context);
  return true;
}

// The filter is a case-sensitive substring test: "load" passes a flag named "preload_done". With
// diagnostics switched off the name is not examined.
bool event_diag_passes(const KernelEventFlag& flag) {
  const SyncObjects& sync = sync_objects();
  return sync.event_diag &&
         (sync.event_filter.empty() || flag.name.find(sync.event_filter) != std::string::npos);
}

// The common tail of the "[event] set/clear" lines.
std::string event_line_tail(const AllegrexContext& live) {
  return " thread=" + std::to_string(scheduler().state.current_uid) +
         " dispatch_pc=" + format_hex32(tervalo::last_dispatch_pc()) +
         " ctx_pc=" + format_hex32(live.pc) + " ra=" + format_hex32(live.gpr[tervalo::kRa]);
}

// Adds no newline; each caller ends its own line.
void print_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

SyncObjects& sync_objects() {
  // Built on first use, so it is ready whatever the order of static initialisation in other
  // sources.
  static SyncObjects objects;
  return objects;
}

// Looks through every object because the uid alone does not tell which one the thread waits on. It
// only drops entries: no result is set, no guest word is written and the thread is not readied.
void erase_object_waiters(uint32_t uid) {
  auto drop = [uid](std::vector<WaitEntry>& waiters) {
    std::erase_if(waiters, [uid](const WaitEntry& w) { return w.thread_uid == uid; });
  };
  for (auto& [id, semaphore] : sync_objects().semaphores) drop(semaphore.waiters);
  for (auto& [id, flag] : sync_objects().event_flags) drop(flag.waiters);
}

// Semaphores are searched before event flags, and the search stops at the first list that holds
// the thread.
void expire_object_wait(uint32_t uid) {
  for (auto& [id, semaphore] : sync_objects().semaphores) {
    if (expire_waiter(semaphore.waiters, uid, 0)) return;
  }
  for (auto& [id, flag] : sync_objects().event_flags) {
    // The result word gets the current pattern, but the mode's clear bits are not applied: a
    // timeout is no grant and leaves the flag unchanged.
    if (expire_waiter(flag.waiters, uid, flag.pattern)) return;
  }
  // No entry left (it cannot happen while the tables and the thread agree):
  // the thread must not sleep for ever.
  if (const GuestThread* thread = find_thread(uid)) {
    // With no entry to take a context from, the thread resumes from a copy of its own stored one,
    // changed only in v0.
    AllegrexContext resume = thread->context;
    resume.gpr[tervalo::kV0] = kErrorWaitTimeout;
    make_thread_ready(uid, resume);
  }
}

// ---- semaphores -------------------------------------------------------------

void sceKernelCreateSema(Runtime& runtime, AllegrexContext& context) {
  const std::string name = read_kernel_object_name(runtime, context.gpr[tervalo::kA0], "semaphore");
  const auto initial = static_cast<int32_t>(context.gpr[tervalo::kA2]);
  const auto maximum = static_cast<int32_t>(context.gpr[tervalo::kA3]);
  // The counts are compared as signed values, so a guest word with its top bit set is negative and
  // refused. An initial count of 0 is allowed, while the maximum must be at least 1: initial 2
  // with maximum 1 fails.
  if (initial < 0 || maximum <= 0 || maximum < initial) {
    context.gpr[tervalo::kV0] = kErrorIllegalCount;
    return;
  }
  SyncObjects& sync = sync_objects();
  // Uids count upwards and a deleted one is not handed out again before the next reset, so a stale
  // uid does not reach a newer semaphore.
  const uint32_t uid = sync.next_semaphore_uid++;
  sync.semaphores[uid] = {name, initial, maximum, {}};
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelDeleteSema(Runtime& runtime, AllegrexContext& context) {
  auto& semaphores = sync_objects().semaphores;
  auto found = semaphores.find(context.gpr[tervalo::kA0]);
  if (found == semaphores.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownSemaphore;
    return;
  }
  // The waiters are moved out and the record erased before anyone is released, so the uid is
  // already unknown when the first of them becomes ready.
  std::vector<WaitEntry> waiters = std::move(found->second.waiters);
  semaphores.erase(found);
  release_deleted(runtime, waiters, 0);
  // v0 is set before the preemption check, so that the context handed over already holds the
  // result if another thread takes over.
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "semaphore-delete");
}

void sceKernelSignalSema(Runtime&, AllegrexContext& context) {
  KernelSemaphore* semaphore = find_semaphore(context.gpr[tervalo::kA0]);
  // The sum is taken in 64 bits because two large int32_t values could overflow. The test ignores
  // waiters that would use up the count at once: with count 2 and maximum 3, a signal of 2 is
  // refused and the count stays 2.
  const auto added = static_cast<int32_t>(context.gpr[tervalo::kA1]);
  if (semaphore == nullptr || added <= 0 ||
      int64_t{semaphore->count} + added > int64_t{semaphore->maximum}) {
    context.gpr[tervalo::kV0] = kErrorUnknownSemaphore;
    return;
  }
  semaphore->count += added;
  // Arrival order, but a smaller later request may pass a larger earlier one.
  std::vector<WaitEntry>& waiters = semaphore->waiters;
  // With count 3 and waiters wanting 5, 2 and 1, the first is passed over, the second leaves 1 and
  // the third leaves 0. Queued requests are at least 1, so nothing is granted once the count is 0.
  // The iterator advances through erase's return value after a grant, and by ++ otherwise.
  for (auto waiter = waiters.begin(); waiter != waiters.end();) {
    const auto wanted = static_cast<int32_t>(waiter->requested);
    if (wanted > semaphore->count) {
      ++waiter;
      continue;
    }
    semaphore->count -= wanted;
    release_waiter(*waiter, 0);
    waiter = waiters.erase(waiter);
  }
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "semaphore-signal");
}

void sceKernelWaitSema(Runtime& runtime, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  const auto wanted = static_cast<int32_t>(context.gpr[tervalo::kA1]);
  const uint32_t timeout_address = context.gpr[tervalo::kA2];
  // Tested before the uid is looked up, so a bad count on an unknown semaphore reports the count
  // error.
  if (wanted <= 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalSemaphoreCount;
    return;
  }
  KernelSemaphore* semaphore = find_semaphore(uid);
  if (semaphore == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownSemaphore;
    return;
  }
  // Signals cannot raise the count past the maximum, so such a request could never be granted and
  // would sleep until a timeout or a deletion.
  if (wanted > semaphore->maximum) {
    context.gpr[tervalo::kV0] = kErrorIllegalSemaphoreCount;
    return;
  }
  // Checked even when the count would suffice: an unmapped timeout word fails the call without
  // taking anything.
  if (const uint32_t refused = check_timeout_address(runtime, timeout_address); refused != 0) {
    context.gpr[tervalo::kV0] = refused;
    return;
  }
  // Does not look at the queue. With count 1 and a parked waiter wanting 2, a new caller wanting 1
  // gets it and the waiter stays parked.
  if (semaphore->count >= wanted) {
    semaphore->count -= wanted;
    context.gpr[tervalo::kV0] = 0;
    return;
  }
  WaitEntry entry;
  entry.thread_uid = static_cast<uint32_t>(scheduler().state.current_uid);
  // Saved from the live registers before blocking; its preset v0 of 0 is what a granted waiter
  // returns.
  entry.context = waiter_context(context);
  entry.requested = static_cast<uint32_t>(wanted);
  entry.timeout_address = timeout_address;
  wait_on(runtime, context, semaphore->waiters, entry, "semaphore " + std::to_string(uid));
}

// Either takes the count or fails at once: it never queues an entry and wakes nobody, so no
// preemption check follows.
void sceKernelPollSema(Runtime&, AllegrexContext& context) {
  const auto wanted = static_cast<int32_t>(context.gpr[tervalo::kA1]);
  if (wanted <= 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalSemaphoreCount;
    return;
  }
  KernelSemaphore* semaphore = find_semaphore(context.gpr[tervalo::kA0]);
  if (semaphore == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownSemaphore;
  } else if (semaphore->count < wanted) {
    // Also a count above the maximum, which no signal can ever give.
    context.gpr[tervalo::kV0] = kErrorSemaphoreZero;
  } else {
    // Reached only with count >= wanted, so the count cannot drop below 0.
    semaphore->count -= wanted;
    context.gpr[tervalo::kV0] = 0;
  }
}

// ---- event flags ------------------------------------------------------------

void sceKernelCreateEventFlag(Runtime& runtime, AllegrexContext& context) {
  std::string name = read_kernel_object_name(runtime, context.gpr[tervalo::kA0], "event_flag");
  SyncObjects& sync = sync_objects();
  const uint32_t uid = sync.next_event_flag_uid++;
  // Indexing with a fresh uid creates the record in place, and the rest of the function fills it
  // through this reference.
  KernelEventFlag& flag = sync.event_flags[uid];
  flag.name = std::move(name);
  flag.attr = context.gpr[tervalo::kA1];
  flag.initial = flag.pattern = context.gpr[tervalo::kA2];
  if (event_diag_passes(flag)) {
    print_line("[event] create uid=" + std::to_string(uid) + " name=\"" + flag.name +
               "\" attr=" + format_hex32(flag.attr) + " initial=" + format_hex32(flag.initial) +
               " thread=" + std::to_string(scheduler().state.current_uid) +
               " dispatch_pc=" + format_hex32(tervalo::last_dispatch_pc()) +
               " ra=" + format_hex32(context.gpr[tervalo::kRa]) + "\n");
  }
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelDeleteEventFlag(Runtime& runtime, AllegrexContext& context) {
  auto& flags = sync_objects().event_flags;
  auto found = flags.find(context.gpr[tervalo::kA0]);
  if (found == flags.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownEventFlag;
    return;
  }
  std::vector<WaitEntry> waiters = std::move(found->second.waiters);
  // Copied while the record still exists; the waiters' result words need it after the erase.
  const uint32_t pattern = found->second.pattern;
  flags.erase(found);
  release_deleted(runtime, waiters, pattern);
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "event-flag-delete");
}

void sceKernelSetEventFlag(Runtime& runtime, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  KernelEventFlag* flag = find_event_flag(uid);
  if (flag == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownEventFlag;
    return;
  }
  const uint32_t bits = context.gpr[tervalo::kA1];
  const uint32_t old = flag->pattern;
  // Bits are added to those already set. The queue is scanned even when the pattern does not
  // change.
  flag->pattern |= bits;
  if (event_diag_passes(*flag)) {
    print_line("[event] set uid=" + std::to_string(uid) + " name=\"" + flag->name +
               "\" bits=" + format_hex32(bits) + " old=" + format_hex32(old) +
               " new=" + format_hex32(flag->pattern) + event_line_tail(context) + "\n");
  }
  // Each waiter is tested against the pattern as earlier grants left it.
  std::vector<WaitEntry>& waiters = flag->waiters;
  // Suppose the pattern is now 0x3 and two waiters each want 0x1 with kWaitClearBits. The first is
  // granted, sees 0x3 and leaves 0x2; the second is then not satisfied and stays queued.
  for (auto waiter = waiters.begin(); waiter != waiters.end();) {
    if (!event_flag_satisfied(flag->pattern, waiter->requested, waiter->mode)) {
      ++waiter;
      continue;
    }
    grant_event_flag(runtime, *flag, waiter->requested, waiter->mode, waiter->result_address);
    release_waiter(*waiter, 0);
    waiter = waiters.erase(waiter);
  }
  context.gpr[tervalo::kV0] = 0;
  preempt_if_outranked(context, "event-flag-set");
}

void sceKernelClearEventFlag(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  KernelEventFlag* flag = find_event_flag(uid);
  if (flag == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownEventFlag;
    return;
  }
  const uint32_t mask = context.gpr[tervalo::kA1];
  const uint32_t old = flag->pattern;
  // The mask names the bits to keep, not those to clear: pattern 0x0F with mask 0xFFFFFFFE becomes
  // 0x0E. The waiters are not tested, because removing bits cannot satisfy a wait in either mode.
  flag->pattern &= mask;
  if (event_diag_passes(*flag)) {
    print_line("[event] clear uid=" + std::to_string(uid) + " name=\"" + flag->name +
               "\" mask=" + format_hex32(mask) + " old=" + format_hex32(old) +
               " new=" + format_hex32(flag->pattern) + event_line_tail(context) + "\n");
  }
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelWaitEventFlag(Runtime& runtime, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  KernelEventFlag* flag = find_event_flag(uid);
  const uint32_t bits = context.gpr[tervalo::kA1];
  const uint32_t mode = context.gpr[tervalo::kA2];
  const uint32_t result_address = context.gpr[tervalo::kA3];
  if (flag == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownEventFlag;
    return;
  }
  // Zero bits have no useful meaning: a wait for all of them would succeed at once and a wait for
  // any could never succeed. Mode bits outside 0x31 are refused too, for example 0x02.
  if (bits == 0 || (mode & ~kWaitModeMask) != 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalMode;
    return;
  }
  // The fifth argument, which comes in t0 once a0..a3 are used up.
  const uint32_t timeout_address = context.gpr[tervalo::kT0];
  if (const uint32_t refused = check_timeout_address(runtime, timeout_address); refused != 0) {
    context.gpr[tervalo::kV0] = refused;
    return;
  }
  // As with semaphores, a satisfied caller goes ahead without regard to threads already queued,
  // and its clear bits may take away what they wait for.
  if (event_flag_satisfied(flag->pattern, bits, mode)) {
    grant_event_flag(runtime, *flag, bits, mode, result_address);
    context.gpr[tervalo::kV0] = 0;
    return;
  }
  WaitEntry entry;
  entry.thread_uid = static_cast<uint32_t>(scheduler().state.current_uid);
  entry.context = waiter_context(context);
  entry.requested = bits;
  entry.mode = mode;
  entry.result_address = result_address;
  entry.timeout_address = timeout_address;
  wait_on(runtime, context, flag->waiters, entry, "event flag " + std::to_string(uid));
}

void sceKernelPollEventFlag(Runtime& runtime, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  KernelEventFlag* flag = find_event_flag(uid);
  if (flag == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownEventFlag;
    return;
  }
  const uint32_t bits = context.gpr[tervalo::kA1];
  const uint32_t mode = context.gpr[tervalo::kA2];
  const uint32_t result_address = context.gpr[tervalo::kA3];
  // Worked out before the diagnostics because their line prints it. Nothing is cleared until the
  // grant below.
  const bool satisfied = event_flag_satisfied(flag->pattern, bits, mode);
  SyncObjects& sync = sync_objects();
  if (event_diag_passes(*flag)) {
    ++sync.polls;
    // Prints the first 32 polls and then one in 100000, so a guest spinning on a flag does not
    // flood the output. The counter is shared by all flags that pass the filter.
    if (sync.polls <= 32 || sync.polls % 100000 == 0) {
      print_line("[event] poll count=" + std::to_string(sync.polls) + " uid=" +
                 std::to_string(uid) + " name=\"" + flag->name + "\" requested=" +
                 format_hex32(bits) + " mode=" + format_hex32(mode) +
                 " current=" + format_hex32(flag->pattern) + " match=" + (satisfied ? "1" : "0") +
                 event_line_tail(context) + "\n");
    }
    // Happens once per install, as stall_reported stays set until the next reset. The poll that
    // triggers it is not granted even if it is satisfied: the result word and the pattern stay
    // untouched.
    if (!sync.stall_reported && sync.stop_polls != 0 && sync.polls >= sync.stop_polls) {
      sync.stall_reported = true;
      report_event_stall(*flag, uid, context);
      runtime.stop(kEventPollStop);
      return;
    }
  }
  if (satisfied) {
    grant_event_flag(runtime, *flag, bits, mode, result_address);
    context.gpr[tervalo::kV0] = 0;
    return;
  }
  // A failed poll still reports the pattern it saw, and clears nothing.
  write_word_if_mapped(runtime, result_address, flag->pattern);
  context.gpr[tervalo::kV0] = kErrorEventFlagPollFailed;
}

// ---- component --------------------------------------------------------------

tervalo::HleHandler sync_handler(Runtime&, std::string_view function, Variant) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  // The CB names share the functions of the plain waits, so a change to one of those functions
  // affects both.
  static constexpr Entry kHandlers[] = {
      {"sceKernelCreateSema", sceKernelCreateSema},
      {"sceKernelDeleteSema", sceKernelDeleteSema},
      {"sceKernelSignalSema", sceKernelSignalSema},
      {"sceKernelWaitSema", sceKernelWaitSema},
      {"sceKernelWaitSemaCB", sceKernelWaitSema},
      {"sceKernelPollSema", sceKernelPollSema},
      {"sceKernelCreateEventFlag", sceKernelCreateEventFlag},
      {"sceKernelDeleteEventFlag", sceKernelDeleteEventFlag},
      {"sceKernelSetEventFlag", sceKernelSetEventFlag},
      {"sceKernelClearEventFlag", sceKernelClearEventFlag},
      {"sceKernelWaitEventFlag", sceKernelWaitEventFlag},
      {"sceKernelWaitEventFlagCB", sceKernelWaitEventFlag},
      {"sceKernelPollEventFlag", sceKernelPollEventFlag},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  // A name that is not in the table gives an empty handler.
  return {};
}

void reset_sync(Runtime&, ProfileStep step, uint32_t) {
  SyncObjects& sync = sync_objects();
  // The environment is read at each install, so a changed setting takes effect only from the next
  // one. The existing objects are not touched in this step.
  if (step == ProfileStep::kScheduler) {
    sync.event_diag = tervalo::env_exists("TERVALO_EVENT_DIAG");
    sync.event_filter = tervalo::env_value("TERVALO_EVENT_DIAG_FILTER").value_or("");
    sync.polls = 0;
    sync.stall_reported = false;
    sync.stop_polls = tervalo::env_u64("TERVALO_EVENT_DIAG_STOP_POLLS", 0);
  } else if (step == ProfileStep::kKernelObjects) {
    // The counters restart together with the emptied tables, so each install hands out the same
    // uids in the same order.
    sync.next_semaphore_uid = 768;
    sync.semaphores.clear();
    sync.next_event_flag_uid = 1536;
    sync.event_flags.clear();
    // These links are how the scheduler reaches the waiter lists when a thread is deleted or its
    // deadline passes.
    scheduler_links().erase_object_waiters = erase_object_waiters;
    scheduler_links().expire_object_wait = expire_object_wait;
  }
}

}  // namespace marl
