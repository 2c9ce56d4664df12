// The menu mouse support's per-vblank step: it reads the focused page's
// widget tree from guest memory every frame, so it must stay small beside
// a 16.7 ms frame.
//   page of 200 widgets   200 buttons (a selectable container with a text
//                         leaf each) in 5 x 5 groups, 4 levels deep, and a
//                         list last on the page with the pointer over one
//                         of its rows (target: at most 50 µs a vblank)
//   self-referencing page a container whose 512 children are itself: every
//                         walk spends its budget (target: at most 1 ms)
//   µs per vblank         the benchmark's time per iteration

#include <benchmark/benchmark.h>

#include "host/host_input.h"
#include "host/title/guest_calls.h"
#include "host/title/menu_cursor.h"
#include "host/title/modern_controls.h"
#include "host/title/pc_settings.h"
#include "runtime/runtime.h"
#include "tests/host/title/menu_page_builder.h"

namespace {

constexpr uint32_t kBlock = 0x08D00000;

uint64_t returns(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->pc = c->gpr[tervalo::kRa];
  return 0;
}

void ready(tervalo::Runtime& runtime) {
  kestrin::menu_cursor_state() = {};
  kestrin::menu_cursor_state().diagnostics = false;
  kestrin::pc_settings_bridge() = {};
  kestrin::pc_settings_bridge().installed = true;
  kestrin::pc_settings_bridge().block = kBlock;
  runtime.register_function(kBlock + kestrin::kTrampoline, kestrin::pc_settings_return, "return");
  runtime.register_function(kestrin::kFocusNotification, returns, "focus");
  kestrin::modern_controls().mouse_active.store(true);
}

void run(benchmark::State& state, tervalo::Runtime& runtime) {
  tervalo::AllegrexContext context;
  for (auto _ : state) kestrin::menu_cursor_update(runtime, context);
}

void BM_PageOf200Widgets(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  ready(runtime);
  menu_test::MenuPageBuilder b(runtime.memory);
  const uint32_t page = b.page(0x700);
  uint32_t id = 1;
  for (int g = 0; g < 5; ++g) {
    const uint32_t group = b.container(page, 2001, 0, false);
    for (int s = 0; s < 5; ++s) {
      const uint32_t sub = b.container(group, 2001, 0, false);
      for (int i = 0; i < 8; ++i) {
        b.button(sub, id++, {static_cast<float>(10 * i), static_cast<float>(10 * s), 8, 8});
      }
    }
  }
  b.list(page, 0x11, {200, 100, 120, 50}, 20, 5, 0, 0);
  tervalo::inject_pointer_absolute(250, 125);
  run(state, runtime);
}
BENCHMARK(BM_PageOf200Widgets)->Unit(benchmark::kMicrosecond);

void BM_SelfReferencingPage(benchmark::State& state) {
  tervalo::Runtime runtime(0x2000000);
  ready(runtime);
  menu_test::MenuPageBuilder b(runtime.memory);
  const uint32_t page = b.page(0x700);
  b.button(page, 1, {0, 0, 8, 8});
  const uint32_t loop = b.container(page, 2001, 0, false);
  for (int i = 0; i < 512; ++i) b.add(loop, loop);
  tervalo::inject_pointer_absolute(250, 125);
  run(state, runtime);
}
BENCHMARK(BM_SelfReferencingPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
