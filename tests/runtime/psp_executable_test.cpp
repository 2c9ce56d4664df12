/*
 * Tests the parsing, loading and relocation of PSP executables on ELF images built in memory. An
 * Image description goes through build() into bytes, PspExecutable parses and checks them, and
 * load() copies the segments into guest memory and applies the relocation sections. Malformed
 * input comes from patching single header fields in a valid image, so each case breaks one thing.
 * Results are read back as guest words, relocation counters or exact error texts. The last tests
 * repeat the reading step from real files.
 */
#include "runtime/psp_executable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;

constexpr uint32_t kBase = 0x08804000;
constexpr uint32_t kRamSize = 0x2000000;
const char* const kPath = "test.prx";

// ---- a small ELF writer for hand-made executables ----

struct Segment {
  // Type 1 is PT_LOAD, a segment that is copied to memory.
  uint32_t type = 1;
  uint32_t vaddr = 0;
  std::vector<uint8_t> data;
  uint32_t memsz = 0;  // 0: the size of data
};

struct Section {
  std::string name;
  uint32_t type = 1;
  std::vector<uint8_t> data;
};

struct Image {
  // Relocatable by default, which makes entry and vaddr offsets from the load base. Tests that
  // want fixed addresses set type 2.
  uint16_t type = PspExecutable::kRelocatableType;
  uint32_t entry = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
};

// Stores little-endian and overwrites in place; both bytes must already exist.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies bytes because the offset need not be aligned. The result matches put32 on a little-endian
// host.
uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  size_t at = 0;
  for (uint32_t value : values) {
    put32(bytes, at, value);
    at += 4;
  }
  return bytes;
}

// offset_base and value_base are program header indexes: the first says which segment the offset
// counts from, the second which segment's address is added.
struct Reloc {
  uint32_t offset;
  uint32_t type;
  uint32_t offset_base = 0;
  uint32_t value_base = 0;
  uint32_t tag = 0;  // r_info bits 24..31
};

Section relocation_section(const std::vector<Reloc>& entries, std::string name = ".rel.text") {
  Section section{std::move(name), PspExecutable::kRelocationSection, {}};
  for (const Reloc& r : entries) {
    // Each entry is two words: the offset, then the type in bits 0 to 7 and three one-byte fields
    // above it. Type 5 with value base 1 packs to 0x00010005. A field above 255 would spill into
    // its neighbour.
    const uint32_t info = r.type | r.offset_base << 8 | r.value_base << 16 | r.tag << 24;
    const std::vector<uint8_t> entry = words({r.offset, info});
    section.data.insert(section.data.end(), entry.begin(), entry.end());
  }
  return section;
}

// Header, program headers at 52, segment data, section data, the name table
// and finally the section headers (a null one, the image's, the name table).
std::vector<uint8_t> build(const Image& image) {
  // Space for the ELF header and the program headers is reserved first and filled in at the end,
  // because they hold offsets that are known only once the data has been appended.
  std::vector<uint8_t> bytes(52 + 32 * image.segments.size(), 0);
  std::vector<uint32_t> segment_offsets;
  for (const Segment& segment : image.segments) {
    segment_offsets.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), segment.data.begin(), segment.data.end());
  }
  std::vector<uint32_t> section_offsets;
  for (const Section& section : image.sections) {
    section_offsets.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), section.data.begin(), section.data.end());
  }
  // The table starts with a NUL, so name offset 0, which the null section uses, is the empty name.
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets;
  for (const Section& section : image.sections) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += section.name + '\0';
  }
  const uint32_t names_name = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  const uint32_t names_offset = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), names.begin(), names.end());
  while (bytes.size() % 4) bytes.push_back(0);
  const uint32_t shoff = static_cast<uint32_t>(bytes.size());
  // Two more than the image's own sections: the null section in front and the name table at the
  // end.
  const size_t shnum = image.sections.size() + 2;
  // The new bytes are zero, and section header 0 needs nothing further.
  bytes.resize(bytes.size() + 40 * shnum, 0);

  // The ELF magic, then 32-bit class, little-endian data and version 1.
  const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
  std::memcpy(bytes.data(), ident, sizeof ident);
  put16(bytes, 16, image.type);
  // Machine 8 is MIPS.
  put16(bytes, 18, 8);
  put32(bytes, 20, 1);
  put32(bytes, 24, image.entry);
  put32(bytes, 28, 52);
  put32(bytes, 32, shoff);
  put16(bytes, 40, 52);
  put16(bytes, 42, 32);
  put16(bytes, 44, static_cast<uint16_t>(image.segments.size()));
  put16(bytes, 46, 40);
  put16(bytes, 48, static_cast<uint16_t>(shnum));
  // The name table is the last section, and this index is how a reader finds it.
  put16(bytes, 50, static_cast<uint16_t>(shnum - 1));
  for (size_t i = 0; i < image.segments.size(); ++i) {
    const Segment& segment = image.segments[i];
    const size_t at = 52 + 32 * i;
    const uint32_t filesz = static_cast<uint32_t>(segment.data.size());
    put32(bytes, at, segment.type);
    put32(bytes, at + 4, segment_offsets[i]);
    put32(bytes, at + 8, segment.vaddr);
    put32(bytes, at + 16, filesz);
    // A memsz of 0 is replaced by the data size, so a segment without any memory needs empty data
    // as well.
    put32(bytes, at + 20, segment.memsz ? segment.memsz : filesz);
    put32(bytes, at + 24, 7);
    put32(bytes, at + 28, 16);
  }
  for (size_t i = 0; i < image.sections.size(); ++i) {
    // Index 0 is the null section, so the image's section i has header i + 1.
    const size_t at = shoff + 40 * (i + 1);
    put32(bytes, at, name_offsets[i]);
    put32(bytes, at + 4, image.sections[i].type);
    put32(bytes, at + 16, section_offsets[i]);
    put32(bytes, at + 20, static_cast<uint32_t>(image.sections[i].data.size()));
  }
  const size_t names_header = shoff + 40 * (shnum - 1);
  put32(bytes, names_header, names_name);
  // Type 3 marks a string table.
  put32(bytes, names_header + 4, 3);
  put32(bytes, names_header + 16, names_offset);
  put32(bytes, names_header + 20, static_cast<uint32_t>(names.size()));
  return bytes;
}

// Offsets inside a built image.
size_t section_header(const std::vector<uint8_t>& bytes, size_t index) {
  // Reads the table position from the ELF header, so it follows an image whose layout changes.
  // Index 1 is the first section of the image itself.
  return get32(bytes, 32) + 40 * index;
}
constexpr size_t kPhdr0 = 52;

// The smallest useful module: one loadable segment at offset 0, with its relocation section at
// section index 1 and the name table at index 2.
Image one_segment_module(std::vector<uint8_t> code, const std::vector<Reloc>& relocs) {
  Image image;
  image.segments.push_back(Segment{1, 0, std::move(code), 0});
  image.sections.push_back(relocation_section(relocs));
  return image;
}

class PspExecutableTest : public ::testing::Test {
 protected:
  // The image is passed through build() and parsed again, so every load also runs the header
  // checks.
  RelocationSummary load(const Image& image, uint32_t base = kBase) {
    PspExecutable executable(build(image), kPath);
    return executable.load(runtime, base);
  }
  uint32_t word_at(uint32_t address) { return runtime.memory.read32(address); }

  Runtime runtime{kRamSize};
};

// The seven counters in declaration order, for whole-summary comparisons.
std::array<int32_t, 7> counters(const RelocationSummary& s) {
  return {s.relocations, s.applied_32, s.applied_26, s.applied_hi16,
          s.applied_lo16, s.unsupported, s.invalid};
}

// ---- header checks ----

TEST(PspExecutableHeaders, EveryMalformedFormGetsItsMessage) {
  // This image is 240 bytes long: code at 84, relocation data at 88, names at 96 and section
  // headers at 120. The cases below derive their edits from it.
  const std::vector<uint8_t> valid = build(one_segment_module(words({0}), {{0, 2}}));
  const std::string truncated = std::string("Truncated ELF structure in ") + kPath;
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;
  };
  // Each call edits a fresh copy of the valid image, so the cases cannot influence one another.
  auto edited = [&](std::function<void(std::vector<uint8_t>&)> edit) {
    return [&valid, edit] {
      std::vector<uint8_t> bytes = valid;
      edit(bytes);
      return bytes;
    };
  };
  auto literal = [](std::string text) {
    return [text] { return std::vector<uint8_t>(text.begin(), text.end()); };
  };
  // The length is given explicitly because the text starts with a NUL and would otherwise end up
  // empty.
  const std::string pbp("\0PBP\x00\x00\x01\x00", 8);
  // Several edits overrun by a single byte. Program headers at 240 - 31 = 209 need 32 bytes and
  // end at 241; section data moved to 233 with 8 bytes ends at 241 too. The wrapping offset
  // 0xFFFFFFF8 plus 8 is 0 in 32 bits and must still be refused. In the last case, type 8 exempts
  // the section from the data check, so only reading the name table can discover the bad offset.
  const Case cases[] = {
      {"encrypted", literal("~PSP"),
       "Encrypted/compressed ~PSP executable detected. Provide a decrypted ELF/PRX dump."},
      {"three bytes are too short to be recognised", literal("~PS"), truncated},
      {"PBP container", literal(pbp),
       "PBP container detected. Extract DATA.PSP or provide BOOT.BIN/decrypted EBOOT.BIN."},
      {"51 bytes", edited([](auto& b) { b.resize(51); }), truncated},
      {"magic", edited([](auto& b) { b[1] = 'e'; }), std::string("Not an ELF file: ") + kPath},
      {"64-bit class", edited([](auto& b) { b[4] = 2; }),
       "Tervalo requires ELF32 little-endian input"},
      {"big-endian data", edited([](auto& b) { b[5] = 2; }),
       "Tervalo requires ELF32 little-endian input"},
      {"machine", edited([](auto& b) { put16(b, 18, 3); }), "ELF machine is not MIPS/Allegrex"},
      {"program header size 31", edited([](auto& b) { put16(b, 42, 31); }),
       "Invalid ELF program header size"},
      {"section header size 39", edited([](auto& b) { put16(b, 46, 39); }),
       "Invalid ELF section header size"},
      {"program headers past the end", edited([](auto& b) { put32(b, 28, b.size() - 31); }),
       truncated},
      {"segment data past the end",
       edited([](auto& b) { put32(b, kPhdr0 + 16, b.size() - get32(b, kPhdr0 + 4) + 1); }),
       truncated},
      {"section headers past the end", edited([](auto& b) { put32(b, 32, b.size() - 39); }),
       truncated},
      {"section data past the end",
       edited([](auto& b) { put32(b, section_header(b, 1) + 16, b.size() - 7); }), truncated},
      {"section offset wraps",
       edited([](auto& b) { put32(b, section_header(b, 1) + 16, 0xFFFFFFF8); }), truncated},
      {"name table past the end",
       edited([](auto& b) { put32(b, section_header(b, 2) + 4, 8); put32(b, section_header(b, 2) + 16, 0x10000); }),
       truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.message, error_text([&] { PspExecutable(c.bytes(), kPath); }));
  }
}

TEST(PspExecutableHeaders, ReadsHeadersAndSectionNames) {
  Image image = one_segment_module(words({1, 2}), {{0, 2}});
  // Type 2 is a fixed-address executable, so the entry and vaddr set below are absolute.
  image.type = 2;
  image.entry = 0x08900010;
  image.segments[0].vaddr = 0x08900000;
  image.sections.push_back(Section{".bss", 8, {}});
  std::vector<uint8_t> bytes = build(image);
  put32(bytes, section_header(bytes, 2) + 16, 0x7FFFFFF0);  // no file data: not checked
  put32(bytes, section_header(bytes, 2) + 20, 0x100);

  const PspExecutable executable(bytes, kPath);
  EXPECT_EQ(2, executable.elf_type);
  EXPECT_EQ(0x08900010u, executable.elf_entry);
  ASSERT_EQ(1u, executable.program_headers.size());
  EXPECT_EQ(0x08900000u, executable.program_headers[0].p_vaddr);
  EXPECT_EQ(8u, executable.program_headers[0].p_filesz);
  // The null section, the two from the image and the name table.
  ASSERT_EQ(4u, executable.sections.size());
  EXPECT_EQ("", executable.sections[0].name);
  EXPECT_EQ(".rel.text", executable.sections[1].name);
  EXPECT_EQ(PspExecutable::kRelocationSection, executable.sections[1].sh_type);
  EXPECT_EQ(".bss", executable.sections[2].name);
  EXPECT_EQ(".shstrtab", executable.sections[3].name);
}

// Here the table is 21 bytes long: one NUL, then .rel.text at 1 and .shstrtab at 11. A name at 21
// lies just outside, and a size of 20 cuts off the last terminator. Both give an empty name
// instead of an error.
TEST(PspExecutableHeaders, NamesOutsideTheTableOrUnterminatedAreEmpty) {
  std::vector<uint8_t> bytes = build(one_segment_module(words({0}), {}));
  const size_t names = section_header(bytes, 2);
  const uint32_t table_size = get32(bytes, names + 20);
  put32(bytes, section_header(bytes, 1), table_size);  // sh_name just past the table
  put32(bytes, names + 20, table_size - 1);            // ".shstrtab" loses its NUL
  const PspExecutable executable(bytes, kPath);
  EXPECT_EQ("", executable.sections[1].name);
  EXPECT_EQ("", executable.sections[2].name);

  put16(bytes, 50, 3);  // e_shstrndx beyond the sections: no name table at all
  // The size is put right again, so the bad index alone accounts for the missing name.
  put32(bytes, names + 20, table_size);
  EXPECT_EQ("", PspExecutable(bytes, kPath).sections[2].name);
}

// ---- loading ----

TEST_F(PspExecutableTest, LoadErrors) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"memsz below filesz", [](auto& b) { put32(b, kPhdr0 + 20, 3); },
       "ELF PT_LOAD memsz is smaller than filesz"},
      {"no PT_LOAD", [](auto& b) { put32(b, kPhdr0, 0); }, "ELF contains no PT_LOAD segment"},
      {"no program headers", [](auto& b) { put16(b, 44, 0); }, "ELF contains no PT_LOAD segment"},
      {"relocation section of 12 bytes", [](auto& b) { put32(b, section_header(b, 1) + 20, 12); },
       "Malformed PSP relocation section .rel.text"},
      // An entry size of 0 makes 4096 headers of one 16 MiB segment: 64 GiB
      // to copy from a file of a few hundred bytes.
      {"aliased program headers",
       [](auto& b) { put16(b, 42, 0); put16(b, 44, 0x1000); put32(b, kPhdr0 + 20, 0x01000000); },
       "ELF PT_LOAD segments exceed the guest address space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sixteen bytes of code and two relocation entries. A memsz of 3 is therefore below the file
    // size, and 12 bytes are one and a half entries.
    std::vector<uint8_t> bytes = build(one_segment_module(words({0, 0, 0, 0}), {{0, 2}, {4, 2}}));
    c.edit(bytes);
    // Parsing stays outside error_text because these images must pass the header checks; the error
    // has to come from load().
    PspExecutable executable(bytes, kPath);
    EXPECT_EQ(c.message, error_text([&] { executable.load(runtime, kBase); }));
  }
}

TEST_F(PspExecutableTest, AliasedRelocationSectionsAreRefused) {
  // With a section entry size of 0 every section header is the relocation
  // section's: its entries would be applied again and again.
  std::vector<uint8_t> bytes = build(one_segment_module(words({0, 0}), {{0, 2}, {4, 2}}));
  // Moves the table start to the relocation section's header. With an entry size of 0, all 0x4000
  // headers are then read from that one place.
  put32(bytes, 32, static_cast<uint32_t>(section_header(bytes, 1)));
  put16(bytes, 46, 0);
  put16(bytes, 48, 0x4000);
  PspExecutable executable(bytes, kPath);
  // Only the fixed part of the text is compared, since the name table index now lands on the
  // relocation section as well.
  EXPECT_TRUE(error_text([&] { executable.load(runtime, kBase); })
                  .starts_with("Malformed PSP relocation section "));
}

TEST_F(PspExecutableTest, SegmentOutsideGuestMemoryThrowsTheMemoryError) {
  Image image = one_segment_module(words({0}), {});
  image.type = 2;  // loaded at its own address 0, which is not guest memory
  EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at 0x00000000",
            error_text([&] { load(image); }));
}

TEST_F(PspExecutableTest, CopiesFileBytesAndZeroFillsTheRest) {
  // Fills the area with ones first, so any zero found later must have been written by the load.
  runtime.memory.copy_in(kBase, std::vector<uint8_t>(0x200, 0xFF));
  Image image = one_segment_module(words({0x11111111, 0x22222222}), {});
  // The first segment holds 8 file bytes and is zero-filled up to 0x100; the second continues with
  // zeros to 0x180. The word at 0x180 belongs to neither and must keep its old value.
  image.segments[0].memsz = 0x100;
  image.segments.push_back(Segment{1, 0x100, {}, 0x80});  // file size 0: zero-fill only
  load(image);
  EXPECT_EQ(0x11111111u, word_at(kBase));
  EXPECT_EQ(0x22222222u, word_at(kBase + 4));
  for (uint32_t offset = 8; offset < 0x180; offset += 4) {
    ASSERT_EQ(0u, word_at(kBase + offset)) << offset;
  }
  EXPECT_EQ(0xFFFFFFFFu, word_at(kBase + 0x180));
}

TEST_F(PspExecutableTest, NonRelocatableImageLoadsAtItsOwnAddressesUnrelocated) {
  Image image = one_segment_module(words({0x00001234, 0x0C000010}), {{0, 2}, {4, 4}});
  image.type = 2;
  image.entry = 0x08900004;
  image.segments[0].vaddr = 0x08900000;
  PspExecutable executable(build(image), kPath);
  // The image does contain relocation entries, but for a fixed-address type none is counted or
  // applied, and the base passed in changes neither the entry nor the segment addresses.
  EXPECT_EQ(counters(RelocationSummary{}), counters(executable.load(runtime, kBase)));
  EXPECT_EQ(0x00001234u, word_at(0x08900000));
  EXPECT_EQ(0x0C000010u, word_at(0x08900004));
  EXPECT_EQ(0x08900004u, executable.entry_point(kBase));
  EXPECT_EQ(std::vector<uint32_t>{0x08900000}, executable.segment_addresses(kBase));
}

TEST_F(PspExecutableTest, EntryAndSegmentAddressesAddTheBaseWhenRelocatable) {
  Image image = one_segment_module(words({0}), {});
  image.entry = 0x40;
  image.segments.push_back(Segment{0x700000A1, 0x2000, {}, 0});  // not loadable, still listed
  const PspExecutable executable(build(image), kPath);
  EXPECT_EQ(kBase + 0x40, executable.entry_point(kBase));
  EXPECT_EQ((std::vector<uint32_t>{kBase, kBase + 0x2000}), executable.segment_addresses(kBase));
}

// ---- relocation ----

TEST_F(PspExecutableTest, WorkedExampleAtTheGameBase) {
  // The first word gives 0x1234 + 0x08804000 = 0x08805234. The jump field 0x10 stands for byte
  // offset 0x40, so the target 0x08804040 is stored shifted right by two, as 0x2201010. The
  // HI16/LO16 pair adds -0x8000 and makes 0x087FC000: the low half is 0xC000, and since that is
  // negative when sign-extended, the high half becomes 0x0880 instead of 0x087F.
  const Image image = one_segment_module(words({0x00001234, 0x0C000010, 0x3C040000, 0x24848000}),
                                         {{0, 2}, {4, 4}, {8, 5}, {12, 6}});
  RelocationSummary expected;
  expected.relocations = 4;
  expected.applied_32 = expected.applied_26 = expected.applied_hi16 = expected.applied_lo16 = 1;
  EXPECT_EQ(counters(expected), counters(load(image)));
  EXPECT_EQ(0x08805234u, word_at(kBase));
  EXPECT_EQ(0x0E201010u, word_at(kBase + 4));
  EXPECT_EQ(0x3C040880u, word_at(kBase + 8));  // carries the negative low half
  EXPECT_EQ(0x2484C000u, word_at(kBase + 12));
}

TEST_F(PspExecutableTest, CountsAndWordsPerEntryKind) {
  // Code words 0..4 at offsets 0, 4, 8, 12, 16; a second segment (index 1)
  // at 0x1000 serves as another value base.
  const std::vector<uint8_t> code =
      words({0x3C040000, 0x24847000, 0x00000100, 0x0C000001, 0x3C050000});
  // What the code words look like when no entry could be applied; an invalid entry is counted but
  // changes nothing.
  const std::vector<uint32_t> unchanged = {0x3C040000, 0x24847000, 0x00000100, 0x0C000001,
                                           0x3C050000};
  struct Case {
    const char* what;
    std::vector<Reloc> relocs;
    RelocationSummary summary;  // relocations, 32, 26, hi16, lo16, unsupported, invalid
    std::vector<uint32_t> expected_words;
  };
  // In the shared pair the sum is 0x7000 + 0x08804000 = 0x0880B000. Its low half is negative as a
  // signed value, so both HI16 words get 0x0881. The image has two program headers, so index 2 is
  // the first one out of range. Type 0x12 is handled as type 2 because its upper four bits are
  // dropped. For the jump with value base 1, field 1 means byte offset 4, and 0x08805004 shifted
  // right by two gives 0x2201401.
  const Case cases[] = {
      {"HI16 whose only LO16 has another value base",
       {{0, 5, 0, 0}, {4, 6, 0, 1}},
       {2, 0, 0, 0, 1, 0, 1},
       {0x3C040000, 0x2484C000, 0x00000100, 0x0C000001, 0x3C050000}},
      {"HI16 as the last entry", {{0, 5}}, {1, 0, 0, 0, 0, 0, 1}, unchanged},
      // The LO16 tagged 9 lies between; pairing with it would give 0x0880.
      {"HI16 pairs with the first LO16 of equal bits 8..31; two HI16 share it",
       {{0, 5, 0, 0, 7}, {16, 5, 0, 0, 7}, {8, 6, 0, 0, 9}, {4, 6, 0, 0, 7}},
       {4, 0, 0, 2, 2, 0, 0},
       {0x3C040881, 0x2484B000, 0x00004100, 0x0C000001, 0x3C050881}},
      {"offset base beyond the program headers", {{0, 2, 2, 0}}, {1, 0, 0, 0, 0, 0, 1},
       unchanged},
      {"value base beyond the program headers", {{0, 2, 0, 2}}, {1, 0, 0, 0, 0, 0, 1},
       unchanged},
      {"target outside guest memory", {{0x7F000000, 2}}, {1, 0, 0, 0, 0, 0, 1}, unchanged},
      // Bytes 10..13 hold 0x00010000; adding 0x08805000 spills into word 3.
      {"misaligned R_MIPS_32 applies, misaligned R_MIPS_26 does not",
       {{10, 2, 0, 1}, {14, 4}},
       {2, 1, 0, 0, 0, 0, 1},
       {0x3C040000, 0x24847000, 0x50000100, 0x0C000881, 0x3C050000}},
      {"other types are unsupported; bits 4..7 of the type are ignored",
       {{0, 0}, {4, 7}, {8, 0x12}, {12, 3}},
       {4, 1, 0, 0, 0, 3, 0},
       {0x3C040000, 0x24847000, 0x08804100, 0x0C000001, 0x3C050000}},
      {"R_MIPS_26 against a value base that is not 0", {{12, 4, 0, 1}}, {1, 0, 1, 0, 0, 0, 0},
       {0x3C040000, 0x24847000, 0x00000100, 0x0E201401, 0x3C050000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = one_segment_module(code, c.relocs);
    // Its base is 0x08805000. The segment holds a single zero word, as only its address matters to
    // these cases.
    image.segments.push_back(Segment{1, 0x1000, words({0}), 0});
    // Clears both segments' area, so nothing from the previous case can pass for a result of this
    // one.
    runtime.memory.zero(kBase, 0x2000);
    EXPECT_EQ(counters(c.summary), counters(load(image)));
    for (size_t i = 0; i < c.expected_words.size(); ++i) {
      // Compared as hex text, so a failure prints the words in the form the table uses.
      EXPECT_EQ(format_hex32(c.expected_words[i]), format_hex32(word_at(kBase + 4 * i))) << i;
    }
  }
}

TEST_F(PspExecutableTest, EveryTargetIsReadBeforeTheSectionWritesAny) {
  // Two R_MIPS_32 entries on the same word: both add the base to the original
  // value, so the word ends as original + base, not original + 2 * base.
  const Image image = one_segment_module(words({0x100}), {{0, 2}, {0, 2}});
  // Both entries count as applied, even though the second stores the same value as the first.
  EXPECT_EQ(2, load(image).applied_32);
  EXPECT_EQ(kBase + 0x100, word_at(kBase));
}

// Across sections the effect does accumulate: the first makes the word 0x08804100 and the second
// adds the base again, giving 0x11008100.
TEST_F(PspExecutableTest, SectionsApplyInTableOrder) {
  Image image = one_segment_module(words({0x100}), {{0, 2}});
  image.sections.push_back(relocation_section({{0, 2}}, ".rel.data"));
  EXPECT_EQ(2, load(image).relocations);
  EXPECT_EQ(2 * kBase + 0x100, word_at(kBase));  // the second section sees the first's write
}

// ---- reading the file ----

TEST(LoadPspExecutable, FileErrorsNameThePath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "psp_executable_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path missing = dir / "missing.prx";
  const std::filesystem::path empty = dir / "empty.prx";
  // A file left behind by an earlier run would defeat the first check.
  std::filesystem::remove(missing);
  // Opening and closing the stream is enough to create a file of zero bytes.
  std::ofstream(empty, std::ios::binary).close();

  EXPECT_EQ("Cannot open PSP executable: " + missing.string(),
            error_text([&] { load_psp_executable(missing); }));
  // A directory exists as a path but must be reported like a file that cannot be opened.
  EXPECT_EQ("Cannot open PSP executable: " + dir.string(),
            error_text([&] { load_psp_executable(dir); }));
  EXPECT_EQ("PSP executable is empty: " + empty.string(),
            error_text([&] { load_psp_executable(empty); }));
}

TEST(LoadPspExecutable, ReadsTheWholeFile) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "psp_executable_test_whole.prx";
  const std::vector<uint8_t> bytes = build(one_segment_module(words({0xABCD}), {}));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const PspExecutable executable = load_psp_executable(path);
  EXPECT_EQ(bytes, executable.file_bytes);
  EXPECT_EQ(path.string(), executable.path_text);
  // Twenty bytes keep the ELF magic intact but end inside the 52-byte header, so the failure is
  // about length and not about the file type.
  const std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 20);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(truncated.data()), 20);
  EXPECT_EQ("Truncated ELF structure in " + path.string(),
            error_text([&] { load_psp_executable(path); }));
}

}  // namespace
}  // namespace tervalo
