// Built with ThreadSanitizer, with the pose stores, the bindings reader,
// the skin model and the candidate cache: the capture side (the emulation
// thread) and the draw side (the GE worker) ask for the same candidate
// while parts are pushed into both stores and the trace store is searched,
// and each side deforms the shared candidate.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "overrides/pose_store.h"
#include "overrides/skin_candidates.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace kestrin::overrides;

constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(SkinThreads, CaptureAndDrawShareTheCandidateAndTheStores) {
  test_support::ScopedTempDir root;
  const test_support::ScopedEnv env("KESTRIN_OVERRIDE_ROOT", root.path().string());
  const auto folder = root.path() / "models" / "drone_trooper";
  std::filesystem::create_directories(folder);
  msh_writer::write(folder / "model.msh", msh_writer::encode(skin_fixture::two_bone_file()));
  test_support::write_file(folder / "model.bindings", skin_fixture::kTwoBoneBindings);
  reset_skin_candidates();
  skin_pose_store().clear();
  trace_pose_store().clear();
  GuestMesh mesh;
  mesh.name = "drone_trooper";
  const PoseCaptureKey key{1, 2, 3, 4, 5, 6, 7, 8};

  testing::internal::CaptureStderr();
  int captured = 0, drawn = 0, matched = 0;
  std::thread capture([&] {
    for (int i = 0; i < 200; ++i) {
      if (load_skin_candidate(mesh) == nullptr) continue;
      std::array<float, 16> part = kIdentity;
      part[12] = static_cast<float>(i);
      skin_pose_store().push_part(key, 2, 0, part, kIdentity);
      if (skin_pose_store().push_part(key, 2, 1, kIdentity, kIdentity)) ++captured;
      trace_pose_store().push_part(key, 1, 0, part, kIdentity);
    }
  });
  std::thread draw([&] {
    for (int i = 0; i < 200; ++i) {
      const auto skin = load_skin_candidate(mesh);
      if (skin == nullptr) continue;
      std::array<float, 12> world{1, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(i), 0, 0};
      if (const auto pose = trace_pose_store().find_part_match(key, 0, world)) {
        ++matched;
        Model out;
        std::string error;
        if (skin->apply_pose(*pose, &out, &error) || !error.empty()) ++drawn;
      }
    }
  });
  capture.join();
  draw.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(200, captured);
  EXPECT_EQ(matched, drawn);
  EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n')) << log;  // loaded once
  reset_skin_candidates();
}

}  // namespace
