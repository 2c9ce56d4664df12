#include "ge/raster_thread_pool.h"

#include <algorithm>

#include "ge/ge_environment.h"
#include "platform/platform.h"
#include "runtime/environment.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

// Job publication.
//
// A worker that is not a participant of generation G never reports back, so
// the dispatcher can finish G and write the members of G + 1 while such a
// worker is still looking at G. Workers therefore never read the job
// members on the strength of the generation alone. They join:
//
//   dispatcher (job G, p participants)    worker i (having seen generation g)
//   write the job members   (plain)       a = admission              (acquire)
//   next_chunk = 0, finished = 0          unless a is generation g's, open,
//   admission = {G, p, open, 0} (release)   and i < its p: skip g
//   generation = G          (seq_cst)     b = admission.fetch_add(1) (acq_rel)
//   wake a sleeper                        b closed: skip (never counted)
//   run chunks as participant 0           b open: i < b's p: read the members
//   j = joined of admission.fetch_or          and run chunks;
//       (closed)            (acq_rel)         finished += 1          (release)
//   spin until finished == j (acquire)
//
// An increment that lands on an open admission word counts the worker into
// that word's job, so its dispatcher wrote the members before (the acquire
// of the increment pairs with the release of the word) and rewrites them
// only after this worker's "finished" increment: the members the worker
// reads are that job's, and stay so while it uses them. The job is usually
// g, and may be a later one when g finished in between; the worker then
// takes part in the later job, which it was counted into. A worker that
// finds admission closed or belonging to another generation on its first
// look never touches the job, and an increment that lands on a closed word
// is never read: the dispatcher took the count when it closed. (A worker
// increments one word at most twice, so the count never reaches the closed
// bit.) The dispatcher closes admission once every chunk is claimed, so it
// waits only for workers that are actually running; a worker still waking
// from sleep does not hold up a small job.
//
// Sleeping. Workers sleep on `wake_word_`, the low 32 bits of the
// generation, because a 32-bit atomic waits on its own futex: waking one
// sleeper costs one short system call, where waking all fifteen of a
// 16-thread pool at once costs the dispatcher over 100 µs here
// (bench/raster_pool_bench, Dispatch/asleep). So the dispatcher wakes one
// sleeper, and each woken worker wakes the next while any remain asleep.
// A worker increments `waiting_` before the wait compares the word again (in
// the kernel, atomically with going to sleep); the dispatcher stores the word
// before it reads `waiting_`. Both orders are sequentially consistent, so
// either the worker sees the new word or the dispatcher sees the sleeper and
// wakes one, which then wakes the rest.

namespace tervalo {
namespace {

// Pause iterations between two yields of a spinning thread (a few
// microseconds).
constexpr uint32_t kSpinsPerYield = 64;

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

RasterChunkPlan plan_raster_chunks(uint32_t items, uint32_t participants,
                                   uint32_t chunks_per_participant) {
  RasterChunkPlan plan;
  const uint64_t wanted = uint64_t{std::max(chunks_per_participant, 1u)} * participants;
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
    wake_word_.store(static_cast<uint32_t>(generation_.fetch_add(1) + 1));
    kestrin::platform::wake_all(wake_word_);
    for (std::thread& worker : workers_) worker.join();
    throw;
  }
}

RasterThreadPool::~RasterThreadPool() {
  stop_.store(true);
  wake_word_.store(static_cast<uint32_t>(generation_.fetch_add(1) + 1));
  kestrin::platform::wake_all(wake_word_);
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RasterThreadPool::run(RasterJob job, void* context, int32_t first,
                           int32_t last, uint32_t participants,
                           uint32_t chunks_per_participant) {
  if (last < first) return;
  const uint64_t items = static_cast<uint64_t>(int64_t{last} - first) + 1;
  uint32_t p = static_cast<uint32_t>(
      std::min<uint64_t>({participants, items, thread_count_}));
  if (p < 2 || workers_.empty() || dispatching_.exchange(true, std::memory_order_acquire)) {
    job(context, 0, first, last);
    return;
  }

  const RasterChunkPlan plan =
      plan_raster_chunks(static_cast<uint32_t>(items), p, chunks_per_participant);
  job_ = job;
  job_context_ = context;
  first_ = first;
  per_chunk_ = plan.per_chunk;
  remainder_ = plan.remainder;
  chunk_count_ = plan.chunk_count;
  next_chunk_.store(0, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  const uint64_t g = generation_.load(std::memory_order_relaxed) + 1;
  admission_.store(admission_word(g, p), std::memory_order_release);
  generation_.store(g, std::memory_order_seq_cst);
  wake_word_.store(static_cast<uint32_t>(g), std::memory_order_seq_cst);
  if (waiting_.load(std::memory_order_seq_cst) > 0) kestrin::platform::wake_one(wake_word_);

  run_chunks(0);
  // Every chunk is claimed: admit nobody else, wait for those who joined.
  const uint32_t joined = static_cast<uint32_t>(
      admission_.fetch_or(kClosed, std::memory_order_acq_rel) & kJoinedMask);
  for (uint32_t spins = 1; finished_.load(std::memory_order_acquire) != joined; ++spins) {
    if (spins % kSpinsPerYield == 0) {
      std::this_thread::yield();
    } else {
      pause_hint();
    }
  }

  job_ = nullptr;
  job_context_ = nullptr;
  dispatching_.store(false, std::memory_order_release);
}

void RasterThreadPool::run_chunks(uint32_t participant) {
  // Chunks in the first half of the job are claimed two at a time, those
  // in the second half one at a time: fewer increments of the shared
  // counter, and the tail still balances chunk by chunk. Every claim takes
  // whole chunks [c, c + step) that no other increment can return.
  const uint32_t half = chunk_count_ / 2;
  uint32_t step = half >= 2 ? 2 : 1;
  for (;;) {
    const uint32_t c = next_chunk_.fetch_add(step, std::memory_order_relaxed);
    if (c >= chunk_count_) return;
    const uint32_t end = std::min(c + step, chunk_count_);
    for (uint32_t k = c; k < end; ++k) {
      const int32_t chunk = static_cast<int32_t>(k);
      const int32_t start = first_ + std::min(chunk, remainder_) + chunk * per_chunk_;
      const int32_t size = per_chunk_ + (chunk < remainder_ ? 1 : 0);
      if (size > 0) job_(job_context_, participant, start, start + size - 1);
    }
    if (end + 2 > half) step = 1;
  }
}

bool RasterThreadPool::join(uint64_t g, uint32_t participant) {
  auto admits = [participant](uint64_t a) {
    return !(a & kClosed) &&
           participant < (static_cast<uint32_t>(a >> kParticipantsShift) & 0x7F);
  };
  const uint64_t expected = admission_word(g, 0) >> kGenerationShift;
  const uint64_t seen = admission_.load(std::memory_order_acquire);
  if ((seen >> kGenerationShift) != expected || !admits(seen)) return false;
  // Whatever word the increment lands on decides. Counted in an open word,
  // this worker must report to that job (the dispatcher waits for it), even
  // when it belongs to a later generation than `g`: it then takes part in
  // that job if its index is below that job's participants and reports at
  // once otherwise. An increment of a closed word is never read.
  const uint64_t a = admission_.fetch_add(1, std::memory_order_acq_rel);
  if (a & kClosed) return false;
  if (admits(a)) {
    run_chunks(participant);
  }
  // Release: the dispatcher sees this participant's items once it counts it.
  finished_.fetch_add(1, std::memory_order_release);
  return true;
}

uint64_t RasterThreadPool::wait_for_generation(uint64_t handled) {
  uint32_t spins = 0;
  for (;;) {
    const uint64_t g = generation_.load(std::memory_order_seq_cst);
    if (g != handled || stop_.load(std::memory_order_relaxed)) return g;
    if (++spins < kSpinsBeforeSleep) {
      // Now and then give the core away: when the host has more runnable
      // threads than cores, a spinning worker would otherwise hold a core
      // that the dispatching thread or a participant still running its
      // chunk is waiting for.
      if (spins % kSpinsPerYield == 0) {
        // A yield takes about as long as a round of pauses: count it as
        // one, so that a worker spins about as long before it sleeps.
        std::this_thread::yield();
        spins += kSpinsPerYield;
      } else {
        pause_hint();
      }
      continue;
    }
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    kestrin::platform::wait_while_equal(wake_word_, static_cast<uint32_t>(handled));
    if (waiting_.fetch_sub(1, std::memory_order_seq_cst) > 1) kestrin::platform::wake_one(wake_word_);
    spins = 0;
  }
}

void RasterThreadPool::worker_loop(uint32_t participant) {
  uint64_t handled = 0;
  for (;;) {
    const uint64_t g = wait_for_generation(handled);
    if (stop_.load(std::memory_order_acquire)) return;
    handled = g;
    join(g, participant);
  }
}

}  // namespace tervalo
