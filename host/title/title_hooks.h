#pragma once

// This title's hooks at fixed guest addresses of the supported executable:
// the modern controls' action getter and the control-map ownership wrappers.
// The modern control scheme is not built yet: the installers check their
// settings and inputs as the finished hooks will, register nothing, and say
// once that the game's own controls stay in use. The program entry calls
// them only when the executable is the supported game.
//
// Depends on host/ and runtime/. Main thread only.

#include <cstdint>

#include "runtime/runtime.h"

namespace kestrin {

// The guest addresses the hooks take over.
inline constexpr uint32_t kActionGetter = 0x088968BC;
inline constexpr uint32_t kControlMapUpdate = 0x0889679C;
inline constexpr uint32_t kControlMapReset = 0x088968E8;
// The guest page of the translated unit that holds both control-map entries.
inline constexpr uint32_t kControlMapPage = 0x08896000;

enum class ControlScheme { kLegacy, kModern };

// KESTRIN_CONTROLS: unset means legacy; "legacy" or "modern"; anything else
// throws tervalo::Error "KESTRIN_CONTROLS must be legacy or modern".
ControlScheme control_scheme();

// Resets the modern-control state. When the modern scheme is selected or
// KESTRIN_TRACE_ACTIONS is set, writes one "[input008] " line saying that
// the action hook is not built and the game's own action mapping stays in
// use. Throws what control_scheme() throws.
void install_action_hook(tervalo::Runtime& runtime);

// Clears the ownership tracker. In the modern scheme, a null `unit_entry`
// throws tervalo::Error "Missing original control-map unit"; otherwise one
// "[ownership009] " line says the wrappers are not built.
void install_control_map_ownership_hook(tervalo::Runtime& runtime,
                                        tervalo::GuestFunction unit_entry);

// The guest frame number last sampled by the modern controls (0 until they
// sample one). The material audit's frame source.
uint64_t modern_controls_frame();

}  // namespace kestrin
