#pragma once

// The handler tables as data: every PSP function the installers register,
// with its module, NID, PSP name, variant flag and the component that
// implements it. A row is registered when its component is provided and
// answers for the function; the other rows are pending and nothing is
// registered for them, so a guest call of one stops the run with the
// "Missing HLE import" reason.
//
// To build a component: write its handlers in a file of their own, give it a
// lookup function of the HandlerLookup shape (and a reset when it has state),
// and enter them in the component's line of built_in_component_services()
// (handler_table.cpp) for components of this library, or call
// provide_component() at start-up for components of the layers above it.
//
// Thread rule: main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/runtime.h"

namespace marl {

// The part of the system that implements a row.
enum class Component : uint8_t {
  kReturnZero,  // hle_return_zero: v0 = 0
  kReturnOne,   // hle_return_one: v0 = 1
  kThreads,     // thread manager
  kCallbacks,   // kernel callbacks
  kSync,        // semaphores and event flags
  kMemory,      // partitions, fixed pools, volatile lock, GPI/GPO, SDK version
  kTime,        // system time, libc time, real-time clock
  kInterrupts,  // sub-interrupt handler table
  kModules,     // module manager and utility modules
  kPlatform,    // interrupt masking, module ids, system parameters, clocks
  kStdio,       // kernel printf and the standard descriptors
  kIo,          // file I/O and UMD
  kSavedata,    // save-data utility
  kDialogs,     // message dialog and on-screen keyboard
  kGe,          // GE list queue
  kDisplay,     // display and vblank
  kCtrl,        // controller
  kAudio,
  kAtrac,
  kSas,
  kMpeg,
  kDiagnostics,  // no rows: collision probes and frame dumps, reset by the installer
};
inline constexpr size_t kComponentCount = static_cast<size_t>(Component::kDiagnostics) + 1;

// The short tag of a component ("zero", "threads", "io", ...).
std::string_view component_tag(Component component);

// The one-byte flag fixed at registration where one implementation serves two
// PSP functions (callbacks delivered, negative buffer, blocking output, head
// of the queue).
enum class Variant : uint8_t { kNone, kOff, kOn };

struct HandlerRow {
  std::string_view module;
  uint32_t nid;
  std::string_view function;  // the PSP name
  Component component;
  Variant variant = Variant::kNone;
  // The name recorded in the function-name table by installers that record
  // one (platform services); empty: the function's own name.
  std::string_view recorded_name = {};
};

// The 250 rows of marl::install_profile, module by module.
std::span<const HandlerRow> profile_handler_table();
// The 25 rows of kestrin::install_platform_services, in registration order.
std::span<const HandlerRow> platform_handler_table();

// A component's handler for one of its rows, or an empty handler when the
// component does not implement that function (yet). Called while an installer
// runs for `runtime`; a handler may hold state made for that installation.
using HandlerLookup = tervalo::HleHandler (*)(tervalo::Runtime& runtime, std::string_view function,
                                              Variant variant);

// The steps of marl::install_profile, in order.
enum class ProfileStep : uint8_t {
  kFrameRateLine = 1,
  kFileSystem,
  kMpeg,
  kAtrac,
  kAudio,
  kSas,
  kScheduler,
  kKernelObjects,
  kStartThread,
  kVirtualTime,
  kLooseWords,  // frame limiter anchor, volatile lock, GPO, EDRAM translation
  kGe,
  kCallbackQueues,
  kDisplay,
  kTablesAndGuards,  // clock guard, sub-interrupt table, memory-stick word
  kPad,
  kDialogs,
  kDiagnostics,
  kHooks,
  kCurrentThread,
  kReturnAddresses,
  kHandlers,
};

// Resets the component's state for one step of the installer; called once for
// each step that names the component, in step order.
using ComponentReset = void (*)(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

struct ComponentServices {
  HandlerLookup handlers = nullptr;  // null: every row of the component pending
  ComponentReset reset = nullptr;    // null: no state to reset
};

// The services of each component, indexed by Component.
struct ProfileComponents {
  std::array<ComponentServices, kComponentCount> services;
  ProfileComponents();
};

// The one instance; a test resets it with `profile_components() = {};`, which
// leaves the components built into this library.
ProfileComponents& profile_components();

// Enters the services of a component built above this library. Call before
// the installers run.
void provide_component(Component component, ComponentServices services);

// The handler the row's component gives for it, or an empty handler.
tervalo::HleHandler find_row_handler(tervalo::Runtime& runtime, const HandlerRow& row);

// Which components each installer step resets, in order.
struct StepReset {
  ProfileStep step;
  Component component;
};
std::span<const StepReset> profile_step_resets();

// Runs the resets of the components named for the step.
void reset_components(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
