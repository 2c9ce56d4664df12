// The command pose store and the pose capture hook, one thread (part of
// model_replacement_bench):
// - consume_command_pose for a frame of 2,000 PRIM draws, with 32,768
//   pending entries in 128 batches of 256 parts: draws that nobody
//   recorded (/0) and draws that each take a recorded pose, the mesh
//   check included (/2000) (target: 0.25 ms a frame);
// - capture_pose_snapshot per part of a three-part skinned mesh whose
//   candidate is cached, with its submission to the store (target: 2 us a
//   part).

#include <benchmark/benchmark.h>

#include "overrides/command_pose_store.h"
#include "overrides/model_hooks.h"
#include "tests/overrides/pose_fixture.h"

namespace {

using namespace kestrin::overrides;

constexpr uint32_t kWord = 0x04040004;  // a strip of four vertices
constexpr uint32_t kFirstCommand = 0x08900000;

// Fills the store with 128 complete batches of the rig's mesh, 256 parts
// each, every part recorded.
void fill_store(pose_fixture::PoseRig& rig) {
  CommandPoseStore& store = command_pose_store();
  store.clear();
  const auto& m = rig.mesh;
  const PoseCaptureKey key{m.record, m.key, m.vertex_base, m.index_base, m.vertex_count, m.index_count, 0, 0};
  auto snapshot = std::make_shared<PoseSnapshot>();
  snapshot->key = key;
  snapshot->matrices.resize(256);
  for (uint32_t b = 0; b < 128; ++b) {
    const uint64_t serial = store.begin_batch(key, 256);
    for (uint32_t slot = 0; slot < 256; ++slot) {
      store.record_command_pose(serial, slot, kFirstCommand + 16 * (256 * b + slot), kWord, 0x100, 0x200);
    }
    store.complete_batch(serial, snapshot);
  }
}

void BM_ConsumeCommandPoseFrame(benchmark::State& state) {
  pose_fixture::PoseRig rig(pose_fixture::Switches{true, false, false});
  rig.register_mesh();
  const bool recorded = state.range(0) != 0;
  fill_store(rig);
  uint32_t handed = 0;
  for (auto _ : state) {
    handed = 0;
    for (uint32_t draw = 0; draw < 2000; ++draw) {
      // Unrecorded draws lie between the recorded words.
      const uint32_t address = kFirstCommand + 16 * draw + (recorded ? 0 : 4);
      handed += consume_command_pose(rig.rig.rt, address, 0x100, 0x200, kWord & 0xFFFFFF).snapshot != nullptr;
    }
    if (recorded) {
      state.PauseTiming();
      fill_store(rig);
      state.ResumeTiming();
    }
  }
  if (handed != (recorded ? 2000 : 0)) state.SkipWithError("unexpected answers");
}
BENCHMARK(BM_ConsumeCommandPoseFrame)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_CapturePosePerPart(benchmark::State& state) {
  pose_fixture::PoseRig rig(pose_fixture::Switches{true, false, false});
  rig.ready();
  rig.capture(0);  // loads the candidate
  uint32_t part = 0;
  for (auto _ : state) {
    rig.capture(part);
    part = (part + 1) % 3;
  }
  if (command_pose_store().batch_count() == 0) state.SkipWithError("nothing submitted");
}
BENCHMARK(BM_CapturePosePerPart);

}  // namespace
