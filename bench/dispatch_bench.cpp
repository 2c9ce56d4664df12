// Dispatches per second of the plain loop, and guest-memory fast-path reads
// and writes per second.

#include <benchmark/benchmark.h>

#include "runtime/runtime.h"

namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;

// A registered function that only moves the pc between two words.
uint64_t hop(Runtime*, AllegrexContext* c) {
  // Bit 2 flips, so 0x08804000 becomes 0x08804004 and the next call turns it back; both addresses
  // need a registration below.
  c->pc ^= 4;
  return 0;
}

void BM_DispatchLoop(benchmark::State& state) {
  Runtime runtime(0x2000000);
  runtime.register_function(0x08804000, hop, "hop");
  runtime.register_function(0x08804004, hop, "hop");
  const uint64_t dispatches = 1 << 20;
  for (auto _ : state) {
    // hop has no exit of its own, so the count passed here has to bound the run; the item total
    // multiplies by the same count.
    runtime.run(0x08804000, dispatches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dispatches));
}
BENCHMARK(BM_DispatchLoop);

void BM_GuestMemoryRead32(benchmark::State& state) {
  tervalo::GuestMemory memory(0x2000000);
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t a = 0x08800000; a < 0x08810000; a += 4) sum += memory.read32(a);
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
  }
  // 0x10000 bytes in steps of 4 make 0x4000 reads a pass; change this with the loop's range.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 0x4000));
}
BENCHMARK(BM_GuestMemoryRead32);

void BM_GuestMemoryWrite32(benchmark::State& state) {
  tervalo::GuestMemory memory(0x2000000);
  uint32_t value = 0;
  for (auto _ : state) {
    for (uint32_t a = 0x08800000; a < 0x08810000; a += 4) memory.write32(a, ++value);
    // Makes the stores count as observed, so they can't be optimised away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 0x4000));
}
BENCHMARK(BM_GuestMemoryWrite32);

}  // namespace

BENCHMARK_MAIN();
