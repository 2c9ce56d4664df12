// Loading an executable the way the runtime does, and reading from the
// loaded image what the generator needs: the words of the translated range,
// the import stubs and the code addresses named by relocations.

#include "tools/unitgen/guest_image.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"
#include "tools/psp_module/module_imports.h"

namespace unitgen {
namespace {

// Loading runs in one direction: load_guest_image has the runtime place and relocate the
// executable in guest memory, settles the translated range, then copies out its words and hands
// the same memory to read_imports and relocation_targets. Both therefore see relocated values, and
// neither may run before the load. Header addresses go through load_address first, so that they
// can be compared with guest addresses. The result is filled in step by step, so after a failure
// it may be partly written.
constexpr uint32_t kRamSize = 0x2000000;
constexpr uint32_t kSectionExecutable = 0x4;  // SHF_EXECINSTR
constexpr uint32_t kSegmentExecutable = 0x1;  // PF_X
constexpr uint32_t kLoadSegment = 1;          // PT_LOAD

// "0x", eight digits and the terminating null take 11 of the 16 bytes.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678. Each byte is widened before its shift so
// that the top one cannot reach the sign bit of an int. The caller checks that offset + 4 lies
// within the file.
uint32_t file_word(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

bool relocatable(const tervalo::PspExecutable& exe) {
  return exe.elf_type == tervalo::PspExecutable::kRelocatableType;
}

// Addresses in a relocatable executable count from zero: 0x100 with base 0x08804000 gives
// 0x08804100. Those of a plain ELF are already final, so the base is ignored.
uint32_t load_address(const tervalo::PspExecutable& exe, uint32_t address, uint32_t base) {
  return relocatable(exe) ? address + base : address;
}

// Reads guest words of the loaded image; a word outside guest memory reads
// as 0 and clears ok() for good.
class ImageReader {
 public:
  // Keeps a reference, so the guest memory must outlive the reader.
  explicit ImageReader(const tervalo::GuestMemory& memory) : memory_(memory) {}

  uint32_t word(uint32_t address) {
    if (!memory_.is_mapped(address, 4)) {
      ok_ = false;
      return 0;
    }
    return memory_.read32_bytewise(address);
  }
  bool ok() const { return ok_; }

 private:
  const tervalo::GuestMemory& memory_;
  bool ok_ = true;
};

// The import stubs in the executable's own order: the import-stub table
// entries in order, and within an entry its functions in order. A plain ELF
// image without module information has none.
void read_imports(const tervalo::PspExecutable& exe, const tervalo::GuestMemory& memory,
                  uint32_t base, std::vector<ImportStub>* imports) {
  const bool has_section = std::any_of(
      exe.sections.begin(), exe.sections.end(),
      [](const tervalo::SectionHeader& section) { return section.name == ".rodata.sceModuleInfo"; });
  // A relocatable executable goes on even without the named section; a plain one lacking it leaves
  // the list as it was.
  if (!has_section && !relocatable(exe)) return;
  const psp_module::ModuleInfo info =
      psp_module::read_module_info(memory, psp_module::module_info_address(exe, base));
  for (const psp_module::ImportedModule& module : psp_module::read_module_imports(memory, info)) {
    for (const psp_module::ImportedFunction& function : module.functions) {
      ImportStub stub;
      // The size before the append is the slot, so numbering is dense from 0 only when the caller
      // passes an empty list.
      stub.slot = static_cast<uint32_t>(imports->size());
      stub.module = module.name;
      stub.nid = function.nid;
      stub.stub_address = function.stub_address;
      imports->push_back(std::move(stub));
    }
  }
}

// The executable parts of the loaded image: sections marked executable, or,
// when no section says, the segments marked executable.
std::vector<std::pair<uint32_t, uint32_t>> executable_ranges(const tervalo::PspExecutable& exe,
                                                             uint32_t base) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const tervalo::SectionHeader& section : exe.sections) {
    // Empty sections are skipped, so that they alone cannot suppress the fallback to segments
    // below.
    if ((section.sh_flags & kSectionExecutable) != 0 && section.sh_size != 0) {
      const uint32_t start = load_address(exe, section.sh_addr, base);
      ranges.emplace_back(start, start + section.sh_size);
    }
  }
  if (!ranges.empty()) return ranges;
  for (const tervalo::ProgramHeader& segment : exe.program_headers) {
    if (segment.p_type == kLoadSegment && (segment.p_flags & kSegmentExecutable) != 0) {
      const uint32_t start = load_address(exe, segment.p_vaddr, base);
      ranges.emplace_back(start, start + segment.p_memsz);
    }
  }
  return ranges;
}

// Code addresses the relocations produce: the relocated word of an R_MIPS_32
// entry (jump tables, function pointers in data) and the address a HI16 entry
// forms with its LO16 partner (function pointers loaded by lui/addiu).
std::vector<uint32_t> relocation_targets(const tervalo::PspExecutable& exe,
                                         const tervalo::GuestMemory& memory, uint32_t base) {
  if (!relocatable(exe)) return {};
  const std::vector<uint32_t> segments = exe.segment_addresses(base);
  const auto code = executable_ranges(exe, base);
  ImageReader read(memory);
  // The set drops addresses named by several relocations and yields the ascending order GuestImage
  // promises.
  std::set<uint32_t> targets;
  const auto consider = [&](uint32_t value) {
    // Instructions are word-aligned, so a value such as 0x08804102 cannot be a code address.
    if ((value & 3) != 0) return;
    for (const auto& [start, end] : code) {
      if (value >= start && value < end) targets.insert(value);
    }
  };
  for (const tervalo::SectionHeader& section : exe.sections) {
    if (section.sh_type != tervalo::PspExecutable::kRelocationSection) continue;
    // An entry is 8 bytes: the offset word, then r_info.
    const size_t count = section.sh_size / 8;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // target address, r_info
    for (size_t k = 0; k < count; ++k) {
      const size_t offset = size_t{section.sh_offset} + 8 * k;
      // A table that runs past the end of the file is read only as far as whole entries exist.
      if (offset + 8 > exe.file_bytes.size()) break;
      const uint32_t info = file_word(exe.file_bytes, offset + 4);
      // Bits 8 to 15 of r_info select the segment the entry's offset counts from. With r_info
      // 0x105, offset 0x40 and segment 1 at 0x08810000, the entry is type 5 at 0x08810040.
      const uint32_t offset_base = (info >> 8) & 0xFF;
      if (offset_base >= segments.size()) continue;
      entries.emplace_back(segments[offset_base] + file_word(exe.file_bytes, offset), info);
    }
    for (size_t j = 0; j < entries.size(); ++j) {
      const auto [address, info] = entries[j];
      const uint32_t type = info & 0xF;
      if (type == 2) {
        // The loader has already relocated this word, so it is the final address and needs no base
        // added.
        const uint32_t value = read.word(address);
        if (read.ok()) consider(value);
      } else if (type == 5) {
        for (size_t k = j + 1; k < entries.size(); ++k) {
          // The partner is the first later LO16 whose r_info agrees above the type byte; a HI16
          // without one yields no target.
          if ((entries[k].second & 0xF) != 6 || (entries[k].second >> 8) != (info >> 8)) continue;
          const uint32_t high = read.word(address) << 16;
          // The low half is sign-extended, as addiu does. A lui of 0x0881 with a low half of
          // 0x8000 gives 0x08810000 + 0xFFFF8000, which wraps to 0x08808000.
          const uint32_t low = static_cast<uint32_t>(static_cast<int16_t>(read.word(entries[k].first)));
          if (read.ok()) consider(high + low);
          break;
        }
      }
    }
  }
  return {targets.begin(), targets.end()};
}

uint32_t image_end(const tervalo::PspExecutable& exe, uint32_t base) {
  // Stays 0 when there is no loadable segment; the range computed from it is then empty and
  // load_guest_image rejects it.
  uint32_t end = 0;
  for (const tervalo::ProgramHeader& segment : exe.program_headers) {
    if (segment.p_type != kLoadSegment) continue;
    // The memory size, not the file size, counts here, so zero-filled data at the end of a segment
    // is included.
    end = std::max(end, load_address(exe, segment.p_vaddr, base) + segment.p_memsz);
  }
  return end;
}

}  // namespace

bool load_guest_image(const std::filesystem::path& path, const LoadOptions& options,
                      GuestImage* image, std::string* error) {
  const std::string prefix = "loading '" + path.string() + "': ";
  // The translated range starts at the load base, so this check is what makes range_start
  // page-aligned.
  if ((options.load_base % kPageSize) != 0) {
    *error = prefix + "the load base " + hex(options.load_base) + " is not a multiple of 0x2000";
    return false;
  }
  try {
    tervalo::PspExecutable exe = tervalo::load_psp_executable(path);
    // This guest memory lives only until the end of the block, so everything the caller needs is
    // copied into the image.
    tervalo::Runtime runtime(kRamSize);
    const tervalo::RelocationSummary summary = exe.load(runtime, options.load_base);
    // One relocation left unapplied is enough to refuse the file, since its word would be
    // translated with a wrong value.
    if (summary.invalid != 0 || summary.unsupported != 0) {
      *error = prefix + std::to_string(summary.invalid) + " invalid and " +
               std::to_string(summary.unsupported) + " unsupported relocations";
      return false;
    }
    image->source_name = path.filename().string();
    image->file_size = exe.file_bytes.size();
    image->sha256 = tervalo::sha256_hex(exe.file_bytes);
    image->load_base = options.load_base;
    image->entry_point = exe.entry_point(options.load_base);
    image->range_start = options.load_base;
    const uint32_t end = image_end(exe, options.load_base);
    // Rounds up to a page: an end of 0x08805234 becomes 0x08806000, and an end already on a page
    // boundary stays.
    image->range_end = options.range_end != 0
                           ? options.range_end
                           : static_cast<uint32_t>((uint64_t{end} + kPageSize - 1) / kPageSize * kPageSize);
    // A range_end from the options has had no check until now. The copy loop below stops only on
    // equality, so it depends on a non-empty, aligned range.
    if (image->range_end <= image->range_start || (image->range_end % kPageSize) != 0 ||
        image->range_end > tervalo::GuestMemory::kRamStart + kRamSize) {
      *error = prefix + "the translated range " + hex(image->range_start) + " to " +
               hex(image->range_end) + " is empty, not page-aligned or beyond RAM";
      return false;
    }
    const tervalo::GuestMemory& memory = runtime.memory;
    image->words.clear();
    for (uint32_t address = image->range_start;; address += 4) {
      image->words.push_back(memory.is_mapped(address, 4) ? memory.read32_bytewise(address) : 0);
      // Testing after the append includes the word at range_end itself: a one-page range gives
      // 2049 words.
      if (address == image->range_end) break;
    }
    // read_imports appends and numbers slots by list size, so a reused image must start empty.
    image->imports.clear();
    read_imports(exe, memory, options.load_base, &image->imports);
    image->relocation_targets = relocation_targets(exe, memory, options.load_base);
  } catch (const std::exception& failure) {
    *error = prefix + failure.what();
    return false;
  }
  return true;
}

}  // namespace unitgen
