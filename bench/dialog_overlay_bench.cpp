// The dialog overlay the vblank hub asks for at every vblank when the GPU
// presents straight to the window, with a 960x584 window on SDL's dummy
// driver:
//   nothing to show  one event pump, no drawing, the hub's buffer untouched;
//                    target under 20 us.
//   message          the message screen in the game's fonts (test fonts of
//                    tests/host/dialog_fonts.h) with 20 lines of text and
//                    YES/NO; target at most 2 ms, an eighth of a vblank.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/game_fonts.h"
#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "tests/host/dialog_fonts.h"

namespace {

void open_window() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("TERVALO_WINDOW", "1", 1);
  unsetenv("TERVALO_WINDOW_SCALE");
  unsetenv("KESTRIN_OUTPUT_RESOLUTION");
  unsetenv("KESTRIN_DIALOG_OVERLAY_TEST");
  tervalo::init_host_display();
  // The overlay is built only for direct presentation; the flag is all it reads.
  tervalo::host_display_state().direct_presentation = true;
}

void close_window() {
  tervalo::host_display_state().direct_presentation = false;
  tervalo::shutdown_host_display();
}

void BM_OverlayNothingToShow(benchmark::State& state) {
  open_window();
  std::vector<uint8_t> pixels(960 * 544 * 4, 7);
  const std::vector<uint8_t> before = pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tervalo::build_dialog_overlay(pixels, width, height));
  }
  if (pixels != before) state.SkipWithError("the overlay buffer was touched");
  close_window();
}
BENCHMARK(BM_OverlayNothingToShow)->Unit(benchmark::kMicrosecond);

void BM_OverlayGameFontMessage20Lines(benchmark::State& state) {
  const std::filesystem::path fonts =
      std::filesystem::temp_directory_path() / ("dialog_overlay_bench_fonts_" +
                                                std::to_string(getpid()) + ".xrm");
  std::ofstream(fonts, std::ios::binary) << dialog_fonts::container();
  const bool ready = tervalo::load_game_fonts(fonts);
  std::filesystem::remove(fonts);
  if (!ready) {
    state.SkipWithError("the test fonts did not load");
    return;
  }
  open_window();
  tervalo::HostMessageDialog& dialog = tervalo::host_message_dialog();
  dialog.visible = true;
  dialog.yes_no = true;
  dialog.cancel_allowed = true;
  for (int i = 1; i <= 20; ++i) dialog.text += "Line " + std::to_string(i) + " of the message\n";
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tervalo::build_dialog_overlay(pixels, width, height));
    benchmark::ClobberMemory();
  }
  dialog = {};
  close_window();
  tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
}
BENCHMARK(BM_OverlayGameFontMessage20Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
