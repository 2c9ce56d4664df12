#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tervalo {

class Runtime;

// The seven counters of one relocation pass; all zero for an image that is
// not a relocatable PSP module.
struct RelocationSummary {
  int32_t relocations = 0;   // entries examined
  int32_t applied_32 = 0;    // R_MIPS_32 applied
  int32_t applied_26 = 0;    // R_MIPS_26 applied
  int32_t applied_hi16 = 0;  // HI16 applied with a matching LO16
  int32_t applied_lo16 = 0;  // LO16 applied
  int32_t unsupported = 0;   // entries of any other type
  int32_t invalid = 0;       // entries that cannot be applied
};

struct ProgramHeader {
  uint32_t p_type = 0;
  uint32_t p_offset = 0;
  uint32_t p_vaddr = 0;
  uint32_t p_paddr = 0;
  uint32_t p_filesz = 0;
  uint32_t p_memsz = 0;
  uint32_t p_flags = 0;
  uint32_t p_align = 0;
};

struct SectionHeader {
  std::string name;
  uint32_t sh_type = 0;
  uint32_t sh_flags = 0;
  uint32_t sh_addr = 0;
  uint32_t sh_offset = 0;
  uint32_t sh_size = 0;
  uint32_t sh_link = 0;
  uint32_t sh_info = 0;
  uint32_t sh_addralign = 0;
  uint32_t sh_entsize = 0;
};

// A guest executable (ELF32 little-endian MIPS, usually a relocatable PSP
// module of e_type 0xFFA0) held in memory with its headers checked. Built
// once, loaded, then discarded. Every failure throws tervalo::Error with the
// loader's message.
class PspExecutable {
 public:
  static constexpr uint16_t kRelocatableType = 0xFFA0;
  static constexpr uint32_t kRelocationSection = 0x700000A0;

  // Takes both by move and checks the headers; throws on any failure.
  PspExecutable(std::vector<uint8_t> file_bytes, std::string path_text);

  // load_segments, then apply_relocations, with the same base.
  RelocationSummary load(Runtime& runtime, uint32_t base);
  void load_segments(Runtime& runtime, uint32_t base);
  RelocationSummary apply_relocations(Runtime& runtime, uint32_t base);

  // e_entry, plus base for a relocatable module.
  uint32_t entry_point(uint32_t base) const;
  // p_vaddr of every program header (every type), plus base when relocatable.
  std::vector<uint32_t> segment_addresses(uint32_t base) const;

  std::vector<uint8_t> file_bytes;
  std::string path_text;
  uint16_t elf_type = 0;
  uint32_t elf_entry = 0;
  std::vector<ProgramHeader> program_headers;
  std::vector<SectionHeader> sections;

 private:
  void parse_headers();
};

// Reads the whole file in binary mode and constructs the executable.
// Throws "Cannot open PSP executable: ", "PSP executable is empty: " or
// "Failed reading PSP executable: " followed by the path.
PspExecutable load_psp_executable(const std::filesystem::path& path);

}  // namespace tervalo
