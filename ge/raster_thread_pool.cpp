#include "ge/raster_thread_pool.h"

#include <algorithm>

#include "ge/ge_environment.h"
#include "runtime/environment.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

// Job publication.
//
// The dispatcher owns one job record. Workers never read it without
// checking that it belongs to the generation they saw, because a worker that
// is not a participant of generation G never decrements `remaining_`: the
// dispatcher can finish G and rewrite the record for G + 1 while that worker
// is still reading. The record is therefore written like a sequence lock,
// with the generation number as its sequence:
//
//   dispatcher (publishing G)             worker (having seen generation g)
//   record.stamp = 0          (relaxed)   s1 = record.stamp       (acquire)
//   write the fields          (release)   copy the fields         (acquire)
//   record.stamp = G          (release)   s2 = record.stamp       (relaxed)
//   next_chunk = 0, remaining = p - 1     act only when s1 == s2 == g
//   generation = G            (seq_cst)
//
// If the worker copied any field of a later job, that field's release store
// follows the later job's "stamp = 0" and its acquire load precedes the
// second stamp read, so that read sees 0 or the later generation: a copy the
// worker keeps is wholly generation g's. (Release stores and acquire loads
// instead of fences: the same cost on x86, and ThreadSanitizer follows them.) A worker that finds another stamp was not a participant of
// g (the record of a job changes only after all its participants have
// finished), so it counts g as handled and waits for the next generation.
// A participant of G finds the record stable: G cannot finish without it.
// After a job the dispatcher retires the record the same way (stamp 0, then
// the fields cleared), so no pointer of a finished job stays visible.
//
// Sleeping. A worker increments `waiting_` before it compares the
// generation again inside the atomic wait; the dispatcher increments the
// generation before it reads `waiting_`. Both orders are sequentially
// consistent, so either the worker sees the new generation or the
// dispatcher sees the sleeper and wakes it.

namespace tervalo {
namespace {

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

RasterChunkPlan plan_raster_chunks(uint32_t items, uint32_t participants) {
  RasterChunkPlan plan;
  const uint64_t wanted = uint64_t{4} * participants;
  plan.chunk_count = static_cast<uint32_t>(std::min<uint64_t>(wanted, items));
  if (plan.chunk_count == 0) return plan;
  plan.per_chunk = static_cast<int32_t>(items / plan.chunk_count);
  plan.remainder = static_cast<int32_t>(items % plan.chunk_count);
  return plan;
}

uint32_t raster_thread_count(std::optional<std::string_view> value,
                             unsigned hardware) {
  const uint32_t h = hardware == 0 ? 1 : hardware;
  if (value) {
    if (std::optional<uint64_t> n = parse_decimal_u64(*value);
        n && *n >= 1 && *n <= RasterThreadPool::kMaxThreads) {
      return static_cast<uint32_t>(*n);
    }
  }
  return std::clamp<uint32_t>(h, 1, RasterThreadPool::kMaxThreads);
}

uint64_t parallel_pixels_from(std::optional<std::string_view> value) {
  constexpr uint64_t kDefault = 2048;
  if (!value) return kDefault;
  std::optional<uint64_t> n = parse_decimal_u64(*value);
  if (!n || *n > 16777216) return kDefault;
  return *n;
}

uint64_t parallel_pixels_threshold() {
  static const uint64_t threshold = [] {
    std::optional<std::string> value = env_value("TERVALO_RASTER_PARALLEL_PIXELS");
    return parallel_pixels_from(value ? std::optional<std::string_view>(*value)
                                      : std::nullopt);
  }();
  return threshold;
}

RasterThreadPool& RasterThreadPool::instance() {
  static RasterThreadPool pool([] {
    std::optional<std::string> value = env_value("TERVALO_RASTER_THREADS");
    return raster_thread_count(
        value ? std::optional<std::string_view>(*value) : std::nullopt,
        std::thread::hardware_concurrency());
  }());
  return pool;
}

RasterThreadPool::RasterThreadPool(uint32_t threads)
    : thread_count_(std::clamp<uint32_t>(threads, 1, kMaxThreads)) {
  workers_.reserve(thread_count_ - 1);
  try {
    for (uint32_t i = 1; i < thread_count_; ++i) {
      workers_.emplace_back([this, i] { worker_loop(i); });
    }
  } catch (...) {
    // Stop the workers already started before the error leaves.
    stop_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    throw;
  }
}

RasterThreadPool::~RasterThreadPool() {
  stop_.store(true);
  generation_.fetch_add(1);
  generation_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RasterThreadPool::run(RasterJob job, void* context, int32_t first,
                           int32_t last, uint32_t participants) {
  if (last < first) return;
  const uint64_t items = static_cast<uint64_t>(int64_t{last} - first) + 1;
  uint32_t p = static_cast<uint32_t>(
      std::min<uint64_t>({participants, items, thread_count_}));
  if (p < 2 || workers_.empty() || dispatching_.exchange(true, std::memory_order_acquire)) {
    job(context, 0, first, last);
    return;
  }

  const RasterChunkPlan plan = plan_raster_chunks(static_cast<uint32_t>(items), p);
  const uint64_t g = generation_.load(std::memory_order_relaxed) + 1;
  constexpr auto release = std::memory_order_release;
  record_.stamp.store(0, std::memory_order_relaxed);
  record_.job.store(job, release);
  record_.context.store(context, release);
  record_.first.store(first, release);
  record_.per_chunk.store(plan.per_chunk, release);
  record_.remainder.store(plan.remainder, release);
  record_.chunk_count.store(plan.chunk_count, release);
  record_.participants.store(p, release);
  record_.stamp.store(g, std::memory_order_release);
  next_chunk_.store(0, std::memory_order_relaxed);
  remaining_.store(p - 1, std::memory_order_relaxed);
  generation_.store(g, std::memory_order_seq_cst);
  if (waiting_.load(std::memory_order_seq_cst) > 0) generation_.notify_all();

  const JobView view{job, context, first, plan.per_chunk, plan.remainder,
                     plan.chunk_count, p};
  run_chunks(view, 0);
  while (remaining_.load(std::memory_order_acquire) != 0) pause_hint();

  // Retire the record: late readers now find stamp 0 and skip it.
  record_.stamp.store(0, std::memory_order_relaxed);
  record_.job.store(nullptr, std::memory_order_release);
  record_.context.store(nullptr, std::memory_order_release);
  dispatching_.store(false, std::memory_order_release);
}

void RasterThreadPool::run_chunks(const JobView& view, uint32_t participant) {
  uint32_t c = next_chunk_.fetch_add(1, std::memory_order_relaxed);
  while (c < view.chunk_count) {
    const int32_t chunk = static_cast<int32_t>(c);
    const int32_t start =
        view.first + std::min(chunk, view.remainder) + chunk * view.per_chunk;
    const int32_t size = view.per_chunk + (chunk < view.remainder ? 1 : 0);
    if (size > 0) view.job(view.context, participant, start, start + size - 1);
    c = next_chunk_.fetch_add(1, std::memory_order_relaxed);
  }
}

bool RasterThreadPool::read_record(uint64_t g, JobView* view) const {
  if (record_.stamp.load(std::memory_order_acquire) != g) return false;
  constexpr auto acquire = std::memory_order_acquire;
  view->job = record_.job.load(acquire);
  view->context = record_.context.load(acquire);
  view->first = record_.first.load(acquire);
  view->per_chunk = record_.per_chunk.load(acquire);
  view->remainder = record_.remainder.load(acquire);
  view->chunk_count = record_.chunk_count.load(acquire);
  view->participants = record_.participants.load(acquire);
  return record_.stamp.load(std::memory_order_relaxed) == g;
}

uint64_t RasterThreadPool::wait_for_generation(uint64_t handled) {
  uint32_t spins = 0;
  for (;;) {
    const uint64_t g = generation_.load(std::memory_order_seq_cst);
    if (g != handled || stop_.load(std::memory_order_relaxed)) return g;
    if (++spins < kSpinsBeforeSleep) {
      pause_hint();
      continue;
    }
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    generation_.wait(handled, std::memory_order_seq_cst);
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
    spins = 0;
  }
}

void RasterThreadPool::worker_loop(uint32_t participant) {
  uint64_t handled = 0;
  for (;;) {
    const uint64_t g = wait_for_generation(handled);
    if (stop_.load(std::memory_order_acquire)) return;
    handled = g;
    JobView view;
    if (!read_record(g, &view) || participant >= view.participants) continue;
    run_chunks(view, participant);
    // Release: the dispatcher sees this participant's items once it sees 0.
    remaining_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace tervalo
