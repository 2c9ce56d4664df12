// Loads and stores off the plain RAM path: RAM through its other views, the
// scratchpad and EDRAM, and accesses that run off the end of RAM, whose
// error must leave every register as the guest code had it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_memory_paths/program.h"
#include "runtime/error.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"memory_paths", E2E_GUEST_BUILD_DIR "/memory_paths/memory_paths.prx",
                                 e2e_memory_paths::register_program, e2e_memory_paths::kEntryPoint};

// memory_paths.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;
constexpr uint32_t kRamEnd = 0x0A000000;  // 32 MiB, as GuestRun makes it by default
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11;

TEST(MemoryPaths, OtherViewsOfRamAndTheAccessorRegions) {
  e2e::GuestRun run(kProgram);
  run.runtime().memory.write32(kRamEnd - 4, 0xCAFED00D);
  EXPECT_EQ(e2e::kGuestReturned, run.run(kCode));
  EXPECT_EQ(std::vector<uint32_t>({0x80C0FFEE, 0xFFFFFF80, 0x000080C0, 0x00123400, 0x00123434, 0x80C0FFEE,
                                   0xCAFED00D, 0x1235 + 0x1236, 0x1236}),
            run.words(e2e::kResultBlock, 9));
  EXPECT_EQ(0x1235u, run.runtime().memory.read32(0x00010000));
  EXPECT_EQ(0x1236u, run.runtime().memory.read32(0x04000004));
}

// Runs `entry` with a0 = `start` until the access error; returns the text up
// to the register dump that follows it.
std::string run_to_error(e2e::GuestRun& run, uint32_t entry, uint32_t start) {
  try {
    return "no error: " + run.run(entry, start);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    return text.substr(0, text.find(" while executing"));
  }
}

std::string outside(uint32_t address) {
  return "Guest memory access outside PSP RAM/EDRAM at " + tervalo::format_hex32(address);
}

// A loop sums words until one runs past the end of RAM (32 or 64 MiB): the
// load fails with the registers of that moment (t3 keeps the last word
// loaded).
TEST(MemoryPaths, LoadPastTheEndOfRamKeepsTheLoopsRegisters) {
  struct Case {
    uint32_t start;    // from the end of RAM
    uint32_t failing;  // the address of the failing word, from the end of RAM
    uint32_t named;    // the byte the error names, from the end of RAM
    uint32_t loads;    // the words loaded before it
  };
  const Case cases[] = {
      {-16u, 0, 0, 4},
      {0x40000000 - 16, 0x40000000, 0x40000000, 4},
      {0x80000000 - 15, 0x80000000 - 3, 0x80000000, 3},
  };
  for (const uint32_t ram_size : {0x2000000u, 0x4000000u}) {
    const uint32_t ram_end = 0x08000000 + ram_size;
    for (const Case& c : cases) {
      SCOPED_TRACE(tervalo::format_hex32(ram_end + c.start));
      e2e::GuestRun run(kProgram, ram_size);
      for (uint32_t k = 0; k < 16; ++k) run.runtime().memory.write8(ram_end - 16 + k, static_cast<uint8_t>(0x31 * (k + 1)));
      uint32_t sum = 0;
      uint32_t last = 0;
      for (uint32_t k = 0; k < c.loads; ++k) {
        last = run.runtime().memory.read32(ram_end + c.start + 4 * k);
        sum += last;
      }
      EXPECT_EQ(outside(ram_end + c.named), run_to_error(run, kCode + 0x200, ram_end + c.start));
      EXPECT_EQ(ram_end + c.failing, run.cpu().gpr[kT0]);
      EXPECT_EQ(sum, run.cpu().gpr[kT1]);
      EXPECT_EQ(c.loads, run.cpu().gpr[kT2]);
      EXPECT_EQ(last, run.cpu().gpr[kT3]);
      EXPECT_EQ(kCode + 0x200, run.cpu().pc);
    }
  }
}

// A loop stores words until one runs past the end of RAM (32 or 64 MiB):
// the failing store writes none of its bytes, and the registers are those
// of that moment.
TEST(MemoryPaths, StorePastTheEndOfRamWritesNothingOfIt) {
  for (const uint32_t ram_size : {0x2000000u, 0x4000000u}) {
    const uint32_t ram_end = 0x08000000 + ram_size;
    for (const uint32_t view : {0x00000000u, 0x80000000u}) {
      SCOPED_TRACE(tervalo::format_hex32(ram_end + view));
      e2e::GuestRun run(kProgram, ram_size);
      for (uint32_t k = 0; k < 16; ++k) run.runtime().memory.write8(ram_end - 16 + k, 0xAB);
      EXPECT_EQ(outside(ram_end + view), run_to_error(run, kCode + 0x300, ram_end - 10 + view));
      EXPECT_EQ(ram_end - 2 + view, run.cpu().gpr[kT0]);
      EXPECT_EQ(0x33u, run.cpu().gpr[kT2]);
      EXPECT_EQ(0x11u, run.runtime().memory.read32(ram_end - 10));
      EXPECT_EQ(0x22u, run.runtime().memory.read32(ram_end - 6));
      EXPECT_EQ(0xABu, run.runtime().memory.read8(ram_end - 2));
      EXPECT_EQ(0xABu, run.runtime().memory.read8(ram_end - 1));
    }
  }
}

}  // namespace
