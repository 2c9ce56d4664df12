// The asynchronous worker drawing through the real draw path: full-screen
// triangles (split over the raster pool) with a signal after each, handed
// over through stall updates while the guest sets its compiled SDK version,
// which the worker reads for every callback. Built into ge_tests and, with
// ThreadSanitizer, into ge_async_tsan_tests.

#include <cstdint>
#include <deque>
#include <vector>

#include "hle/callbacks.h"
#include "tests/ge/ge_async_fixture.h"

namespace {

constexpr uint32_t kList = 0x08A00000;
constexpr uint32_t kVertices = 0x08B00000;
constexpr uint32_t kTarget = 0x04000000;
constexpr uint32_t kSignalFunction = 0x08804000;
constexpr uint32_t kFinishFunction = 0x08805000;
constexpr uint32_t kDraws = 48;

class GeAsyncDrawTest : public ge_test::AsyncGeTest {};

TEST_F(GeAsyncDrawTest, WorkerDrawsAndSignalsWhileTheGuestSetsItsSdkVersion) {
  const uint32_t callback = set_callback(kSignalFunction, kFinishFunction);
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  ge_list_init(b, runtime().memory.host_pointer(kList, 4), kList);
  ge_base(b, kList);
  ge_frame_buffer(b, kTarget, 512, 3);
  ge_cmd(b, 0xD4, 0);
  ge_cmd(b, 0xD5, (271u << 10) | 479u);
  ge_vtype(b, (7u << 2) | (2u << 7) | (1u << 23));  // through mode, 8888 colour, 16-bit position
  std::vector<uint32_t> step_end;
  for (uint32_t i = 0; i < kDraws; ++i) {
    const uint32_t at = kVertices + 36 * i;
    const uint16_t corners[3][2] = {{0, 0}, {960, 0}, {0, 544}};  // covers the screen
    for (uint32_t k = 0; k < 3; ++k) {
      runtime().memory.write32(at + 12 * k, 0xFF000000u | (i * 0x010305u));
      runtime().memory.write16(at + 12 * k + 4, corners[k][0]);
      runtime().memory.write16(at + 12 * k + 6, corners[k][1]);
      runtime().memory.write16(at + 12 * k + 8, 0);
    }
    ge_vaddr(b, at);
    ge_prim(b, GE_PRIM_TRIANGLES, 3);
    ge_signal(b, 1, i);
    step_end.push_back(ge_list_here(b));
  }
  ge_finish(b, 0x77);

  // Half the draws come through stall updates; then the rest run on while
  // the guest keeps setting its version.
  const uint32_t id = enqueue(kList, step_end[0], callback);
  for (uint32_t i = 1; i < kDraws / 2; ++i) {
    ASSERT_EQ(0u, call("sceGeListUpdateStallAddr", {id, step_end[i]}));
  }
  ASSERT_EQ(0u, call("sceGeListUpdateStallAddr", {id, 0}));
  for (uint32_t i = 0; i < 5000; ++i) {
    call("sceKernelSetCompiledSdkVersion", {i % 2 == 0 ? 0x02000010u : 0x02000011u});
  }
  EXPECT_EQ(0u, call("sceGeListSync", {id, 0}));
  EXPECT_EQ(tervalo::GeListState::kFinished, state_of(id));

  // The signals and the finish reached the thread in order (the first may
  // have started already: the thread then sits in that callback).
  const auto& queues = marl::callback_state().ge_queues;
  const auto queue = queues.find(current());
  ASSERT_NE(queue, queues.end());
  const std::deque<marl::GeCallbackEntry>& entries = queue->second;
  ASSERT_GE(entries.size(), kDraws);
  ASSERT_LE(entries.size(), kDraws + 1);
  const uint32_t started = kDraws + 1 - static_cast<uint32_t>(entries.size());
  for (uint32_t i = started; i < kDraws; ++i) {
    EXPECT_EQ(kSignalFunction, entries[i - started].function);
    EXPECT_EQ(i, entries[i - started].argument);
  }
  EXPECT_EQ(kFinishFunction, entries.back().function);
  // The last triangle covers the screen.
  const uint32_t last = (kDraws - 1) * 0x010305u & 0xFFFFFF;
  EXPECT_EQ(last, runtime().memory.read32(kTarget) & 0xFFFFFF);
  EXPECT_EQ(last, runtime().memory.read32(kTarget + 4 * (271 * 512 + 479)) & 0xFFFFFF);
  call("sceKernelSetCompiledSdkVersion", {0});  // it lasts for the process
}

}  // namespace
