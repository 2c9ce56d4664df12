// The diagnostics' costs: one dumped 480x272 frame in format 8888 (read,
// hash, PPM written to the page cache), one 32 MiB RAM dump, the four
// diagnostic steps of a vblank with every switch off, the render report step
// alone with every variable unset, and one draw reported to the material
// audit, on (among 4,096 keys) and off (the draw path's link test). The dumps go to a
// directory under the system's temporary directory; their lines on standard
// error are sent to /dev/null while the benchmarks run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/frame_capture.h"
#include "diagnostics/material_audit.h"
#include "diagnostics/ram_dumps.h"
#include "diagnostics/realtime_speed.h"
#include "diagnostics/render_report.h"
#include "ge/material_audit_link.h"
#include "host/display_state.h"
#include "runtime/runtime.h"

#include "bench/quiet_stderr.h"

namespace {

namespace fs = std::filesystem;

using bench_support::QuietStderr;

fs::path bench_directory(const char* name) {
  const fs::path path = fs::temp_directory_path() / ("kestrin-diagnostics-bench-" + std::to_string(getpid())) / name;
  fs::create_directories(path);
  return path;
}

void fill_framebuffer(tervalo::Runtime& runtime) {
  for (uint32_t i = 0; i < 512 * 272; ++i) runtime.memory.write32(0x04000000 + i * 4, i * 0x9E3779B1u);
}

void BM_DumpFrame480x272Format8888(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  fill_framebuffer(runtime);
  const fs::path directory = bench_directory("frames");
  setenv("TERVALO_FRAME_DUMP_DIR", directory.c_str(), 1);
  setenv("TERVALO_FRAME_DUMP_DUPLICATES", "", 1);  // every vblank writes
  setenv("TERVALO_FRAME_DUMP_LIMIT", "0", 1);
  tervalo::frame_dump_reset();
  const tervalo::DisplayFramebuffer fb{0x04000000, 480, 272, 512, 3};
  {
    QuietStderr quiet;
    for (auto _ : state) tervalo::frame_capture_vblank(runtime, fb);
  }
  unsetenv("TERVALO_FRAME_DUMP_DIR");
  tervalo::frame_dump_reset();
  fs::remove_all(directory.parent_path());
  state.SetBytesProcessed(state.iterations() * 480 * 272 * 3);
}
BENCHMARK(BM_DumpFrame480x272Format8888)->Unit(benchmark::kMillisecond);

void BM_RamDump32MiB(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  tervalo::RamDumpConfig config;
  config.enabled = true;
  config.directory = bench_directory("ram");
  config.first_vblank = 1;
  config.last_vblank = 1;
  {
    QuietStderr quiet;
    for (auto _ : state) tervalo::write_due_ram_dump(runtime, config, 1);
  }
  fs::remove_all(config.directory.parent_path());
  state.SetBytesProcessed(state.iterations() * 0x2000000);
}
BENCHMARK(BM_RamDump32MiB)->Unit(benchmark::kMillisecond);

// What the hub calls of the diagnostics each vblank, every switch off. The
// capture step includes the render report it hands the count to.
void BM_VblankEverySwitchOff(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  tervalo::frame_dump_reset();
  const tervalo::DisplayFramebuffer fb{0x04000000, 480, 272, 512, 3};
  for (auto _ : state) {
    tervalo::realtime_speed_vblank();
    tervalo::frame_capture_vblank(runtime, fb);
    tervalo::ram_snapshot_vblank(runtime);
    tervalo::ram_dump_vblank(runtime);
  }
}
BENCHMARK(BM_VblankEverySwitchOff);

void BM_RenderReportEveryVariableUnset(benchmark::State& state) {
  uint64_t count = 0;
  for (auto _ : state) tervalo::render_report_vblank(++count);
}
BENCHMARK(BM_RenderReportEveryVariableUnset);

uint64_t bench_vblank() { return 1; }

// The draw path's side: `link` is the material audit link as the program
// entry sets it. With the audit on, the map holds 4,096 keys and the draw
// hits one in the middle.
void reported_draws(benchmark::State& state, bool on) {
  const fs::path directory = bench_directory("audit");
  if (on) setenv("KESTRIN_MATERIAL_AUDIT", (directory / "audit.json").c_str(), 1);
  tervalo::material_audit_begin(&bench_vblank);
  tervalo::material_audit_link = on ? &tervalo::material_audit_record_draw : nullptr;
  std::array<uint32_t, 256> registers{};
  for (uint32_t type = 0; on && type < tervalo::MaterialAudit::kMaximumKeys; ++type) {
    registers[0x12] = type;
    tervalo::material_audit_record_draw(registers, 3);
  }
  registers[0x12] = 2048;
  for (auto _ : state) {
    const tervalo::MaterialAuditLink link = tervalo::material_audit_link;
    benchmark::DoNotOptimize(link);
    if (link != nullptr) link(registers, 3);
  }
  unsetenv("KESTRIN_MATERIAL_AUDIT");
  tervalo::material_audit_begin(&bench_vblank);
  tervalo::material_audit_link = nullptr;
  fs::remove_all(directory.parent_path());
}
void BM_MaterialAuditDrawOn(benchmark::State& state) { reported_draws(state, true); }
void BM_MaterialAuditDrawOff(benchmark::State& state) { reported_draws(state, false); }
BENCHMARK(BM_MaterialAuditDrawOn);
BENCHMARK(BM_MaterialAuditDrawOff);

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"TERVALO_REALTIME_SPEED_DIAG", "KESTRIN_RAM_SNAPSHOT_AT", "TERVALO_RAM_DUMP_DIR",
                           "TERVALO_FRAME_DUMP_DIR", "KESTRIN_HD_CAPTURE", "KESTRIN_HD_START_VBLANK",
                           "KESTRIN_RENDER_REPORT", "KESTRIN_RENDER_START_VBLANK", "KESTRIN_WORLD_REPORT",
                           "KESTRIN_MATERIAL_AUDIT", "KESTRIN_MATERIAL_AUDIT_START"}) {
    unsetenv(name);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
