// VFPU loads and stores in translated code, inside RAM (the inline path)
// and off it (scratchpad, EDRAM, the end of RAM, unmapped addresses): the
// words moved, and the error text and registers of a failing access.

#include <gtest/gtest.h>

#include <string>

#include "e2e_vfpu_memory/program.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"vfpu_memory", E2E_GUEST_BUILD_DIR "/vfpu_memory/vfpu_memory.prx",
                                 e2e_vfpu_memory::register_program, e2e_vfpu_memory::kEntryPoint};

// vfpu_memory.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;
constexpr uint32_t kScratchpad = 0x00010000;
constexpr uint32_t kEdram = 0x04000000;
constexpr uint32_t kLastQuad = 0x09FFFFF0;

void write_words(e2e::GuestRun& run, uint32_t address, std::vector<uint32_t> words) {
  for (uint32_t word : words) {
    run.runtime().memory.write32(address, word);
    address += 4;
  }
}

TEST(VfpuMemory, QuadsAndSinglesMoveTheirWordsOnAndOffTheRamPath) {
  e2e::GuestRun run(kProgram);
  const std::vector<uint32_t> quad = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const std::vector<uint32_t> last = {0xA0A0A0A0, 0xB0B0B0B0, 0xC0C0C0C0, 0xD0D0D0D0};
  write_words(run, e2e::kResultBlock + 0x400, {0xDEADBEEF});
  write_words(run, e2e::kResultBlock + 0x404, quad);
  write_words(run, kEdram, {0xCAFEF00D});
  write_words(run, kLastQuad, last);
  ASSERT_EQ(e2e::kGuestReturned, run.run());
  EXPECT_EQ(quad, run.words(e2e::kResultBlock, 4));
  EXPECT_EQ(quad, run.words(e2e::kResultBlock + 16, 4));
  EXPECT_EQ(quad, run.words(kScratchpad, 4));
  EXPECT_EQ(0xCAFEF00Du, run.words(e2e::kResultBlock + 32, 1)[0]);
  EXPECT_EQ(quad, run.words(kEdram + 16, 4));
  EXPECT_EQ(quad, run.words(e2e::kResultBlock + 48, 4));
  EXPECT_EQ(last, run.words(e2e::kResultBlock + 64, 4));
}

TEST(VfpuMemory, FailingAccessEndsTheRunWithTheRegistersWritten) {
  struct Case {
    const char* name;
    uint32_t entry;
    const char* text;
    uint32_t t1;
  };
  const Case cases[] = {
      {"lv.q of an unmapped quad", kCode + 0x400,
       "Guest memory access outside PSP RAM/EDRAM at 0x01000000", 0x01000001},
      {"sv.q over the end of RAM", kCode + 0x500,
       "Guest memory access outside PSP RAM/EDRAM at 0x0A000000", 0x5151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::GuestRun run(kProgram);
    std::string text;
    try {
      text = run.run(c.entry);
    } catch (const std::exception& error) {
      text = error.what();
    }
    EXPECT_EQ(0u, text.find(c.text)) << text;
    EXPECT_EQ(c.t1, run.cpu().gpr[9]);
  }
}

}  // namespace
