/*
 * Answers four guest module calls by editing a table of uid records, so a load, start, stop or
 * unload is pure bookkeeping. A load asks the linked file layer whether the descriptor qualifies
 * and then hands out a uid; the other three calls look that uid up from a0 and fail when it has no
 * record. The table and the link are process-wide, and reset_modules clears only the table,
 * leaving the link as it was set.
 */
#include "hle/module_manager.h"

#include <cstdio>
#include <string>

#include "runtime/environment.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::Runtime;

namespace {

void diagnostic(const std::string& line) {
  if (!tervalo::env_exists("TERVALO_IO_DIAG")) return;
  std::fputs(("[module] " + line + "\n").c_str(), stderr);
}

// The record the call names, or null after setting v0 = 0x8002012E.
LoadedModule* module_or_fail(AllegrexContext& context) {
  const auto it = module_table().modules.find(context.gpr[tervalo::kA0]);
  if (it == module_table().modules.end()) {
    context.gpr[tervalo::kV0] = kErrorUnknownModule;
    return nullptr;
  }
  // The pointer stays valid until this record is erased or the table is replaced; adding other
  // modules does not move it.
  return &it->second;
}

// A status word of 0 at a3 when it names mapped memory.
void clear_status(Runtime& runtime, const AllegrexContext& context) {
  const uint32_t status_at = context.gpr[tervalo::kA3];
  // A null or unmapped a3 is not an error: the write is skipped and the call still succeeds.
  if (status_at != 0 && runtime.memory.is_mapped(status_at, 4)) {
    runtime.memory.write32(status_at, 0);
  }
}

}  // namespace

ModuleTable& module_table() {
  static ModuleTable table;
  return table;
}

ModuleLinks& module_links() {
  static ModuleLinks links;
  return links;
}

void sceKernelLoadModuleByID(Runtime&, AllegrexContext& context) {
  const auto descriptor = static_cast<int32_t>(context.gpr[tervalo::kA0]);
  const auto is_module_file = module_links().is_module_file;
  // A rejected load leaves before next_uid advances, so failures use up no uids.
  if (is_module_file == nullptr || !is_module_file(descriptor)) {
    diagnostic("sceKernelLoadModuleByID rejected fd=" + std::to_string(descriptor));
    context.gpr[tervalo::kV0] = kErrorBadDescriptor;
    return;
  }
  const uint32_t uid = module_table().next_uid++;
  module_table().modules[uid] = LoadedModule{};
  diagnostic("sceKernelLoadModuleByID fd=" + std::to_string(descriptor) +
             " -> uid=" + std::to_string(uid));
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelStartModule(Runtime& runtime, AllegrexContext& context) {
  LoadedModule* module = module_or_fail(context);
  if (module == nullptr) return;
  clear_status(runtime, context);
  module->started = true;
  const uint32_t uid = context.gpr[tervalo::kA0];
  diagnostic("sceKernelStartModule uid=" + std::to_string(uid) + " status=0");
  context.gpr[tervalo::kV0] = uid;
}

void sceKernelStopModule(Runtime& runtime, AllegrexContext& context) {
  LoadedModule* module = module_or_fail(context);
  if (module == nullptr) return;
  clear_status(runtime, context);
  module->started = false;
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelUnloadModule(Runtime&, AllegrexContext& context) {
  // erase returns how many records went, 0 or 1, so a second unload of the same uid reports the
  // unknown-module error.
  const bool erased = module_table().modules.erase(context.gpr[tervalo::kA0]) != 0;
  context.gpr[tervalo::kV0] = erased ? 0 : kErrorUnknownModule;
}

tervalo::HleHandler module_handler(Runtime&, std::string_view function, Variant) {
  if (function == "sceKernelLoadModuleByID") return sceKernelLoadModuleByID;
  if (function == "sceKernelStartModule") return sceKernelStartModule;
  if (function == "sceKernelStopModule") return sceKernelStopModule;
  if (function == "sceKernelUnloadModule") return sceKernelUnloadModule;
  return {};
}

void reset_modules(Runtime&, ProfileStep step, uint32_t) {
  // Replacing the whole table drops the records and puts next_uid back to 1024 in one step.
  if (step == ProfileStep::kKernelObjects) module_table() = ModuleTable{};
}

}  // namespace marl
