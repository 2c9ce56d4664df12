/*
 * Checks how PoseStore collects the parts of a submission and what it publishes. Parts go in
 * through push_part, which returns null until the last expected part arrives and then a snapshot
 * with a serial, the raw matrices and the ones composed with the camera. Table-driven sequences
 * cover the order of parts and the cases that throw away an open capture. Further tests cover the
 * composition itself, the limit on kept snapshots and the separation of the two global stores.
 * Apart from the last, the tests use local stores and share no state.
 */
#include "overrides/pose_store.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

using kestrin::overrides::PoseCaptureKey;
using kestrin::overrides::PoseStore;
using Matrix = std::array<float, 16>;

constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Key B differs from A in the capture's a0 word only.
constexpr PoseCaptureKey kKeyA{0x08A00000, 0xCAFE, 0x08B00000, 0x08C00000, 100, 300, 0x11, 0x22};
constexpr PoseCaptureKey kKeyB{0x08A00000, 0xCAFE, 0x08B00000, 0x08C00000, 100, 300, 0x12, 0x22};

// A part matrix that tells the parts apart: translation (index, 0, 0).
Matrix part_matrix(uint32_t index) {
  // Element 12 begins the fourth row, so under an identity camera the index turns up as composed
  // value 9.
  Matrix m = kIdentity;
  m[12] = static_cast<float>(index);
  return m;
}

// One push_part call and its expected result. With serial 0 the call must return null and `parts`
// isn't looked at.
struct Step {
  char key;  // 'A' or 'B'
  uint32_t count;
  uint32_t index;
  bool infinite_camera;
  uint64_t serial;  // of the returned snapshot; 0: none
  size_t parts;     // of the returned snapshot
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

TEST(PoseStore, PartSequences) {
  // A discard shows only in later steps. After the count of 257, parts 1 and 2 of 3 would complete
  // the first capture had it survived, yet both return null. In the key B case A's late part 2
  // returns null, and B, sent again from part 0, publishes with serial 1 because nothing was
  // published before.
  const std::vector<Sequence> cases = {
      {"three parts give serial 1", {{'A', 3, 0, false, 0, 0}, {'A', 3, 1, false, 0, 0}, {'A', 3, 2, false, 1, 3}}},
      {"a one-part submission is published at once", {{'A', 1, 0, false, 1, 1}}},
      {"part count 257 discards the open capture",
       {{'A', 3, 0, false, 0, 0}, {'A', 257, 0, false, 0, 0}, {'A', 3, 1, false, 0, 0}, {'A', 3, 2, false, 0, 0}}},
      {"part count 256 is accepted", {{'A', 256, 0, false, 0, 0}}},
      {"part index 3 of 3 discards the open capture",
       {{'A', 3, 0, false, 0, 0}, {'A', 3, 1, false, 0, 0}, {'A', 3, 3, false, 0, 0}, {'A', 3, 2, false, 0, 0}}},
      {"parts 0, 2, then 1", {{'A', 3, 0, false, 0, 0}, {'A', 3, 2, false, 0, 0}, {'A', 3, 1, false, 0, 0}}},
      {"part 0 of key B discards A's two parts",
       {{'A', 3, 0, false, 0, 0},
        {'A', 3, 1, false, 0, 0},
        {'B', 2, 0, false, 0, 0},
        {'A', 3, 2, false, 0, 0},
        {'B', 2, 0, false, 0, 0},
        {'B', 2, 1, false, 1, 2}}},
      {"an equal key with another part count",
       {{'A', 3, 0, false, 0, 0}, {'A', 2, 1, false, 0, 0}, {'A', 3, 1, false, 0, 0}}},
      {"an infinite camera value refuses a part 0",
       {{'A', 2, 0, false, 0, 0}, {'A', 2, 0, true, 0, 0}, {'A', 2, 1, false, 0, 0}, {'A', 1, 0, false, 1, 1}}},
      {"serials count publications only",
       {{'A', 1, 0, false, 1, 1}, {'A', 2, 1, false, 0, 0}, {'B', 2, 0, false, 0, 0}, {'B', 2, 1, false, 2, 2}}},
  };
  Matrix infinite = kIdentity;
  // A single infinite element is enough to refuse the part. In its sequence the refused part 0
  // also ends the capture opened before it, so the part 1 that follows returns null.
  infinite[13] = std::numeric_limits<float>::infinity();
  for (const Sequence& sequence : cases) {
    SCOPED_TRACE(sequence.name);
    // A new store for every sequence, so serials start again at 1.
    PoseStore store;
    for (size_t s = 0; s < sequence.steps.size(); ++s) {
      SCOPED_TRACE(s);
      const Step& step = sequence.steps[s];
      const PoseCaptureKey& key = step.key == 'A' ? kKeyA : kKeyB;
      const auto snapshot =
          store.push_part(key, step.count, step.index, part_matrix(step.index), step.infinite_camera ? infinite : kIdentity);
      if (step.serial == 0) {
        EXPECT_EQ(nullptr, snapshot);
        continue;
      }
      ASSERT_NE(nullptr, snapshot);
      EXPECT_EQ(step.serial, snapshot->serial);
      EXPECT_TRUE(snapshot->key == key);
      // These size checks stop the test on a mismatch, which keeps the indexing in the loop below
      // within bounds.
      ASSERT_EQ(step.parts, snapshot->matrices.size());
      ASSERT_EQ(step.parts, snapshot->composed.size());
      for (uint32_t i = 0; i < step.parts; ++i) {
        EXPECT_EQ(part_matrix(i), snapshot->matrices[i]);
        // Identity camera: the first three columns of the part matrix.
        for (size_t r = 0; r < 4; ++r) {
          for (size_t c = 0; c < 3; ++c) EXPECT_EQ(snapshot->matrices[i][4 * r + c], snapshot->composed[i][3 * r + c]);
        }
      }
    }
  }
}

TEST(PoseStore, ResetBatchDiscardsTheOpenCapture) {
  PoseStore store;
  store.push_part(kKeyA, 2, 0, kIdentity, kIdentity);
  // Nothing was complete, so there is no snapshot to return. The part 1 pushed next would have
  // finished the pair if the capture were still open.
  EXPECT_EQ(nullptr, store.reset_batch());
  EXPECT_EQ(nullptr, store.push_part(kKeyA, 2, 1, kIdentity, kIdentity));
}

// The included rows fill these fields by position, so their order must stay in step with the
// generated file.
struct ComposeCase {
  const char* name;
  Matrix part;
  Matrix camera;
  std::array<float, 12> composed;
};

// Rows written by pose_compose_reference.py from the composition's formula.
const ComposeCase kComposeCases[] = {
#include "tests/overrides/pose_compose_reference.inc"
};

TEST(PoseStore, ComposedMatricesMatchTheReference) {
  for (const ComposeCase& row : kComposeCases) {
    SCOPED_TRACE(row.name);
    PoseStore store;
    // A submission of one part is published at once, so one call gives the composed matrix.
    const auto snapshot = store.push_part(kKeyA, 1, 0, row.part, row.camera);
    ASSERT_NE(nullptr, snapshot);
    // EXPECT_FLOAT_EQ allows four units in the last place, room for small rounding differences
    // from the reference.
    for (size_t k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(row.composed[k], snapshot->composed[0][k]) << k;
  }
}

TEST(PoseStore, AComposedValueThatOverflowsRefuses) {
  PoseStore store;
  Matrix big = kIdentity;
  // The input is finite, but 3e38 x 3e38 is far above the largest float, about 3.4e38. The refusal
  // must therefore come from checking the composed result.
  big[0] = 3e38f;
  EXPECT_EQ(nullptr, store.push_part(kKeyA, 1, 0, big, big));
}

TEST(PoseStore, The129thPublicationDropsTheFirst) {
  PoseStore store;
  std::vector<std::array<float, 12>> worlds;
  for (uint32_t i = 0; i < 129; ++i) {
    // The translations are whole numbers from 0 to 128, much further apart than the match
    // tolerance, so a lookup can hit only the snapshot it was taken from.
    const auto snapshot = store.push_part(kKeyA, 1, 0, part_matrix(i), kIdentity);
    ASSERT_NE(nullptr, snapshot);
    EXPECT_EQ(i + 1u, snapshot->serial);
    worlds.push_back(snapshot->composed[0]);
  }
  // An exact matrix under the same key, so a miss means the snapshot is gone: 128 are kept, and
  // serial 2 is now the oldest.
  EXPECT_EQ(nullptr, store.find_part_match(kKeyA, 0, worlds[0]));
  const auto second = store.find_part_match(kKeyA, 0, worlds[1]);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, second->serial);
  // Taken now: the same part of the same snapshot is not found twice.
  EXPECT_EQ(nullptr, store.find_part_match(kKeyA, 0, worlds[1]));
}

TEST(PoseStore, TheTwoInstancesAreApart) {
  // Both stores are shared by the whole process, so they are emptied first and the one that was
  // filled is emptied again at the end.
  kestrin::overrides::skin_pose_store().clear();
  kestrin::overrides::trace_pose_store().clear();
  const auto snapshot = kestrin::overrides::skin_pose_store().push_part(kKeyA, 1, 0, kIdentity, kIdentity);
  ASSERT_NE(nullptr, snapshot);
  // Key and matrix are exactly those just published, so the lookup could succeed only if the two
  // stores shared their snapshots.
  EXPECT_EQ(nullptr, kestrin::overrides::trace_pose_store().find_part_match(kKeyA, 0, snapshot->composed[0]));
  kestrin::overrides::skin_pose_store().clear();
}

}  // namespace
