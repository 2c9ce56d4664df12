#pragma once

// An installed profile with the GE component and TERVALO_GE_ASYNC=1: lists
// run on the worker. Verbs to build lists, hand them over through the
// handlers, and hold the worker in the window after a run.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "ge/ge_async_worker.h"
#include "ge/ge_hub_seams.h"
#include "ge/list_queue.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/installed_kernel_fixture.h"
#include "tests/support/test_support.h"

namespace ge_test {

// One worker run held in the pause point until the test lets it go. The
// pause point keeps the gate's state alive, so a worker run that reaches it
// after the gate is gone passes straight through; the fixture removes the
// pause point once the worker has stopped.
class WorkerGate {
 public:
  // Installs the pause point; only the first `holds` runs are held.
  explicit WorkerGate(int holds = 1) : state_(std::make_shared<State>()) {
    state_->holds = holds;
    tervalo::set_ge_worker_pause_point([state = state_] { state->hold(); });
  }
  ~WorkerGate() { open(); }

  // Blocks until the worker sits in the pause point.
  void wait_until_held() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->held; });
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->opened = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    void hold() {
      std::unique_lock lock(mutex);
      if (holds == 0) return;
      --holds;
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return opened; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int holds = 0;
    bool held = false;
    bool opened = false;
  };
  std::shared_ptr<State> state_;
};

class AsyncGeTest : public hle_test::InstalledKernelTest {
 public:
  static constexpr uint32_t kLists = 0x08880000;  // lists 0x100 bytes apart
  static constexpr uint32_t kRecords = 0x08980000;

  AsyncGeTest() : async_("TERVALO_GE_ASYNC", "1") {
    tervalo::reload_ge_switches();
    reset_ge();
    tervalo::provide_ge_component();
    install(kHeapStart);
  }
  ~AsyncGeTest() override {
    reset_ge();
    unsetenv("TERVALO_GE_ASYNC");
    tervalo::reload_ge_switches();
  }

  // A builder for list number `n`, with BASE set for RAM.
  GeListBuilder& list_at(uint32_t n) {
    ge_list_init(&b_, runtime().memory.host_pointer(address(n), 4), address(n));
    ge_base(&b_, address(n));
    return b_;
  }
  static uint32_t address(uint32_t n) { return kLists + 0x100 * n; }
  GeListBuilder* b() { return &b_; }
  uint32_t here() const { return ge_list_here(&b_); }

  uint32_t enqueue(uint32_t list, uint32_t stall = 0, uint32_t callback = 0xFFFFFFFF) {
    return call("sceGeListEnQueue", {list, stall, callback, 0});
  }
  uint32_t set_callback(uint32_t signal, uint32_t finish) {
    runtime().memory.write32(kRecords, signal);
    runtime().memory.write32(kRecords + 4, 0x5A);
    runtime().memory.write32(kRecords + 8, finish);
    runtime().memory.write32(kRecords + 12, 0xF1);
    return call("sceGeSetCallback", {kRecords});
  }
  tervalo::GeListState state_of(uint32_t id) {
    std::lock_guard lock(tervalo::ge_async_state().mutex);
    return tervalo::ge_queue_state().lists.at(id).state;
  }

 private:
  test_support::ScopedEnv async_;
  GeListBuilder b_{};
};

}  // namespace ge_test
