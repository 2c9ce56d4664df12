// Fuzz target for the executable loader: header checks, segment loading, the
// relocation pass, and the import-table reader the generator uses. Any input
// must end in a result or a tervalo::Error, never in a crash or a sanitizer
// report.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tools/psp_module/module_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kBase = 0x08804000;
  // One runtime for the whole run: building 32 MiB of guest memory per input
  // would dominate. What an earlier input left in memory does not matter.
  static tervalo::Runtime* runtime = new tervalo::Runtime(0x2000000);
  try {
    tervalo::PspExecutable executable(std::vector<uint8_t>(data, data + size), "fuzz.prx");
    executable.entry_point(kBase);
    executable.segment_addresses(kBase);
    executable.load(*runtime, kBase);
    const psp_module::ModuleInfo info = psp_module::read_module_info(
        runtime->memory, psp_module::module_info_address(executable, kBase));
    psp_module::read_module_imports(runtime->memory, info);
  } catch (const tervalo::Error&) {
  }
  return 0;
}
