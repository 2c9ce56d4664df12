#pragma once

// A runtime with every process-wide family of the HLE layer fresh, and verbs
// to build synthetic threads for the scheduler.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "runtime/runtime.h"

namespace hle_test {

inline void reset_process_state() {
  tervalo::hook_slots() = {};
  tervalo::thread_identity() = {};
  marl::scheduler() = {};
  marl::scheduler_clock() = {};
  marl::scheduler_links() = {};
  marl::profile_components() = {};
}

class KernelTest : public ::testing::Test {
 public:
  KernelTest() : runtime_(std::make_unique<tervalo::Runtime>(0x2000000)) { reset_process_state(); }
  ~KernelTest() override { reset_process_state(); }

  tervalo::Runtime& runtime() { return *runtime_; }
  tervalo::AllegrexContext& live() { return runtime_->cpu(); }
  marl::SchedulerState& state() { return marl::scheduler().state; }

  // A context that resumes at `pc` with v0 = `v0`.
  static tervalo::AllegrexContext at(uint32_t pc, uint32_t v0 = 0) {
    tervalo::AllegrexContext context;
    context.pc = pc;
    context.gpr[tervalo::kV0] = v0;
    return context;
  }

  // An end wait for `target`; no timeout word unless given.
  static marl::ThreadEndWait end_wait(uint32_t target, uint64_t deadline = marl::kNoDeadline,
                                      uint32_t timeout_address = 0,
                                      tervalo::Runtime* runtime = nullptr) {
    marl::ThreadEndWait wait;
    wait.target = target;
    wait.deadline = deadline;
    wait.timeout_address = timeout_address;
    wait.runtime = runtime;
    return wait;
  }

  // Enters a thread record; its saved context resumes at `pc`.
  marl::GuestThread& add_thread(uint32_t uid, int32_t priority,
                                marl::ThreadState state = marl::ThreadState::kCreated,
                                uint32_t pc = 0) {
    marl::GuestThread& thread = marl::scheduler().state.threads[uid];
    thread.name = "t" + std::to_string(uid);
    thread.priority = priority;
    thread.state = state;
    thread.context = at(pc);
    return thread;
  }

  // Makes `uid` the running thread that owns the live context.
  void run_as(uint32_t uid, uint32_t pc = 0x08804000) {
    marl::scheduler().state.current_uid = static_cast<int32_t>(uid);
    marl::scheduler().state.threads.at(uid).state = marl::ThreadState::kRunning;
    live() = at(pc);
    tervalo::set_current_thread(uid, "t" + std::to_string(uid));
  }

  // Switches until nothing is ready; the uids in the order they ran.
  std::vector<uint32_t> drain(const char* reason = "test") {
    std::vector<uint32_t> order;
    while (marl::switch_to_next_thread(live(), reason)) {
      order.push_back(static_cast<uint32_t>(marl::scheduler().state.current_uid));
    }
    return order;
  }

 private:
  std::unique_ptr<tervalo::Runtime> runtime_;
};

}  // namespace hle_test
