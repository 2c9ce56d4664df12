#include "ge/ge_async_worker.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "ge/ge_hub_seams.h"
#include "ge/list_queue.h"
#include "ge/raster_thread_pool.h"
#include "hle/callbacks.h"
#include "hle/scheduler.h"
#include "runtime/error.h"

namespace tervalo {

namespace {

constexpr char kRunFailed[] = "Asynchronous GE display-list execution failed";
constexpr char kWorkerFailed[] = "Asynchronous GE worker failed";

thread_local bool t_on_worker = false;

std::function<void()>& pause_point() {
  static std::function<void()> pause;
  return pause;
}

// The worker draws on the GE's statics (the list table, GeState, the raster
// pool); an exit through std::exit or a return from main must join it before
// any of them is destroyed. The handler is registered after they exist, so it
// runs before their destructors.
void join_worker_at_exit() {
  try {
    ge_stop_worker();
  } catch (const std::exception&) {
    // exit() on the worker itself: nothing can be joined from here.
  }
}

// The C++ library registers the handler that destroys thread-local objects
// with atexit, once per process, when a thread first makes such an object.
// The Windows C runtime's atexit waits for the lock that std::exit holds
// while it runs join_worker_at_exit, so a worker that made its first one
// then (it has dozens, on its first list) would never finish and the join
// would never return. Making one here, before the worker exists, does that
// registration early.
void register_thread_local_destructors() {
  thread_local std::string made;
  static_cast<void>(made.size());
}

void register_exit_join() {
  static const bool registered = [] {
    register_thread_local_destructors();
    ge_queue_state();
    ge_state();
    RasterThreadPool::instance();
    std::atexit(join_worker_at_exit);
    return true;
  }();
  (void)registered;
}

bool list_done(GeListState state) {
  return state == GeListState::kIdle || state == GeListState::kFinished ||
         state == GeListState::kError;
}

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// Records `message` as the failure when none is recorded yet. REQUIRES:
// the mutex is held.
void record_failure(GeAsyncState& state, const std::string& message) {
  if (state.failure.empty()) state.failure = message;
  state.failed.store(true);
}

}  // namespace

GeAsyncState& ge_async_state() {
  static GeAsyncState state;
  return state;
}

bool ge_worker_started() { return ge_async_state().started.load(std::memory_order_acquire); }
bool on_ge_worker_thread() { return t_on_worker; }

void ge_start_worker(Runtime& runtime) {
  if (!ge_async_enabled()) return;
  GeAsyncState& state = ge_async_state();
  register_exit_join();
  std::lock_guard lock(state.mutex);
  if (state.started.load()) return;
  state.runtime = &runtime;
  state.stop = false;
  state.started.store(true, std::memory_order_release);
  state.worker = std::thread(ge_worker_main);
}

void ge_stop_worker() {
  GeAsyncState& state = ge_async_state();
  std::unique_lock lock(state.mutex);
  if (!state.started.load()) return;
  if (t_on_worker) throw Error("The GE worker cannot stop itself");
  state.stop = true;
  state.wake.notify_all();
  std::thread worker = std::move(state.worker);
  lock.unlock();
  if (worker.joinable()) worker.join();
  lock.lock();
  state.started.store(false, std::memory_order_release);
  state.runtime = nullptr;
  state.jobs.clear();
  state.stalls.clear();
  state.completions.clear();
  state.pending.store(0);
  state.completion_count.store(0);
  state.last_wait_ns.store(0);
}

void ge_queue_job(GeAsyncState& state, uint32_t id, const GeStallAddress& stall, bool front) {
  GeAsyncJob job{id, static_cast<uint32_t>(marl::scheduler().state.current_uid), stall};
  if (front) {
    state.jobs.push_front(std::move(job));
  } else {
    state.jobs.push_back(std::move(job));
  }
  state.pending.fetch_add(1);
  ++state.submitted;
}

void ge_worker_main() {
  t_on_worker = true;
  GeAsyncState& state = ge_async_state();
  auto& lists = ge_queue_state().lists;
  std::unique_lock lock(state.mutex);
  // Runs jobs until a stop finds the deque empty.
  for (;;) {
    state.wake.wait(lock, [&] { return state.stop || !state.jobs.empty(); });
    if (state.jobs.empty()) break;
    GeAsyncJob job = std::move(state.jobs.front());
    state.jobs.pop_front();
    auto found = lists.find(job.id);
    if (found == lists.end() || list_done(found->second.state)) {
      state.stalls.erase(job.id);
      state.pending.fetch_sub(1);
      state.wake.notify_all();
      continue;
    }
    GeList run = found->second;
    found->second.state = GeListState::kExecuting;
    run.state = GeListState::kExecuting;
    Runtime& runtime = *state.runtime;
    lock.unlock();

    std::vector<GeCallbackEntry> entries;
    bool ok = false;
    std::string thrown;
    try {
      ok = run_ge_list(runtime, run, entries, job.stall.get());
    } catch (const std::exception& error) {
      run.state = GeListState::kError;
      thrown = error.what();
    }
    if (pause_point()) pause_point()();

    lock.lock();
    // A stall update between the interpreter's last read of the stall and
    // this lock found the list still in the stall map and only moved the
    // atomic: run the list on instead of dropping the update.
    const bool run_on = ok && run.state == GeListState::kStalled &&
                        job.stall->load() != run.pc;
    found = lists.find(job.id);
    if (found != lists.end()) {
      const uint32_t stall = found->second.stall;  // a stall update may have moved it
      found->second = std::move(run);
      found->second.stall = stall;
      if (run_on) found->second.state = GeListState::kQueued;
    }
    if (!entries.empty()) {
      state.completions.push_back({job.uid, std::move(entries)});
      state.completion_count.fetch_add(1);
    }
    if (run_on && found != lists.end()) {
      state.jobs.push_front(std::move(job));  // still pending and in the stall map
    } else {
      state.stalls.erase(job.id);
      ++state.completed;
      state.pending.fetch_sub(1);
    }
    if (!ok) record_failure(state, thrown.empty() ? kRunFailed : thrown);
    state.wake.notify_all();
  }
  lock.unlock();
  t_on_worker = false;
}

void ge_report_failure(Runtime& runtime, const std::string& message) {
  if (!t_on_worker) {
    runtime.stop(message);
    return;
  }
  GeAsyncState& state = ge_async_state();
  std::lock_guard lock(state.mutex);
  record_failure(state, message);
  state.wake.notify_all();
}

bool ge_wait_idle(Runtime& runtime) {
  if (!ge_async_enabled() || !ge_worker_started()) return true;
  GeAsyncState& state = ge_async_state();
  if (state.pending.load() != 0) {
    std::unique_lock lock(state.mutex);
    ++state.wait_calls;
    const auto since = std::chrono::steady_clock::now();
    state.wake.wait(lock, [&] { return state.pending.load() == 0; });
    const int64_t waited = elapsed_ns(since);
    state.total_wait_ns += static_cast<uint64_t>(waited);
    state.last_wait_ns.store(waited);
    lock.unlock();
    GuestMemory::sync();
  } else {
    state.last_wait_ns.store(0);
  }
  ge_drain_worker_completions();
  return ge_check_worker_failure(runtime);
}

void ge_drain_worker_completions() {
  if (!ge_async_enabled()) return;
  GeAsyncState& state = ge_async_state();
  if (state.completion_count.load() == 0) return;
  std::deque<GeCompletion> done;
  {
    std::lock_guard lock(state.mutex);
    done.swap(state.completions);
    state.completion_count.store(0);
  }
  for (const GeCompletion& completion : done) {
    for (const GeCallbackEntry& entry : completion.entries) {
      marl::queue_ge_callback(completion.uid, entry);
    }
  }
}

bool ge_check_worker_failure(Runtime& runtime) {
  GeAsyncState& state = ge_async_state();
  if (!state.failed.load()) return true;
  std::string message;
  {
    std::lock_guard lock(state.mutex);
    message = state.failure.empty() ? kWorkerFailed : state.failure;
  }
  runtime.stop(message);
  return false;
}

bool poll_ge_worker(Runtime& runtime) {
  if (!ge_worker_started()) return true;
  ge_drain_worker_completions();
  return ge_check_worker_failure(runtime);
}

void reset_ge_async_state() {
  GeAsyncState& state = ge_async_state();
  std::lock_guard lock(state.mutex);
  state.stop = false;
  state.failed.store(false);
  state.failure.clear();
  state.submitted = 0;
  state.completed = 0;
  state.wait_calls = 0;
  state.total_wait_ns = 0;
  state.last_wait_ns.store(0);
}

GeAsyncCounters ge_async_counters() {
  GeAsyncState& state = ge_async_state();
  std::lock_guard lock(state.mutex);
  return {state.submitted, state.completed, state.wait_calls, state.total_wait_ns};
}

void set_ge_worker_pause_point(std::function<void()> pause) { pause_point() = std::move(pause); }

}  // namespace tervalo
