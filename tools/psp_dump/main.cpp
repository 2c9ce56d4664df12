// psp_dump: shows what the loader and the generator see in a PSP executable:
// its segments, the relocation pass and the import tables.
//
//   psp_dump <executable> [base]
//
// The executable is loaded into a fresh 32 MiB guest memory at `base`
// (default 0x08804000; ignored for executables that are not relocatable).
// Function names come from the runtime's built-in NID name table.
// Exit status 0, or 1 with "psp_dump: <message>" on standard error.

#include <cstdlib>
#include <iostream>
#include <string>

#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tools/psp_module/module_imports.h"

namespace {

using tervalo::format_hex32;

constexpr uint32_t kRamSize = 0x2000000;

// Expects the executable to be loaded already: headers come from the parsed file, but the module
// info and imports are read back from guest memory. Addresses are worked out again from base, so
// it must be the value that was given to load.
void dump(const tervalo::PspExecutable& executable, tervalo::Runtime& runtime,
          const tervalo::RelocationSummary& summary, uint32_t base) {
  std::cout << executable.path_text << ": " << executable.file_bytes.size() << " bytes, e_type "
            << format_hex32(executable.elf_type) << ", entry "
            << format_hex32(executable.entry_point(base)) << "\n";

  std::cout << "segments: " << executable.program_headers.size() << "\n";
  // The addresses are indexed in step with program_headers, so one index serves both in the loop
  // below.
  const std::vector<uint32_t> addresses = executable.segment_addresses(base);
  for (size_t i = 0; i < executable.program_headers.size(); ++i) {
    const tervalo::ProgramHeader& header = executable.program_headers[i];
    std::cout << "  [" << i << "] type " << format_hex32(header.p_type) << " address "
              << format_hex32(addresses[i]) << " file " << format_hex32(header.p_filesz)
              << " memory " << format_hex32(header.p_memsz) << " flags "
              << format_hex32(header.p_flags) << "\n";
  }

  std::cout << "relocations: " << summary.relocations << " (R_MIPS_32 " << summary.applied_32
            << ", R_MIPS_26 " << summary.applied_26 << ", R_MIPS_HI16 " << summary.applied_hi16
            << ", R_MIPS_LO16 " << summary.applied_lo16 << ") unsupported " << summary.unsupported
            << " invalid " << summary.invalid << "\n";

  const psp_module::ModuleInfo info = psp_module::read_module_info(
      runtime.memory, psp_module::module_info_address(executable, base));
  // The int{} conversions make the version parts print as numbers, because a stream shows
  // byte-sized integers as characters.
  std::cout << "module " << info.name << " at " << format_hex32(info.address) << ", version "
            << int{info.version_major} << "." << int{info.version_minor} << ", attributes "
            << format_hex32(info.attributes) << ", gp " << format_hex32(info.gp) << "\n";

  const std::vector<psp_module::ImportedModule> imports =
      psp_module::read_module_imports(runtime.memory, info);
  std::cout << "imports: " << imports.size() << " modules\n";
  for (const psp_module::ImportedModule& module : imports) {
    std::cout << "  " << module.name << " (entry " << format_hex32(module.entry_address)
              << ", version " << format_hex32(module.version) << ", attributes "
              << format_hex32(module.attributes) << ", " << module.functions.size()
              << " functions, " << int{module.variable_count} << " variables)\n";
    for (const psp_module::ImportedFunction& function : module.functions) {
      // The lookup takes the module name together with the NID. A function without a known name
      // still gets its line, with nothing after the stub address.
      const auto name = runtime.nid_names().find(module.name, function.nid);
      std::cout << "    " << format_hex32(function.nid) << " stub "
                << format_hex32(function.stub_address) << " " << name.value_or("") << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: psp_dump <executable> [base]\n";
    return 1;
  }
  try {
    uint32_t base = 0x08804000;
    // Base 0 lets the prefix choose the radix: 0x8804000 is read as hexadecimal, while a leading 0
    // alone means octal, so 010 gives 8. Text that does not start with a number throws, which is
    // why the parsing sits inside the try block.
    if (argc == 3) base = static_cast<uint32_t>(std::stoul(argv[2], nullptr, 0));
    tervalo::PspExecutable executable = tervalo::load_psp_executable(argv[1]);
    tervalo::Runtime runtime(kRamSize);
    // Loading has to come before dump, which reads the module info and imports from this runtime's
    // memory. The relocation counts exist only as this return value, so they are passed along.
    const tervalo::RelocationSummary summary = executable.load(runtime, base);
    dump(executable, runtime, summary, base);
  } catch (const std::exception& error) {
    std::cerr << "psp_dump: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
