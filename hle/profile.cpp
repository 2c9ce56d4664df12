#include "hle/profile.h"

#include <cstdio>

#include "hle/dispatch_hooks.h"
#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/runtime.h"

namespace marl {
namespace {

using tervalo::Runtime;

// Step 9: the start thread's record, stack words and registers.
void create_start_thread(Runtime& runtime) {
  if (!runtime.memory.is_mapped(kStartStackBottom, kStartStackSize)) {
    throw tervalo::Error("Kestrin module_start stack falls outside PSP user RAM");
  }
  SchedulerState& state = scheduler().state;
  state.stack_top = kStartStackBottom;

  runtime.memory.zero(kStartStackBottom, kStartStackSize);
  runtime.memory.write32(kStartStackBottom, 0);  // the thread id
  runtime.memory.write32(kStartFrame + 192, 0);  // the thread id
  runtime.memory.write32(kStartFrame + 200, kStartStackBottom);
  runtime.memory.write32(kStartFrame + 248, 0xFFFFFFFF);
  runtime.memory.write32(kStartFrame + 252, 0xFFFFFFFF);
  runtime.cpu().gpr[26] = kStartFrame;  // k0
  runtime.cpu().gpr[tervalo::kSp] = kStartFrame;

  GuestThread thread;
  thread.name = "module_start";
  thread.priority = kStartPriority;
  thread.stack = kStartStackSize;
  thread.stack_top = kStartStackTop;
  thread.stack_bottom = kStartStackBottom;
  thread.initial_frame = kStartFrame;
  thread.state = ThreadState::kRunning;
  state.threads[0] = std::move(thread);
}

void register_profile_handlers(Runtime& runtime) {
  for (const HandlerRow& row : profile_handler_table()) {
    tervalo::HleHandler handler = find_row_handler(runtime, row);
    if (handler) runtime.register_hle(std::string(row.module), row.nid, std::move(handler));
  }
}

}  // namespace

void install_profile(Runtime& runtime, uint32_t heap_start) {
  // 1. The frame rates the game is paced to.
  std::fputs("[frame-rate] target=30 virtual_display=60 Hz\n", stderr);

  // 2-6. File system, MPEG, ATRAC, audio and SAS.
  reset_components(runtime, ProfileStep::kFileSystem, heap_start);
  reset_components(runtime, ProfileStep::kMpeg, heap_start);
  reset_components(runtime, ProfileStep::kAtrac, heap_start);
  reset_components(runtime, ProfileStep::kAudio, heap_start);
  reset_components(runtime, ProfileStep::kSas, heap_start);

  // 7. A fresh scheduler, no I/O hand-offs, the event-flag poll counter.
  scheduler() = Scheduler{};
  scheduler().diagnostics = read_scheduler_diagnostics();
  reset_components(runtime, ProfileStep::kScheduler, heap_start);

  // 8. Kernel object tables with their first ids; the heap pointer.
  reset_components(runtime, ProfileStep::kKernelObjects, heap_start);

  // 9. The start thread.
  create_start_thread(runtime);

  // 10. Virtual time.
  scheduler_clock().virtual_time_us = 0;

  // 11-14. Loose words, GE, callback queues and frames, display.
  reset_components(runtime, ProfileStep::kLooseWords, heap_start);
  reset_components(runtime, ProfileStep::kGe, heap_start);
  reset_components(runtime, ProfileStep::kCallbackQueues, heap_start);
  scheduler().async_frames.clear();
  reset_components(runtime, ProfileStep::kDisplay, heap_start);

  // 15. The clock guard's counters, sub-interrupt table, memory-stick word.
  scheduler_clock().guard_vblank = 0;
  scheduler_clock().dispatches = 0;
  reset_components(runtime, ProfileStep::kTablesAndGuards, heap_start);

  // 16-18. Pad, system dialogs, diagnostics.
  reset_components(runtime, ProfileStep::kPad, heap_start);
  reset_components(runtime, ProfileStep::kDialogs, heap_start);
  reset_components(runtime, ProfileStep::kDiagnostics, heap_start);

  // 19. Hooks: ours, then the probes' when the diagnostics want them.
  tervalo::set_post_hle_hook(&post_hle_hook);
  tervalo::set_pre_dispatch_hook(nullptr);
  tervalo::set_pre_chain_hook(nullptr);
  tervalo::set_post_chain_hook(nullptr);
  reset_components(runtime, ProfileStep::kHooks, heap_start);
  update_dispatch_hook();

  // 20. The start thread is current.
  tervalo::set_current_thread(0, "module_start");

  // 21. Where threads and callbacks return.
  runtime.register_function(kThreadReturnAddress, &psp_thread_return, "psp_thread_return");
  runtime.register_function(kInterruptReturnAddress, &psp_interrupt_return,
                            "psp_interrupt_return");

  // 22. The handlers.
  reset_components(runtime, ProfileStep::kHandlers, heap_start);
  register_profile_handlers(runtime);
}

}  // namespace marl
