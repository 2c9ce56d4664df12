#pragma once

// The raster thread pool: host worker threads that split CPU-heavy GE work
// (raster rows, texture rows, vertex ranges) into chunks of consecutive items.
// A dispatch is a synchronous parallel loop: the dispatching thread takes part
// as participant 0 and returns only when every item has run.
//
// Thread safety. `run` may be called from any thread; one dispatch runs at a
// time, and a `run` that finds another dispatch in progress (a job that calls
// `run`, or a second thread dispatching) runs its job inline on the calling
// thread as participant 0. Jobs never see the pool's internals.
//
// Invariants.
//  1. `generation_` changes only in `run` (once per pooled job) and at
//     shutdown; every increment happens after the job record of the new
//     generation is complete.
//  2. A worker reads the job members only after its increment of
//     `admission_` counted it into the open job they belong to; the
//     dispatcher rewrites them only after every worker that joined has
//     finished (see the protocol in raster_thread_pool.cpp).
//  3. Between jobs, admission is closed and no worker touches
//     `next_chunk_` or `finished_`.
//  4. Each chunk is claimed by exactly one participant, through the atomic
//     increment of `next_chunk_`.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tervalo {

// A job body: runs items [first, last] as the given participant (0 is the
// dispatching thread). Participants write only their own items and their own
// per-participant records.
using RasterJob = void (*)(void* context, uint32_t participant, int32_t first,
                           int32_t last);

// How `run` splits `items` among `participants` (REQUIRES: both above 0,
// participants <= items): min(c p, items) chunks of items / chunks items,
// the first `remainder` chunks one item longer, for c chunks per
// participant (at least 1).
struct RasterChunkPlan {
  uint32_t chunk_count = 0;
  int32_t per_chunk = 0;
  int32_t remainder = 0;
};
RasterChunkPlan plan_raster_chunks(uint32_t items, uint32_t participants,
                                   uint32_t chunks_per_participant = 4);

// The pool size for a TERVALO_RASTER_THREADS value (nullopt when unset) on a
// host reporting `hardware` threads (0 counts as 1): a whole base-10 number
// from 1 to 32, otherwise min(hardware, 32).
uint32_t raster_thread_count(std::optional<std::string_view> value,
                             unsigned hardware);

// The pixel estimate from which the rasterizer uses the pool, for a
// TERVALO_RASTER_PARALLEL_PIXELS value: a whole base-10 number up to
// 16777216, otherwise 2048. 0 sends every multi-row primitive to the pool.
uint64_t parallel_pixels_from(std::optional<std::string_view> value);
// The same for this process's environment, read once. Any thread.
uint64_t parallel_pixels_threshold();

class RasterThreadPool {
 public:
  static constexpr uint32_t kMaxThreads = 32;
  // Pause iterations a worker spins for the next job before it sleeps. The
  // ThreadSanitizer build of the tests lowers it: there every atomic load
  // takes a lock, and sixteen spinning threads would starve each other.
#ifdef RASTER_POOL_SPINS_BEFORE_SLEEP
  static constexpr uint32_t kSpinsBeforeSleep = RASTER_POOL_SPINS_BEFORE_SLEEP;
#else
  static constexpr uint32_t kSpinsBeforeSleep = 262144;
#endif

  // The process-wide pool, sized from TERVALO_RASTER_THREADS and the host's
  // hardware concurrency on first use (thread-safe); destroyed at exit.
  static RasterThreadPool& instance();

  // A pool of `threads` participants (kept within 1..32): threads - 1 workers
  // are started. A failure to start a thread throws std::system_error.
  explicit RasterThreadPool(uint32_t threads);
  // Stops and joins every worker, asleep or spinning.
  ~RasterThreadPool();
  RasterThreadPool(const RasterThreadPool&) = delete;
  RasterThreadPool& operator=(const RasterThreadPool&) = delete;

  // Runs `job` over the items [first, last] with at most `participants`
  // participants (never more than the items or the pool's threads) and
  // returns when every item has run. Runs the job inline as participant 0
  // when fewer than two participants remain, when the pool has no workers,
  // and when a dispatch is already in progress. Nothing runs when
  // last < first. Allocates nothing. More chunks per participant shorten the
  // wait for the last chunk at the cost of more claims.
  void run(RasterJob job, void* context, int32_t first, int32_t last,
           uint32_t participants, uint32_t chunks_per_participant = 4);

  uint32_t thread_count() const { return thread_count_; }
  // Workers currently asleep waiting for a job (a snapshot).
  uint32_t sleeping_workers() const {
    return waiting_.load(std::memory_order_relaxed);
  }

 private:
  // The admission word: the generation a job belongs to, its participant
  // count, whether it still admits workers, and how many joined.
  static constexpr uint64_t kJoinedMask = 0xFF;
  static constexpr uint64_t kClosed = 0x100;
  static constexpr int kParticipantsShift = 9;   // 7 bits
  static constexpr int kGenerationShift = 16;    // the low 48 bits
  static uint64_t admission_word(uint64_t generation, uint32_t participants) {
    return generation << kGenerationShift | uint64_t{participants} << kParticipantsShift;
  }

  void run_chunks(uint32_t participant);
  void worker_loop(uint32_t participant);
  // Returns a generation other than `handled`, or any value once stopping.
  uint64_t wait_for_generation(uint64_t handled);
  // Joins the job of generation `g` as `participant` (or the job that
  // replaced it meanwhile), runs its chunks and reports; false when the
  // worker was not counted into any job.
  bool join(uint64_t g, uint32_t participant);

  // Constant after construction
  uint32_t thread_count_ = 1;
  std::vector<std::thread> workers_;

  // The current job, written by the dispatcher before it opens admission
  // and read only by participants that joined (see raster_thread_pool.cpp).
  RasterJob job_ = nullptr;
  void* job_context_ = nullptr;
  int32_t first_ = 0;
  int32_t per_chunk_ = 0;
  int32_t remainder_ = 0;
  uint32_t chunk_count_ = 0;

  // Shared between the participants of the current job
  alignas(64) std::atomic<uint32_t> next_chunk_{0};
  // The generation and the admission word share a line: a worker that sees
  // a new generation reads the admission word next, without another miss.
  alignas(64) std::atomic<uint64_t> admission_{0};
  std::atomic<uint64_t> generation_{0};
  alignas(64) std::atomic<uint32_t> finished_{0};  // joined workers done
  alignas(64) std::atomic<uint32_t> wake_word_{0};  // low 32 bits of generation_
  alignas(64) std::atomic<uint32_t> waiting_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> dispatching_{false};
};

}  // namespace tervalo
