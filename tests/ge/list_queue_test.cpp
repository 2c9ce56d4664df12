// The sceGe handlers on an installed profile, lists running synchronously.

#include <string>
#include <vector>

#include "ge/list_queue.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/installed_kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using tervalo::GeListState;

// These addresses only serve as values to compare with pc; the tests place no code there.
constexpr uint32_t kSignalFunction = 0x08806000;
constexpr uint32_t kFinishFunction = 0x08807000;

class GeQueueTest : public hle_test::InstalledKernelTest {
 public:
  // The highest list number used is 68, so the lists end below 0x08884500, well clear of kRecords.
  static constexpr uint32_t kLists = 0x08880000;  // lists 0x100 bytes apart
  static constexpr uint32_t kRecords = 0x08980000;
  static constexpr uint32_t kRamEnd = 0x0A000000;

  GeQueueTest() {
    ge_test::reset_ge();
    tervalo::provide_ge_component();
    install(kHeapStart);
  }
  ~GeQueueTest() override { ge_test::reset_ge(); }

  // A builder for list number `n`, with BASE set for RAM.
  GeListBuilder& list_at(uint32_t n) {
    // BASE is the first word of each list, so the first command a test adds lies at address(n) +
    // 4. The stall addresses and the pc in the failure message depend on this.
    ge_list_init(&b_, runtime().memory.host_pointer(address(n), 4), address(n));
    ge_base(&b_, address(n));
    return b_;
  }
  static uint32_t address(uint32_t n) { return kLists + 0x100 * n; }
  GeListBuilder* b() { return &b_; }

  // List n: BASE, FINISH, END.
  uint32_t finishing_list(uint32_t n) {
    list_at(n);
    ge_finish(b(), 0);
    return address(n);
  }

  // With the defaults a list has no stall address and no callback, so it runs to its end within
  // the call. A stall equal to the start address holds it before its first command.
  uint32_t enqueue(uint32_t list, uint32_t stall = 0, uint32_t callback = 0xFFFFFFFF,
                   uint32_t option = 0) {
    return call("sceGeListEnQueue", {list, stall, callback, option});
  }
  // Option block {size, context, depth, stack}.
  uint32_t option(uint32_t size, uint32_t context = 0, uint32_t depth = 0) {
    // The block lies clear of the 16-byte callback record at kRecords. Each call overwrites the
    // same block, so build it right before the enqueue that uses it.
    const uint32_t at = kRecords + 0x40;
    write32(at, size);
    write32(at + 4, context);
    write32(at + 8, depth);
    write32(at + 12, 0x08990000);
    return at;
  }
  uint32_t set_callback(uint32_t signal, uint32_t signal_argument, uint32_t finish,
                        uint32_t finish_argument) {
    write32(kRecords, signal);
    write32(kRecords + 4, signal_argument);
    write32(kRecords + 8, finish);
    write32(kRecords + 12, finish_argument);
    return call("sceGeSetCallback", {kRecords});
  }
  void write32(uint32_t address, uint32_t value) { runtime().memory.write32(address, value); }
  const tervalo::GeList& record(uint32_t id) { return tervalo::ge_queue_state().lists.at(id); }

 private:
  GeListBuilder b_{};
};

TEST_F(GeQueueTest, EdramAddressSizeAndTranslationWidths) {
  EXPECT_EQ(0x04000000u, call("sceGeEdramGetAddr"));
  EXPECT_EQ(0x00200000u, call("sceGeEdramGetSize"));
  struct Case {
    // Each call returns the width set before it, so the order of the cases matters. 768 and 8192
    // are refused and change nothing, which is why 2048 still returns 1024.
    uint32_t width;
    uint32_t result;
  } cases[] = {{512, 0}, {1024, 512}, {768, 0x800001FE}, {8192, 0x800001FE},
               {2048, 1024}, {4096, 2048}, {0, 4096}, {512, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, call("sceGeEdramSetAddrTranslation", {c.width})) << c.width;
  }
}

TEST_F(GeQueueTest, OptionBlockSizesAndDepths) {
  constexpr uint32_t kContext = 0x08990000;
  struct Case {
    uint32_t size, depth;
    uint32_t result_or_depth;  // the list's depth, or the error
    uint32_t context;
  } cases[] = {
      {4, 7, 32, 0},        // size 4: no context, default depth
      {8, 7, 32, kContext}, // size 8: only the context
      {16, 0, 32, kContext},
      {16, 255, 255, kContext},
      {16, 256, 0x80000104, 0},
  };
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const uint32_t id = enqueue(finishing_list(i), 0, 0xFFFFFFFF, option(c.size, kContext, c.depth));
    if (c.result_or_depth >= 0x80000000) {
      EXPECT_EQ(c.result_or_depth, id);
      continue;
    }
    // The low six bits are the slot, one of 64, so the mask leaves the part common to all list
    // ids.
    ASSERT_EQ(0x35000000u, id & 0xFFFFFFC0);
    EXPECT_EQ(c.result_or_depth, record(id).stack_depth);
    EXPECT_EQ(c.context, record(id).context);
    EXPECT_EQ(c.context != 0, record(id).context_saved != 0);
  }
}

TEST_F(GeQueueTest, BadEnqueueArgumentsGiveTheirCodes) {
  const uint32_t list = finishing_list(0);
  EXPECT_EQ(0x80000103u, enqueue(list + 2));
  // An offset of 6 is not a multiple of four, so the stall address is refused even though the list
  // address is good.
  EXPECT_EQ(0x80000103u, enqueue(list, list + 6));
  EXPECT_EQ(0x80000103u, enqueue(0x0C000000));  // past RAM
  EXPECT_EQ(0x800200D3u, enqueue(list, 0, 0, 0x0C000000));
  // The size word itself can be read, but the eight bytes it announces run past the end of RAM.
  write32(kRamEnd - 4, 8);  // an option block of size 8 in the last word of RAM
  EXPECT_EQ(0x800200D3u, enqueue(list, 0, 0, kRamEnd - 4));
  // The context area takes 2048 bytes and only 1024 remain before the end of RAM.
  EXPECT_EQ(0x800200D3u, enqueue(list, 0, 0, option(8, kRamEnd - 1024)));  // context area
  // A refused enqueue must leave no record behind, or its start address would count as busy.
  EXPECT_TRUE(tervalo::ge_queue_state().lists.empty());
}

TEST_F(GeQueueTest, AStartAddressIsBusyUntilItsListFinishesOrIsDequeued) {
  const uint32_t list = finishing_list(0);
  const uint32_t stall = list + 4;  // after BASE
  const uint32_t first = enqueue(list, stall);
  EXPECT_EQ(GeListState::kStalled, record(first).state);
  EXPECT_EQ(0x80000021u, enqueue(list));
  EXPECT_EQ(0u, call("sceGeListDeQueue", {first}));
  const uint32_t second = enqueue(list, stall);
  EXPECT_NE(second, first);
  EXPECT_EQ(0x80000021u, enqueue(list));
  // A stall address of zero lifts the stall. The list runs to its end within this call, which
  // frees its start address.
  EXPECT_EQ(0u, call("sceGeListUpdateStallAddr", {second, 0}));
  EXPECT_EQ(GeListState::kFinished, record(second).state);
  EXPECT_LT(enqueue(list), 0x80000000u);
}

TEST_F(GeQueueTest, SixtyFourActiveListsAndRoundRobinIds) {
  for (uint32_t n = 0; n < 64; ++n) {
    EXPECT_EQ(0x35000000u + n, enqueue(finishing_list(n), address(n))) << n;  // stalled at once
  }
  EXPECT_EQ(0x80020190u, enqueue(finishing_list(64), address(64)));
  // A freed slot is reused only when the cursor comes round to it.
  EXPECT_EQ(0u, call("sceGeListDeQueue", {0x35000005}));
  // After 64 enqueues the cursor is back at slot 0. It finds slot 5 free, takes it and moves on to
  // 6.
  EXPECT_EQ(0x35000005u, enqueue(finishing_list(65), address(65)));
  EXPECT_EQ(0u, call("sceGeListDeQueue", {0x35000003}));
  EXPECT_EQ(0u, call("sceGeListDeQueue", {0x3500000A}));
  // The search starts from slot 6, so slot 10 is found before slot 3, although 3 was freed first.
  // The next enqueue wraps round to 3.
  EXPECT_EQ(0x3500000Au, enqueue(finishing_list(66), address(66)));
  EXPECT_EQ(0x35000003u, enqueue(finishing_list(67), address(67)));
  EXPECT_EQ(0x80020190u, enqueue(finishing_list(68), address(68)));
}

TEST_F(GeQueueTest, SyncCodesOfListsAndOfAllLists) {
  const uint32_t stalled = enqueue(finishing_list(0), address(0));
  const uint32_t finished = enqueue(finishing_list(1));
  for (uint32_t mode : {0u, 1u}) {
    EXPECT_EQ(3u, call("sceGeListSync", {stalled, mode}));
    EXPECT_EQ(0u, call("sceGeListSync", {finished, mode}));
    EXPECT_EQ(0x80000100u, call("sceGeListSync", {0x35000030, mode}));
  }
  EXPECT_EQ(0x800001FEu, call("sceGeListSync", {stalled, 2}));
  // Mode 0 gives 0 although one list is still stalled; mode 1 reports that stall as 3.
  EXPECT_EQ(0u, call("sceGeDrawSync", {0}));
  EXPECT_EQ(3u, call("sceGeDrawSync", {1}));
  EXPECT_EQ(0x800001FEu, call("sceGeDrawSync", {2}));
  // A list that fails (a draw without a vertex type) stops the run and
  // leaves Error.
  list_at(2);
  ge_prim(b(), GE_PRIM_TRIANGLES, 3);
  // The marker shows that a failed run writes no return value: v0 still holds 0xDEAD after the
  // call. The failing PRIM follows BASE, so its pc is 0x08880204.
  live().gpr[tervalo::kV0] = 0xDEAD;
  EXPECT_EQ(0xDEADu, enqueue(address(2)));
  EXPECT_EQ("GE rasterizer failed at 0x08880204: GE vertex type has no valid position format",
            runtime().stop_reason());
  EXPECT_EQ(0x80000100u, call("sceGeDrawSync", {1}));
  EXPECT_EQ(0x80000100u, call("sceGeListSync", {0x35000002, 0}));
}

TEST_F(GeQueueTest, DequeueAndStallUpdateCodes) {
  const uint32_t id = enqueue(finishing_list(0), address(0));
  EXPECT_EQ(0x80000100u, call("sceGeListDeQueue", {0x35000010}));
  EXPECT_EQ(0x80000103u, call("sceGeListUpdateStallAddr", {id, 2}));
  EXPECT_EQ(0x80000100u, call("sceGeListUpdateStallAddr", {0x35000010, 0}));
  // Lists run synchronously, so none is left executing between two calls. The test sets the state
  // by hand to reach this error code.
  tervalo::ge_queue_state().lists.at(id).state = GeListState::kExecuting;
  EXPECT_EQ(0x800201A7u, call("sceGeListDeQueue", {id}));
}

TEST_F(GeQueueTest, CallbacksStartOnTheCallerBeforeItsNextInstruction) {
  // From this version on the handlers receive the list pc in a2, which is checked below.
  call("sceKernelSetCompiledSdkVersion", {0x02000011});
  const uint32_t cb = set_callback(kSignalFunction, 0x51, kFinishFunction, 0x52);
  EXPECT_EQ(0u, cb);
  list_at(0);
  // ge_signal writes SIGNAL and END, and the address after that pair is the list pc passed to the
  // handler.
  ge_signal(b(), GE_SIGNAL_HANDLER_SUSPEND, 0x1234);
  const uint32_t after_signal = ge_list_here(b());
  ge_finish(b(), 0x5678);
  const uint32_t after_finish = ge_list_here(b());
  const uint32_t id = enqueue(address(0), 0, cb);

  // The whole list has already run by now. Both callbacks are queued in list order, and the signal
  // handler is entered first.
  EXPECT_EQ(kSignalFunction, live().pc);
  EXPECT_EQ((std::vector<uint32_t>{0x1234, 0x51, after_signal, 4}),
            (std::vector<uint32_t>{live().gpr[tervalo::kA0], live().gpr[tervalo::kA1],
                                   live().gpr[tervalo::kA2], live().gpr[tervalo::kRa]}));
  return_from_callback();
  EXPECT_EQ(kFinishFunction, live().pc);
  EXPECT_EQ((std::vector<uint32_t>{0x5678, 0x52, after_finish}),
            (std::vector<uint32_t>{live().gpr[tervalo::kA0], live().gpr[tervalo::kA1],
                                   live().gpr[tervalo::kA2]}));
  return_from_callback();
  EXPECT_EQ(kCallerRa, live().pc);
  // The two handlers have run in between, yet the caller still gets the list id in v0 and resumes
  // at its own return address.
  EXPECT_EQ(id, v0());
  EXPECT_EQ(0u, frames(current()));
}

TEST_F(GeQueueTest, NoEntryForFunctionZeroOrAnUnknownCallback) {
  const uint32_t no_signal = set_callback(0, 1, kFinishFunction, 2);
  for (const uint32_t callback : {no_signal, 77u}) {
    SCOPED_TRACE(callback);
    list_at(callback == 77 ? 1 : 0);
    ge_signal(b(), GE_SIGNAL_HANDLER_SUSPEND, 1);
    ge_nop(b());
    // The stall address is that of the NOP, so the signal is carried out but the list does not
    // finish. It stays stalled and keeps its start address busy, which is why the second case uses
    // list 1.
    const uint32_t id = enqueue(address(callback == 77 ? 1 : 0), ge_list_here(b()) - 4, callback);
    EXPECT_EQ(kCallerRa, live().pc);  // stalled: nothing to start
    EXPECT_EQ(id, v0());
  }
  EXPECT_EQ(0u, call("sceGeUnsetCallback", {no_signal}));
  EXPECT_EQ(0x80000100u, call("sceGeUnsetCallback", {no_signal}));
  EXPECT_EQ(0x800200D3u, call("sceGeSetCallback", {0}));
  // The record is four words long, and only eight bytes are left before the end of RAM.
  EXPECT_EQ(0x800200D3u, call("sceGeSetCallback", {kRamEnd - 8}));
}

TEST_F(GeQueueTest, OlderSdkVersionsPassNoListPc) {
  for (const uint32_t version : {0x02000010u, 0x02000011u}) {
    SCOPED_TRACE(version);
    call("sceKernelSetCompiledSdkVersion", {version});
    const uint32_t cb = set_callback(0, 0, kFinishFunction, 0);
    // Version 0x02000010 uses list 0 and version 0x02000011 uses list 1.
    const uint32_t n = version & 1;
    list_at(n);
    ge_finish(b(), 3);
    const uint32_t end = ge_list_here(b());
    enqueue(address(n), 0, cb);
    EXPECT_EQ(kFinishFunction, live().pc);
    EXPECT_EQ(version == 0x02000011 ? end : 0u, live().gpr[tervalo::kA2]);
    return_from_callback();
  }
}

TEST_F(GeQueueTest, SaveAndRestoreContextBringBackRegistersAndOffsetNotMatrices) {
  constexpr uint32_t kArea = 0x08990000;
  const float first[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const float second[12] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12};
  list_at(0);
  ge_vtype(b(), 0x11);
  ge_offset(b(), 0x4400);
  ge_world_matrix(b(), first);
  ge_finish(b(), 0);
  enqueue(address(0));
  runtime().memory.zero(kArea, 2048);
  // The word just past the 256 registers is filled with ones to show that the save writes zero
  // over it.
  runtime().memory.write32(kArea + 1024, 0xFFFFFFFF);
  EXPECT_EQ(0u, call("sceGeSaveContext", {kArea}));
  // Here the word number is the register number. This differs from the list context area, where
  // register 0x12 is word 21.
  EXPECT_EQ(0x12000011u, read(kArea + 4 * 0x12));
  EXPECT_EQ(0u, read(kArea + 1024));

  list_at(1);
  ge_vtype(b(), 0x22);
  ge_offset(b(), 0x8800);
  ge_world_matrix(b(), second);
  ge_finish(b(), 0);
  enqueue(address(1));
  // The copy is taken after the second list, so the comparison below shows that the restore left
  // the second world matrix in place.
  const tervalo::GeMatrixState matrices = tervalo::ge_state().matrices;
  EXPECT_EQ(0x12000022u, call("sceGeGetCmd", {0x12}));
  EXPECT_EQ(0u, call("sceGeRestoreContext", {kArea}));
  EXPECT_EQ(0x12000011u, call("sceGeGetCmd", {0x12}));
  EXPECT_EQ(0x4400u, tervalo::ge_state().offset);
  EXPECT_EQ(0, std::memcmp(matrices.words(), tervalo::ge_state().matrices.words(), 161 * 4));

  EXPECT_EQ(0x80000102u, call("sceGeGetCmd", {256}));
  EXPECT_EQ(0x800200D3u, call("sceGeSaveContext", {0}));
  // Saving needs more than the 1024 bytes that remain here.
  EXPECT_EQ(0x800200D3u, call("sceGeSaveContext", {kRamEnd - 1024}));
  EXPECT_EQ(0x800200D3u, call("sceGeRestoreContext", {0}));
  // The restore reads 1024 bytes: an area crossing the end of RAM is refused
  // instead of ending the run.
  EXPECT_EQ(0x800200D3u, call("sceGeRestoreContext", {kRamEnd - 512}));
  EXPECT_FALSE(runtime().stopped());
}

TEST_F(GeQueueTest, DiagnosticLinesOfCallbacksAndEnqueues) {
  test_support::ScopedEnv diag("TERVALO_GE_DIAG", "");
  tervalo::reload_ge_switches();
  call("sceKernelSetCompiledSdkVersion", {0x02000011});
  testing::internal::CaptureStderr();
  const uint32_t cb = set_callback(kSignalFunction, 0, kFinishFunction, 0);
  list_at(0);
  ge_signal(b(), GE_SIGNAL_HANDLER_SUSPEND, 1);
  ge_finish(b(), 2);
  // The second argument is the address that the last expected line prints as resume.
  call("sceGeListEnQueue", {address(0), 0, cb, 0}, 0x08804444);
  const std::string printed = testing::internal::GetCapturedStderr();
  test_support::ScopedEnv off("TERVALO_GE_DIAG", std::nullopt);
  // The switches are cached, so unsetting the variable has no effect until they are read again.
  tervalo::reload_ge_switches();
  const std::string uid = std::to_string(current());
  EXPECT_EQ(
      "[ge] callback uid=0 signal=0x08806000 finish=0x08807000\n"
      "[ge] enqueue id=0x35000000 list=0x08880000 stall=0x00000000 cbid=0 option=0x00000000"
      " stack=32\n"
      "[ge] list=0x35000000 start=0x08880000 endpc=0x08880014 commands=5 prim=0 state=3\n"
      "[ge]   cmd=0x0c count=2 name=END last=0x0C000000\n"
      "[ge]   cmd=0x0e count=1 name=SIGNAL last=0x0E010001\n"
      "[ge]   cmd=0x0f count=1 name=FINISH last=0x0F000002\n"
      "[ge]   cmd=0x10 count=1 name=BASE last=0x10080000\n"
      "[callback] queued uid=" + uid + " count=2 total=2 resume=0x08804444\n",
      printed);
}

}  // namespace
