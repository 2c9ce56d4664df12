// The guest mesh lookups and the pose store's part match.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "overrides/guest_meshes.h"
#include "overrides/pose_store.h"
#include "tests/overrides/mesh_fixture.h"

namespace {

using kestrin::overrides::PoseCaptureKey;
using kestrin::overrides::PoseSnapshot;
using kestrin::overrides::PoseStore;

TEST(GuestMeshes, FindsTheSegmentOfAStripDrawAndRevalidates) {
  tervalo::Runtime rt(0x2000000);
  // The registered meshes live outside the runtime object, so they are cleared before the test and
  // again at its end.
  mesh_test::clear_meshes();
  mesh_test::write_mesh(rt);
  const auto found = kestrin::overrides::find_mesh_segment_for_draw(
      rt, mesh_test::kPartVertex, mesh_test::kPartIndex, mesh_test::kPartPrim);
  ASSERT_TRUE(found);
  EXPECT_EQ(1u, found->segment);
  EXPECT_EQ(mesh_test::kRecord, found->mesh.record);
  struct Case {
    const char* name;
    uint32_t vertex;
    uint32_t index;
    uint32_t prim;
  };
  // Every row changes one argument of the successful lookup above, so a miss can be put down to
  // that argument. Indexes are two bytes wide, which makes the index row start just one index
  // late.
  const Case misses[] = {
      {"not a strip", mesh_test::kPartVertex, mesh_test::kPartIndex, 0x30000 | 6},
      {"other count", mesh_test::kPartVertex, mesh_test::kPartIndex, 0x40000 | 7},
      {"other index", mesh_test::kPartVertex, mesh_test::kPartIndex + 2, mesh_test::kPartPrim},
      {"outside the buffer", mesh_test::kVertexBase + 100 * 24, mesh_test::kPartIndex,
       mesh_test::kPartPrim},
  };
  for (const Case& c : misses) {
    EXPECT_FALSE(kestrin::overrides::find_mesh_segment_for_draw(rt, c.vertex, c.index, c.prim))
        << c.name;
  }
  // The arguments below are those that matched before. Only the word in front of the record has
  // changed, so the lookup must check guest memory again and not rely on what was registered.
  rt.memory.write32(mesh_test::kRecord - 4, 0xBEEF);  // the game reused the record
  EXPECT_FALSE(kestrin::overrides::find_mesh_segment_for_draw(
      rt, mesh_test::kPartVertex, mesh_test::kPartIndex, mesh_test::kPartPrim));
  mesh_test::clear_meshes();
}

// Twelve consecutive values, so a mix-up of rows or columns shows: matrix(10) holds 10 to 21.
std::array<float, 12> matrix(float base) {
  std::array<float, 12> m{};
  for (size_t i = 0; i < 12; ++i) m[i] = base + static_cast<float>(i);
  return m;
}

// Publishes a two-part submission of mesh `record` through push_part with
// an identity camera, so that part 0 composes to `part0` (4 rows of 3).
std::shared_ptr<const PoseSnapshot> publish(PoseStore& store, uint32_t record, uint32_t a0,
                                            const std::array<float, 12>& part0) {
  PoseCaptureKey key;
  key.record = record;
  key.a0 = a0;  // not known to a draw
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 16> parts[2]{};
  const std::array<float, 12> part1 = matrix(100);
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 3; ++c) {
      // Spreads packed rows of three into rows of four: for r = 3, c = 0 value 9 goes to element
      // 12. The fourth column stays 0.
      parts[0][4 * r + c] = part0[3 * r + c];
      parts[1][4 * r + c] = part1[3 * r + c];
    }
  }
  // Part 0 must come first because it opens the capture; part 1 completes it, and that call
  // returns the snapshot.
  store.push_part(key, 2, 0, parts[0], identity);
  return store.push_part(key, 2, 1, parts[1], identity);
}

TEST(PoseStore, MatchesWithinTheToleranceAndClaimsThePart) {
  PoseStore store;
  ASSERT_NE(nullptr, publish(store, 1, 7, matrix(10)));
  // a0 stays at its default although the snapshot was published with 7, so the match below has to
  // work without it.
  PoseCaptureKey key;
  key.record = 1;
  std::array<float, 12> world = matrix(10);
  // At 10 the tolerance is 10 x 2e-5 + 1e-4 = 3e-4. This value is off by 2.5e-4 and must match,
  // while `far` is off by 4e-4 and must not.
  world[0] += 10.0f * 2e-5f + 1e-4f * 0.5f;  // inside |w| x 2e-5 + 1e-4
  std::array<float, 12> far = matrix(10);
  far[0] += 10.0f * 2e-5f + 1e-4f * 2.0f;
  // The failing lookups come before the good one, which also proves that a refused lookup claims
  // nothing.
  EXPECT_EQ(nullptr, store.find_part_match(key, 0, far));
  std::array<float, 12> nan = matrix(10);
  // A comparison with NaN is false, so a test written as "difference too large" would let it
  // through.
  nan[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(nullptr, store.find_part_match(key, 0, nan));
  PoseCaptureKey other = key;
  other.record = 2;
  EXPECT_EQ(nullptr, store.find_part_match(other, 0, world));
  EXPECT_EQ(nullptr, store.find_part_match(key, 2, world));  // no such part
  const auto found = store.find_part_match(key, 0, world);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(1u, found->serial);
  // The claim covers one part of one snapshot: part 0 is used up while part 1 can still be found.
  EXPECT_EQ(nullptr, store.find_part_match(key, 0, world));  // claimed
  EXPECT_NE(nullptr, store.find_part_match(key, 1, matrix(100)));  // another part is free
}

TEST(PoseStore, DifferingCandidatesAreAmbiguousAndDuplicatesAreNot) {
  PoseCaptureKey key;
  key.record = 1;
  PoseStore duplicates;
  // Both submissions have equal matrices and differ in a0 alone. Either would give the same pose,
  // so the lookup may choose, and takes them in order of serial.
  publish(duplicates, 1, 1, matrix(10));
  publish(duplicates, 1, 2, matrix(10));
  const auto first = duplicates.find_part_match(key, 0, matrix(10));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1u, first->serial);  // the oldest
  // Serial 1 has its part 0 claimed by now, which leaves serial 2.
  EXPECT_EQ(2u, duplicates.find_part_match(key, 0, matrix(10))->serial);

  PoseStore ambiguous;
  std::array<float, 12> close = matrix(10);
  // 1e-5 is far inside the tolerance of 3e-4 but still a different float. Both snapshots are
  // therefore candidates, and the lookup refuses even though the first one matches exactly.
  close[0] += 1e-5f;
  publish(ambiguous, 1, 1, matrix(10));
  publish(ambiguous, 1, 2, close);
  EXPECT_EQ(nullptr, ambiguous.find_part_match(key, 0, matrix(10)));
}

}  // namespace
