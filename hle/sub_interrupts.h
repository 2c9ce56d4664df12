#pragma once

// The sub-interrupt handler table: guest handlers registered per (interrupt,
// sub-interrupt) pair through InterruptManager. The table only records them;
// the display's vblank hub reads it and runs the handler of interrupt 30,
// sub-interrupt 15 at each vblank boundary while that record is enabled
// (vblank_sub_interrupt). A new handler stays disabled until
// sceKernelEnableSubIntr. Nothing in the system sets a record's occurred
// flag. The table is emptied whenever the profile is installed.
//
// Thread rule: main thread only.

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

inline constexpr uint32_t kErrorIllegalInterrupt = 0x80020064;   // number or handler
inline constexpr uint32_t kErrorHandlerRegistered = 0x80020067;  // pair taken
inline constexpr uint32_t kErrorHandlerNotFound = 0x80020068;    // pair absent
inline constexpr uint32_t kErrorIllegalStateAddress = 0x800200D3;

// Interrupt numbers are below this.
inline constexpr uint32_t kInterruptCount = 67;
// The vertical blank's pair.
inline constexpr uint32_t kVblankInterrupt = 30;
inline constexpr uint32_t kVblankSubInterrupt = 15;

struct SubIntrHandler {
  uint32_t handler = 0;  // guest address, never 0 in the table
  uint32_t argument = 0;
  bool enabled = false;
  bool occurred = false;
  bool delivered = false;  // set by the vblank hub when it schedules the handler
};

// Keyed by (interrupt number, sub-interrupt number).
using SubInterruptTable = std::map<std::pair<uint32_t, uint32_t>, SubIntrHandler>;

// The one instance; a test resets it with `sub_interrupt_table() = {};`.
SubInterruptTable& sub_interrupt_table();

// The record of the pair, or null.
const SubIntrHandler* find_sub_interrupt(uint32_t interrupt, uint32_t sub_interrupt);
// The vblank hub's handler: the record of (30, 15) when it is enabled and has
// a handler address, else null. Points into the table until it changes.
const SubIntrHandler* vblank_sub_interrupt();

// ---- InterruptManager: a0 interrupt, a1 sub-interrupt; result in v0 ----

// a2 handler, a3 argument. 0x80020064 for an interrupt number of 67 or above
// or handler 0, 0x80020067 when the pair is registered; else recorded
// disabled, with TERVALO_GE_DIAG one "[intr] register ..." line; v0 = 0.
void sceKernelRegisterSubIntrHandler(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// The release, enable and disable give 0x80020068 for an absent pair.
void sceKernelReleaseSubIntrHandler(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelEnableSubIntr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelDisableSubIntr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a2 state address or 0: writes 1 (enabled) or 0 there, then disables. An
// unmapped non-zero a2 gives 0x800200D3 and changes nothing.
void sceKernelSuspendSubIntr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a2 state value: enabled = (a2 != 0).
void sceKernelResumeSubIntr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// v0 = 1 when the pair is present and has occurred, else 0.
void sceKernelIsSubInterruptOccurred(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup (handlers by PSP name) and reset (empties the table
// at the tables-and-guards step).
tervalo::HleHandler interrupt_handler(tervalo::Runtime& runtime, std::string_view function,
                                      Variant variant);
void reset_interrupts(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
