#pragma once

// Reads the module information and import tables of a PSP module that has
// been loaded (and relocated) into guest memory: what the generator needs to
// build its thunk table, and what psp_dump prints.
//
// Layouts (little-endian, addresses are guest addresses after relocation):
//   module information, 52 bytes: attributes (16), version minor and major
//     (8 each), name (28, NUL-terminated), gp, export table top and bottom,
//     import table top and bottom;
//   import entry, entry size x 4 bytes (at least 20): name pointer,
//     version (16), attributes (16), entry size in words (8), variable
//     count (8), function count (16), NID table pointer, stub area pointer.
// Function i of an entry has the NID at NID table + 4i and its stub at stub
// area + 8i; variable NIDs follow the function NIDs and are not listed.
//
// Every failure throws tervalo::Error: a table pointer outside guest memory
// gives the memory error, a malformed table one of the messages below.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/psp_executable.h"

namespace psp_module {

struct ModuleInfo {
  uint32_t address = 0;
  std::string name;
  uint16_t attributes = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint32_t gp = 0;
  uint32_t exports_top = 0;
  uint32_t exports_bottom = 0;
  uint32_t imports_top = 0;
  uint32_t imports_bottom = 0;
};

struct ImportedFunction {
  uint32_t nid = 0;
  uint32_t stub_address = 0;
};

struct ImportedModule {
  uint32_t entry_address = 0;
  std::string name;
  uint16_t version = 0;
  uint16_t attributes = 0;
  uint8_t variable_count = 0;
  std::vector<ImportedFunction> functions;  // in the table's order
};

// Where the module information lies once `executable` is loaded at `base`:
// the section ".rodata.sceModuleInfo" when there is one, otherwise the file
// offset that program header 0's p_paddr holds (the PSP convention), mapped
// through the segment containing it. Throws "PSP module has no module
// information: " + path when neither gives an address.
uint32_t module_info_address(const tervalo::PspExecutable& executable, uint32_t base);

ModuleInfo read_module_info(const tervalo::GuestMemory& memory, uint32_t address);

// The import entries between imports_top and imports_bottom, in order.
// Throws "Malformed PSP import table at 0x........: " + what is wrong (the
// address is the entry's): the table ends before it starts, its last entry
// is cut short, an entry is smaller than 5 words, or the table holds more
// than 4096 entries or 65536 functions.
std::vector<ImportedModule> read_module_imports(const tervalo::GuestMemory& memory,
                                                const ModuleInfo& info);

}  // namespace psp_module
