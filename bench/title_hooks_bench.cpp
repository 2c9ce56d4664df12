// The action getter hook per call: the game asks for its action values many
// times a frame (about 2,000 calls), so one call must stay near 100 ns (0.2
// ms of a 16.7 ms frame). The map is tracked and owned, the frame's sample
// is a connected pad with both sticks pushed and both triggers full; ids
// cycle through 0..27 from the infantry call site, or through the turret's
// 17 from its own.
//   ns per call   the benchmark's time per iteration

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host/title/title_hooks.h"
#include "runtime/runtime.h"
#include "tests/host/title/title_test_support.h"

namespace {

constexpr uint32_t kMap = 0x08B15FB0;
constexpr uint32_t kValues = 0x08B16000;

void run_hook(benchmark::State& state, const char* scheme, uint32_t caller, uint32_t count) {
  setenv("KESTRIN_CONTROLS", scheme, 1);
  unsetenv("KESTRIN_TRACE_ACTIONS");
  tervalo::Runtime runtime(0x2000000);
  kestrin::install_action_hook(runtime);
  title_test::write_control_map(runtime, kMap, count, kValues);
  kestrin::apply_modern_control_sample(title_test::pushed_sticks(0), 1);
  kestrin::track_control_map_ownership(kMap, true, kestrin::kAcceptedUpdateCaller);
  tervalo::AllegrexContext ctx;
  uint32_t id = 0;
  for (auto _ : state) {
    ctx.gpr[tervalo::kA0] = kMap;
    ctx.gpr[tervalo::kA1] = id;
    ctx.gpr[tervalo::kRa] = caller;
    kestrin::action_value_hook(&runtime, &ctx);
    benchmark::DoNotOptimize(ctx.fpr[0]);
    id = id + 1 == count ? 0 : id + 1;
  }
}

void BM_ModernInfantry(benchmark::State& state) {
  run_hook(state, "modern", kestrin::kInfantryCaller, 28);
}
void BM_ModernTurret(benchmark::State& state) {
  run_hook(state, "modern", kestrin::kTurretCaller, kestrin::kTurretActionCount);
}
void BM_LegacyInfantry(benchmark::State& state) {
  run_hook(state, "legacy", kestrin::kInfantryCaller, 28);
}
BENCHMARK(BM_ModernInfantry);
BENCHMARK(BM_ModernTurret);
BENCHMARK(BM_LegacyInfantry);

}  // namespace

BENCHMARK_MAIN();
