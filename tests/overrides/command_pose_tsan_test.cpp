// Built with ThreadSanitizer, with the command pose store, the pose hooks,
// the pose stores, the guest mesh registry and the skin candidate cache:
// the emulation thread captures parts and records their commands while the
// GE worker's draws consume them, claim their batches and mark them drawn,
// with the command-pose traces written from both threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "overrides/command_pose_store.h"
#include "tests/overrides/pose_fixture.h"

namespace {

using namespace kestrin::overrides;

TEST(CommandPoseThreads, CapturesAndDrawsOnTwoThreads) {
  pose_fixture::PoseRig rig;
  rig.ready();
  constexpr int kRounds = 100000;
  std::atomic<bool> done = false;
  uint64_t handed = 0;
  std::thread draws([&] {
    while (!done.load()) {
      for (uint32_t p = 0; p < 3; ++p) {
        const CommandPose pose = rig.consume(p);
        if (pose.batch_state == nullptr) continue;
        ++handed;
        int32_t free = 0;
        if (pose.batch_state->compare_exchange_strong(free, 1) && p == 0) pose.batch_state->exchange(2);
      }
    }
  });
  for (int round = 0; round < kRounds; ++round) rig.submit_all();
  done.store(true);
  draws.join();
  EXPECT_EQ(CommandPoseStore::kMaxBatches, command_pose_store().batch_count());
  EXPECT_GT(handed, 0u);
  EXPECT_LE(command_pose_store().pending_count(), 3u);
}

}  // namespace
