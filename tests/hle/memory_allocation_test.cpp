/*
 * Drives partition blocks, fixed-size pools, thread stacks, the volatile-memory lock and a few
 * small kernel words, mostly through their guest handlers, and compares the results with the
 * host-side bookkeeping. Blocks and pools grow upward from 0x08C40000 while thread stacks are
 * carved downward from 0x09FF0000, so the two sides share one gap and must stop at each other.
 * Heap sizes are rounded up to 256 bytes. The expected uids and addresses are literal, so a test
 * relies on a freshly installed heap and on the exact order of its own calls.
 */
#include "hle/memory_allocation.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/hle/installed_kernel_fixture.h"

namespace {

using marl::StackRange;

// Thin verbs over the guest handlers that return the handler's result unchanged. The tests take a
// uid below 0x80000000 as success, and compare failures with the named error codes.
class MemoryAllocationTest : public hle_test::InstalledKernelTest {
 public:
  // Returns the block's uid, not its address; pass it to head() for the address. Partition 2 is
  // one of those that PartitionAndNameAreChecked finds accepted.
  uint32_t alloc(uint32_t size) {
    return call("sceKernelAllocPartitionMemory", {2, text("block"), 0, size, 0});
  }
  // Gives 0 once the block has been freed, which FreedBlocksAreReusedBestFit relies on.
  uint32_t head(uint32_t uid) { return call("sceKernelGetBlockHeadAddr", {uid}); }
  uint32_t max_free() { return call("sceKernelMaxFreeMemSize"); }
  uint32_t heap_next() { return marl::guest_heap().next; }

  // Takes the size of one block and the number of blocks. The pool occupies a single heap range of
  // their product, so the 256-byte rounding applies to the whole pool and not to each block.
  uint32_t create_pool(uint32_t block, uint32_t count) {
    return call("sceKernelCreateFpl", {text("pool"), 2, 0, block, count, 0});
  }
  // sceKernelAllocateFpl; the block address in *address on success.
  uint32_t allocate(const char* function, uint32_t pool, uint32_t* address) {
    // The marker makes an untouched out word visible: when the handler fails without writing,
    // *address becomes 0xDEADBEEF instead of keeping the caller's previous address.
    const uint32_t out = word(0xDEADBEEF);
    const uint32_t result = call(function, {pool, out, 0});
    *address = read(out);
    return result;
  }

  // Copies the released stack ranges into plain pairs that gtest can compare. List order is kept,
  // so an expectation fixes the order of the ranges as well as their bounds.
  std::vector<std::pair<uint32_t, uint32_t>> free_stacks() {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const StackRange& r : state().free_stacks) ranges.emplace_back(r.bottom, r.top);
    return ranges;
  }
};

TEST_F(MemoryAllocationTest, FirstPartitionBlocksAndFreeSize) {
  // Fresh heap at 0x08C40000; only the start thread's stack is carved.
  EXPECT_EQ(0x09FF0000u - 0x08C40000u, max_free());
  struct Step {
    uint32_t size;
    uint32_t uid;
    uint32_t addr;
    uint32_t next;
  };
  // Sizes 1, 300 and 256 take 0x100, 0x200 and 0x100 bytes: rounding goes up to the next multiple
  // of 256, and an exact multiple gains nothing. Block uids count up from 256.
  const Step steps[] = {
      {1, 256, 0x08C40000, 0x08C40100},
      {300, 257, 0x08C40100, 0x08C40300},
      {256, 258, 0x08C40300, 0x08C40400},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.size);
    EXPECT_EQ(s.uid, alloc(s.size));
    EXPECT_EQ(s.addr, head(s.uid));
    EXPECT_EQ(s.next, heap_next());
  }
  // Free size is the gap between the heap pointer and the lowest stack. Nothing has been freed
  // yet, so that gap is the only free memory and the largest and total sizes agree.
  EXPECT_EQ(0x09FF0000u - 0x08C40400u, max_free());
  EXPECT_EQ(max_free(), call("sceKernelTotalFreeMemSize"));
}

TEST_F(MemoryAllocationTest, MaxFreeAfterTwoBlocksMatchesTheKnownValue) {
  // The blocks take 0x100 and 0x200 bytes, so 0x13B0000 - 0x300 = 0x13AFD00 remains.
  alloc(1);
  alloc(300);
  EXPECT_EQ(0x13AFD00u, max_free());
}

TEST_F(MemoryAllocationTest, NewBlocksAreZeroFilled) {
  // Dirties the first and the last word of the range that the next 0x100-byte block will occupy,
  // so clearing only part of the block would show.
  runtime().memory.write32(0x08C40000, 0x11111111);
  runtime().memory.write32(0x08C400FC, 0x22222222);
  alloc(0x100);
  EXPECT_EQ(0u, read(0x08C40000));
  EXPECT_EQ(0u, read(0x08C400FC));
}

TEST_F(MemoryAllocationTest, RefusedPartitionRequestsChangeNothing) {
  // The gap is 0x13B0000 bytes, already a multiple of 256. One byte more therefore rounds up to a
  // full 0x100 beyond the stacks.
  const uint32_t room = 0x09FF0000 - 0x08C40000;
  struct Case {
    const char* name;
    uint32_t size;
  };
  // The two huge sizes guard the rounding itself: 0xFFFFFFF0 + 0xFF wraps to 0xEF in 32 bits,
  // which masks down to 0 and would look like a tiny request that fits.
  const Case cases[] = {
      {"zero bytes", 0},
      {"reaches the lowest stack", room + 1},
      {"rounding would wrap to 0", 0xFFFFFFF0},
      {"largest size", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marl::kErrorNoMemory, alloc(c.size));
    EXPECT_EQ(0x08C40000u, heap_next());
    EXPECT_TRUE(marl::guest_heap().blocks.empty());
  }
  // The uid is still 256, so the refusals above did not use any up.
  EXPECT_EQ(256u, alloc(room));  // exactly up to the stacks fits
  EXPECT_EQ(0u, max_free());
}

TEST_F(MemoryAllocationTest, FreedBlocksAreReusedBestFit) {
  const uint32_t a = alloc(0x100);  // 0x08C40000
  alloc(0x100);                     // 0x08C40100
  const uint32_t c = alloc(0x200);  // 0x08C40200
  alloc(0x100);                     // 0x08C40400, keeps c's range below the heap pointer
  // c is freed before a, so the larger range was released first, yet the smaller one at 0x08C40000
  // must still be picked first.
  EXPECT_EQ(0u, call("sceKernelFreePartitionMemory", {c}));
  EXPECT_EQ(0u, call("sceKernelFreePartitionMemory", {a}));
  EXPECT_EQ(0u, head(a));
  // Freeing removes the uid, so a second free reports an unknown block and cannot release a range
  // that may already belong to someone else.
  EXPECT_EQ(marl::kErrorUnknownBlock, call("sceKernelFreePartitionMemory", {a}));
  // The smallest range that fits first, then the bottom of the larger one.
  const uint32_t expected[] = {0x08C40000, 0x08C40200, 0x08C40300, 0x08C40500};
  // The first request fits a's 0x100 bytes exactly. The next two split c's 0x200 bytes from the
  // bottom, and the fourth finds no free range and comes from the heap pointer at 0x08C40500.
  for (uint32_t address : expected) {
    SCOPED_TRACE(address);
    // Dirties the address before it is handed out, so the zero read back must come from the
    // allocation.
    runtime().memory.write32(address, 0xDEADBEEF);
    EXPECT_EQ(address, head(alloc(0x100)));
    EXPECT_EQ(0u, read(address));  // zero-filled again
  }
  EXPECT_EQ(0x08C40600u, heap_next());
}

TEST_F(MemoryAllocationTest, FreeingTheTopBlocksLowersTheHeapPointer) {
  alloc(0x100);
  const uint32_t b = alloc(0x100);
  const uint32_t c = alloc(0x100);
  // b lies below the live block c, so its range is only kept for reuse and the heap pointer cannot
  // move yet.
  EXPECT_EQ(0u, call("sceKernelFreePartitionMemory", {b}));
  EXPECT_EQ(0x08C40300u, heap_next());
  EXPECT_EQ(0u, call("sceKernelFreePartitionMemory", {c}));
  EXPECT_EQ(0x08C40100u, heap_next());  // c and the free range of b below it
  EXPECT_TRUE(marl::guest_heap().free_ranges.empty());
  // The 0x200 bytes cover what used to be b and c. This works only because both ranges went back
  // to the heap pointer as one piece.
  EXPECT_EQ(0x08C40100u, head(alloc(0x200)));
}

// A game that loads and frees levels in a loop never runs out.
TEST_F(MemoryAllocationTest, AllocateAndFreeTenThousandTimes) {
  // Stays allocated below the churn, so the heap pointer must come back to the end of this block
  // and not to the heap start.
  const uint32_t resident = alloc(0x1000);
  for (int round = 0; round < 10000; ++round) {
    // The size cycles through seven values from 0x40000 to 0x40600, so consecutive rounds don't
    // ask for identical ranges. The gap is 0x13B0000 bytes, so leaking one level per round would
    // exhaust it in fewer than 80 rounds.
    const uint32_t level = alloc(0x40000 + (round % 7) * 0x100);  // 2.5 GB in all
    const uint32_t small = alloc(0x300);
    ASSERT_LT(level, 0x80000000u) << round;
    ASSERT_LT(small, 0x80000000u) << round;
    // The level lies below the small block, so its release leaves a free range behind. Freeing the
    // small block then has to absorb that range, or the pointer would creep upward.
    ASSERT_EQ(0u, call("sceKernelFreePartitionMemory", {level}));
    ASSERT_EQ(0u, call("sceKernelFreePartitionMemory", {small}));
  }
  EXPECT_EQ(0x08C41000u, heap_next());
  EXPECT_EQ(0x08C40000u, head(resident));
}

TEST_F(MemoryAllocationTest, PartitionAndNameAreChecked) {
  struct Case {
    int32_t partition;
    uint32_t expected;  // 0: a block uid
  };
  // Numbers 1 to 6 are known partitions, of which 2, 5 and 6 accept blocks and 1, 3 and 4 are
  // refused with a code of their own. Numbers outside that range get a different error.
  const Case cases[] = {
      {2, 0}, {5, 0}, {6, 0},
      {1, marl::kErrorPartitionRefused}, {3, marl::kErrorPartitionRefused},
      {4, marl::kErrorPartitionRefused},
      {0, marl::kErrorIllegalPartition}, {7, marl::kErrorIllegalPartition},
      {-1, marl::kErrorIllegalPartition}, {0x100, marl::kErrorIllegalPartition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partition);
    const uint32_t result = call("sceKernelAllocPartitionMemory",
                                 {static_cast<uint32_t>(c.partition), text("p"), 0, 0x100, 0});
    if (c.expected == 0) {
      EXPECT_LT(result, 0x80000000u);
    } else {
      EXPECT_EQ(c.expected, result);
    }
  }
  // The partition and size are valid here, so the error can only come from the null name pointer.
  EXPECT_EQ(marl::kErrorNullName, call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x100, 0}));
  EXPECT_EQ(0x08C40300u, heap_next());  // only the three accepted blocks
}

TEST_F(MemoryAllocationTest, NamedHostBlocksShareTheHeapAndTheUids) {
  // The host call returns the block's address, or 0 on failure, while the guest handler returns a
  // uid. It still uses up uid 256, which is why the next guest block is 257.
  EXPECT_EQ(0x08C40000u, marl::allocate_guest_block(runtime(), 0x10000, "PCSettings"));
  EXPECT_EQ("PCSettings", marl::guest_heap().blocks.at(256).name);
  EXPECT_EQ(257u, alloc(1));
  EXPECT_EQ(0x08C50000u, head(257));
  EXPECT_EQ(0u, marl::allocate_guest_block(runtime(), 0, "empty"));
  // 0xFFFFFF01 is the smallest size whose rounding wraps: adding 0xFF gives exactly 2^32, which is
  // 0 in 32 bits.
  EXPECT_EQ(0u, marl::allocate_guest_block(runtime(), 0xFFFFFF01, "wraps"));
  EXPECT_EQ(0x08C50100u, heap_next());
}

TEST_F(MemoryAllocationTest, HeapStartIsRoundedUpTo256) {
  // Installing again replaces the heap set up by the fixture. Without rounding the start, the
  // block addresses would not be 256-byte aligned.
  install(0x08C40001);
  EXPECT_EQ(0x08C40100u, heap_next());
  EXPECT_EQ(0x08C40100u, head(alloc(1)));
}

TEST_F(MemoryAllocationTest, FixedPoolBlocksAndBitmap) {
  // Pool uids count from 1280, apart from the block uids that start at 256.
  const uint32_t pool = create_pool(100, 3);
  ASSERT_EQ(1280u, pool);
  const uint32_t base = 0x08C40000;
  EXPECT_EQ(base + 512, heap_next());  // 300 bytes rounded up
  uint32_t address = 0;
  // Blocks are handed out from the lowest free index and packed 100 bytes apart, with no alignment
  // between them.
  EXPECT_EQ(0u, allocate("sceKernelAllocateFpl", pool, &address));
  EXPECT_EQ(base, address);
  EXPECT_EQ(0u, allocate("sceKernelTryAllocateFpl", pool, &address));
  EXPECT_EQ(base + 100, address);
  EXPECT_EQ(0u, allocate("sceKernelAllocateFpl", pool, &address));
  EXPECT_EQ(base + 200, address);
  // A full pool makes even sceKernelAllocateFpl return an error at once; the calling thread is not
  // made to wait.
  EXPECT_EQ(marl::kErrorNoMemory, allocate("sceKernelAllocateFpl", pool, &address));
  EXPECT_EQ(marl::kErrorNoMemory, allocate("sceKernelTryAllocateFpl", pool, &address));
  EXPECT_EQ(0xDEADBEEFu, address);  // nothing written

  // The repeated free leaves the block simply free, so the allocation after it gets the middle
  // block again.
  EXPECT_EQ(0u, call("sceKernelFreeFpl", {pool, base + 100}));
  EXPECT_EQ(0u, call("sceKernelFreeFpl", {pool, base + 100}));  // already free: accepted
  EXPECT_EQ(0u, allocate("sceKernelAllocateFpl", pool, &address));
  EXPECT_EQ(base + 100, address);
}

TEST_F(MemoryAllocationTest, FixedPoolErrors) {
  const uint32_t pool = create_pool(100, 3);
  const uint32_t base = 0x08C40000;
  struct Case {
    const char* name;
    const char* function;
    uint32_t a0;
    uint32_t a1;
    uint32_t expected;
  };
  // base + 50 is not on a 100-byte block boundary. base + 300 still lies inside the pool's rounded
  // 512 bytes but would be index 3 of a three-block pool, so the limit is the block count and not
  // the reserved range.
  const Case cases[] = {
      {"free inside a block", "sceKernelFreeFpl", pool, base + 50, marl::kErrorIllegalPoolBlock},
      {"free past the last block", "sceKernelFreeFpl", pool, base + 300,
       marl::kErrorIllegalPoolBlock},
      {"free below the base", "sceKernelFreeFpl", pool, base - 100, marl::kErrorIllegalPoolBlock},
      {"free in an unknown pool", "sceKernelFreeFpl", 1281, base, marl::kErrorUnknownPool},
      {"allocate from an unknown pool", "sceKernelAllocateFpl", 1281, word(), marl::kErrorUnknownPool},
      {"allocate into unmapped memory", "sceKernelAllocateFpl", pool, 0x00000100,
       marl::kErrorUnknownPool},
      {"delete an unknown pool", "sceKernelDeleteFpl", 1281, 0, marl::kErrorUnknownPool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, call(c.function, {c.a0, c.a1}));
  }
  // The refused calls leave the bitmap clear; in particular, an allocation whose out address is
  // unmapped must not leave a block marked as used that no caller knows about.
  EXPECT_EQ(std::vector<bool>(3, false), marl::guest_heap().pools.at(pool).used);
}

TEST_F(MemoryAllocationTest, FixedPoolSizesThatCannotBeMade) {
  struct Case {
    const char* name;
    uint32_t block;
    uint32_t count;
    uint32_t expected;
  };
  // 0x10000 * 0x10001 is 0x100010000, whose low 32 bits are 0x10000. A truncated product would
  // pass as a small pool, so the size has to be checked at full width. The last row is 0x10000000
  // bytes, far more than the gap.
  const Case cases[] = {
      {"zero block size", 0, 5, marl::kErrorIllegalPoolSize},
      {"zero count", 5, 0, marl::kErrorIllegalPoolSize},
      {"product above 32 bits", 0x10000, 0x10001, marl::kErrorIllegalPoolSize},
      {"rounding would wrap to 0", 0xFFFFFFF0, 1, marl::kErrorNoMemory},
      {"no room below the stacks", 0x1000000, 0x10, marl::kErrorNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, create_pool(c.block, c.count));
    EXPECT_EQ(0x08C40000u, heap_next());
    EXPECT_TRUE(marl::guest_heap().pools.empty());
  }
}

TEST_F(MemoryAllocationTest, DeletingTheLastPoolGivesItsMemoryBack) {
  const uint32_t older = create_pool(0x100, 2);  // 0x08C40000..0x08C40200
  const uint32_t newer = create_pool(0x80, 3);   // 0x08C40200..0x08C40400
  EXPECT_EQ(0x08C40400u, heap_next());
  // The older pool lies below the newer one, so deleting it leaves the heap pointer where it is.
  EXPECT_EQ(0u, call("sceKernelDeleteFpl", {older}));
  EXPECT_EQ(0x08C40400u, heap_next());
  EXPECT_EQ(0u, call("sceKernelDeleteFpl", {newer}));
  // The pointer drops to the start of the newer pool only. The older pool's range does not join
  // in, unlike the freed partition blocks in FreeingTheTopBlocksLowersTheHeapPointer.
  EXPECT_EQ(0x08C40200u, heap_next());
  EXPECT_EQ(marl::kErrorUnknownPool, call("sceKernelDeleteFpl", {newer}));
}

// Stacks through the thread handlers: carve, best fit from the released list,
// merging, and the return of adjoining ranges to the carve area.
TEST_F(MemoryAllocationTest, StackCarveBestFitAndMerge) {
  auto create = [this](uint32_t size) {
    return call("sceKernelCreateThread", {text("t"), kEntry, 40, size});
  };
  auto range = [this](uint32_t uid) {
    const marl::GuestThread& t = state().threads.at(uid);
    return std::make_pair(t.stack_bottom, t.stack_top);
  };
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

  const uint32_t t1 = create(0x8000);
  const uint32_t t2 = create(0x4000);
  // Stacks are carved downward: t1 takes the 0x8000 bytes below 0x09FF0000, t2 the 0x4000 below
  // that, and stack_top follows the lowest one.
  EXPECT_EQ(std::make_pair(0x09FE8000u, 0x09FF0000u), range(t1));
  EXPECT_EQ(std::make_pair(0x09FE4000u, 0x09FE8000u), range(t2));
  EXPECT_EQ(0x09FE4000u, state().stack_top);

  EXPECT_EQ(0u, call("sceKernelDeleteThread", {t1}));
  EXPECT_EQ((Ranges{{0x09FE8000, 0x09FF0000}}), free_stacks());

  const uint32_t t3 = create(0x4000);
  // A reused range is cut from its top, 0x09FF0000 - 0x4000 = 0x09FEC000, and its lower part stays
  // on the list.
  EXPECT_EQ(std::make_pair(0x09FEC000u, 0x09FF0000u), range(t3));
  EXPECT_EQ((Ranges{{0x09FE8000, 0x09FEC000}}), free_stacks());

  EXPECT_EQ(0u, call("sceKernelDeleteThread", {t2}));
  EXPECT_EQ(Ranges{}, free_stacks());  // merged to 0x09FE4000..0x09FEC000, then given back
  // The carve address rises only to the bottom of t3, which is still live.
  EXPECT_EQ(0x09FEC000u, state().stack_top);
}

TEST_F(MemoryAllocationTest, BestFitTakesTheSmallestRangeThatIsLargeEnough) {
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  // Released ranges of 0x3000, 0x1000 and 0x2000 bytes, apart from each other
  // and from the carve area.
  state().stack_top = 0x09000000;
  // The list is written directly, in ascending address order, to get sizes and gaps that would
  // take many thread calls to produce.
  state().free_stacks = {{0x09100000, 0x09103000}, {0x09200000, 0x09201000},
                         {0x09300000, 0x09302000}, {0x09400000, 0x09402000}};
  struct Step {
    uint32_t size;
    uint32_t bottom;
    Ranges left;
  };
  // The steps build on each other. 0x1800 bytes cut from the top of 0x09300000..0x09302000 start
  // at 0x09300800 and leave 0x800 bytes, and the last stack is carved at 0x09000000 - 0x4000 =
  // 0x08FFC000.
  const Step steps[] = {
      {0x1800, 0x09300800,  // the first of the two 0x2000 ranges
       {{0x09100000, 0x09103000}, {0x09200000, 0x09201000}, {0x09300000, 0x09300800},
        {0x09400000, 0x09402000}}},
      {0x1000, 0x09200000,  // an exact fit removes the range
       {{0x09100000, 0x09103000}, {0x09300000, 0x09300800}, {0x09400000, 0x09402000}}},
      {0x4000, 0x08FFC000,  // nothing large enough: carved
       {{0x09100000, 0x09103000}, {0x09300000, 0x09300800}, {0x09400000, 0x09402000}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.size);
    const auto stack = marl::allocate_thread_stack(runtime(), s.size);
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(s.bottom, stack->bottom);
    EXPECT_EQ(s.bottom + s.size, stack->top);
    EXPECT_EQ(s.left, free_stacks());
  }
  EXPECT_EQ(0x08FFC000u, state().stack_top);
}

TEST_F(MemoryAllocationTest, StacksStopAtTheHeap) {
  const uint32_t room = 0x09FF0000 - 0x08C40000;
  // Leaves exactly 0x1000 bytes between the heap and the stacks.
  ASSERT_EQ(256u, alloc(room - 0x1000));
  EXPECT_EQ(marl::kErrorNoMemory, call("sceKernelCreateThread", {text("t"), kEntry, 40, 0x1100}));
  EXPECT_EQ(0x09FF0000u, state().stack_top);
  EXPECT_LT(call("sceKernelCreateThread", {text("t"), kEntry, 40, 0x1000}), 0x80000000u);
  // A stack of 0x1000 bytes may touch the heap pointer exactly; the refused 0x1100 had not moved
  // stack_top.
  EXPECT_EQ(0x08C40000u + room - 0x1000, state().stack_top);
}

TEST_F(MemoryAllocationTest, VolatileMemoryLock) {
  const uint32_t base = word(), size = word();
  // Marks the first and last words of the 0x400000 bytes at 0x08400000, to show further down that
  // the whole region was cleared.
  runtime().memory.write32(0x08400000, 0x12345678);
  runtime().memory.write32(0x087FFFFC, 0x12345678);
  struct Step {
    const char* function;
    uint32_t a0;
    uint32_t a1;
    uint32_t a2;
    uint32_t expected;
  };
  // The order matters, since the lock carries over from row to row. Failed calls must not change
  // it: the lock after the two bad out addresses still succeeds, and so does the unlock after the
  // one with a nonzero argument.
  const Step steps[] = {
      {"sceKernelVolatileMemLock", 1, base, size, marl::kErrorIllegalArgument},
      {"sceKernelVolatileMemUnlock", 0, 0, 0, marl::kErrorNotLocked},
      {"sceKernelVolatileMemLock", 0, 0x100, size, marl::kErrorIllegalAddress},
      {"sceKernelVolatileMemLock", 0, base, 0x100, marl::kErrorIllegalAddress},
      {"sceKernelVolatileMemLock", 0, base, size, 0},
      {"sceKernelVolatileMemLock", 0, base, size, marl::kErrorAlreadyLocked},
      {"sceKernelVolatileMemTryLock", 0, base, size, marl::kErrorAlreadyLocked},
      {"sceKernelVolatileMemUnlock", 1, 0, 0, marl::kErrorIllegalArgument},
      {"sceKernelVolatileMemUnlock", 0, 0, 0, 0},
      {"sceKernelVolatileMemUnlock", 0, 0, 0, marl::kErrorNotLocked},
      {"sceKernelVolatileMemTryLock", 0, base, size, 0},
  };
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(s.expected, call(s.function, {s.a0, s.a1, s.a2}));
  }
  EXPECT_EQ(0x08400000u, read(base));
  EXPECT_EQ(0x400000u, read(size));
  EXPECT_EQ(0u, read(0x08400000));
  EXPECT_EQ(0u, read(0x087FFFFC));
  install(kHeapStart);  // a new profile unlocks
  EXPECT_EQ(marl::kErrorNotLocked, call("sceKernelVolatileMemUnlock", {0}));
}

TEST_F(MemoryAllocationTest, SmallWordsAndFlags) {
  struct Case {
    const char* function;
    uint32_t a0;
    uint32_t expected;
  };
  // The power calls accept only 0. sceKernelGetGPI returns the value that the sceKernelSetGPO row
  // stored, so those two rows must stay in this order.
  const Case cases[] = {
      {"sceKernelPowerLock", 0, 0},
      {"sceKernelPowerLock", 1, marl::kErrorIllegalArgument},
      {"sceKernelPowerUnlock", 0, 0},
      {"sceKernelPowerUnlock", 7, marl::kErrorIllegalArgument},
      {"sceKernelSetGPO", 0xA5, 0},
      {"sceKernelGetGPI", 0, 0xA5},
      {"sceKernelSetCompilerVersion", 0x30306, 0},
      {"sceKernelSetCompiledSdkVersion", 0x06060010, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(c.expected, call(c.function, {c.a0}));
  }
  EXPECT_EQ(0x06060010u, marl::compiled_sdk_version());
  install(kHeapStart);
  // The GPO word belongs to the installation and starts at 0 again, in contrast to the SDK
  // version.
  EXPECT_EQ(0u, call("sceKernelGetGPI"));
  EXPECT_EQ(0x06060010u, marl::compiled_sdk_version());  // lasts for the process
}

}  // namespace
