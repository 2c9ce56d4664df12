#pragma once

// Host-started guest calls: the title services run the game's own functions
// from the vblank handler on a private context, with the stack and return
// trampoline of the "PCSettings" block (pc_settings.h). The live context and
// the scheduler's threads are left as they are: while such a call runs the
// scheduler neither switches threads nor starts callbacks, and a handler
// that would switch ends the run (marl::HostGuestCallGuard). Main thread
// only.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "runtime/runtime.h"

namespace kestrin {

// How many dispatches a call may take before it is abandoned.
inline constexpr uint32_t kGuestCallDispatchLimit = 4'000'000;

// Runs the guest function at `function` to its return on a fresh context:
// every register 0 except k0, k1 and gp (copied from `live`), sp at the
// block's stack top, ra at the trampoline, the integer arguments in a0..a3,
// t0, t1 (at most six), `f12` and `f13`. True when it returned with a
// non-zero v0 (kept as the bridge's last result). False, after a
// "[pc-settings] " line, when the pc reaches an address with nothing
// registered or the call takes more than kGuestCallDispatchLimit
// dispatches ("did not return"); false without a line when the run is
// stopped or the bridge has no block.
bool call_guest_function(tervalo::Runtime& runtime, const tervalo::AllegrexContext& live,
                         uint32_t function, std::initializer_list<uint32_t> arguments,
                         float f12 = 0.0f, float f13 = 0.0f);

// As call_guest_function without float arguments; v0 when the function
// returned, else 0.
uint32_t call_guest_function_v0(tervalo::Runtime& runtime, const tervalo::AllegrexContext& live,
                                uint32_t function, std::initializer_list<uint32_t> arguments);

// Stores `text` in the block's wide-string buffer, each byte widened to a
// 16-bit unit as it is, at most 255 of them, and a 0 at offset 8702;
// returns the buffer's guest address (A + 8192).
uint32_t put_guest_wide_string(tervalo::Runtime& runtime, std::string_view text);

// The trampoline's host function: notes that the call returned.
uint64_t pc_settings_return(tervalo::Runtime* runtime, tervalo::AllegrexContext* context);

}  // namespace kestrin
