// The controller-step harness's costs. In process: one pause whose command
// is already waiting (the 480x272 capture, status.json written and renamed
// twice, the command read, applied and logged), without the poll's sleep.
// End to end: the demo's launcher run by the end-to-end driver through 120
// one-vblank steps: the time from a command written to the next pause's
// status.json (the harness's poll period, the guest's frame and the
// driver's own 1 ms poll), and the scripted vblanks per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>

#include "diagnostics/controller_step.h"
#include "host/display_state.h"
#include "runtime/runtime.h"
#include "tests/support/launcher_process.h"
#include "tests/support/step_driver.h"
#include "tests/support/test_support.h"

#include "bench/quiet_stderr.h"

namespace {

namespace fs = std::filesystem;

using bench_support::QuietStderr;

void BM_PauseWithTheCommandWaiting(benchmark::State& state) {
  test_support::ScopedTempDir dir;
  setenv("KESTRIN_CONTROL_DIRECTORY", (dir.path() / "control").c_str(), 1);
  tervalo::controller_step_state() = tervalo::ControllerStep();
  tervalo::Runtime runtime(0x2000000);
  for (uint32_t i = 0; i < 512 * 272; ++i) runtime.memory.write32(0x04000000 + i * 4, i * 0x9E3779B1u);
  const tervalo::DisplayFramebuffer fb{0x04000000, 480, 272, 512, 3};
  QuietStderr quiet;
  uint64_t vblank = 1;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::write_file(dir.path() / "control" / "command.txt",
                             std::to_string(vblank) + " " + std::to_string(vblank + 1) + " 0 128 128\n");
    state.ResumeTiming();
    tervalo::controller_step_vblank(runtime, fb, vblank);
    ++vblank;
  }
  unsetenv("KESTRIN_CONTROL_DIRECTORY");
}
BENCHMARK(BM_PauseWithTheCommandWaiting)->Unit(benchmark::kMillisecond);

#ifdef BENCH_DEMO_EXE
void BM_ScriptedDemoOneVblankSteps(benchmark::State& state) {
  constexpr int kSteps = 120;
  std::string scenario;
  for (int v = 2; v <= kSteps; ++v) scenario += std::to_string(v) + " 0x20 128 128\n";
  scenario += "600 0x8 128 128\n";  // START: the demo ends and saves
  double ms_per_step = 0;
  double vblanks_per_second = 0;
  for (auto _ : state) {
    test_support::DemoInstalled demo(BENCH_DEMO_EXE, BENCH_DEMO_ISO);
    test_support::StepRunOptions options;
    options.exe = demo.exe();
    options.out = demo.dir() / "run";
    options.env = {{"XDG_DATA_HOME", (demo.dir() / "user-data").string()},
                   {"TERVALO_FRAME_DUMP_DIR", ""}};
    const auto start = std::chrono::steady_clock::now();
    const test_support::StepRun run = test_support::run_scenario(options, scenario);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.failure.empty() || run.step_ms.empty()) {
      state.SkipWithError(("the scripted run failed: " + run.failure).c_str());
      return;
    }
    ms_per_step = std::accumulate(run.step_ms.begin(), run.step_ms.end(), 0.0) / run.step_ms.size();
    vblanks_per_second = kSteps / seconds;
  }
  state.counters["ms_per_step"] = ms_per_step;
  state.counters["scripted_vblanks_per_s"] = vblanks_per_second;
}
BENCHMARK(BM_ScriptedDemoOneVblankSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
