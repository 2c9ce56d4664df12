#include "runtime/psp_executable.h"

#include <cstring>
#include <fstream>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "runtime/error.h"
#include "runtime/guest_memory.h"
#include "runtime/runtime.h"

namespace tervalo {

namespace {

constexpr size_t kElfHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kLoadableSegment = 1;  // PT_LOAD
constexpr uint32_t kNoFileData = 8;       // SHT_NOBITS
constexpr uint16_t kMachineMips = 8;

constexpr uint32_t kRelocation32 = 2;
constexpr uint32_t kRelocation26 = 4;
constexpr uint32_t kRelocationHi16 = 5;
constexpr uint32_t kRelocationLo16 = 6;

// ---- messages: each text is built here and nowhere else ----

[[noreturn]] void fail(const std::string& message) { throw Error(message); }

[[noreturn]] void fail_truncated(const std::string& path_text) {
  fail("Truncated ELF structure in " + path_text);
}

// ---- little-endian field access; callers have checked the range ----

uint16_t get16(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t get32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);  // host is little-endian
  return value;
}

// True when [offset, offset + length) lies inside a file of `size` bytes,
// computed without wrapping.
bool range_inside(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

uint32_t sign_extend16(uint32_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value & 0xFFFF)));
}

}  // namespace

PspExecutable::PspExecutable(std::vector<uint8_t> file_bytes, std::string path_text)
    : file_bytes(std::move(file_bytes)), path_text(std::move(path_text)) {
  parse_headers();
}

// Checks run in a fixed order so that each kind of bad input gets the same
// message whatever else is wrong with it.
void PspExecutable::parse_headers() {
  const std::vector<uint8_t>& bytes = file_bytes;
  const uint64_t size = bytes.size();

  if (size > 3) {
    if (std::memcmp(bytes.data(), "~PSP", 4) == 0) {
      fail("Encrypted/compressed ~PSP executable detected. Provide a decrypted ELF/PRX dump.");
    }
    if (bytes[0] == 0 && std::memcmp(bytes.data() + 1, "PBP", 3) == 0) {
      fail("PBP container detected. Extract DATA.PSP or provide BOOT.BIN/decrypted EBOOT.BIN.");
    }
  }
  if (size < kElfHeaderSize) fail_truncated(path_text);
  if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') {
    fail("Not an ELF file: " + path_text);
  }
  if (bytes[4] != 1 || bytes[5] != bytes[4]) fail("Tervalo requires ELF32 little-endian input");
  if (get16(bytes, 18) != kMachineMips) fail("ELF machine is not MIPS/Allegrex");

  const uint16_t phentsize = get16(bytes, 42);
  const uint16_t shentsize = get16(bytes, 46);
  if (phentsize != 0 && phentsize < kProgramHeaderSize) fail("Invalid ELF program header size");
  if (shentsize != 0 && shentsize < kSectionHeaderSize) fail("Invalid ELF section header size");

  elf_type = get16(bytes, 16);
  elf_entry = get32(bytes, 24);
  const uint32_t phoff = get32(bytes, 28);
  const uint32_t shoff = get32(bytes, 32);
  const uint16_t phnum = get16(bytes, 44);
  const uint16_t shnum = get16(bytes, 48);
  const uint16_t shstrndx = get16(bytes, 50);

  program_headers.clear();
  program_headers.reserve(phnum);
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint64_t at = uint64_t{phoff} + uint64_t{i} * phentsize;
    if (!range_inside(size, at, kProgramHeaderSize)) fail_truncated(path_text);
    ProgramHeader header;
    header.p_type = get32(bytes, at);
    header.p_offset = get32(bytes, at + 4);
    header.p_vaddr = get32(bytes, at + 8);
    header.p_paddr = get32(bytes, at + 12);
    header.p_filesz = get32(bytes, at + 16);
    header.p_memsz = get32(bytes, at + 20);
    header.p_flags = get32(bytes, at + 24);
    header.p_align = get32(bytes, at + 28);
    if (header.p_filesz != 0 && !range_inside(size, header.p_offset, header.p_filesz)) {
      fail_truncated(path_text);
    }
    program_headers.push_back(header);
  }

  std::vector<uint32_t> name_offsets;
  sections.clear();
  sections.reserve(shnum);
  name_offsets.reserve(shnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t at = uint64_t{shoff} + uint64_t{i} * shentsize;
    if (!range_inside(size, at, kSectionHeaderSize)) fail_truncated(path_text);
    SectionHeader section;
    name_offsets.push_back(get32(bytes, at));
    section.sh_type = get32(bytes, at + 4);
    section.sh_flags = get32(bytes, at + 8);
    section.sh_addr = get32(bytes, at + 12);
    section.sh_offset = get32(bytes, at + 16);
    section.sh_size = get32(bytes, at + 20);
    section.sh_link = get32(bytes, at + 24);
    section.sh_info = get32(bytes, at + 28);
    section.sh_addralign = get32(bytes, at + 32);
    section.sh_entsize = get32(bytes, at + 36);
    if (section.sh_type != kNoFileData && section.sh_size != 0 &&
        !range_inside(size, section.sh_offset, section.sh_size)) {
      fail_truncated(path_text);
    }
    sections.push_back(std::move(section));
  }

  if (shstrndx >= sections.size()) return;  // no name table: every name stays empty
  const SectionHeader& table = sections[shstrndx];
  if (!range_inside(size, table.sh_offset, table.sh_size)) fail_truncated(path_text);
  const uint8_t* names = bytes.data() + table.sh_offset;
  for (size_t i = 0; i < sections.size(); ++i) {
    const uint32_t start = name_offsets[i];
    if (table.sh_size == 0 || start >= table.sh_size) continue;
    const void* terminator = std::memchr(names + start, 0, table.sh_size - start);
    if (terminator == nullptr) continue;
    sections[i].name.assign(reinterpret_cast<const char*>(names + start),
                            static_cast<const uint8_t*>(terminator) - (names + start));
  }
}

RelocationSummary PspExecutable::load(Runtime& runtime, uint32_t base) {
  load_segments(runtime, base);
  return apply_relocations(runtime, base);
}

void PspExecutable::load_segments(Runtime& runtime, uint32_t base) {
  GuestMemory& memory = runtime.memory;
  // Program headers may alias one another (an entry size of 0 puts every
  // header at the same offset), so a few bytes of file can ask for terabytes
  // of copying. No real image loads more than the guest address space holds.
  uint64_t total_memsz = 0;
  for (const ProgramHeader& header : program_headers) {
    if (header.p_type == kLoadableSegment) total_memsz += header.p_memsz;
  }
  if (total_memsz > uint64_t{GuestMemory::kAddressMask} + 1) {
    fail("ELF PT_LOAD segments exceed the guest address space");
  }
  bool loaded_any = false;
  for (const ProgramHeader& header : program_headers) {
    if (header.p_type != kLoadableSegment) continue;
    loaded_any = true;
    if (header.p_memsz < header.p_filesz) fail("ELF PT_LOAD memsz is smaller than filesz");
    if (!range_inside(file_bytes.size(), header.p_offset, header.p_filesz)) {
      fail_truncated(path_text);
    }
    const uint32_t destination =
        elf_type == kRelocatableType ? header.p_vaddr + base : header.p_vaddr;
    memory.copy_in(destination,
                   std::span<const uint8_t>(file_bytes.data() + header.p_offset, header.p_filesz));
    if (header.p_filesz < header.p_memsz) {
      memory.zero(destination + header.p_filesz, header.p_memsz - header.p_filesz);
    }
  }
  if (!loaded_any) fail("ELF contains no PT_LOAD segment");
}

// Each relocation section is applied in two passes: the first checks every
// entry and reads every target word, the second writes. A HI16 entry needs
// the original low half of its LO16 partner, which may lie at a word the
// section also rewrites.
RelocationSummary PspExecutable::apply_relocations(Runtime& runtime, uint32_t base) {
  RelocationSummary summary;
  if (elf_type != kRelocatableType) return summary;

  GuestMemory& memory = runtime.memory;
  const std::vector<uint32_t> segs = segment_addresses(base);
  const size_t header_count = program_headers.size();

  std::vector<uint32_t> targets;
  std::vector<uint32_t> infos;
  std::vector<uint32_t> originals;
  std::vector<bool> valid;
  std::vector<size_t> partner;  // HI16 entry -> its LO16 entry, or n
  std::unordered_map<uint32_t, size_t> next_lo16;

  // Section headers may alias one another too (an entry size of 0): a file
  // never holds more relocation entries than fit in it, so more than that
  // means the same entries are being applied again.
  uint64_t entries_seen = 0;
  for (const SectionHeader& section : sections) {
    if (section.sh_type != kRelocationSection) continue;
    if (section.sh_size % 8 != 0) fail("Malformed PSP relocation section " + section.name);
    entries_seen += section.sh_size / 8;
    if (entries_seen > file_bytes.size() / 8) fail("Malformed PSP relocation section " + section.name);
    if (!range_inside(file_bytes.size(), section.sh_offset, section.sh_size)) {
      fail_truncated(path_text);
    }

    const size_t n = section.sh_size / 8;
    targets.assign(n, 0);
    infos.assign(n, 0);
    originals.assign(n, 0);
    valid.assign(n, true);

    for (size_t i = 0; i < n; ++i) {
      const uint32_t r_offset = get32(file_bytes, uint64_t{section.sh_offset} + i * 8);
      const uint32_t r_info = get32(file_bytes, uint64_t{section.sh_offset} + i * 8 + 4);
      const uint32_t type = r_info & 0xF;
      const uint32_t offset_base = (r_info >> 8) & 0xFF;
      infos[i] = r_info;
      if (offset_base >= header_count) {
        valid[i] = false;
        ++summary.invalid;
        continue;
      }
      const uint32_t target = segs[offset_base] + r_offset;
      targets[i] = target;
      if (!memory.is_mapped(target, 4) || (target % 4 != 0 && type != kRelocation32)) {
        valid[i] = false;
        ++summary.invalid;
        continue;
      }
      originals[i] = memory.read32_bytewise(target);
    }

    // The partner of a HI16 entry is the first later valid LO16 entry whose
    // r_info agrees in bits 8..31; found for all entries in one backward walk.
    partner.assign(n, n);
    next_lo16.clear();
    for (size_t k = n; k-- > 0;) {
      const uint32_t type = infos[k] & 0xF;
      const uint32_t key = infos[k] >> 8;
      if (type == kRelocationHi16) {
        const auto found = next_lo16.find(key);
        if (found != next_lo16.end()) partner[k] = found->second;
      } else if (type == kRelocationLo16 && valid[k]) {
        next_lo16[key] = k;
      }
    }

    for (size_t j = 0; j < n; ++j) {
      ++summary.relocations;
      if (!valid[j]) continue;
      const uint32_t value_base = (infos[j] >> 16) & 0xFF;
      if (value_base >= header_count) {
        ++summary.invalid;
        continue;
      }
      const uint32_t s = segs[value_base];
      const uint32_t a = originals[j];
      switch (infos[j] & 0xF) {
        case kRelocation32:
          memory.write32_slow(targets[j], a + s);
          ++summary.applied_32;
          break;
        case kRelocation26:
          memory.write32_slow(targets[j], (a & 0xFC000000) | ((a + (s >> 2)) & 0x03FFFFFF));
          ++summary.applied_26;
          break;
        case kRelocationHi16: {
          if (partner[j] == n) {
            ++summary.invalid;
            break;
          }
          const uint32_t low = sign_extend16(originals[partner[j]]);
          const uint32_t v = (a << 16) + s + low;
          memory.write32_slow(targets[j], (a & 0xFFFF0000) | ((v - sign_extend16(v)) >> 16));
          ++summary.applied_hi16;
          break;
        }
        case kRelocationLo16:
          memory.write32_slow(targets[j], (a & 0xFFFF0000) | ((a + s) & 0xFFFF));
          ++summary.applied_lo16;
          break;
        default:
          ++summary.unsupported;
          break;
      }
    }
  }
  return summary;
}

uint32_t PspExecutable::entry_point(uint32_t base) const {
  return elf_type == kRelocatableType ? elf_entry + base : elf_entry;
}

std::vector<uint32_t> PspExecutable::segment_addresses(uint32_t base) const {
  std::vector<uint32_t> addresses;
  addresses.reserve(program_headers.size());
  for (const ProgramHeader& header : program_headers) {
    addresses.push_back(elf_type == kRelocatableType ? header.p_vaddr + base : header.p_vaddr);
  }
  return addresses;
}

PspExecutable load_psp_executable(const std::filesystem::path& path) {
  const std::string path_text = path.string();
  // A directory opens as a stream on some systems and then reports a
  // meaningless length; it is refused as a file that cannot be opened.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw Error("Cannot open PSP executable: " + path_text);
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error("Cannot open PSP executable: " + path_text);
  file.seekg(0, std::ios::end);
  const std::streamoff length = file.tellg();
  if (length <= 0) throw Error("PSP executable is empty: " + path_text);
  std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
  file.seekg(0, std::ios::beg);
  file.read(reinterpret_cast<char*>(bytes.data()), length);
  if (!file || file.gcount() != length) throw Error("Failed reading PSP executable: " + path_text);
  return PspExecutable(std::move(bytes), path_text);
}

}  // namespace tervalo
