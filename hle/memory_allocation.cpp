/*
 * Serves guest memory from both ends of one area: blocks and pools rise from the heap pointer,
 * thread stacks come down from the scheduler's stack_top, and each side checks the other's limit
 * before it moves. Freed blocks and released stacks go to two separate lists that are searched
 * first, though pools draw on the heap pointer alone. The guest handlers read their arguments from
 * the context, work on the shared MemoryState and leave a result or error code in v0.
 * memory_handler gives them to the installer by name, and reset_memory must set the heap pointer
 * before the first allocation.
 */
#include "hle/memory_allocation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "hle/kernel_names.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::format_hex32;
using tervalo::Runtime;

namespace {

// The NID that sceKernelTryAllocateFpl calls through; it has to match the one sceKernelAllocateFpl
// is registered under.
constexpr uint32_t kAllocateFplNid = 0xD979E9BF;
// Lasts for the process. Atomic: the asynchronous GE worker reads it for
// every signal and finish callback while the guest may set it.
std::atomic<uint32_t> g_compiled_sdk_version{0};

// Reserves `size` bytes from the heap pointer, zero-filled. The rounded range
// must be mapped and end at or below the lowest carved stack; otherwise
// nothing changes and nothing is returned.
std::optional<uint32_t> take_heap_range(Runtime& runtime, uint64_t size) {
  GuestHeap& heap = guest_heap();
  // Both values are 64-bit, so the sum below cannot wrap past the limit check: a size of
  // 0xFFFFFF01 becomes 0x100000000 and is refused, where 32 bits would give 0.
  const uint64_t rounded = round_up_256(size);
  const uint64_t address = round_up_256(heap.next);
  // Ending exactly at stack_top is allowed, since that address is the exclusive end of the free
  // gap.
  if (address + rounded > scheduler().state.stack_top) return std::nullopt;
  if (!runtime.memory.is_mapped(static_cast<uint32_t>(address), rounded)) return std::nullopt;
  runtime.memory.zero(static_cast<uint32_t>(address), rounded);
  // The pointer moves only after both checks have passed, and it stays a multiple of 256.
  heap.next = static_cast<uint32_t>(address + rounded);
  return static_cast<uint32_t>(address);
}

// The best fit among the free ranges for `rounded` bytes (the smallest
// range large enough, the first of equal ones): its start, taken from the
// range; nothing when none fits.
std::optional<uint32_t> take_free_range(Runtime& runtime, uint64_t rounded) {
  std::vector<HeapRange>& ranges = guest_heap().free_ranges;
  auto best = ranges.end();
  for (auto range = ranges.begin(); range != ranges.end(); ++range) {
    const uint32_t length = range->top - range->bottom;
    if (length < rounded) continue;
    // The strict comparison keeps the first of equal ranges, which is the lowest in memory because
    // the list is sorted by bottom.
    if (best == ranges.end() || length < best->top - best->bottom) best = range;
  }
  if (best == ranges.end()) return std::nullopt;
  const uint32_t address = best->bottom;
  if (!runtime.memory.is_mapped(address, rounded)) return std::nullopt;
  // An exact fit is removed, so the list holds no empty ranges.
  if (best->top - best->bottom == rounded) {
    ranges.erase(best);
  } else {
    // The block comes from the low end and the rest keeps its place in the order: 0x100 bytes from
    // 0x08900000-0x08900400 leave 0x08900100-0x08900400.
    best->bottom += static_cast<uint32_t>(rounded);
  }
  runtime.memory.zero(address, rounded);
  return address;
}

// Gives a freed range to the free list, merging touching ranges, and lowers
// the heap pointer over ranges that reach it.
void give_back(HeapRange freed) {
  GuestHeap& heap = guest_heap();
  std::vector<HeapRange>& ranges = heap.free_ranges;
  ranges.push_back(freed);
  // Sorting by bottom puts neighbours side by side, so a single pass over the list can merge them.
  std::sort(ranges.begin(), ranges.end(),
            [](const HeapRange& a, const HeapRange& b) { return a.bottom < b.bottom; });
  std::vector<HeapRange> merged;
  for (const HeapRange& range : ranges) {
    // Tops are exclusive, so a bottom equal to the previous top means the ranges touch and become
    // one.
    if (!merged.empty() && range.bottom <= merged.back().top) {
      merged.back().top = std::max(merged.back().top, range.top);
    } else {
      merged.push_back(range);
    }
  }
  ranges = std::move(merged);
  // With next at 0x9000 and 0x8000-0x8800 already free, freeing 0x8800-0x9000 merges to
  // 0x8000-0x9000; that range reaches next, so next drops to 0x8000 and the range leaves the list.
  // Without this step the memory would be counted both as free range and as open heap.
  while (!ranges.empty() && ranges.back().top >= heap.next) {
    heap.next = std::min(heap.next, ranges.back().bottom);
    ranges.pop_back();
  }
}

// A partition or named block: a rounded size of 0 is refused. A freed range
// is reused before the heap pointer moves.
std::optional<uint32_t> allocate_block(Runtime& runtime, uint32_t size, std::string name) {
  if (size == 0) return std::nullopt;
  const uint64_t rounded = round_up_256(size);
  std::optional<uint32_t> address = take_free_range(runtime, rounded);
  // Reached when no free range fits or the chosen one is not mapped. The unrounded size is passed
  // because take_heap_range rounds it itself.
  if (!address) address = take_heap_range(runtime, size);
  if (!address) return std::nullopt;
  GuestHeap& heap = guest_heap();
  // The block is recorded under the current uid, which advances only on success. Uids of freed
  // blocks are not handed out again until the heap is reset.
  heap.blocks[heap.next_block_uid] = {std::move(name), *address, static_cast<uint32_t>(rounded)};
  ++heap.next_block_uid;
  return *address;
}

// Null for an unknown uid. The pointer refers into the map and holds until that pool is erased or
// the heap is replaced.
FixedPool* find_pool(uint32_t uid) {
  auto found = guest_heap().pools.find(uid);
  return found == guest_heap().pools.end() ? nullptr : &found->second;
}

std::string hex_without_zeros(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

void write_diagnostic(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

MemoryState& memory_state() {
  static MemoryState state;
  return state;
}

// Relaxed order is enough because the number stands alone: no other data is published along with
// it.
uint32_t compiled_sdk_version() { return g_compiled_sdk_version.load(std::memory_order_relaxed); }

// Turns a failed allocation into address 0, the host's sign for no block.
uint32_t allocate_guest_block(Runtime& runtime, uint32_t size, std::string_view name) {
  return allocate_block(runtime, size, std::string(name)).value_or(0);
}

// Uses `size` as given, without rounding, so the caller must pass a multiple of 256 to keep stack
// bounds aligned.
std::optional<StackRange> allocate_thread_stack(Runtime& runtime, uint32_t size) {
  SchedulerState& state = scheduler().state;
  // Best fit among the released ranges: the smallest that is large enough,
  // the first of equal ones.
  auto best = state.free_stacks.end();
  for (auto range = state.free_stacks.begin(); range != state.free_stacks.end(); ++range) {
    const uint32_t length = range->top - range->bottom;
    if (length < size) continue;
    if (best == state.free_stacks.end() || length < best->top - best->bottom) best = range;
  }
  if (best != state.free_stacks.end()) {
    // The stack takes the high end of the range: 0x400 bytes from 0x09F00000-0x09F01000 give
    // 0x09F00C00-0x09F01000, and the lower part stays released.
    const StackRange stack{best->top - size, best->top};
    if (!runtime.memory.is_mapped(stack.bottom, size)) return std::nullopt;
    if (best->top - best->bottom == size) {
      state.free_stacks.erase(best);
    } else {
      best->top -= size;
    }
    return stack;
  }
  const uint32_t top = state.stack_top & ~(kAllocationAlign - 1);
  // The first test keeps top - size from wrapping below zero; the second keeps the stack from
  // reaching into the heap. A stack whose bottom equals the heap pointer still fits.
  if (top < size || top - size < guest_heap().next) return std::nullopt;
  const StackRange stack{top - size, top};
  if (!runtime.memory.is_mapped(stack.bottom, size)) return std::nullopt;
  state.stack_top = stack.bottom;
  return stack;
}

// The thread record is const and keeps its bounds afterwards, so the caller must release each
// stack once.
void release_thread_stack(const GuestThread& thread) {
  // A record without a usable range, such as one with a bottom of 0, adds nothing to the list.
  if (thread.stack_bottom == 0 || thread.stack_top <= thread.stack_bottom) return;
  SchedulerState& state = scheduler().state;
  std::vector<StackRange>& ranges = state.free_stacks;
  ranges.push_back({thread.stack_bottom, thread.stack_top});
  std::sort(ranges.begin(), ranges.end(),
            [](const StackRange& a, const StackRange& b) { return a.bottom < b.bottom; });
  std::vector<StackRange> merged;
  for (const StackRange& range : ranges) {
    if (!merged.empty() && range.bottom <= merged.back().top) {
      merged.back().top = std::max(merged.back().top, range.top);
    } else {
      merged.push_back(range);
    }
  }
  ranges = std::move(merged);
  // Ranges that now touch the carve area join it again.
  for (bool moved = true; moved;) {
    // Raising stack_top can bring it up against another range, and the erase invalidates the
    // iterator, so the search starts afresh after each move until a pass finds nothing.
    moved = false;
    for (auto range = ranges.begin(); range != ranges.end(); ++range) {
      if (range->bottom != state.stack_top) continue;
      state.stack_top = range->top;
      ranges.erase(range);
      moved = true;
      break;
    }
  }
}

// ---- SysMemUserForUser ------------------------------------------------------

void sceKernelAllocPartitionMemory(Runtime& runtime, AllegrexContext& context) {
  // Read as signed, so a negative number falls through to the illegal-partition answer.
  const auto partition = static_cast<int32_t>(context.gpr[tervalo::kA0]);
  if (partition == 1 || partition == 3 || partition == 4) {
    context.gpr[tervalo::kV0] = kErrorPartitionRefused;
    return;
  }
  if (partition != 2 && partition != 5 && partition != 6) {
    context.gpr[tervalo::kV0] = kErrorIllegalPartition;
    return;
  }
  if (context.gpr[tervalo::kA1] == 0) {
    context.gpr[tervalo::kV0] = kErrorNullName;
    return;
  }
  const std::string name = read_kernel_object_name(runtime, context.gpr[tervalo::kA1], "partition");
  const uint32_t size = context.gpr[tervalo::kA3];
  // allocate_block returns only an address, so the uid it is about to use is read beforehand. A
  // failed call does not use it up.
  const uint32_t uid = guest_heap().next_block_uid;
  const std::optional<uint32_t> address = allocate_block(runtime, size, name);
  if (!address) {
    context.gpr[tervalo::kV0] = kErrorNoMemory;
    return;
  }
  if (tervalo::env_exists("TERVALO_PARTITION_DIAG")) {
    const PartitionBlock& block = guest_heap().blocks[uid];
    write_diagnostic("[partition] alloc uid=" + std::to_string(uid) + " name=\"" + name +
                     "\" addr=" + format_hex32(block.addr) + " size=" + format_hex32(block.size) +
                     " next=" + format_hex32(guest_heap().next) +
                     " stack_top=" + format_hex32(scheduler().state.stack_top) + "\n");
  }
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelFreePartitionMemory(Runtime&, AllegrexContext& context) {
  const uint32_t uid = context.gpr[tervalo::kA0];
  auto found = guest_heap().blocks.find(uid);
  // Printed before the uid is judged, so a free of an unknown block also leaves a line, without
  // name, address or size.
  if (tervalo::env_exists("TERVALO_PARTITION_DIAG")) {
    std::string line = "[partition] free uid=" + std::to_string(uid);
    if (found != guest_heap().blocks.end()) {
      line += " name=\"" + found->second.name + "\" addr=" + format_hex32(found->second.addr) +
              " size=" + format_hex32(found->second.size);
    }
    write_diagnostic(line + "\n");
  }
  if (found == guest_heap().blocks.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownBlock;
    return;
  }
  // The range is copied out first because erasing the block invalidates `found`.
  const HeapRange freed{found->second.addr, found->second.addr + found->second.size};
  guest_heap().blocks.erase(found);
  give_back(freed);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelGetBlockHeadAddr(Runtime&, AllegrexContext& context) {
  auto found = guest_heap().blocks.find(context.gpr[tervalo::kA0]);
  // An unknown uid gives 0 here, not an error code.
  context.gpr[tervalo::kV0] = found == guest_heap().blocks.end() ? 0 : found->second.addr;
}

void sceKernelMaxFreeMemSize(Runtime&, AllegrexContext& context) {
  // Measures the single gap between heap pointer and stack area; ranges on the two free lists are
  // not added. With stack_top at 0x09FFF000 and next at 0x09000000 the answer is 0xFFF000.
  const uint64_t stacks = scheduler().state.stack_top & ~(kAllocationAlign - 1);
  const uint64_t heap = round_up_256(guest_heap().next);
  context.gpr[tervalo::kV0] = stacks > heap ? static_cast<uint32_t>(stacks - heap) : 0;
}

void sceKernelSetCompiledSdkVersion(Runtime&, AllegrexContext& context) {
  g_compiled_sdk_version.store(context.gpr[tervalo::kA0], std::memory_order_relaxed);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelSetCompilerVersion(Runtime&, AllegrexContext& context) {
  memory_state().compiler_version = context.gpr[tervalo::kA0];
  context.gpr[tervalo::kV0] = 0;
}

// ---- fixed pools ------------------------------------------------------------

void sceKernelCreateFpl(Runtime& runtime, AllegrexContext& context) {
  const std::string name = read_kernel_object_name(runtime, context.gpr[tervalo::kA0], "fpl");
  const uint32_t block = context.gpr[tervalo::kA3];
  const uint32_t count = context.gpr[tervalo::kT0];
  // The 64-bit product exposes overflow: 0x10000 blocks of 0x10000 bytes make 0x100000000, which
  // 32 bits would turn into 0.
  const uint64_t bytes = uint64_t{block} * count;
  if (block == 0 || count == 0 || bytes > 0xFFFFFFFFu) {
    context.gpr[tervalo::kV0] = kErrorIllegalPoolSize;
    return;
  }
  const std::optional<uint32_t> base = take_heap_range(runtime, bytes);
  if (!base) {
    context.gpr[tervalo::kV0] = kErrorNoMemory;
    return;
  }
  GuestHeap& heap = guest_heap();
  const uint32_t uid = heap.next_pool_uid++;
  // The flags are built only once the memory is reserved, so a huge count is refused before a
  // vector of that length is made.
  heap.pools[uid] = {name, *base, block, count, std::vector<bool>(count, false)};
  if (tervalo::env_exists("TERVALO_TRACE")) {
    write_diagnostic("[hle] sceKernelCreateFpl uid=" + std::to_string(uid) + " name=" + name +
                     " block=0x" + hex_without_zeros(block) + " count=" + std::to_string(count) +
                     " base=0x" + hex_without_zeros(*base) + "\n");
  }
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelAllocateFpl(Runtime& runtime, AllegrexContext& context) {
  FixedPool* pool = find_pool(context.gpr[tervalo::kA0]);
  const uint32_t out = context.gpr[tervalo::kA1];
  // The output address is tested before a block is claimed, so a bad one cannot leave a block
  // marked as used. It shares the unknown-pool code.
  if (pool == nullptr || !runtime.memory.is_mapped(out, 4)) {
    context.gpr[tervalo::kV0] = kErrorUnknownPool;
    return;
  }
  // The lowest free block is chosen, so a freed block is reused before higher ones.
  const auto free_block = std::find(pool->used.begin(), pool->used.end(), false);
  if (free_block == pool->used.end()) {
    context.gpr[tervalo::kV0] = kErrorNoMemory;
    return;
  }
  *free_block = true;
  const auto index = static_cast<uint32_t>(free_block - pool->used.begin());
  // With base 0x08900000, blocks of 0x40 and the first two taken, index 2 gives 0x08900080.
  runtime.memory.write32_slow(out, pool->base + index * pool->block);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelTryAllocateFpl(Runtime& runtime, AllegrexContext& context) {
  runtime.call_hle("ThreadManForUser", kAllocateFplNid, context);
}

void sceKernelFreeFpl(Runtime&, AllegrexContext& context) {
  FixedPool* pool = find_pool(context.gpr[tervalo::kA0]);
  if (pool == nullptr) {
    context.gpr[tervalo::kV0] = kErrorUnknownPool;
    return;
  }
  const uint32_t address = context.gpr[tervalo::kA1];
  // The lower bound comes first so the subtractions cannot wrap. For base 0x08900000 and 4 blocks
  // of 0x40, 0x08900050 fails on the remainder and 0x08900100 fails as index 4.
  if (address < pool->base || pool->block == 0 || (address - pool->base) % pool->block != 0 ||
      (address - pool->base) / pool->block >= pool->count) {
    context.gpr[tervalo::kV0] = kErrorIllegalPoolBlock;
    return;
  }
  pool->used[(address - pool->base) / pool->block] = false;  // freeing a free block is fine
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelDeleteFpl(Runtime&, AllegrexContext& context) {
  auto found = guest_heap().pools.find(context.gpr[tervalo::kA0]);
  if (found == guest_heap().pools.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownPool;
    return;
  }
  const FixedPool& pool = found->second;
  // Rounds as take_heap_range did, so the end can be compared with the heap pointer: 3 blocks of
  // 100 bytes occupy 512. Blocks still marked as used do not prevent the deletion.
  const uint64_t end = pool.base + round_up_256(uint64_t{pool.block} * pool.count);
  const uint32_t base = pool.base;
  guest_heap().pools.erase(found);
  // Going through give_back also lets a free range just below the pool join it and lower the heap
  // pointer further.
  if (end == guest_heap().next) give_back({base, static_cast<uint32_t>(end)});  // the last allocation
  context.gpr[tervalo::kV0] = 0;
}

// ---- sceSuspendForUser ------------------------------------------------------

void sceKernelVolatileMemLock(Runtime& runtime, AllegrexContext& context) {
  const uint32_t base_out = context.gpr[tervalo::kA1];
  const uint32_t size_out = context.gpr[tervalo::kA2];
  if (context.gpr[tervalo::kA0] != 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalArgument;
    return;
  }
  // A second lock fails at once instead of waiting, which is why the try variant can share this
  // handler.
  if (memory_state().volatile_locked) {
    context.gpr[tervalo::kV0] = kErrorAlreadyLocked;
    return;
  }
  tervalo::GuestMemory& memory = runtime.memory;
  // All three ranges are checked before anything is written, so a refused call leaves the lock and
  // guest memory unchanged.
  if (!memory.is_mapped(kVolatileBase, kVolatileSize) || !memory.is_mapped(base_out, 4) ||
      !memory.is_mapped(size_out, 4)) {
    context.gpr[tervalo::kV0] = kErrorIllegalAddress;
    return;
  }
  memory.write32_slow(base_out, kVolatileBase);
  memory.write32_slow(size_out, kVolatileSize);
  memory.zero(kVolatileBase, kVolatileSize);
  memory_state().volatile_locked = true;
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelVolatileMemUnlock(Runtime&, AllegrexContext& context) {
  if (context.gpr[tervalo::kA0] != 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalArgument;
  } else if (!memory_state().volatile_locked) {
    context.gpr[tervalo::kV0] = kErrorNotLocked;
  } else {
    memory_state().volatile_locked = false;
    context.gpr[tervalo::kV0] = 0;
  }
}

void sceKernelPowerLock(Runtime&, AllegrexContext& context) {
  // No lock state is kept: lock and unlock both just check that a0 is 0, and an unlock without a
  // lock succeeds.
  context.gpr[tervalo::kV0] = context.gpr[tervalo::kA0] != 0 ? kErrorIllegalArgument : 0;
}

// ---- UtilsForUser -----------------------------------------------------------

void sceKernelSetGPO(Runtime&, AllegrexContext& context) {
  memory_state().gpo = context.gpr[tervalo::kA0];
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelGetGPI(Runtime&, AllegrexContext& context) {
  // Reads back the word last stored by sceKernelSetGPO, or 0 after a reset.
  context.gpr[tervalo::kV0] = memory_state().gpo;
}

// ---- component --------------------------------------------------------------

tervalo::HleHandler memory_handler(Runtime&, std::string_view function, Variant) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  // Some handlers appear under two names. A function with no entry here gets an empty handler,
  // which leaves its row pending.
  static constexpr Entry kHandlers[] = {
      {"sceKernelSetCompiledSdkVersion", sceKernelSetCompiledSdkVersion},
      {"sceKernelSetCompilerVersion", sceKernelSetCompilerVersion},
      {"sceKernelMaxFreeMemSize", sceKernelMaxFreeMemSize},
      {"sceKernelTotalFreeMemSize", sceKernelMaxFreeMemSize},
      {"sceKernelAllocPartitionMemory", sceKernelAllocPartitionMemory},
      {"sceKernelGetBlockHeadAddr", sceKernelGetBlockHeadAddr},
      {"sceKernelFreePartitionMemory", sceKernelFreePartitionMemory},
      {"sceKernelGetGPI", sceKernelGetGPI},
      {"sceKernelSetGPO", sceKernelSetGPO},
      {"sceKernelCreateFpl", sceKernelCreateFpl},
      {"sceKernelAllocateFpl", sceKernelAllocateFpl},
      {"sceKernelTryAllocateFpl", sceKernelTryAllocateFpl},
      {"sceKernelFreeFpl", sceKernelFreeFpl},
      {"sceKernelDeleteFpl", sceKernelDeleteFpl},
      {"sceKernelVolatileMemLock", sceKernelVolatileMemLock},
      {"sceKernelVolatileMemTryLock", sceKernelVolatileMemLock},
      {"sceKernelVolatileMemUnlock", sceKernelVolatileMemUnlock},
      {"sceKernelPowerLock", sceKernelPowerLock},
      {"sceKernelPowerUnlock", sceKernelPowerLock},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return {};
}

void reset_memory(Runtime&, ProfileStep step, uint32_t heap_start) {
  if (step == ProfileStep::kKernelObjects) {
    // Replacing the whole heap drops blocks, pools and free ranges together and restarts the uids
    // at 256 and 1280.
    memory_state().heap = GuestHeap{};
    // Rounding up sets the alignment that later blocks inherit: 0x08A01234 becomes 0x08A01300.
    memory_state().heap.next = static_cast<uint32_t>(round_up_256(heap_start));
  } else if (step == ProfileStep::kLooseWords) {
    memory_state().volatile_locked = false;
    memory_state().gpo = 0;
  }
}

}  // namespace marl
