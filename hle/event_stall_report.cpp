/*
 * Collects a snapshot of the scheduler and the sync objects into one string, changing neither, and
 * writes it out in a single call. The sections are tied together by uid: a thread's state in its
 * own line can be matched with its ready entry, its hand-off or its place among a flag's waiters.
 * Ids print as signed decimals, and addresses and bit patterns as hex.
 */
#include "hle/event_stall_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "hle/sync_objects.h"
#include "runtime/error.h"
#include "runtime/thread_identity.h"

namespace marl {

using tervalo::format_hex32;

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }
std::string uid_text(uint32_t uid) { return std::to_string(static_cast<int32_t>(uid)); }
// Case-sensitive, which is why the semaphore filter below tests two spellings; a name with
// "STREAM" would match neither.
bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string event_stall_report(const KernelEventFlag& flag, uint32_t flag_uid,
                               const tervalo::AllegrexContext& live) {
  const Scheduler& sched = scheduler();
  const SchedulerState& state = sched.state;
  // ctx_pc and ra come from `live`, because the running thread's record holds only the context
  // last saved for it. Its thread line below can therefore show other values.
  std::string out = "[event-stall] uid=" + uid_text(flag_uid) + " name=" + quoted(flag.name) +
                    " pattern=" + format_hex32(flag.pattern) +
                    " polls=" + std::to_string(sync_objects().polls) +
                    " vblank=" + std::to_string(vblank_count()) +
                    " virtual_time_us=" + std::to_string(scheduler_clock().virtual_time_us) +
                    " dispatch_pc=" + format_hex32(tervalo::last_dispatch_pc()) +
                    " ctx_pc=" + format_hex32(live.pc) +
                    " ra=" + format_hex32(live.gpr[tervalo::kRa]) +
                    " current_uid=" + std::to_string(state.current_uid) +
                    " ready=" + std::to_string(state.ready_queue.size()) +
                    " deferred_io=" + std::to_string(sched.io_handoffs.size()) + "\n";

  // Uids are copied out and sorted so that equal states give equal reports. The at() lookups
  // cannot fail, since the keys come from the same map and nothing changes it in between.
  std::vector<uint32_t> uids;
  for (const auto& [uid, thread] : state.threads) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  for (uint32_t uid : uids) {
    const GuestThread& thread = state.threads.at(uid);
    out += "[event-stall-thread] uid=" + uid_text(uid) + " name=" + quoted(thread.name) +
           " priority=" + std::to_string(static_cast<uint32_t>(thread.priority)) +
           " state=" + thread_state_name(thread.state) +
           " external=" + (thread.external ? "1" : "0") + " pc=" + format_hex32(thread.context.pc) +
           " ra=" + format_hex32(thread.context.gpr[tervalo::kRa]) +
           " delay_until=" + std::to_string(thread.delay_until) +
           " wakeups=" + std::to_string(static_cast<uint32_t>(thread.wakeups)) + "\n";
  }
  // Left in queue order, because the order itself is information. An entry carries its own
  // context, so its pc can differ from the one in the thread line, and a stale entry may name a
  // thread that is not ready.
  for (const ReadyEntry& entry : state.ready_queue) {
    out += "[event-stall-ready] uid=" + uid_text(entry.uid) + " pc=" + format_hex32(entry.context.pc) +
           " ra=" + format_hex32(entry.context.gpr[tervalo::kRa]) +
           " sequence=" + std::to_string(entry.sequence) + "\n";
  }
  // Sorted by worker for the same reason as the threads.
  std::vector<uint32_t> workers;
  for (const auto& [worker, handoff] : sched.io_handoffs) workers.push_back(worker);
  std::sort(workers.begin(), workers.end());
  for (uint32_t worker : workers) {
    const IoHandoff& handoff = sched.io_handoffs.at(worker);
    out += "[event-stall-io] worker=" + uid_text(worker) +
           " handoff_uid=" + uid_text(handoff.handoff_uid) +
           " handoff_pc=" + format_hex32(handoff.handoff_pc) +
           " release_pc=" + format_hex32(handoff.release_pc) +
           " observed=" + std::to_string(handoff.observed) + "\n";
  }
  // The polled flag shows up here a second time, with its waiters, if its name passes the filter;
  // otherwise only the first line mentions it.
  for (const auto& [uid, other] : sync_objects().event_flags) {
    if (!contains(other.name, "World") && !contains(other.name, "Umd")) continue;
    out += "[event-stall-flag] uid=" + uid_text(uid) + " name=" + quoted(other.name) +
           " pattern=" + format_hex32(other.pattern) +
           " waiters=" + std::to_string(other.waiters.size()) + "\n";
    for (const WaitEntry& waiter : other.waiters) {
      // Repeats the flag's uid so that the line can be understood when searched for by itself.
      out += "[event-stall-waiter] flag_uid=" + uid_text(uid) +
             " thread_uid=" + uid_text(waiter.thread_uid) +
             " requested=" + format_hex32(waiter.requested) + " mode=" + format_hex32(waiter.mode) +
             " pc=" + format_hex32(waiter.context.pc) +
             " ra=" + format_hex32(waiter.context.gpr[tervalo::kRa]) + "\n";
    }
  }
  // For semaphores only the number of waiters is printed, not the threads.
  for (const auto& [uid, semaphore] : sync_objects().semaphores) {
    if (!contains(semaphore.name, "Stream") && !contains(semaphore.name, "stream")) continue;
    out += "[event-stall-sema] uid=" + uid_text(uid) + " name=" + quoted(semaphore.name) +
           " count=" + std::to_string(semaphore.count) +
           " maximum=" + std::to_string(semaphore.maximum) +
           " waiters=" + std::to_string(semaphore.waiters.size()) + "\n";
  }
  return out;
}

void report_event_stall(const KernelEventFlag& flag, uint32_t flag_uid,
                        const tervalo::AllegrexContext& live) {
  // Built completely before the write, so the lines go out in one call.
  const std::string report = event_stall_report(flag, flag_uid, live);
  std::fputs(report.c_str(), stderr);
}

}  // namespace marl
