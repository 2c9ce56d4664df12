// One software presentation of a vblank: the 480x272 8888 guest frame read
// from EDRAM, uploaded into the window's streaming texture, and the
// 960x584 window (picture and toolbar) composed and presented on SDL's
// dummy driver with its software renderer. Target: at most 4 ms per frame,
// a quarter of a vblank.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "host/host_display.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kEdram = 0x04000000;

void BM_SoftwarePresentation(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("TERVALO_WINDOW", "1", 1);
  unsetenv("TERVALO_WINDOW_SCALE");
  unsetenv("KESTRIN_OUTPUT_RESOLUTION");
  static tervalo::Runtime runtime(0x2000000);
  for (uint32_t i = 0; i < 512 * 272; ++i) runtime.memory.write32(kEdram + 4 * i, i * 2654435761u);
  const tervalo::DisplayFramebuffer fb{kEdram, 480, 272, 512, 3};
  tervalo::init_host_display();
  for (auto _ : state) tervalo::present_guest_frame(runtime, fb);
  tervalo::shutdown_host_display();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftwarePresentation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
