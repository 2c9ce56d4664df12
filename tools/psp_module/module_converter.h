#pragma once

// Turns a guest program linked at address 0 with its relocations kept
// (ld --emit-relocs) into a relocatable PSP module: ELF e_type 0xFFA0 whose
// relocations are 0x700000A0 sections the runtime's loader applies.
//
// What is kept: the loadable segments byte for byte, the allocated sections
// (names, flags, addresses) and, for every REL section that relocates an
// allocated section, one PSP relocation section of the same name. Symbols,
// debug data and other program headers are dropped. Program header 0's
// p_paddr holds the file offset of .rodata.sceModuleInfo, as on the PSP.
//
// Relocation entries: r_offset relative to the loadable segment that holds
// the place (the offset base), value base = the segment that starts at
// address 0, since the linked words hold addresses relative to 0. Types:
//   R_MIPS_32, R_MIPS_26, R_MIPS_HI16, R_MIPS_LO16  converted;
//   R_MIPS_NONE, R_MIPS_PC16 and any entry against an absolute symbol
//                                                  dropped (position independent);
//   anything else (GP-relative, GOT, 16-bit absolute, unknown) refused.
// A HI16 entry is paired with the next LO16 entry of the same symbol in its
// section, as the linker pairs them; bits 24..31 of r_info carry a tag that
// makes the loader find exactly that partner.
//
// Every word of the executable sections must pass allowed_instruction
// (instruction_scan.h); the first that does not is refused, named with its
// address and the function it lies in.

#include <cstdint>
#include <string>
#include <vector>

namespace psp_module {

struct ConvertedModule {
  std::vector<uint8_t> bytes;
  int relocations = 0;  // entries written
  int dropped = 0;      // entries that need no relocation
};

// Throws std::runtime_error with a message that starts with `input_name`.
ConvertedModule convert_to_psp_module(const std::vector<uint8_t>& linked,
                                      const std::string& input_name);

}  // namespace psp_module
