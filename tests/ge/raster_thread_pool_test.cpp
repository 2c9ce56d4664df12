#include "ge/raster_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tervalo {
namespace {

using namespace std::chrono_literals;

// Waits until every worker of `pool` sleeps; false after ten seconds.
bool wait_until_asleep(const RasterThreadPool& pool) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.sleeping_workers() != pool.thread_count() - 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One record per call of the job: where it ran and what it covered.
struct Call {
  int32_t first = 0;
  int32_t last = -1;
  uint32_t participant = 99;
  std::thread::id thread;
};

// Calls indexed by their first item minus `base`: chunks never share a first
// item, so participants write disjoint slots.
struct CallLog {
  int32_t base = 0;
  std::vector<Call> calls;

  static void job(void* context, uint32_t participant, int32_t first, int32_t last) {
    auto* log = static_cast<CallLog*>(context);
    log->calls[first - log->base] = {first, last, participant, std::this_thread::get_id()};
  }
  // The calls that happened, in item order.
  std::vector<Call> made() const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.last >= c.first) out.push_back(c);
    }
    return out;
  }
};

std::vector<Call> run_logged(RasterThreadPool& pool, int32_t first, int32_t last,
                             uint32_t participants, uint32_t chunks_per_participant = 4) {
  CallLog log{first, std::vector<Call>(std::max(1, last - first + 1))};
  pool.run(&CallLog::job, &log, first, last, participants, chunks_per_participant);
  return log.made();
}

TEST(RasterThreadPool, ThreadCountFromEnvironment) {
  struct Case {
    std::optional<std::string_view> value;
    unsigned hardware;
    uint32_t threads;
  };
  const Case cases[] = {
      {std::nullopt, 8, 8}, {"0", 8, 8},   {"33", 8, 8},   {"8x", 12, 12},
      {"", 12, 12},         {"0", 64, 32}, {"33", 64, 32}, {"", 0, 1},
      {"32", 4, 32},        {"1", 16, 1},  {"7", 16, 7},   {"+4", 16, 16},
      {" 4", 16, 16},       {"0x4", 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    EXPECT_EQ(c.threads, raster_thread_count(c.value, c.hardware));
  }
}

TEST(RasterThreadPool, ParallelPixelThresholdFromEnvironment) {
  struct Case {
    std::optional<std::string_view> value;
    uint64_t threshold;
  };
  const Case cases[] = {
      {std::nullopt, 2048}, {"", 2048},        {"0", 0},          {"500", 500},
      {"16777216", 16777216}, {"16777217", 2048}, {"12x", 2048}, {"-1", 2048},
      {"99999999999999999999999", 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    EXPECT_EQ(c.threshold, parallel_pixels_from(c.value));
  }
}

TEST(RasterThreadPool, ChunksGiveTheRemainderToTheFirstOnes) {
  struct Case {
    int32_t first;
    int32_t last;
    uint32_t participants;
    std::vector<int32_t> sizes;  // in item order
    uint32_t chunks_per_participant = 4;
  };
  std::vector<int32_t> eighths(4, 4);  // 100 items in 32 chunks
  eighths.resize(32, 3);
  const std::vector<Case> cases = {
      {0, 9, 4, std::vector<int32_t>(10, 1)},
      {0, 99, 4, {7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
      {-5, 2, 2, {1, 1, 1, 1, 1, 1, 1, 1}},
      {100, 102, 8, {1, 1, 1}},  // never more participants than items
      {0, 99, 4, eighths, 8},
      {0, 9, 2, {5, 5}, 1},
  };
  RasterThreadPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    std::vector<Call> calls =
        run_logged(pool, c.first, c.last, c.participants, c.chunks_per_participant);
    std::vector<int32_t> sizes;
    int32_t next = c.first;
    for (const Call& call : calls) {
      EXPECT_EQ(next, call.first);  // consecutive, each item once
      next = call.last + 1;
      sizes.push_back(call.last - call.first + 1);
      EXPECT_LT(call.participant, std::min<uint32_t>(c.participants, 4));
    }
    EXPECT_EQ(c.last + 1, next);
    EXPECT_EQ(c.sizes, sizes);
  }
}

TEST(RasterThreadPool, SmallJobsRunInlineAsParticipantZero) {
  struct Case {
    uint32_t threads;
    int32_t first;
    int32_t last;
    uint32_t participants;
  };
  const Case cases[] = {
      {4, 7, 7, 4},     // a single row
      {1, 0, 99, 8},    // a one-thread pool
      {4, 0, 99, 1},    // one participant requested
      {4, 0, 99, 0},
  };
  for (const Case& c : cases) {
    RasterThreadPool pool(c.threads);
    std::vector<Call> calls = run_logged(pool, c.first, c.last, c.participants);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.first, calls[0].first);
    EXPECT_EQ(c.last, calls[0].last);
    EXPECT_EQ(0u, calls[0].participant);
    EXPECT_EQ(std::this_thread::get_id(), calls[0].thread);
  }
}

TEST(RasterThreadPool, EmptyRangeRunsNothing) {
  RasterThreadPool pool(4);
  bool ran = false;
  pool.run([](void* ran, uint32_t, int32_t, int32_t) { *static_cast<bool*>(ran) = true; },
           &ran, 5, 4, 4);
  EXPECT_FALSE(ran);
}

// A job that dispatches again: the inner run executes inline on the thread
// that runs the outer chunk.
struct NestedJob {
  RasterThreadPool* pool;
  std::vector<int> hits = std::vector<int>(64 * 8, 0);
  std::vector<int> inline_inner = std::vector<int>(64, 0);

  static void inner(void* context, uint32_t participant, int32_t first, int32_t last) {
    auto* self = static_cast<NestedJob*>(context);
    for (int32_t i = first; i <= last; ++i) self->hits[i] += 1;
    if (participant == 0) self->inline_inner[first / 8] += 1;
  }
  static void outer(void* context, uint32_t, int32_t first, int32_t last) {
    auto* self = static_cast<NestedJob*>(context);
    for (int32_t row = first; row <= last; ++row) {
      self->pool->run(&inner, self, row * 8, row * 8 + 7, 4);
    }
  }
};

TEST(RasterThreadPool, RunInsideAJobRunsInline) {
  RasterThreadPool pool(4);
  NestedJob job{&pool};
  pool.run(&NestedJob::outer, &job, 0, 63, 4);
  EXPECT_EQ(std::vector<int>(64 * 8, 1), job.hits);
  EXPECT_EQ(std::vector<int>(64, 1), job.inline_inner);  // one inline call per row
}

TEST(RasterThreadPool, ShutdownReturnsWithWorkersAsleep) {
  auto pool = std::make_unique<RasterThreadPool>(32);
  EXPECT_EQ(32u, pool->thread_count());
  ASSERT_TRUE(wait_until_asleep(*pool));
  EXPECT_EQ(31u, pool->sleeping_workers());  // 32 threads: 31 workers
  std::vector<Call> calls = run_logged(*pool, 0, 271, 32);  // wakes them all
  EXPECT_EQ(128u, calls.size());
  ASSERT_TRUE(wait_until_asleep(*pool));
  pool.reset();
}

// Every chunk waits until all participants have entered one: the job
// finishes only when every sleeping worker woke and joined.
struct Rendezvous {
  uint32_t participants;
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> timed_out{false};

  static void job(void* context, uint32_t participant, int32_t, int32_t) {
    auto* self = static_cast<Rendezvous*>(context);
    self->seen.fetch_or(1u << participant);
    const uint32_t all = (1u << self->participants) - 1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (self->seen.load() != all) {
      if (std::chrono::steady_clock::now() > deadline) {
        self->timed_out = true;
        return;
      }
      std::this_thread::yield();
    }
  }
};

TEST(RasterThreadPool, SleepingWorkersAllWakeAndJoin) {
  RasterThreadPool pool(16);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(wait_until_asleep(pool));
    Rendezvous r{16};
    pool.run(&Rendezvous::job, &r, 0, 271, 16);
    EXPECT_FALSE(r.timed_out) << "round " << round;
    EXPECT_EQ(0xFFFFu, r.seen.load());
  }
}

TEST(RasterThreadPool, ShutdownReturnsWithWorkersSpinning) {
  auto pool = std::make_unique<RasterThreadPool>(8);
  std::vector<Call> calls = run_logged(*pool, 0, 271, 8);
  EXPECT_EQ(32u, calls.size());
  pool.reset();  // straight after a job: the workers are still spinning
}

// Many dispatches of varying shape, with the workers put to sleep now and
// then: every item runs exactly once in every dispatch. The item counters are
// plain integers, so under ThreadSanitizer a missing hand-over shows too.
// The sanitizer build runs fewer dispatches (each atomic operation costs it
// about a hundred times more), with the same share of pauses.
#ifndef POOL_STRESS_DISPATCHES
#define POOL_STRESS_DISPATCHES 100000
#endif

void stress(uint32_t threads) {
  constexpr int kDispatches = POOL_STRESS_DISPATCHES;
  RasterThreadPool pool(threads);
  std::vector<uint32_t> counts(300, 0);
  auto job = [](void* context, uint32_t, int32_t first, int32_t last) {
    auto* counts = static_cast<std::vector<uint32_t>*>(context);
    for (int32_t i = first; i <= last; ++i) (*counts)[i] += 1;
  };
  uint32_t state = 12345;
  for (int d = 0; d < kDispatches; ++d) {
    state = state * 1664525u + 1013904223u;
    const uint32_t participants = 2 + d % 15;        // 2..16
    const int32_t items = 1 + (state >> 8) % 300;     // 1..300
    pool.run(job, &counts, 0, items - 1, participants);
    for (int32_t i = 0; i < 300; ++i) {
      if (counts[i] != (i < items ? 1u : 0u)) {
        FAIL() << "dispatch " << d << ": item " << i << " ran " << counts[i] << " times";
      }
      counts[i] = 0;
    }
    if (d % 1000 == 999) {
      ASSERT_TRUE(wait_until_asleep(pool)) << "dispatch " << d;
    }
  }
}

TEST(RasterThreadPoolStress, SixteenThreads) { stress(16); }
TEST(RasterThreadPoolStress, ThreeThreads) { stress(3); }

}  // namespace
}  // namespace tervalo
