/*
 * Tests the conversion of a linked guest program into a relocatable PSP module, and the
 * instruction table that decides which words such a program may contain. The built hello module is
 * loaded at a base address and compared, word for word, with the same program linked for that
 * address. The refusals start from hello's linked image, change a copy in memory and compare the
 * text of the exception. The last tests feed single instruction words to the table and to the
 * function that describes refused ones.
 */
#include "tools/psp_module/module_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"
#include "tools/psp_module/instruction_scan.h"

namespace psp_module {
namespace {

using test_support::error_text;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Must equal the address the reference program was linked for; the first test asserts this before
// it compares the images.
constexpr uint32_t kBase = 0x08804000;
constexpr uint32_t kRamSize = 0x2000000;

// Returns an empty vector when the file cannot be opened, so a missing file shows up later, when
// the bytes are parsed or measured.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The caller
// must make sure that offset + 4 lies within the vector.
uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

// File offset of the contents of the linked image's section `name`.
size_t section_offset(const std::vector<uint8_t>& elf, const std::string& name) {
  const tervalo::PspExecutable parsed(elf, "linked");
  for (const tervalo::SectionHeader& section : parsed.sections) {
    if (section.name == name) return section.sh_offset;
  }
  // ADD_FAILURE records the failure without returning, since the fatal ASSERT macros work only in
  // functions returning void. The test therefore carries on with offset 0.
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// ---- the guest program hello, built by add_guest_program ----

TEST(PspModule, HelloLoadsLikeTheProgramLinkedInPlace) {
  tervalo::PspExecutable module(read_file(HELLO_MODULE), HELLO_MODULE);
  tervalo::PspExecutable reference(read_file(HELLO_REFERENCE), HELLO_REFERENCE);
  ASSERT_EQ(tervalo::PspExecutable::kRelocatableType, module.elf_type);
  ASSERT_EQ(1u, module.program_headers.size());
  ASSERT_EQ(1u, reference.program_headers.size());
  ASSERT_EQ(kBase, reference.program_headers[0].p_vaddr);
  const uint32_t size = reference.program_headers[0].p_memsz;
  ASSERT_EQ(size, module.program_headers[0].p_memsz);

  tervalo::Runtime loaded(kRamSize);
  tervalo::Runtime linked(kRamSize);
  const tervalo::RelocationSummary summary = module.load(loaded, kBase);
  // The reference was linked for kBase and so has nothing to relocate. That makes its memory the
  // yardstick for the relocated module.
  EXPECT_EQ(0, reference.load(linked, kBase).relocations);
  EXPECT_EQ(0, summary.invalid);
  EXPECT_EQ(0, summary.unsupported);
  // hello needs every kind: pointer tables, calls, address pairs.
  EXPECT_GT(summary.applied_32, 0);
  EXPECT_GT(summary.applied_26, 0);
  EXPECT_GT(summary.applied_hi16, 0);
  EXPECT_GT(summary.applied_lo16, 0);
  // The four kinds must add up to the total, so a relocation counted under no kind would show
  // here.
  EXPECT_EQ(summary.relocations, summary.applied_32 + summary.applied_26 +
                                     summary.applied_hi16 + summary.applied_lo16);

  std::vector<uint8_t> loaded_image(size), linked_image(size);
  loaded.memory.copy_out(kBase, loaded_image);
  linked.memory.copy_out(kBase, linked_image);
  // Stops at the first differing word and gives its guest address, which leads straight to the
  // instruction or pointer that was relocated wrongly.
  for (uint32_t offset = 0; offset < size; offset += 4) {
    ASSERT_EQ(tervalo::format_hex32(get32(linked_image, offset)),
              tervalo::format_hex32(get32(loaded_image, offset)))
        << "word at " << tervalo::format_hex32(kBase + offset);
  }
  EXPECT_EQ(reference.entry_point(kBase), module.entry_point(kBase));
}

TEST(PspModule, ProgramHeaderPointsAtTheModuleInformation) {
  const std::vector<uint8_t> bytes = read_file(HELLO_MODULE);
  const tervalo::PspExecutable module(bytes, HELLO_MODULE);
  // In a module p_paddr holds a file offset, not an address. The name starts four bytes into the
  // information and is read up to its terminating zero.
  const uint32_t offset = module.program_headers[0].p_paddr;
  ASSERT_LT(offset + 8u, bytes.size());
  EXPECT_EQ("hello", std::string(reinterpret_cast<const char*>(bytes.data() + offset + 4)));
}

// ---- refusals, on copies of hello's linked image with one thing changed ----

TEST(PspModule, RefusesWhatTheModuleCannotExpress) {
  const std::vector<uint8_t> linked = read_file(HELLO_LINKED);
  const size_t relocations = section_offset(linked, ".rel.text");
  const size_t text = section_offset(linked, ".text");
  // The first entry of .rel.text is start-up's "jal main" at address 8.
  ASSERT_EQ(8u, get32(linked, relocations));
  // A relocation entry is two words, the address and then the info word, whose low byte is the
  // type and whose upper 24 bits are the symbol index. Swapping only the low byte keeps the
  // symbol, so the messages still name main.
  auto with_first_type = [&](uint32_t type) {
    std::vector<uint8_t> bytes = linked;
    put32(bytes, relocations + 4, (get32(bytes, relocations + 4) & ~0xFFu) | type);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  std::vector<uint8_t> multiply = linked;
  // Offsets into .text match the reported addresses here: the word at text + 4 is reported as
  // 0x00000004 in _start+0x00000004.
  put32(multiply, text + 4, 0x70A41002);  // MIPS32 "mul a0, a1, a0"
  std::vector<uint8_t> trap = linked;
  put32(trap, text + 12, 0x00A00034);  // "teq a1, zero"
  std::vector<uint8_t> relocatable_object = linked;
  // Byte 16 is the low byte of the ELF header's type field; 1 marks an object file that has not
  // been linked.
  relocatable_object[16] = 1;
  const Case cases[] = {
      {"GP-relative", with_first_type(7),
       "hello.elf: cannot convert R_MIPS_GPREL16 at 0x00000008 in _start+0x00000008 against "
       "main: GP-relative code needs -G0"},
      {"GOT", with_first_type(9),
       "hello.elf: cannot convert R_MIPS_GOT16 at 0x00000008 in _start+0x00000008 against main: "
       "position-independent code needs -fno-pic -mno-abicalls"},
      {"16-bit absolute", with_first_type(1),
       "hello.elf: cannot convert R_MIPS_16 at 0x00000008 in _start+0x00000008 against main: "
       "the module format has no such relocation"},
      {"unknown type", with_first_type(45),
       "hello.elf: cannot convert relocation type 45 at 0x00000008 in _start+0x00000008 against "
       "main: unknown relocation type"},
      {"SPECIAL2 multiply", multiply,
       "hello.elf: instruction word 0x70A41002 (opcode 0x1C function 0x02) at 0x00000004 in "
       "_start+0x00000004 is outside the Allegrex instructions the translator handles"},
      {"conditional trap", trap,
       "hello.elf: instruction word 0x00A00034 (opcode 0x00 function 0x34) at 0x0000000C in "
       "_start+0x0000000C is outside the Allegrex instructions the translator handles"},
      {"object file", relocatable_object,
       "hello.elf: not a linked executable (ELF type 1); link with the guest linker script and "
       "--emit-relocs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // error_text gives "" when nothing is thrown, so an image that is wrongly accepted fails the
    // comparison too.
    EXPECT_EQ(c.message, error_text([&] { convert_to_psp_module(c.bytes, "hello.elf"); }));
  }
}

TEST(PspModule, RefusesHi16WithoutLo16) {
  std::vector<uint8_t> bytes = read_file(HELLO_LINKED);
  const tervalo::PspExecutable parsed(bytes, "linked");
  for (const tervalo::SectionHeader& section : parsed.sections) {
    if (section.sh_type != 9) continue;  // REL
    for (uint32_t at = section.sh_offset; at < section.sh_offset + section.sh_size; at += 8) {
      // Type 6 is R_MIPS_LO16; clearing the low byte turns the entry into type 0, which does
      // nothing. A HI16 cannot be resolved alone, because the low half is added as a signed
      // number: 0x08808000 needs the high half 0x0881, since 0x08810000 - 0x8000 gives the address
      // back.
      if ((get32(bytes, at + 4) & 0xFF) == 6) put32(bytes, at + 4, get32(bytes, at + 4) & ~0xFFu);
    }
  }
  const std::string message = error_text([&] { convert_to_psp_module(bytes, "hello.elf"); });
  // Only the start and end are compared, since the address between them depends on how hello was
  // compiled.
  EXPECT_THAT(message, StartsWith("hello.elf: R_MIPS_HI16 at 0x"));
  EXPECT_THAT(message, EndsWith(" has no matching R_MIPS_LO16"));
}

// ---- the instruction table ----

TEST(InstructionScan, AcceptsTheAllegrexSetAndNothingElse) {
  struct Case {
    uint32_t word;
    const char* name;  // nullptr: refused
  };
  // Some pairs differ in one field. 0x4442F800 names control register 31 in bits 11 to 15 and is
  // accepted, while 0x44400000 names register 0 and is refused. 0x002A4882 has the function code
  // of a right shift, and the 1 in its rs field makes it a rotate.
  const Case cases[] = {
      {0x00000000, "sll"},         // nop
      {0x0085001A, "div"},
      {0x0007000D, "break"},       // gcc's division guard
      {0x03E00008, "jr"},
      {0x00851021, "addu"},
      {0x00A4102C, "max"},         // Allegrex SPECIAL encodings
      {0x00801016, "clz"},
      {0x0085001C, "madd"},
      {0x002A4882, "rotr"},
      {0x7C041420, "seb"},
      {0x7C0410E0, "wsbw"},
      {0x7C8A2800, "ext"},
      {0x45010003, "bc1"},
      {0x460C003E, "c.cond.s"},    // c.le.s $f0, $f12
      {0x4600600D, "trunc.w.s"},
      {0x46800020, "cvt.s.w"},
      {0x4442F800, "cfc1"},        // fcr31 only
      {0x48E20005, "mtv"},
      {0x60008000, "vfpu0"},       // vadd
      {0xD8A00000, "lv.q"},
      {0xDC0000E4, "vfpu5"},       // vpfxs
      {0xF3830000, "vfpu6"},       // vmidt
      {0x70A41002, nullptr},       // MIPS32 SPECIAL2 mul
      {0x00A00034, nullptr},       // teq
      {0x04880000, nullptr},       // tgei
      {0x0000000C, nullptr},       // syscall
      {0x20840001, nullptr},       // addi
      {0xC0820000, nullptr},       // ll
      {0xE0820000, nullptr},       // sc
      {0x00010001, nullptr},       // movf
      {0x0000002E, "msub"},
      {0x0000003C, nullptr},       // dsll32
      {0x46000021, nullptr},       // cvt.d.s
      {0x46200000, nullptr},       // add.d
      {0x44200000, nullptr},       // dmfc1
      {0x44400000, nullptr},       // cfc1 of fcr0
      {0x4C000021, nullptr},       // COP1X madd.s
      {0x40026000, nullptr},       // mfc0
      {0xBC000000, nullptr},       // cache
      {0xFC000000, nullptr},       // sd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.word));
    const std::optional<std::string> name = allowed_instruction(c.word);
    if (c.name == nullptr) {
      // The streamed text is evaluated only when the check fails, which is when name holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      // A refused word compares as "refused", so the failure shows a readable text and not an
      // exception.
      EXPECT_EQ(c.name, name.value_or("refused"));
    }
  }
}

// Only the fields that select the operation are printed. 0x46000021 has format 0x10, where the
// function code matters, so 0x21 is shown; 0x44200000 is settled by its format, and the low bits
// of 0x20840001 are an immediate.
TEST(InstructionScan, DescribesRefusedWordsByTheirFields) {
  EXPECT_EQ("opcode 0x1C function 0x02", describe_encoding(0x70A41002));
  EXPECT_EQ("opcode 0x01 rt 0x08", describe_encoding(0x04880000));
  EXPECT_EQ("opcode 0x11 format 0x10 function 0x21", describe_encoding(0x46000021));
  EXPECT_EQ("opcode 0x11 format 0x01", describe_encoding(0x44200000));
  EXPECT_EQ("opcode 0x08", describe_encoding(0x20840001));
}

}  // namespace
}  // namespace psp_module
