// A host driver streams one list to the asynchronous worker through 10,000
// stall updates, with syncs and dequeues of another list between them, while
// the worker runs. Built into ge_tests and, with ThreadSanitizer, into
// ge_async_tsan_tests.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ge/ge_async_fixture.h"

namespace {

using tervalo::GeListState;

constexpr uint32_t kSteps = 10'000;
constexpr uint32_t kSideList = 0x088F0000;

class GeAsyncStreamTest : public ge_test::AsyncGeTest {
 public:
  GeAsyncStreamTest() {
    // Each PRIM hands its vertex count over; only the worker writes `drawn_`,
    // and the driver reads it only after a wait.
    tervalo::ge_draw_hooks().draw =
        [this](tervalo::Runtime&, const tervalo::GeRegisters&, const tervalo::GeMatrixState&,
               uint32_t vertex_address, uint32_t index_address, uint32_t argument,
               tervalo::GeDrawStats& stats, std::string&, uint32_t, uint64_t, uint64_t, uint64_t,
               bool, uint32_t) {
          drawn_.push_back(argument & 0xFFFF);
          stats.next_vertex_address = vertex_address;
          stats.next_index_address = index_address;
          return true;
        };
  }

  std::vector<uint32_t> drawn_;
};

// Every command runs exactly once: the PRIMs reach the draw path in order,
// one per step, and the list's command count is the list's length.
TEST_F(GeAsyncStreamTest, OneListRunsEveryCommandOnceThroughTenThousandStallUpdates) {
  list_at(0);
  std::vector<uint32_t> step_end;  // the address after step i
  for (uint32_t i = 0; i < kSteps; ++i) {
    ge_cmd(b(), 0xF0, i);
    // Points: never merged. Up to 1,023 of them, so that the 2,500 steps
    // between two waits stay under the vertex limit of a run.
    ge_prim(b(), 0, i % 0x3FF + 1);
    step_end.push_back(here());
  }
  ge_finish(b(), 0);
  ge_list_init(b(), runtime().memory.host_pointer(kSideList, 4), kSideList);
  ge_finish(b(), 0);

  const uint32_t id = enqueue(address(0), address(0) + 4);  // stalls after BASE
  for (uint32_t i = 0; i < kSteps; ++i) {
    ASSERT_EQ(0u, call("sceGeListUpdateStallAddr", {id, step_end[i]}));
    if (i % 1000 == 999) {
      const uint32_t status = call("sceGeListSync", {id, 1});
      EXPECT_TRUE(status >= 1 && status <= 3) << status;
      EXPECT_LE(call("sceGeDrawSync", {1}), 3u);
      const uint32_t side = enqueue(kSideList, kSideList);  // stalls at its start
      uint32_t dequeued = call("sceGeListDeQueue", {side});
      if (dequeued == tervalo::kGeErrorExecuting) {
        call("sceGeListSync", {side, 0});
        dequeued = call("sceGeListDeQueue", {side});
      }
      EXPECT_EQ(0u, dequeued);
    }
    if (i % 2500 == 2499) {
      ASSERT_EQ(3u, call("sceGeListSync", {id, 0}));
      ASSERT_EQ(i + 1, drawn_.size());
    }
  }
  ASSERT_EQ(0u, call("sceGeListUpdateStallAddr", {id, 0}));
  EXPECT_EQ(0u, call("sceGeListSync", {id, 0}));
  EXPECT_EQ(GeListState::kFinished, state_of(id));
  ASSERT_EQ(kSteps, drawn_.size());
  for (uint32_t i = 0; i < kSteps; ++i) ASSERT_EQ(i % 0x3FF + 1, drawn_[i]) << "step " << i;
  EXPECT_EQ(1 + 2 * kSteps + 2, tervalo::ge_queue_state().lists.at(id).total_commands);
  EXPECT_TRUE(tervalo::ge_wait_idle(runtime()));
}

}  // namespace
