/*
 * Work done after guest dispatches, and the parking of a reader while another thread runs.
 * io_handoff_yield files a record under the parked worker in the scheduler's io_handoffs; a
 * matching dispatch (io_release), the taking-over thread dropping out, or the deadline takes it
 * out again. These paths erase the record first, then ready the worker, then call
 * update_dispatch_hook, because the record map helps decide whether the hook stays installed. The
 * guard keeps its counters in the scheduler clock, and the probes are reached through function
 * pointers that may be null.
 */
#include "hle/dispatch_hooks.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/runtime.h"

namespace marl {
namespace {

// Asked both when the hook is installed and on each run of it, since the hook may be in place for
// another reason while the guard is off.
bool frozen_guard_armed() {
  const SchedulerClock& clock = scheduler_clock();
  return clock.dispatch_interval == 0 && clock.frozen_guard != 0;
}

void stop_frozen_clock(tervalo::Runtime& runtime, uint32_t pc, uint64_t vblank) {
  std::vector<std::pair<uint32_t, const GuestThread*>> delayed;
  for (const auto& [uid, thread] : scheduler().state.threads) {
    if (thread.state == ThreadState::kDelayed) delayed.emplace_back(uid, &thread);
  }
  // The line names only the first eight threads, so sorting keeps that choice independent of the
  // table's iteration order. The comparison is unsigned although ids print signed: 0x80000001
  // sorts after 5 but prints as -2147483647.
  std::sort(delayed.begin(), delayed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (size_t i = 0; i < delayed.size() && i < 8; ++i) {
    if (i != 0) list += ',';
    list += std::to_string(static_cast<int32_t>(delayed[i].first)) + ":" + delayed[i].second->name +
            "@" + std::to_string(delayed[i].second->delay_until);
  }
  const SchedulerClock& clock = scheduler_clock();
  const std::string line = "[frozen-clock-guard] vblank=" + std::to_string(vblank) +
                           " dispatches=" + std::to_string(clock.dispatches) +
                           " pc=" + tervalo::format_hex32(pc) +
                           " current_uid=" + std::to_string(scheduler().state.current_uid) +
                           " delayed=" + list +
                           " virtual_time_us=" + std::to_string(clock.virtual_time_us) + "\n";
  std::fputs(line.c_str(), stderr);
  runtime.stop(kFrozenClockStop);
}

std::string sign(uint32_t uid) { return std::to_string(static_cast<int32_t>(uid)); }

// Stream output keeps six significant digits and drops trailing zeros, so 0.5 prints as "0.5"
// where std::to_string would give "0.500000".
std::string decimal_float(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The registers the probe exit lines share: " uid= pc= next= v0= v1= f0=".
std::string probe_registers(const tervalo::AllegrexContext& live, uint32_t pc, uint32_t uid) {
  return " uid=" + sign(uid) + " pc=" + tervalo::format_hex32(pc) +
         " next=" + tervalo::format_hex32(live.pc) +
         " v0=" + tervalo::format_hex32(live.gpr[tervalo::kV0]) +
         " v1=" + tervalo::format_hex32(live.gpr[tervalo::kV1]) +
         " f0=" + decimal_float(live.fpr[0]);
}

// A formatter that is not linked yields "invalid", so the line keeps its fields.
std::string format_with(std::string (*format)(tervalo::Runtime&, uint32_t),
                        tervalo::Runtime& runtime, uint32_t address) {
  return format != nullptr ? format(runtime, address) : std::string("invalid");
}

void probe_lines(tervalo::Runtime& runtime, const tervalo::AllegrexContext& live, uint32_t pc,
                 uint32_t uid) {
  const DispatchProbeLinks& probes = dispatch_probe_links();
  const uint32_t a0 = live.gpr[tervalo::kA0];
  const uint32_t a1 = live.gpr[tervalo::kA1];
  // Both pointers must be linked, and the range is asked only once the probe reports itself
  // active. The two probes are independent: one dispatch can print both lines.
  if (probes.collision_root_probe_active != nullptr && probes.collision_root_probe_active() &&
      probes.collision_root_probe_pc_in_range != nullptr &&
      probes.collision_root_probe_pc_in_range(pc)) {
    const std::string line =
        "[collision-root-outer-exit] vblank=" + std::to_string(vblank_count()) +
        probe_registers(live, pc, uid) + " a0=" + tervalo::format_hex32(a0) +
        " a0_words=" + format_with(probes.format_guest_record_words, runtime, a0) +
        " a0_ptr70=" + format_with(probes.format_guest_pointer_record, runtime, a0) +
        " a1=" + tervalo::format_hex32(a1) +
        " a1_words=" + format_with(probes.format_guest_words4, runtime, a1) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (probes.collision_chain_trace_active != nullptr && probes.collision_chain_trace_active() &&
      probes.collision_chain_root_in_range != nullptr &&
      probes.collision_chain_root_in_range(pc)) {
    const std::string line = "[collision-outer-exit] vblank=" + std::to_string(vblank_count()) +
                             probe_registers(live, pc, uid) + " a1=" + tervalo::format_hex32(a1) +
                             " a1_words=" + format_with(probes.format_guest_words4, runtime, a1) +
                             "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// Tests only that a probe is linked, not that it is on; probe_lines asks that.
bool any_probe_active() {
  const DispatchProbeLinks& probes = dispatch_probe_links();
  return probes.collision_root_probe_active != nullptr ||
         probes.collision_chain_trace_active != nullptr;
}

// Readies a parked worker with its saved context (its result in v0).
void release_worker(uint32_t worker, const IoHandoff& handoff) {
  GuestThread* thread = find_thread(worker);
  // The worker may be gone or no longer parked. Its record is already erased by then, so returning
  // here leaves nothing behind.
  if (thread == nullptr || thread->state != ThreadState::kIoDeferred) return;
  if (scheduler().diagnostics.handoff) {
    const std::string line = "[io-handoff] release worker=" + sign(worker) +
                             " handoff_uid=" + sign(handoff.handoff_uid) +
                             " handoff_pc=" + tervalo::format_hex32(handoff.handoff_pc) +
                             " release_pc=" + tervalo::format_hex32(handoff.release_pc) +
                             " observed=" + std::to_string(handoff.observed) +
                             " resume=" + tervalo::format_hex32(thread->context.pc) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  // An external thread only changes state and gets no ready entry here. Others are queued with the
  // context saved by io_handoff_yield, whose pc is the reader's ra.
  if (thread->external) {
    thread->state = ThreadState::kReady;
  } else {
    make_thread_ready(worker, thread->context);
  }
}

void io_release(tervalo::AllegrexContext& live, uint32_t pc, uint32_t uid) {
  auto& handoffs = scheduler().io_handoffs;
  // Matches are gathered first, because erasing from the map inside this loop would invalidate its
  // iterator. The observed count rises for every pending record, matching or not.
  std::vector<uint32_t> collected;
  for (auto& [worker, handoff] : handoffs) {
    ++handoff.observed;
    if (handoff.handoff_uid == uid && handoff.release_pc == pc) collected.push_back(worker);
  }
  if (collected.empty()) return;
  std::sort(collected.begin(), collected.end());  // a fixed order for the lines
  for (const uint32_t worker : collected) {
    // A copy, because the erase destroys the record that release_worker still prints from.
    const IoHandoff handoff = handoffs.at(worker);
    handoffs.erase(worker);
    release_worker(worker, handoff);
  }
  update_dispatch_hook();
  const GuestThread* current = current_thread();
  const ReadyEntry* best = best_ready_entry();
  if (current == nullptr || current->state != ThreadState::kRunning || best == nullptr) return;
  // A lower number is the higher priority, and a tie does not preempt: with the current thread at
  // 32, a ready thread at 32 waits while one at 31 takes over. Compared as unsigned, a negative
  // priority ranks behind the positive ones.
  if (static_cast<uint32_t>(thread_priority(best->uid)) >=
      static_cast<uint32_t>(current->priority)) {
    return;
  }
  // The current thread is queued with its live registers before the switch, which puts another
  // thread's registers into `live`.
  make_thread_ready(static_cast<uint32_t>(scheduler().state.current_uid), live);
  switch_to_next_thread(live, "io-handoff-complete");
}

// Releases the workers of the records that `due` selects, in worker order.
template <typename Due>
void release_handoffs_where(Due due) {
  // Gathers, then erases, as io_release does, but never switches threads: the workers only become
  // ready.
  auto& handoffs = scheduler().io_handoffs;
  std::vector<uint32_t> workers;
  for (const auto& [worker, handoff] : handoffs) {
    if (due(handoff)) workers.push_back(worker);
  }
  if (workers.empty()) return;
  std::sort(workers.begin(), workers.end());
  for (const uint32_t worker : workers) {
    const IoHandoff handoff = handoffs.at(worker);
    handoffs.erase(worker);
    release_worker(worker, handoff);
  }
  update_dispatch_hook();
}

}  // namespace

DispatchProbeLinks& dispatch_probe_links() {
  static DispatchProbeLinks links;
  return links;
}

bool io_handoff_yield(tervalo::Runtime&, tervalo::AllegrexContext& live, int32_t result,
                      uint32_t release_pc) {
  Scheduler& s = scheduler();
  const auto worker = static_cast<uint32_t>(s.state.current_uid);
  GuestThread* thread = find_thread(worker);
  // Set before the early return, so the caller finds the result in v0 whether or not a switch
  // follows.
  live.gpr[tervalo::kV0] = static_cast<uint32_t>(result);
  if (thread == nullptr || s.state.ready_queue.empty()) return false;
  tervalo::AllegrexContext saved = live;
  // The saved context resumes at the caller's return address, so the read is not run again when
  // the worker wakes.
  saved.pc = live.gpr[tervalo::kRa];
  thread->state = ThreadState::kIoDeferred;
  thread->context = saved;
  // The queue can be non-empty and still hold nothing runnable. The parking is then undone: state,
  // live context and current-thread identity go back to the reader, which is looked up again
  // instead of reusing the pointer from before the switch.
  if (!switch_to_next_thread(live, "io-handoff")) {
    thread = find_thread(worker);
    if (thread != nullptr) thread->state = ThreadState::kRunning;
    live = saved;  // resumes at its ra with the result, as a plain return would
    tervalo::set_current_thread(worker, thread != nullptr ? thread->name : std::string("unknown"));
    return false;
  }
  // Filled in after the switch, when current_uid and live.pc belong to the thread that took over;
  // before it they would describe the reader.
  IoHandoff handoff;
  handoff.worker = worker;
  handoff.handoff_uid = static_cast<uint32_t>(s.state.current_uid);
  handoff.handoff_pc = live.pc;
  handoff.release_pc = release_pc != 0 ? release_pc : live.pc;
  // Two ticks: the first may fall at once, before the new thread has run at
  // all; at the second it has run for a tick.
  const SchedulerClock& clock = scheduler_clock();
  // With tick_us = 100 at time 1000 the deadline is 1101: a tick at 1001 is too early and the one
  // at 1101 releases. The max keeps the deadline two microseconds ahead even when tick_us is 0.
  handoff.deadline_us = clock.virtual_time_us + std::max<uint64_t>(clock.tick_us, 1) + 1;
  s.io_handoffs[worker] = handoff;
  update_dispatch_hook();
  if (s.diagnostics.handoff) {
    const std::string line = "[io-handoff] arm worker=" + sign(worker) +
                             " worker_name=" + find_thread(worker)->name +
                             " worker_resume=" + tervalo::format_hex32(saved.pc) +
                             " handoff_uid=" + sign(handoff.handoff_uid) +
                             " handoff_pc=" + tervalo::format_hex32(handoff.handoff_pc) +
                             " release_pc=" + tervalo::format_hex32(handoff.release_pc) +
                             " result=" + std::to_string(static_cast<uint32_t>(result)) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return true;
}

void release_handoffs_of(uint32_t uid) {
  release_handoffs_where([uid](const IoHandoff& handoff) { return handoff.handoff_uid == uid; });
}

void expire_io_handoffs() {
  if (scheduler().io_handoffs.empty()) return;
  const uint64_t now = scheduler_clock().virtual_time_us;
  // The bound is inclusive: a deadline equal to the current time has come.
  release_handoffs_where([now](const IoHandoff& handoff) { return handoff.deadline_us <= now; });
}

void update_dispatch_hook() {
  const SchedulerLinks& links = scheduler_links();
  // The enabled questions come from the scheduler links, whereas the hook body asks the active
  // ones in dispatch_probe_links.
  const bool wanted = !scheduler().io_handoffs.empty() ||
                      (links.collision_root_probe_enabled != nullptr &&
                       links.collision_root_probe_enabled()) ||
                      (links.collision_chain_trace_enabled != nullptr &&
                       links.collision_chain_trace_enabled()) ||
                      frozen_guard_armed();
  tervalo::set_post_dispatch_hook(wanted ? &slow_dispatch_hook : nullptr);
}

void slow_dispatch_hook(tervalo::Runtime& runtime, tervalo::AllegrexContext& live, uint32_t pc,
                        uint32_t uid) {
  // Probes run first, while `live` still holds the registers this dispatch left; io_release below
  // may swap in another thread's.
  if (any_probe_active()) probe_lines(runtime, live, pc, uid);
  if (frozen_guard_armed()) {
    SchedulerClock& clock = scheduler_clock();
    const uint64_t vblank = vblank_count();
    bool any_delayed = false;
    for (const auto& [uid, thread] : scheduler().state.threads) {
      if (thread.state == ThreadState::kDelayed) {
        any_delayed = true;
        break;
      }
    }
    // Counts only dispatches that see the same vblank as the last one with a thread Delayed;
    // otherwise the count restarts at 0. With a threshold of 3, the first dispatch after a vblank
    // sets the mark and the third one after that stops the run.
    if (vblank == clock.guard_vblank && any_delayed) {
      if (++clock.dispatches >= clock.frozen_guard) {
        stop_frozen_clock(runtime, pc, vblank);
        // The run is stopping, so no hand-off is released.
        return;
      }
    } else {
      clock.guard_vblank = vblank;
      clock.dispatches = 0;
    }
  }
  if (!scheduler().io_handoffs.empty()) io_release(live, pc, uid);
}

}  // namespace marl
