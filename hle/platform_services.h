#pragma once

// The title's platform installer: the PSP services the game needs beyond the
// profile (interrupt masking, module ids, the standard descriptors, kernel
// printf, system parameters, utility modules, clocks), registered from the
// platform rows of handler_table.h whose component is built.
//
// Thread rule: main thread, at start-up.

#include <cstdint>
#include <string>

#include "runtime/runtime.h"

namespace kestrin {

// Records (module, NID) -> function name in the runtime's function-name table
// (replacing a name there) and then registers the handler (replacing one
// registered earlier).
void register_named_hle(tervalo::Runtime& runtime, const std::string& module, uint32_t nid,
                        const std::string& function_name, tervalo::HleHandler handler);

// Registers every built platform row through register_named_hle under the
// name the row records. Call after marl::install_profile and after the
// function-name table is filled.
void install_platform_services(tervalo::Runtime& runtime);

}  // namespace kestrin
