#include "hle/dispatch_hooks.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/runtime.h"

namespace marl {
namespace {

bool frozen_guard_armed() {
  const SchedulerClock& clock = scheduler_clock();
  return clock.dispatch_interval == 0 && clock.frozen_guard != 0;
}

void stop_frozen_clock(tervalo::Runtime& runtime, uint32_t pc, uint64_t vblank) {
  std::vector<std::pair<uint32_t, const GuestThread*>> delayed;
  for (const auto& [uid, thread] : scheduler().state.threads) {
    if (thread.state == ThreadState::kDelayed) delayed.emplace_back(uid, &thread);
  }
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

}  // namespace

void update_dispatch_hook() {
  const SchedulerLinks& links = scheduler_links();
  const bool wanted = !scheduler().io_handoffs.empty() ||
                      (links.collision_root_probe_enabled != nullptr &&
                       links.collision_root_probe_enabled()) ||
                      (links.collision_chain_trace_enabled != nullptr &&
                       links.collision_chain_trace_enabled()) ||
                      frozen_guard_armed();
  tervalo::set_post_dispatch_hook(wanted ? &slow_dispatch_hook : nullptr);
}

void slow_dispatch_hook(tervalo::Runtime& runtime, tervalo::AllegrexContext&, uint32_t pc,
                        uint32_t) {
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
    if (vblank == clock.guard_vblank && any_delayed) {
      if (++clock.dispatches >= clock.frozen_guard) {
        stop_frozen_clock(runtime, pc, vblank);
        return;
      }
    } else {
      clock.guard_vblank = vblank;
      clock.dispatches = 0;
    }
  }
}

}  // namespace marl
