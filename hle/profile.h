#pragma once

// The HLE profile installer: turns a freshly loaded runtime into a running PSP
// environment.
//
// Thread rule: main thread, once per run, before the first dispatch.

#include <cstdint>

namespace tervalo {
class Runtime;
}

namespace marl {

// The start thread "module_start": uid 0, priority 32, a 64 KiB stack just
// below the top of RAM.
inline constexpr uint32_t kStartStackBottom = 0x09FF0000;
inline constexpr uint32_t kStartStackTop = 0x0A000000;
inline constexpr uint32_t kStartStackSize = 0x10000;
inline constexpr uint32_t kStartFrame = kStartStackTop - 256;
inline constexpr int32_t kStartPriority = 32;

// Guest addresses of the two host functions every thread and callback returns
// to.
inline constexpr uint32_t kThreadReturnAddress = 0;
inline constexpr uint32_t kInterruptReturnAddress = 4;

// Resets every HLE service, creates and makes current the start thread,
// installs the hooks, binds psp_thread_return at 0 and psp_interrupt_return at
// 4, and registers every row of the profile's handler table whose component
// is built. Throws tervalo::Error "Kestrin module_start stack falls outside
// PSP user RAM" when the start thread's stack is not mapped; nothing is
// registered then. `heap_start` is where guest allocations begin (0x08C40000
// for the game).
void install_profile(tervalo::Runtime& runtime, uint32_t heap_start);

}  // namespace marl
