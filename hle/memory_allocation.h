#pragma once

// Guest memory allocation. A heap pointer from the heap start given to the
// installer serves partition blocks, fixed-size pools and the host's named
// blocks; thread stacks are carved downward from the top of user RAM (the
// scheduler's stack_top) and reused, best fit, from the scheduler's list of
// released stacks. Freed partition and named blocks go to the heap's list of
// free ranges, from which later blocks are taken best fit before the heap
// pointer moves; free ranges that reach the heap pointer give it back. A
// deleted pool gives its memory back only when it was the last allocation.
// Every new block and stack is zero-filled.
//
// This file also holds the small handlers of the same modules that only keep
// a value or a flag: the volatile-memory lock, the power lock, the
// general-purpose I/O word and the SDK and compiler versions.
//
// Every size is rounded up to a multiple of 256 in 64-bit arithmetic: a size
// whose rounding would wrap 32 bits (above 0xFFFFFF00) is refused like any
// other request that does not fit, never turned into a block of size 0.
//
// Thread rule: main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "runtime/runtime.h"

namespace marl {

// SCE codes of the allocators.
inline constexpr uint32_t kErrorNoMemory = 0x80020190;
inline constexpr uint32_t kErrorIllegalStackSize = 0x80020194;
inline constexpr uint32_t kErrorUnknownBlock = 0x800200CB;
inline constexpr uint32_t kErrorIllegalPoolSize = 0x800201B0;
inline constexpr uint32_t kErrorUnknownPool = 0x800201A8;
inline constexpr uint32_t kErrorIllegalPoolBlock = 0x800201A9;
inline constexpr uint32_t kErrorIllegalArgument = 0x80000107;
inline constexpr uint32_t kErrorAlreadyLocked = 0x80000021;
inline constexpr uint32_t kErrorIllegalAddress = 0x800200D3;
inline constexpr uint32_t kErrorNotLocked = 0x800201AE;
inline constexpr uint32_t kErrorIllegalPartition = 0x800200D2;  // no such partition
inline constexpr uint32_t kErrorPartitionRefused = 0x800200D6;  // kernel partitions 1, 3, 4
inline constexpr uint32_t kErrorNullName = 0x80020001;          // a name address of 0

// Allocation granule of the heap and the stack area.
inline constexpr uint32_t kAllocationAlign = 256;
// The smallest stack sceKernelCreateThread accepts.
inline constexpr uint32_t kMinimumStackSize = 512;
// The region handed out by the volatile-memory lock.
inline constexpr uint32_t kVolatileBase = 0x08400000;
inline constexpr uint32_t kVolatileSize = 0x400000;

// A partition block or a named host block.
struct PartitionBlock {
  std::string name;   // "partition" when the guest gave no name
  uint32_t addr = 0;  // multiple of 256
  uint32_t size = 0;  // multiple of 256
};

// A fixed-size pool: `count` blocks of `block` bytes from `base`.
struct FixedPool {
  std::string name;  // "fpl" when the guest gave no name
  uint32_t base = 0;
  uint32_t block = 0;
  uint32_t count = 0;
  std::vector<bool> used;  // one flag per block
};

// A range of heap memory given back by a freed block; top exclusive.
struct HeapRange {
  uint32_t bottom = 0;
  uint32_t top = 0;
};

struct GuestHeap {
  uint32_t next = 0;  // lowest address not yet handed out
  // Freed ranges below `next`, sorted by bottom, touching ones merged.
  std::vector<HeapRange> free_ranges;
  uint32_t next_block_uid = 256;
  std::map<uint32_t, PartitionBlock> blocks;
  uint32_t next_pool_uid = 1280;
  std::map<uint32_t, FixedPool> pools;
};

// The memory component's state, replaced when the profile is installed
// (except compiled_sdk_version, which lasts for the process).
struct MemoryState {
  GuestHeap heap;
  bool volatile_locked = false;
  uint32_t gpo = 0;
  uint32_t compiler_version = 0;  // kept, read by nobody
};

// The one instance; a test resets it with `memory_state() = {};`.
MemoryState& memory_state();
inline GuestHeap& guest_heap() { return memory_state().heap; }

// The version given to sceKernelSetCompiledSdkVersion; 0 until then. The GE
// list queue reads it, also on the asynchronous GE worker: any thread.
uint32_t compiled_sdk_version();

// `value` rounded up to a multiple of 256, in 64 bits so nothing wraps.
inline uint64_t round_up_256(uint64_t value) { return (value + 0xFF) & ~uint64_t{0xFF}; }

// A named block for the host (the title's "PCSettings" block): its guest
// address, or 0 when the rounded size is 0 or there is no room. Recorded
// among the partition blocks, so the guest can see it. Prints nothing.
uint32_t allocate_guest_block(tervalo::Runtime& runtime, uint32_t size, std::string_view name);

// A stack of `size` bytes (at least 512, a multiple of 256): the top part of
// the smallest released range that is large enough (the first of equal
// ones), else carved below the scheduler's stack_top. Nothing when no room is
// left above the heap pointer or the range is not mapped guest memory.
std::optional<StackRange> allocate_thread_stack(tervalo::Runtime& runtime, uint32_t size);

// Returns the thread's stack to the released list, merging neighbours, and
// gives ranges that adjoin the carve area back to it.
void release_thread_stack(const GuestThread& thread);

// ---- handlers: arguments a0..a3, t0, t1; result in v0 ----

// SysMemUserForUser
// a0 partition (2, 5 and 6 accepted; 1, 3 and 4 kErrorPartitionRefused; any
// other kErrorIllegalPartition), a1 name address (0: kErrorNullName), a2 type
// (ignored), a3 size; v0 = the block's uid or kErrorNoMemory.
void sceKernelAllocPartitionMemory(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The block's range becomes free for later blocks.
void sceKernelFreePartitionMemory(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelGetBlockHeadAddr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelTotalFreeMemSize: the bytes between the heap and the stacks.
void sceKernelMaxFreeMemSize(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelSetCompiledSdkVersion(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelSetCompilerVersion(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// ThreadManForUser fixed pools. A full pool fails at once; nothing waits.
void sceKernelCreateFpl(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelAllocateFpl(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Calls whatever is registered for sceKernelAllocateFpl.
void sceKernelTryAllocateFpl(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelFreeFpl(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDeleteFpl(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// sceSuspendForUser. Lock and TryLock are the same.
void sceKernelVolatileMemLock(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelVolatileMemUnlock(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelPowerUnlock.
void sceKernelPowerLock(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// UtilsForUser
void sceKernelSetGPO(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelGetGPI(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup (handlers by PSP name) and reset (heap and tables at
// the kernel-object step, the volatile lock and GPO word at the loose-word
// step).
tervalo::HleHandler memory_handler(tervalo::Runtime& runtime, std::string_view function,
                                   Variant variant);
void reset_memory(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
