/*
 * Keeps a table of guest interrupt handlers keyed by interrupt and sub-interrupt number, and
 * implements the kernel calls that edit it. A record is created by registering, switched on and
 * off by the enable, disable, suspend and resume calls, and removed by release or a profile reset.
 * Handlers take their arguments from a0 onward and leave the result or an error in v0. Nothing
 * here runs a guest handler; vblank_sub_interrupt only tells a caller which record is ready to
 * run.
 */
#include "hle/sub_interrupts.h"

#include <cstdio>
#include <string>

#include "runtime/environment.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::Runtime;

namespace {

std::pair<uint32_t, uint32_t> pair_of(const AllegrexContext& context) {
  return {context.gpr[tervalo::kA0], context.gpr[tervalo::kA1]};
}

// The record the call names, or null after setting v0 = 0x80020068.
SubIntrHandler* record_or_fail(AllegrexContext& context) {
  // The pointer returned from here leads into the table itself, so callers change the stored
  // record directly.
  const auto it = sub_interrupt_table().find(pair_of(context));
  if (it == sub_interrupt_table().end()) {
    context.gpr[tervalo::kV0] = kErrorHandlerNotFound;
    return nullptr;
  }
  return &it->second;
}

void report_registration(uint32_t interrupt, uint32_t sub_interrupt, const SubIntrHandler& record) {
  const std::string line = "[intr] register int=" + std::to_string(interrupt) +
                           " sub=" + std::to_string(sub_interrupt) +
                           " handler=" + tervalo::format_hex32(record.handler) +
                           " arg=" + tervalo::format_hex32(record.argument) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

SubInterruptTable& sub_interrupt_table() {
  static SubInterruptTable table;
  return table;
}

// The result is null for an unregistered pair; otherwise it points into the table and must not be
// kept past a release or reset of that entry.
const SubIntrHandler* find_sub_interrupt(uint32_t interrupt, uint32_t sub_interrupt) {
  const auto it = sub_interrupt_table().find({interrupt, sub_interrupt});
  return it != sub_interrupt_table().end() ? &it->second : nullptr;
}

const SubIntrHandler* vblank_sub_interrupt() {
  const SubIntrHandler* record = find_sub_interrupt(kVblankInterrupt, kVblankSubInterrupt);
  // A record counts only when it is both enabled and has a nonzero entry address; otherwise the
  // caller sees null, the same as if none were registered.
  return record != nullptr && record->enabled && record->handler != 0 ? record : nullptr;
}

void sceKernelRegisterSubIntrHandler(Runtime&, AllegrexContext& context) {
  const auto [interrupt, sub_interrupt] = pair_of(context);
  SubIntrHandler record;
  record.handler = context.gpr[tervalo::kA2];
  record.argument = context.gpr[tervalo::kA3];
  if (interrupt >= kInterruptCount || record.handler == 0) {
    context.gpr[tervalo::kV0] = kErrorIllegalInterrupt;
    return;
  }
  // emplace does not overwrite, so a second registration of the same pair fails and the first
  // handler stays in force until it is released.
  if (!sub_interrupt_table().emplace(pair_of(context), record).second) {
    context.gpr[tervalo::kV0] = kErrorHandlerRegistered;
    return;
  }
  if (tervalo::env_exists("TERVALO_GE_DIAG")) report_registration(interrupt, sub_interrupt, record);
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelReleaseSubIntrHandler(Runtime&, AllegrexContext& context) {
  // erase returns the number of entries removed, 0 or 1 for a unique key, which separates success
  // from a pair that was not registered.
  const bool erased = sub_interrupt_table().erase(pair_of(context)) != 0;
  context.gpr[tervalo::kV0] = erased ? 0 : kErrorHandlerNotFound;
}

void sceKernelEnableSubIntr(Runtime&, AllegrexContext& context) {
  if (SubIntrHandler* record = record_or_fail(context)) {
    record->enabled = true;
    context.gpr[tervalo::kV0] = 0;
  }
}

void sceKernelDisableSubIntr(Runtime&, AllegrexContext& context) {
  if (SubIntrHandler* record = record_or_fail(context)) {
    record->enabled = false;
    context.gpr[tervalo::kV0] = 0;
  }
}

void sceKernelSuspendSubIntr(Runtime& runtime, AllegrexContext& context) {
  SubIntrHandler* record = record_or_fail(context);
  // record_or_fail has already put the error in v0.
  if (record == nullptr) return;
  // The address is optional: zero means the caller does not want the earlier state.
  const uint32_t state_at = context.gpr[tervalo::kA2];
  if (state_at != 0) {
    // The address is checked before anything changes, so a bad one leaves the handler enabled or
    // disabled as it was.
    if (!runtime.memory.is_mapped(state_at, 4)) {
      context.gpr[tervalo::kV0] = kErrorIllegalStateAddress;
      return;
    }
    // The old state must be written before the flag is cleared below, or it would read 0 each
    // time. An enabled handler stores 1.
    runtime.memory.write32(state_at, record->enabled ? 1 : 0);
  }
  record->enabled = false;
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelResumeSubIntr(Runtime&, AllegrexContext& context) {
  if (SubIntrHandler* record = record_or_fail(context)) {
    // Here a2 is the saved value itself, not its address. Passing back the 1 that suspend stored
    // enables the handler again, while 0 leaves it disabled, so nested pairs restore the outer
    // state.
    record->enabled = context.gpr[tervalo::kA2] != 0;
    context.gpr[tervalo::kV0] = 0;
  }
}

void sceKernelIsSubInterruptOccurred(Runtime&, AllegrexContext& context) {
  const SubIntrHandler* record =
      find_sub_interrupt(context.gpr[tervalo::kA0], context.gpr[tervalo::kA1]);
  // An unregistered pair answers 0 rather than an error.
  context.gpr[tervalo::kV0] = record != nullptr && record->occurred ? 1 : 0;
}

tervalo::HleHandler interrupt_handler(Runtime&, std::string_view function, Variant) {
  struct Entry {
    std::string_view name;
    void (*handler)(Runtime&, AllegrexContext&);
  };
  static constexpr Entry kHandlers[] = {
      {"sceKernelRegisterSubIntrHandler", sceKernelRegisterSubIntrHandler},
      {"sceKernelReleaseSubIntrHandler", sceKernelReleaseSubIntrHandler},
      {"sceKernelEnableSubIntr", sceKernelEnableSubIntr},
      {"sceKernelDisableSubIntr", sceKernelDisableSubIntr},
      {"sceKernelSuspendSubIntr", sceKernelSuspendSubIntr},
      {"sceKernelResumeSubIntr", sceKernelResumeSubIntr},
      {"sceKernelIsSubInterruptOccurred", sceKernelIsSubInterruptOccurred},
  };
  // Names must match exactly; one not in the table falls through to the empty handler.
  for (const Entry& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return {};
}

void reset_interrupts(Runtime&, ProfileStep step, uint32_t) {
  // The reset is called with a step, and only this one clears the registrations; for other steps
  // it does nothing.
  if (step == ProfileStep::kTablesAndGuards) sub_interrupt_table().clear();
}

}  // namespace marl
