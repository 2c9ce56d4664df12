#pragma once

// The behaviour shared by every import thunk. The generator writes one
// GuestFunction per import stub of the executable; each passes its own slot,
// module and NID here. Main thread only, like all guest code and HLE.

#include <cstdint>
#include <string_view>

#include "runtime/runtime.h"

namespace tervalo {

// Runs the handler registered for `module` and `nid` through
// Runtime::call_import with the stub's `slot`, for the stub at the context's
// pc. Afterwards the guest continues at the return address that ra held
// before the call, unless the run is stopping (pc stays), another guest
// thread became current (its pc stays; the result is then false), or the
// handler moved pc itself (pc stays). No register other than pc is written;
// errors of the handler pass through. `module` must outlive the call (the
// generated thunks pass string literals).
bool run_import_thunk(Runtime& runtime, AllegrexContext& context, uint32_t slot,
                      std::string_view module, uint32_t nid);

}  // namespace tervalo
