// The import thunk: one guest call of a PSP function, from its stub to the
// HLE handler and back to the caller's return address.

#include "translated/import_thunks.h"

namespace tervalo {

bool run_import_thunk(Runtime& runtime, AllegrexContext& context, uint32_t slot,
                      std::string_view module, uint32_t nid) {
  const ThreadSnapshot snapshot = ThreadSnapshot::capture();
  const uint32_t stub = context.pc;
  const uint32_t return_address = context.gpr[kRa];
  runtime.call_import(slot, module, nid, context);
  if (runtime.stopped()) return true;
  if (!snapshot.unchanged()) return false;
  if (context.pc == stub) context.pc = return_address;
  return true;
}

}  // namespace tervalo
