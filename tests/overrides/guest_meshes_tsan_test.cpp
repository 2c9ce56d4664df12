// The model-load hook on the emulation thread against the draw path's
// lookups and its render-resources "draw" lines on another thread, run
// under ThreadSanitizer. Guest memory stays as written before the threads
// start; the hook alternates two records under one vertex buffer, so the
// registry entry changes at every round.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ge/draw_traces.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_hooks.h"
#include "overrides/model_traces.h"
#include "tests/overrides/model_hooks_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRounds = 100000;

TEST(GuestMeshThreads, LoadsRaceLookupsAndDrawLines) {
  test_support::ScopedTempDir dir;
  const test_support::ScopedEnv trace("KESTRIN_TRACE_RENDER_RESOURCES",
                                      (dir.path() / "resources.jsonl").string());
  tervalo::reset_draw_traces();
  kestrin::overrides::clear_guest_meshes();
  hook_test::HookRig rig;
  hook_test::MeshRecord a;
  hook_test::MeshRecord b = a;
  b.record = 0x08500810;
  b.table = 0x08500900;
  for (const auto* m : {&a, &b}) {
    m->write(rig);
    m->segment(rig, 1, 4, 20, 50);
  }
  const uint32_t v = a.vertex_base + 20 * 24;
  const uint32_t i = a.index_base + 100;

  std::atomic<bool> done{false};
  uint64_t found = 0;
  std::thread draws([&] {
    while (!done.load()) {
      if (kestrin::overrides::find_mesh_segment_for_draw(rig.rt, v, i, 0x40006)) ++found;
      if (kestrin::overrides::find_guest_mesh(rig.rt, a.record)) ++found;
      if (kestrin::overrides::find_guest_mesh(rig.rt, b.record)) ++found;
      tervalo::trace_draw_resource(v, i, 0, 0x40006, 24);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    (round % 2 == 0 ? a : b).pass_load_site(rig);
    kestrin::overrides::record_model_load(rig.rt, rig.context);
  }
  done.store(true);
  draws.join();
  EXPECT_GT(found, 0u);
  EXPECT_FALSE(kestrin::overrides::find_guest_mesh(rig.rt, a.record));
  EXPECT_TRUE(kestrin::overrides::find_guest_mesh(rig.rt, b.record));
  kestrin::overrides::clear_guest_meshes();
  tervalo::reset_draw_traces();
}

}  // namespace
