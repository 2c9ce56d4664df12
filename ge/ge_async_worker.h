#pragma once

// The asynchronous GE (TERVALO_GE_ASYNC): one worker thread runs the queued
// display lists while the guest goes on. The sceGe handlers hand lists over
// through the job deque and wait through ge_wait_idle; the callbacks the
// worker's runs produce, and its first failure, reach the guest through the
// post-HLE hook (poll_ge_worker), at the next wait or at a vblank.
//
// Thread rule: everything here is called on the emulation thread, except
// ge_worker_main (the worker), ge_report_failure (either) and
// ge_async_counters (either). The GE mutex guards the list table while the
// worker is started, the job deque, the stall map, the completion deque, the
// failure message and the counters.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ge/display_list.h"
#include "runtime/runtime.h"

namespace tervalo {

using GeStallAddress = std::shared_ptr<std::atomic<uint32_t>>;

// One list to run: its id, the guest thread that handed it over (or freed
// it with a stall update), and the stall address shared with the stall map.
struct GeAsyncJob {
  uint32_t id = 0;
  uint32_t uid = 0;
  GeStallAddress stall;
};

// The callbacks one run produced, for the thread that handed the list over.
struct GeCompletion {
  uint32_t uid = 0;
  std::vector<GeCallbackEntry> entries;
};

struct GeAsyncState {
  std::mutex mutex;
  std::condition_variable wake;  // every wait, both directions
  std::thread worker;
  // Written by the emulation thread under the mutex; read without it.
  std::atomic<bool> started{false};
  bool stop = false;  // read by the worker under the mutex
  Runtime* runtime = nullptr;
  std::deque<GeAsyncJob> jobs;
  std::unordered_map<uint32_t, GeStallAddress> stalls;  // by list id: queued or running
  std::atomic<int32_t> pending{0};
  std::deque<GeCompletion> completions;
  std::atomic<int32_t> completion_count{0};
  std::atomic<bool> failed{false};
  std::string failure;  // the first failure message
  uint64_t submitted = 0;
  uint64_t completed = 0;
  uint64_t wait_calls = 0;
  uint64_t total_wait_ns = 0;
  std::atomic<int64_t> last_wait_ns{0};
};

// The one instance.
GeAsyncState& ge_async_state();

// True once an asynchronous enqueue started the worker, until ge_stop_worker.
bool ge_worker_started();
// True on the worker thread.
bool on_ge_worker_thread();

// Starts the worker when the mode is asynchronous and it is not running.
// The first start of the process also arranges for the worker to be joined
// at process exit, before the GE's static state is destroyed.
void ge_start_worker(Runtime& runtime);
// Lets the worker run the jobs still queued, joins it and empties the job
// deque, the stall map and the completions. Nothing when not started. Throws
// tervalo::Error when called on the worker itself.
void ge_stop_worker();
void ge_worker_main();

// Hands the finished runs' callbacks to their threads' GE callback queues,
// in completion order.
void ge_drain_worker_completions();
// When the worker failed: stops the run with its first message and returns
// false (every later check stops again).
bool ge_check_worker_failure(Runtime& runtime);
// The post-HLE hook's link: nothing unless the worker is started; otherwise
// drains and checks. False when the run was stopped.
bool poll_ge_worker(Runtime& runtime);

// Queues a job for list `id` (the caller holds the mutex and has entered
// `stall` in the stall map); counts it pending and submitted.
void ge_queue_job(GeAsyncState& state, uint32_t id, const GeStallAddress& stall, bool front);

// Clears the failure and zeroes the counters (profile installation; the
// worker must be stopped).
void reset_ge_async_state();

// For the exit summary and tests, read under the mutex.
struct GeAsyncCounters {
  uint64_t submitted = 0;
  uint64_t completed = 0;
  uint64_t wait_calls = 0;
  uint64_t total_wait_ns = 0;
};
GeAsyncCounters ge_async_counters();

// Tests only: called on the worker after each run and before it locks the
// mutex again, so a test can slip a handler call into that window. Empty:
// none.
void set_ge_worker_pause_point(std::function<void()> pause);

}  // namespace tervalo
