// Translated code against native code: the compute kernels of bench/kernels
// run natively and, built for the guest and translated by tools/unitgen, on
// the runtime, in one process run. The native side is built twice: with the
// project's flags (the host compiler vectorises some loops) and without
// vectorisation ("scalar"). Before timing, each kernel's checksum is
// compared between the sides; after timing, the ratios translated / native
// and translated / scalar of the median real time per kernel are printed.
// Each benchmark repeats kRepetitions times in the one process; pin the
// process to one core (taskset -c N) for steadier figures. Last,
// probed/calls runs the call-heavy kernel with the collision probes' hooks
// installed (every probe switched on, every window closed), which sends
// every guest call through the runtime's chained-call path for the rest of
// the process.
//
//   build/bench/translated_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/kernels/kernels.h"
#include "bench_kernels_program/program.h"
#include "diagnostics/collision_probe_switches.h"
#include "diagnostics/collision_probes.h"
#include "hle/dispatch_hooks.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"

extern "C" uint32_t scalar_bench_kernel(uint32_t kernel, uint32_t seed);

namespace {

constexpr uint32_t kSeed = 0x1234567;
constexpr uint32_t kStackTop = 0x09F00000;
constexpr char kGuestReturned[] = "Guest returned";

struct Kernel {
  BenchKernel id;
  const char* name;
};
constexpr Kernel kKernels[] = {
    {kBenchCrc32, "crc32"},   {kBenchSort, "sort"},          {kBenchHashTable, "hash_table"},
    {kBenchMatrix, "matrix"}, {kBenchNBody, "n_body"},       {kBenchFibonacci, "fibonacci"},
    {kBenchVfpu, "vfpu"},     {kBenchHeapSort, "heap_sort"}, {kBenchCalls, "calls"},
    {kBenchMethods, "methods"},
};
constexpr int kRepetitions = 5;

uint64_t guest_returned(tervalo::Runtime* runtime, tervalo::AllegrexContext*) {
  runtime->stop(kGuestReturned);
  return 0;
}

// The translated kernels: one runtime with the module loaded and its units
// registered; each call runs main(kernel, seed) to its return.
class TranslatedKernels {
 public:
  TranslatedKernels() : runtime_(std::make_unique<tervalo::Runtime>(0x2000000)) {
    tervalo::PspExecutable executable = tervalo::load_psp_executable(BENCH_KERNELS_MODULE);
    executable.load(*runtime_, bench_kernels_program::kLoadBase);
    bench_kernels_program::register_program(*runtime_);
    bench_kernels_program::register_callback_entries(*runtime_);
    runtime_->register_function(0, guest_returned, "bench_guest_returned");
  }

  uint32_t run(uint32_t kernel, uint32_t seed) {
    tervalo::AllegrexContext& cpu = runtime_->cpu();
    cpu.gpr[tervalo::kA0] = kernel;
    cpu.gpr[tervalo::kA1] = seed;
    cpu.gpr[tervalo::kRa] = 0;
    cpu.gpr[tervalo::kSp] = kStackTop;
    runtime_->run(bench_kernels_program::kEntryPoint, 1'000'000'000);
    if (runtime_->stop_reason() != kGuestReturned) throw std::runtime_error(runtime_->stop_reason());
    return cpu.gpr[2];
  }

 private:
  std::unique_ptr<tervalo::Runtime> runtime_;
};

TranslatedKernels& translated() {
  static TranslatedKernels kernels;
  return kernels;
}

void native_kernel(benchmark::State& state, BenchKernel kernel) {
  for (auto _ : state) benchmark::DoNotOptimize(bench_kernel(kernel, kSeed));
}

void scalar_kernel(benchmark::State& state, BenchKernel kernel) {
  for (auto _ : state) benchmark::DoNotOptimize(scalar_bench_kernel(kernel, kSeed));
}

void translated_kernel(benchmark::State& state, BenchKernel kernel) {
  for (auto _ : state) benchmark::DoNotOptimize(translated().run(kernel, kSeed));
}

// Installs the probes as the profile installer would with the three
// switches set and their windows at vblank 1, which no bench run reaches.
void install_closed_probes() {
  tervalo::CollisionProbeSwitches& switches = tervalo::collision_probe_switches();
  switches.root_probe = switches.chain_trace = switches.census = true;
  switches.root_start_vblank = switches.root_end_vblank = 1;
  switches.chain_start_vblank = switches.chain_end_vblank = 1;
  switches.census_start_vblank = switches.census_end_vblank = 1;
  tervalo::install_collision_probes();
  marl::update_dispatch_hook();
}

void probed_kernel(benchmark::State& state, BenchKernel kernel) {
  install_closed_probes();
  for (auto _ : state) benchmark::DoNotOptimize(translated().run(kernel, kSeed));
}

// Keeps the console output and the real time of every benchmark (the median
// of its repetitions when there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Iteration) {
        times_.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The two sides must compute the same thing before their times mean much.
  bool all_equal = true;
  for (const Kernel& kernel : kKernels) {
    const uint32_t native = bench_kernel(kernel.id, kSeed);
    const uint32_t scalar = scalar_bench_kernel(kernel.id, kSeed);
    const uint32_t guest = translated().run(kernel.id, kSeed);
    const bool equal = native == guest && scalar == guest;
    std::printf("%-10s native 0x%08X scalar 0x%08X translated 0x%08X %s\n", kernel.name, native,
                scalar, guest, equal ? "equal" : "DIFFERENT");
    all_equal = all_equal && equal;
  }

  for (const Kernel& kernel : kKernels) {
    const std::pair<const char*, void (*)(benchmark::State&, BenchKernel)> sides[] = {
        {"native/", native_kernel}, {"scalar/", scalar_kernel}, {"translated/", translated_kernel}};
    for (const auto& [side, function] : sides) {
      benchmark::RegisterBenchmark((std::string(side) + kernel.name).c_str(), function, kernel.id)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kRepetitions);
    }
  }
  benchmark::RegisterBenchmark("probed/calls", probed_kernel, kBenchCalls)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(kRepetitions);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-10s %10s %10s %10s %8s %8s\n", "kernel", "native", "scalar", "translated",
              "/native", "/scalar");
  const auto time_of = [&](const char* side, const Kernel& kernel) {
    const auto found = reporter.times().find(std::string(side) + "/" + kernel.name);
    return found == reporter.times().end() ? 0.0 : found->second;
  };
  for (const Kernel& kernel : kKernels) {
    const double native = time_of("native", kernel);
    const double scalar = time_of("scalar", kernel);
    const double guest = time_of("translated", kernel);
    if (native == 0.0 || scalar == 0.0 || guest == 0.0) continue;
    std::printf("%-10s %8.3fms %8.3fms %8.3fms %7.2fx %7.2fx\n", kernel.name, native, scalar, guest,
                guest / native, guest / scalar);
  }
  const double plain = reporter.times().count("translated/calls") != 0
                           ? reporter.times().at("translated/calls")
                           : 0.0;
  const double probed =
      reporter.times().count("probed/calls") != 0 ? reporter.times().at("probed/calls") : 0.0;
  if (plain != 0.0 && probed != 0.0) {
    std::printf("calls with the probes' hooks installed: %.3fms, %.2fx translated\n", probed,
                probed / plain);
  }
  return all_equal ? 0 : 1;
}
