/*
 * Reads a loaded PSP module's own tables out of guest memory. The steps feed each other:
 * module_info_address gives the address of the information block, read_module_info decodes that
 * block, and the import range found there bounds the walk in read_module_imports. No state is kept
 * between calls. Sizes and counts taken from the import table are checked before they steer a
 * loop, and a broken rule ends in tervalo::Error.
 */
#include "tools/psp_module/module_imports.h"

#include "runtime/error.h"

namespace psp_module {

namespace {

constexpr uint32_t kEntryWords = 5;
constexpr uint32_t kNameLimit = 256;
// Far above any real module (the supported game imports 242 functions from
// 28 modules); they keep a corrupt table from turning into billions of reads.
constexpr size_t kMaximumEntries = 4096;
constexpr size_t kMaximumFunctions = 0x10000;

[[noreturn]] void fail_table(uint32_t address, const std::string& what) {
  throw tervalo::Error("Malformed PSP import table at " + tervalo::format_hex32(address) + ": " +
                       what);
}

}  // namespace

uint32_t module_info_address(const tervalo::PspExecutable& executable, uint32_t base) {
  const bool relocatable = executable.elf_type == tervalo::PspExecutable::kRelocatableType;
  // Only a relocatable module moves by base; any other type already carries its final addresses,
  // so base is ignored for it.
  const uint32_t shift = relocatable ? base : 0;
  for (const tervalo::SectionHeader& section : executable.sections) {
    if (section.name == ".rodata.sceModuleInfo") return section.sh_addr + shift;
  }
  if (!executable.program_headers.empty()) {
    // The top bit is masked off before the file offset is used. With p_paddr 0x80001050 and a
    // segment at file offset 0x1000 and address 0, the result is 0x50 plus the shift.
    const uint32_t offset = executable.program_headers[0].p_paddr & 0x7FFFFFFF;
    for (const tervalo::ProgramHeader& header : executable.program_headers) {
      // Offset 0 counts as absent. Comparing before subtracting keeps the unsigned difference from
      // wrapping, and no sum of offset and size is formed that could overflow.
      if (offset != 0 && offset >= header.p_offset && offset - header.p_offset < header.p_filesz) {
        return header.p_vaddr + (offset - header.p_offset) + shift;
      }
    }
  }
  throw tervalo::Error("PSP module has no module information: " + executable.path_text);
}

ModuleInfo read_module_info(const tervalo::GuestMemory& memory, uint32_t address) {
  ModuleInfo info;
  info.address = address;
  info.attributes = memory.read16(address);
  info.version_minor = memory.read8(address + 2);
  info.version_major = memory.read8(address + 3);
  // A name that fills all 28 bytes has no terminator, so the loop bound ends it.
  for (uint32_t i = 0; i < 28; ++i) {
    const char c = static_cast<char>(memory.read8(address + 4 + i));
    if (c == 0) break;
    info.name += c;
  }
  info.gp = memory.read32(address + 32);
  info.exports_top = memory.read32(address + 36);
  info.exports_bottom = memory.read32(address + 40);
  info.imports_top = memory.read32(address + 44);
  info.imports_bottom = memory.read32(address + 48);
  return info;
}

std::vector<ImportedModule> read_module_imports(const tervalo::GuestMemory& memory,
                                                const ModuleInfo& info) {
  if (info.imports_bottom < info.imports_top) {
    fail_table(info.imports_top, "it ends at " + tervalo::format_hex32(info.imports_bottom) +
                                     ", before it starts");
  }
  std::vector<ImportedModule> modules;
  size_t function_total = 0;
  uint64_t address = info.imports_top;  // 64 bits: a last entry cannot wrap round
  while (address < info.imports_bottom) {
    const uint32_t at = static_cast<uint32_t>(address);
    if (info.imports_bottom - address < kEntryWords * 4) {
      fail_table(at, "the last entry is cut short");
    }
    if (modules.size() == kMaximumEntries) {
      fail_table(at, "more than " + std::to_string(kMaximumEntries) + " entries");
    }
    ImportedModule module;
    module.entry_address = static_cast<uint32_t>(address);
    module.version = memory.read16(at + 4);
    module.attributes = memory.read16(at + 6);
    const uint32_t words = memory.read8(at + 8);
    module.variable_count = memory.read8(at + 9);
    const uint32_t function_count = memory.read16(at + 10);
    const uint32_t nid_table = memory.read32(at + 12);
    const uint32_t stub_area = memory.read32(at + 16);
    // A size of 0 would leave the address where it is and the loop would not end. Larger entries
    // are accepted: 6 words advance by 24 bytes, and the extra word is skipped.
    if (words < kEntryWords) {
      fail_table(at, "entry size of " + std::to_string(words) + " words, below 5");
    }
    function_total += function_count;
    if (function_total > kMaximumFunctions) {
      fail_table(at, "more than " + std::to_string(kMaximumFunctions) + " functions");
    }
    module.name = memory.read_c_string(memory.read32(at), kNameLimit);
    // The stub address is computed, not read: with the stub area at 0x2000, function 1 gets
    // 0x2008.
    for (uint32_t i = 0; i < function_count; ++i) {
      module.functions.push_back(ImportedFunction{memory.read32(nid_table + 4 * i),
                                                  stub_area + 8 * i});
    }
    modules.push_back(std::move(module));
    address += words * 4;
  }
  return modules;
}

}  // namespace psp_module
