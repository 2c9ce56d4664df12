/*
 * Checks that the import tables of a PSP module can be read back out of guest memory, and that
 * malformed tables are refused with exact messages. The good path loads the built hello module
 * into a Runtime, finds its module information and walks from there to the imported modules, their
 * NIDs and their stubs. The refusal path uses no module file: it writes a small table into guest
 * memory by hand and spoils it case by case. Loading has to come before reading, because the
 * tables are read from guest memory and not from the file.
 */
#include "tools/psp_module/module_imports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace psp_module {
namespace {

using test_support::error_text;

// Once loaded, the module's own addresses count from here: section address 0x100 is found at
// 0x08804100.
constexpr uint32_t kBase = 0x08804000;
constexpr uint32_t kRamSize = 0x2000000;

// A file that cannot be opened gives an empty vector, with no error raised here. The stream-buffer
// iterator takes raw bytes, so whitespace is kept.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The reference points into executable.sections, so the executable must outlive it. Of two
// sections with the same name the first wins; a missing name throws, which fails the calling test.
const tervalo::SectionHeader& section(const tervalo::PspExecutable& executable,
                                      const std::string& name) {
  for (const tervalo::SectionHeader& s : executable.sections) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no section " + name);
}

TEST(ModuleImports, HelloReadsBackAsDeclared) {
  tervalo::PspExecutable module(read_file(HELLO_MODULE), HELLO_MODULE);
  tervalo::Runtime runtime(kRamSize);
  module.load(runtime, kBase);

  const ModuleInfo info = read_module_info(runtime.memory, module_info_address(module, kBase));
  EXPECT_EQ("hello", info.name);
  EXPECT_EQ(1, info.version_major);
  EXPECT_EQ(0, info.version_minor);
  EXPECT_EQ(0, info.attributes);
  const tervalo::SectionHeader& table = section(module, ".lib.stub");
  EXPECT_EQ(kBase + table.sh_addr, info.imports_top);
  EXPECT_EQ(kBase + table.sh_addr + table.sh_size, info.imports_bottom);

  // What guest/programs/hello/imports.S declares, NIDs as the system names them.
  struct Expected {
    const char* module;
    std::vector<uint32_t> nids;
  };
  const Expected expected[] = {
      {"SysMemUserForUser", {0x13A5ABEF}},
      {"ThreadManForUser", {0x293B45B8, 0xCEADEB47}},
      {"UtilsForUser", {0x79D1C3FA}},
  };
  const std::vector<ImportedModule> imports = read_module_imports(runtime.memory, info);
  ASSERT_EQ(std::size(expected), imports.size());
  // Runs on through the modules without a reset, because the stubs lie back to back at 8 bytes
  // each: the first module's stub is at +0, the second's two at +8 and +16, the third's at +24.
  uint32_t stub = kBase + section(module, ".sceStub.text").sh_addr;
  for (size_t m = 0; m < imports.size(); ++m) {
    SCOPED_TRACE(expected[m].module);
    EXPECT_EQ(expected[m].module, imports[m].name);
    EXPECT_EQ(0, imports[m].version);
    EXPECT_EQ(0x4001, imports[m].attributes);
    EXPECT_EQ(0, imports[m].variable_count);
    // An entry is five words, or 20 bytes, so the third starts at imports_top + 40.
    EXPECT_EQ(info.imports_top + 20 * m, imports[m].entry_address);
    ASSERT_EQ(expected[m].nids.size(), imports[m].functions.size());
    for (size_t f = 0; f < imports[m].functions.size(); ++f, stub += 8) {
      EXPECT_EQ(tervalo::format_hex32(expected[m].nids[f]),
                tervalo::format_hex32(imports[m].functions[f].nid));
      EXPECT_EQ(stub, imports[m].functions[f].stub_address);
      EXPECT_EQ(0x03E00008u, runtime.memory.read32(stub));  // jr ra
      EXPECT_EQ(0x00000000u, runtime.memory.read32(stub + 4));  // nop
    }
  }
}

TEST(ModuleImports, WithoutSectionNamesTheProgramHeaderLocatesTheInformation) {
  std::vector<uint8_t> bytes = read_file(HELLO_MODULE);
  const tervalo::PspExecutable named(bytes, HELLO_MODULE);
  bytes[50] = 0xFF;  // e_shstrndx beyond the sections: every name is empty
  bytes[51] = 0xFF;
  const tervalo::PspExecutable unnamed(bytes, HELLO_MODULE);
  EXPECT_EQ(module_info_address(named, kBase), module_info_address(unnamed, kBase));

  // The program header directly follows the 52-byte ELF header, and p_paddr sits 12 bytes into it.
  // The changed e_shstrndx is still in place, so both ways to the information are now closed.
  bytes[52 + 12] = bytes[52 + 13] = bytes[52 + 14] = bytes[52 + 15] = 0;  // p_paddr 0
  const tervalo::PspExecutable neither(bytes, "bare.prx");
  EXPECT_EQ("PSP module has no module information: bare.prx",
            error_text([&] { module_info_address(neither, kBase); }));
}

TEST(ModuleImports, MalformedTablesAreRefused) {
  constexpr uint32_t kTable = 0x08900000;
  constexpr uint32_t kName = 0x08800100;
  struct Case {
    const char* what;
    uint32_t bottom;
    std::function<void(tervalo::GuestMemory&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"ends before it starts", 0x08800000, [](auto&) {},
       "Malformed PSP import table at 0x08900000: it ends at 0x08800000, before it starts"},
      {"last entry cut short", kTable + 20 + 12, [](auto&) {},
       "Malformed PSP import table at 0x08900014: the last entry is cut short"},
      {"entry size below five words", kTable + 20, [](auto& m) { m.write8(kTable + 8, 4); },
       "Malformed PSP import table at 0x08900000: entry size of 4 words, below 5"},
      {"name outside guest memory", kTable + 20, [](auto& m) { m.write32(kTable, 0x10); },
       "Guest memory access outside PSP RAM/EDRAM at 0x00000010"},
      {"NID table outside guest memory", kTable + 20, [](auto& m) { m.write32(kTable + 12, 0); },
       "Guest memory access outside PSP RAM/EDRAM at 0x00000000"},
      {"more than 65536 functions", kTable + 40,
       [](auto& m) {
         // The function limit counts over the whole table. One entry can hold at most 65535, so
         // the changed entry is copied behind itself: 65535 + 65535 passes 65536 at the second
         // entry, 0x08900014. The count must be written before the copy.
         m.write16(kTable + 10, 0xFFFF);
         for (uint32_t i = 0; i < 20; i += 4) m.write32(kTable + 20 + i, m.read32(kTable + i));
       },
       "Malformed PSP import table at 0x08900014: more than 65536 functions"},
      {"more than 4096 entries", kTable + 20 * 4097,
       [](auto& m) {
         // Fills entries 1 to 4096 with copies of entry 0, making 4097. The first one over the
         // limit is at kTable + 20 * 4096 = 0x08914000, the address in the message.
         for (uint32_t e = 1; e < 4097; ++e) {
           for (uint32_t i = 0; i < 20; i += 4) m.write32(kTable + 20 * e + i, m.read32(kTable + i));
         }
       },
       "Malformed PSP import table at 0x08914000: more than 4096 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Runtime for each case keeps one case's edits out of the next.
    tervalo::Runtime runtime(kRamSize);
    tervalo::GuestMemory& memory = runtime.memory;
    memory.copy_in(kName, std::vector<uint8_t>{'m', 'o', 'd', 0});
    // One well-formed entry with one function, then whatever the case adds.
    const uint32_t entry[] = {kName, 0x40010000, 0x00010005, kName + 0x10, kName + 0x20};
    // The third word, 0x00010005, holds the entry size in words (5) in its low byte and the
    // function count (1) in its upper half, which is why the cases edit offsets 8 and 10.
    for (uint32_t i = 0; i < 5; ++i) memory.write32(kTable + 4 * i, entry[i]);
    c.edit(memory);
    ModuleInfo info;
    info.imports_top = kTable;
    info.imports_bottom = c.bottom;
    EXPECT_EQ(c.message, error_text([&] { read_module_imports(memory, info); }));
  }
}

}  // namespace
}  // namespace psp_module
