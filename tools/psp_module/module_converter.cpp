/*
 * Turns the bytes of a linked 32-bit MIPS ELF executable into a relocatable PSP module, writing
 * new headers and relocation entries around segment contents that are copied unchanged. Converter
 * parses the input into segment, section and symbol lists, converts relocations into entries that
 * name segments instead of symbols, and tags HI16 and LO16 entries so that they can be paired
 * without symbols. It then lays out the module and checks its code words against the accepted
 * instructions. The stages share these lists and refer to them by index, so their order matters; a
 * failed check throws an exception carrying the input name.
 */
#include "tools/psp_module/module_converter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "runtime/error.h"
#include "tools/psp_module/instruction_scan.h"

namespace psp_module {

namespace {

using tervalo::format_hex32;

constexpr uint16_t kExecutable = 2;  // ET_EXEC
constexpr uint16_t kPspRelocatable = 0xFFA0;
constexpr uint32_t kPspRelocationSection = 0x700000A0;
constexpr uint32_t kLoad = 1;
constexpr uint32_t kProgbits = 1;
constexpr uint32_t kSymtab = 2;
constexpr uint32_t kStrtab = 3;
constexpr uint32_t kRela = 4;
constexpr uint32_t kNobits = 8;
constexpr uint32_t kRel = 9;
constexpr uint32_t kAlloc = 0x2;
constexpr uint32_t kExecInstr = 0x4;
// SHN_ABS: a symbol with this section index has a value that does not move with the module.
constexpr uint16_t kAbsoluteSection = 0xFFF1;

// MIPS relocation types, held in the low byte of an entry's info word. Types 2, 4, 5 and 6 are
// converted; 0 and 10 are dropped.
constexpr uint32_t kNone = 0;
constexpr uint32_t k32 = 2;
constexpr uint32_t k26 = 4;
constexpr uint32_t kHi16 = 5;
constexpr uint32_t kLo16 = 6;
constexpr uint32_t kPc16 = 10;

// A loadable program header without its physical address. Relocation entries name segments by
// position in the filtered list, not by input program header number.
struct Segment {
  uint32_t offset, vaddr, filesz, memsz, flags, align;
};

// After the name, the fields follow the order of an ELF section header. The brace initializers and
// the table writer both depend on that order.
struct Section {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct Symbol {
  std::string name;
  uint32_t value, size;
  uint8_t info;
  uint16_t shndx;
};

// One converted entry, before the tag of bits 24..31 is known.
struct Entry {
  uint32_t offset;       // relative to the offset-base segment
  uint32_t address;      // linked address of the place, for messages
  uint32_t type;
  uint32_t offset_base;
  // Used for pairing and messages; the module's entry format has no place for it.
  uint32_t symbol;
  size_t partner = 0;    // HI16: index of its LO16 entry
  uint32_t tag = 0;
};

// Entries keep their input order, because partner is an index into this vector and pairing
// searches forward.
struct OutputRelocations {
  std::string name;
  size_t target;  // input section index
  std::vector<Entry> entries;
};

const char* relocation_name(uint32_t type) {
  static const char* const names[] = {
      "R_MIPS_NONE",  "R_MIPS_16",      "R_MIPS_32",   "R_MIPS_REL32", "R_MIPS_26",
      "R_MIPS_HI16",  "R_MIPS_LO16",    "R_MIPS_GPREL16", "R_MIPS_LITERAL", "R_MIPS_GOT16",
      "R_MIPS_PC16",  "R_MIPS_CALL16",  "R_MIPS_GPREL32"};
  return type < std::size(names) ? names[type] : nullptr;
}

// The copy allows unaligned offsets and takes the host's byte order, so the host must be
// little-endian like the file. There is no range check here; callers test the range first.
uint32_t get32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

uint16_t get16(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  std::memcpy(bytes.data() + offset, &value, 2);
}

// Good for one run: the lists and counters grow from empty and are not reset. The input vector is
// held by reference and must outlive the object.
class Converter {
 public:
  Converter(const std::vector<uint8_t>& linked, const std::string& input_name)
      : in_(linked), name_(input_name) {}

  // Symbols need the sections for their string table, and relocations need segments, sections and
  // symbols. The value base must be known before tagging, since it is part of the compared key.
  // The scan comes last because write_module leaves it the output section list.
  ConvertedModule run() {
    read_headers();
    read_sections();
    read_symbols();
    find_value_base();
    convert_relocations();
    assign_tags();
    ConvertedModule module;
    module.bytes = write_module();
    scan_instructions(module.bytes);
    for (const OutputRelocations& section : relocations_) {
      module.relocations += static_cast<int>(section.entries.size());
    }
    module.dropped = dropped_;
    return module;
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw std::runtime_error(name_ + ": " + message);
  }

  // Subtracting after the first test avoids the wraparound that offset + length could suffer. In a
  // 100-byte file, offset 96 with length 4 passes and with length 5 fails.
  bool inside(uint64_t offset, uint64_t length) const {
    return offset <= in_.size() && length <= in_.size() - offset;
  }

  void read_headers() {
    // The length test comes first, so the later reads stay within the 52-byte header. Class 1 is
    // 32-bit, data encoding 1 is little-endian and machine 8 is MIPS.
    if (!inside(0, 52) || std::memcmp(in_.data(), "\x7F" "ELF", 4) != 0 || in_[4] != 1 ||
        in_[5] != 1 || get16(in_, 18) != 8) {
      fail("not a 32-bit little-endian MIPS ELF file");
    }
    if (get16(in_, 16) != kExecutable) {
      fail("not a linked executable (ELF type " + std::to_string(get16(in_, 16)) +
           "); link with the guest linker script and --emit-relocs");
    }
    entry_ = get32(in_, 24);
    flags_ = get32(in_, 36);
    const uint32_t phoff = get32(in_, 28);
    const uint16_t phentsize = get16(in_, 42);
    for (uint32_t i = 0; i < get16(in_, 44); ++i) {
      // Computed in 64 bits so that a large table offset cannot wrap round to a place inside the
      // file.
      const uint64_t at = uint64_t{phoff} + uint64_t{i} * phentsize;
      if (phentsize < 32 || !inside(at, 32)) fail("program header " + std::to_string(i) + " lies outside the file");
      if (get32(in_, at) != kLoad) continue;
      Segment segment{get32(in_, at + 4),  get32(in_, at + 8),  get32(in_, at + 16),
                      get32(in_, at + 20), get32(in_, at + 24), get32(in_, at + 28)};
      if (!inside(segment.offset, segment.filesz) || segment.memsz < segment.filesz) {
        fail("loadable segment " + std::to_string(i) + " is malformed");
      }
      segments_.push_back(segment);
    }
    if (segments_.empty()) fail("no loadable segment");
  }

  void read_sections() {
    const uint32_t shoff = get32(in_, 32);
    const uint16_t shentsize = get16(in_, 46);
    const uint16_t shnum = get16(in_, 48);
    const uint16_t shstrndx = get16(in_, 50);
    // Names are resolved after the loop, because the section name table may come after the
    // sections that use it.
    std::vector<uint32_t> name_offsets;
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint64_t at = uint64_t{shoff} + uint64_t{i} * shentsize;
      if (shentsize < 40 || !inside(at, 40)) fail("section header " + std::to_string(i) + " lies outside the file");
      name_offsets.push_back(get32(in_, at));
      Section section{"",
                      get32(in_, at + 4),  get32(in_, at + 8),  get32(in_, at + 12),
                      get32(in_, at + 16), get32(in_, at + 20), get32(in_, at + 24),
                      get32(in_, at + 28), get32(in_, at + 32), get32(in_, at + 36)};
      // A NOBITS section takes no bytes in the file, so its offset and size need not fit there.
      if (section.type != kNobits && !inside(section.offset, section.size)) {
        fail("section " + std::to_string(i) + " lies outside the file");
      }
      sections_.push_back(section);
    }
    if (shstrndx < sections_.size()) {
      for (size_t i = 0; i < sections_.size(); ++i) {
        sections_[i].name = string_at(sections_[shstrndx], name_offsets[i]);
      }
    }
  }

  // Returns an empty string for an offset past the table. The length limit stops the read at the
  // table's end when the final terminator is absent.
  std::string string_at(const Section& table, uint32_t offset) const {
    if (table.type == kNobits || offset >= table.size) return "";
    const char* start = reinterpret_cast<const char*>(in_.data()) + table.offset + offset;
    return std::string(start, strnlen(start, table.size - offset));
  }

  // Reads the first symbol table and stops. Entries are stored from index 0, including the null
  // symbol, so that a relocation's symbol number indexes symbols_ directly. Without a table the
  // list stays empty.
  void read_symbols() {
    for (const Section& section : sections_) {
      if (section.type != kSymtab) continue;
      if (section.link >= sections_.size() || sections_[section.link].type != kStrtab) {
        fail("symbol table without a string table");
      }
      const Section& strings = sections_[section.link];
      for (uint32_t at = section.offset; at + 16 <= section.offset + section.size; at += 16) {
        symbols_.push_back(Symbol{string_at(strings, get32(in_, at)), get32(in_, at + 4),
                                  get32(in_, at + 8), in_[at + 12], get16(in_, at + 14)});
      }
      return;
    }
  }

  // With the base segment at address 0, a linked address is already an offset from it. That is why
  // segment bytes can be copied without changing the values stored in them.
  void find_value_base() {
    for (size_t i = 0; i < segments_.size(); ++i) {
      if (segments_[i].vaddr == 0) {
        value_base_ = static_cast<uint32_t>(i);
        return;
      }
    }
    fail("no loadable segment starts at address 0; link the program at address 0");
  }

  // Uses the memory size, so zero-filled data counts as inside. The end is exclusive: with vaddr
  // 0x1000 and memsz 0x100, four bytes at 0x10FC fit, but four at 0x10FD do not.
  std::optional<uint32_t> segment_holding(uint32_t address, uint32_t length) const {
    for (size_t i = 0; i < segments_.size(); ++i) {
      const Segment& s = segments_[i];
      if (address >= s.vaddr && uint64_t{address} + length <= uint64_t{s.vaddr} + s.memsz) {
        return static_cast<uint32_t>(i);
      }
    }
    return std::nullopt;
  }

  // "main+0x1C", the symbol the address lies in, or "" when none covers it.
  std::string symbol_for(uint32_t address) const {
    const Symbol* best = nullptr;
    for (const Symbol& symbol : symbols_) {
      // Symbol kinds 0 to 2 are untyped, object and function; section and file symbols are
      // skipped, as are undefined and reserved section indices.
      const uint8_t kind = symbol.info & 0xF;
      if (symbol.name.empty() || kind > 2 || symbol.shndx == 0 || symbol.shndx >= 0xFF00) continue;
      // A symbol of size 0 counts as one byte long, so a bare label matches its own address and
      // nothing after it.
      if (address < symbol.value || address - symbol.value >= std::max<uint32_t>(symbol.size, 1)) continue;
      // A function replaces a match of another kind; otherwise the first match stays.
      if (best == nullptr || (kind == 2 && (best->info & 0xF) != 2)) best = &symbol;
    }
    if (best == nullptr) return "";
    if (address == best->value) return best->name;
    return best->name + "+" + format_hex32(address - best->value);
  }

  std::string describe_place(uint32_t type, uint32_t address, uint32_t symbol_index) const {
    const char* known = relocation_name(type);
    std::string text = known ? known : "relocation type " + std::to_string(type);
    text += " at " + format_hex32(address);
    const std::string where = symbol_for(address);
    if (!where.empty()) text += " in " + where;
    if (symbol_index < symbols_.size() && !symbols_[symbol_index].name.empty()) {
      text += " against " + symbols_[symbol_index].name;
    }
    return text;
  }

  // True where moving the module leaves the stored value right. A PC-relative branch holds a
  // distance, which stays the same when place and target move together.
  bool needs_no_relocation(uint32_t type, uint32_t symbol_index) const {
    if (type == kNone || type == kPc16) return true;
    if (symbol_index == 0) return true;  // no symbol: the value is absolute
    return symbol_index < symbols_.size() && symbols_[symbol_index].shndx == kAbsoluteSection;
  }

  void convert_relocations() {
    for (const Section& section : sections_) {
      if (section.type != kRel && section.type != kRela) continue;
      // The info field names the section being patched. Relocations for sections that are not
      // loaded, such as debug data, are passed over without counting as dropped.
      if (section.info >= sections_.size() || !(sections_[section.info].flags & kAlloc)) continue;
      // RELA entries carry a separate addend, and the 8-byte output entry has no room for one.
      if (section.type == kRela) fail("RELA section " + section.name + " cannot be converted");
      OutputRelocations out{section.name, section.info, {}};
      for (uint32_t at = section.offset; at + 8 <= section.offset + section.size; at += 8) {
        // In a linked executable this field is an address, not an offset into the section.
        const uint32_t address = get32(in_, at);
        const uint32_t info = get32(in_, at + 4);
        // For example, info 0x1205 means type 5, R_MIPS_HI16, against symbol 0x12.
        const uint32_t type = info & 0xFF;
        const uint32_t symbol = info >> 8;
        if (needs_no_relocation(type, symbol)) {
          ++dropped_;
          continue;
        }
        if (type != k32 && type != k26 && type != kHi16 && type != kLo16) {
          std::string why = "the module format has no such relocation";
          if (type == 7 || type == 12) why = "GP-relative code needs -G0";
          if (type == 9 || type == 11) why = "position-independent code needs -fno-pic -mno-abicalls";
          if (relocation_name(type) == nullptr) why = "unknown relocation type";
          fail("cannot convert " + describe_place(type, address, symbol) + ": " + why);
        }
        const std::optional<uint32_t> base = segment_holding(address, 4);
        if (!base) {
          fail("cannot convert " + describe_place(type, address, symbol) +
               ": the place lies outside every loadable segment");
        }
        // An address of 0x1234 in a segment starting at 0x1000 is stored as offset 0x234 with that
        // segment's index.
        out.entries.push_back(
            Entry{address - segments_[*base].vaddr, address, type, *base, symbol, 0, 0});
      }
      // The linker's rule: a HI16 entry's partner is the next LO16 entry of
      // the same symbol.
      for (size_t j = 0; j < out.entries.size(); ++j) {
        Entry& hi = out.entries[j];
        if (hi.type != kHi16) continue;
        size_t k = j + 1;
        while (k < out.entries.size() &&
               !(out.entries[k].type == kLo16 && out.entries[k].symbol == hi.symbol)) {
          ++k;
        }
        // A HI16 cannot be relocated alone: the LO16 half is signed, so its value decides whether
        // a carry goes into the upper half.
        if (k == out.entries.size()) {
          fail(describe_place(hi.type, hi.address, hi.symbol) + " has no matching R_MIPS_LO16");
        }
        hi.partner = k;
      }
      if (!out.entries.empty()) relocations_.push_back(std::move(out));
    }
  }

  // Tags 1..255 go round; LO16 entries without a HI16 keep 0. The loader's
  // own pairing is then replayed to prove every HI16 finds its partner.
  void assign_tags() {
    for (OutputRelocations& section : relocations_) {
      std::vector<Entry>& entries = section.entries;
      uint32_t next_tag = 1;
      for (Entry& hi : entries) {
        if (hi.type != kHi16) continue;
        Entry& lo = entries[hi.partner];
        // Several HI16 entries may share one LO16. The first of them gives it a tag and the others
        // copy it; 0 means no tag yet.
        if (lo.tag == 0) {
          lo.tag = next_tag;
          // The tag has eight bits and 0 is reserved, so 255 is followed by 1.
          next_tag = next_tag == 255 ? 1 : next_tag + 1;
        }
        hi.tag = lo.tag;
      }
      for (size_t j = 0; j < entries.size(); ++j) {
        if (entries[j].type != kHi16) continue;
        size_t k = j + 1;
        while (k < entries.size() &&
               !(entries[k].type == kLo16 && key(entries[k]) == key(entries[j]))) {
          ++k;
        }
        // A reused tag can put another LO16 with the same key ahead of the real partner, and
        // halves in different segments have different keys. Either case stops the conversion here.
        if (k != entries[j].partner) {
          fail(describe_place(kHi16, entries[j].address, entries[j].symbol) +
               " cannot be paired with its R_MIPS_LO16 in the module's relocation format");
        }
      }
    }
  }

  // Packs type, offset base, value base and tag from the low byte up. A HI16 in segment 1 with
  // value base 0 and tag 3 becomes 0x03000105.
  uint32_t info_of(const Entry& e) const {
    return e.type | e.offset_base << 8 | value_base_ << 16 | e.tag << 24;
  }
  // Drops the type byte, so a HI16 and a LO16 compare equal when their bases and tag agree.
  uint32_t key(const Entry& e) const { return info_of(e) >> 8; }

  // Header, program headers, segments, relocation sections, names, section
  // headers.
  std::vector<uint8_t> write_module() {
    // Reserves zeroed room for the ELF header and program headers, which are filled in last, once
    // the offsets are known.
    std::vector<uint8_t> out(52 + 32 * segments_.size(), 0);
    auto align_to = [&out](uint32_t alignment) {
      while (out.size() % alignment) out.push_back(0);
    };
    std::vector<uint32_t> segment_offsets;
    for (const Segment& segment : segments_) {
      // Accepts a power of two from 16 to 0x1000 and otherwise uses 16: 64 is kept, while 48 and
      // 0x10000 are not.
      const uint32_t alignment =
          segment.align >= 16 && segment.align <= 0x1000 && !(segment.align & (segment.align - 1))
              ? segment.align
              : 16;
      align_to(alignment);
      segment_offsets.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), in_.begin() + segment.offset,
                 in_.begin() + segment.offset + segment.filesz);
    }

    // Sections kept: the allocated ones inside a segment, in input order.
    std::vector<Section> kept;
    std::map<size_t, uint32_t> output_index;
    // ELF reserves section index 0 for a null entry.
    kept.push_back(Section{"", 0, 0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t module_info_offset = 0;
    for (size_t i = 0; i < sections_.size(); ++i) {
      Section section = sections_[i];
      if (!(section.flags & kAlloc)) continue;
      const std::optional<uint32_t> segment = segment_holding(section.addr, section.size);
      if (!segment) continue;
      // With a single segment at address 0, the headers take 84 bytes and 16-byte alignment puts
      // the segment at 0x60, so a section at address 0x40 gets file offset 0xA0.
      section.offset = segment_offsets[*segment] + (section.addr - segments_[*segment].vaddr);
      // Both fields held input section numbers, which no longer apply once sections are left out.
      section.link = 0;
      section.info = 0;
      if (section.name == ".rodata.sceModuleInfo") module_info_offset = section.offset;
      output_index[i] = static_cast<uint32_t>(kept.size());
      kept.push_back(section);
    }
    for (const OutputRelocations& relocations : relocations_) {
      align_to(4);
      const uint32_t offset = static_cast<uint32_t>(out.size());
      for (const Entry& entry : relocations.entries) {
        out.resize(out.size() + 8);
        put32(out, out.size() - 8, entry.offset);
        put32(out, out.size() - 4, info_of(entry));
      }
      const auto target = output_index.find(relocations.target);
      kept.push_back(Section{relocations.name, kPspRelocationSection, 0, 0, offset,
                             static_cast<uint32_t>(relocations.entries.size() * 8), 0,
                             target == output_index.end() ? 0 : target->second, 4, 8});
    }
    // Must stay last: its offset and size are filled in through kept.back(), and the ELF header
    // gives the last index as the name table.
    kept.push_back(Section{".shstrtab", kStrtab, 0, 0, 0, 0, 0, 0, 1, 0});

    // The leading zero byte makes name offset 0 the empty name.
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const Section& section : kept) {
      name_offsets.push_back(section.name.empty() ? 0 : static_cast<uint32_t>(names.size()));
      if (!section.name.empty()) names += section.name + '\0';
    }
    kept.back().offset = static_cast<uint32_t>(out.size());
    kept.back().size = static_cast<uint32_t>(names.size());
    out.insert(out.end(), names.begin(), names.end());
    align_to(4);
    const uint32_t shoff = static_cast<uint32_t>(out.size());
    out.resize(out.size() + 40 * kept.size(), 0);
    for (size_t i = 0; i < kept.size(); ++i) {
      const Section& s = kept[i];
      const size_t at = shoff + 40 * i;
      const uint32_t fields[] = {name_offsets[i], s.type, s.flags, s.addr, s.offset,
                                 s.size, s.link, s.info, s.addralign, s.entsize};
      for (size_t f = 0; f < std::size(fields); ++f) put32(out, at + 4 * f, fields[f]);
    }

    std::memcpy(out.data(), in_.data(), 16);  // e_ident as linked
    put16(out, 16, kPspRelocatable);
    put16(out, 18, 8);
    put32(out, 20, 1);
    put32(out, 24, entry_);
    put32(out, 28, 52);
    put32(out, 32, shoff);
    put32(out, 36, flags_);
    put16(out, 40, 52);
    put16(out, 42, 32);
    put16(out, 44, static_cast<uint16_t>(segments_.size()));
    put16(out, 46, 40);
    put16(out, 48, static_cast<uint16_t>(kept.size()));
    put16(out, 50, static_cast<uint16_t>(kept.size() - 1));
    for (size_t i = 0; i < segments_.size(); ++i) {
      const Segment& s = segments_[i];
      const size_t at = 52 + 32 * i;
      // The first header's physical address field carries the file offset of the module info,
      // which is where the PSP loader looks for it. It is 0 when no such section was kept.
      const uint32_t fields[] = {kLoad,   segment_offsets[i],
                                 s.vaddr, i == 0 ? module_info_offset : 0,
                                 s.filesz, s.memsz, s.flags, s.align};
      for (size_t f = 0; f < std::size(fields); ++f) put32(out, at + 4 * f, fields[f]);
    }
    kept_ = std::move(kept);
    return out;
  }

  // Works on the written bytes with the output offsets and stops at the first refused word. Bytes
  // left over after the last whole word are not examined.
  void scan_instructions(const std::vector<uint8_t>& module) const {
    for (const Section& section : kept_) {
      if (section.type != kProgbits || !(section.flags & kExecInstr)) continue;
      for (uint32_t at = 0; at + 4 <= section.size; at += 4) {
        const uint32_t word = get32(module, uint64_t{section.offset} + at);
        if (allowed_instruction(word)) continue;
        const uint32_t address = section.addr + at;
        const std::string where = symbol_for(address);
        fail("instruction word " + format_hex32(word) + " (" + describe_encoding(word) + ") at " +
             format_hex32(address) + " in " + (where.empty() ? section.name : where) +
             " is outside the Allegrex instructions the translator handles");
      }
    }
  }

  const std::vector<uint8_t>& in_;
  std::string name_;
  uint32_t entry_ = 0;
  uint32_t flags_ = 0;
  std::vector<Segment> segments_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
  uint32_t value_base_ = 0;
  std::vector<OutputRelocations> relocations_;
  int dropped_ = 0;
  std::vector<Section> kept_;
};

}  // namespace

ConvertedModule convert_to_psp_module(const std::vector<uint8_t>& linked,
                                      const std::string& input_name) {
  return Converter(linked, input_name).run();
}

}  // namespace psp_module
