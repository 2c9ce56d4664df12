#pragma once

// The ThreadManForUser handlers that create, start, stop, delete, suspend,
// prioritise and query guest threads, put the caller to sleep or wait for
// another thread's end, and wake it again. They keep no state of their own:
// they read and change the scheduler's records (scheduler.h) and place stacks
// with the stack allocator (memory_allocation.h). Thread ids count up from 1;
// id 0 is module_start.
//
// Guest-visible stack layout written at creation (the stack zero-filled
// first): the thread id at the stack bottom; the initial frame 256 bytes below
// the top, with the thread id at frame + 192, the stack bottom at frame + 200
// and 0xFFFFFFFF at frame + 248 and frame + 252.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

// SCE codes of the thread manager (kErrorUnknownThread, kErrorThreadDormant,
// kErrorIllegalPriority and kErrorWaitTimeout are in scheduler.h).
inline constexpr uint32_t kErrorIllegalThread = 0x80020197;      // id 0 or the caller's own
inline constexpr uint32_t kErrorWrongThreadState = 0x800201A4;
inline constexpr uint32_t kErrorAlreadySuspended = 0x800201A3;
inline constexpr uint32_t kErrorNotSuspended = 0x800201A5;
inline constexpr uint32_t kErrorThreadTerminated = 0x800201AC;
inline constexpr uint32_t kErrorIllegalAttribute = 0x800200D2;
inline constexpr uint32_t kErrorIllegalThreadAddress = 0x800200D3;

// What a new thread finds in its FPU: every register 0x7F800001 (a NaN) and
// the control word 0x00000E00, as the console sets them.
inline constexpr uint32_t kThreadStartFpr = 0x7F800001;
inline constexpr uint32_t kThreadStartFcr31 = 0x00000E00;

// Stop reasons of the blocking handlers.
inline constexpr const char* kSleepDeadlockStop =
    "PSP scheduler deadlock: every thread is sleeping";
inline constexpr const char* kEndWaitDeadlockStop =
    "PSP scheduler has no runnable or timed thread while waiting for thread ";

// A guest name longer than 128 bytes without a terminating zero, or outside
// guest memory, ends the run with the error GuestMemory::read_c_string throws.

// Creates a Created thread (name a0, entry a1, priority a2, stack size a3,
// attributes t0); v0 = its id, 0x80020194 for a stack below 512 bytes,
// 0x80020193 for a priority outside 8..119, 0x80020190 when no stack fits
// (a size that cannot be rounded to 256 within 32 bits included).
void sceKernelCreateThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Readies a Created thread (id a0) with a copy of the argument block (length
// a1 at a2) on its stack; switches to it at once when it outranks the caller.
// The thread starts as on the console: its 32 FPU registers hold
// kThreadStartFpr (a NaN) and FCR31 holds kThreadStartFcr31; every other
// register not named by the start rule is 0.
void sceKernelStartThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Ends the caller with exit status a0.
void sceKernelExitThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Ends the caller without changing its exit status, then, once another thread
// is current, deletes it: its record goes and its stack returns to the stack
// allocator, so short-lived threads do not use up the stack area.
void sceKernelExitDeleteThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelTerminateDeleteThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDeleteThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelSuspendThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelResumeThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Waits for the end of thread a0 with the optional timeout word at a1 (which
// receives the remaining microseconds). With `callbacks` (the CB variant) the
// caller's notified kernel callbacks run while it waits.
void wait_thread_end(tervalo::Runtime& runtime, tervalo::AllegrexContext& context, bool callbacks);
void sceKernelGetThreadExitStatus(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelChangeThreadPriority(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Priority a0 (0: the caller's own) must lie in 8..119, else
// kErrorIllegalPriority, as for thread creation.
void sceKernelRotateThreadReadyQueue(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelGetThreadId(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelGetThreadCurrentPriority(tervalo::Runtime& runtime,
                                       tervalo::AllegrexContext& context);
void sceKernelChangeCurrentThreadAttr(tervalo::Runtime& runtime,
                                      tervalo::AllegrexContext& context);
// Also sceKernelSleepThreadCB, which delivers no callbacks either.
void sceKernelSleepThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelWakeupThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelCancelWakeupThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// Also sceKernelDelayThreadCB, which delivers no callbacks either.
void sceKernelDelayThread(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup: the handlers above by PSP name, the end wait with
// its callback flag from the row's variant.
tervalo::HleHandler thread_handler(tervalo::Runtime& runtime, std::string_view function,
                                   Variant variant);

}  // namespace marl
