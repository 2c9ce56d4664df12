// Loads and stores off the plain RAM path: RAM through its other views, the
// scratchpad and EDRAM, and accesses that run off the end of RAM, whose
// error must leave every register as the guest code had it.

#include <gtest/gtest.h>

#include <bit>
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

// Straight code with several accesses off two base registers: whichever
// access is the first outside RAM fails, with the registers and memory of
// that moment, also when the accesses before it or after it are in RAM;
// through another view and the scratchpad every access still succeeds.
TEST(MemoryPaths, AccessesOffOneBaseFailAtTheFirstOutsideRam) {
  constexpr uint32_t kSpan = kCode + 0x500;
  constexpr uint32_t kA1 = 0x09000100;
  constexpr uint32_t kT4 = 12, kT5 = 13;
  struct Case {
    const char* name;
    uint32_t a0;        // from the end of RAM when `from_end`
    bool from_end;
    uint32_t a1;        // from the end of RAM when `a1_from_end`
    bool a1_from_end;
    uint32_t done;      // the accesses before the failing one (7: none fails)
    uint32_t named;     // the address the error names, from the end of RAM
  };
  const Case cases[] = {
      {"all in RAM", -16u, true, kA1, false, 7, 0},
      {"a byte load past the end", -12u, true, kA1, false, 5, 1},
      {"a halfword store across the end", -15u, true, kA1, false, 6, 0},
      {"the first load past the end", 0, true, kA1, false, 0, 4},
      {"a load below RAM", 0x08000000, false, kA1, false, 1, 0x08000000 - 4},
      {"the other base past the end", 0x09000200, false, -4u, true, 4, 0},
      {"through another view of RAM", 0x49000200, false, kA1, false, 7, 0},
      {"the scratchpad", 0x00010010, false, kA1, false, 7, 0},
  };
  for (const uint32_t ram_size : {0x2000000u, 0x4000000u}) {
    const uint32_t ram_end = 0x08000000 + ram_size;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with RAM ending at " + tervalo::format_hex32(ram_end));
      e2e::GuestRun run(kProgram, ram_size);
      tervalo::GuestMemory& memory = run.runtime().memory;
      const uint32_t a0 = c.from_end ? ram_end + c.a0 : c.a0;
      const uint32_t a1 = c.a1_from_end ? ram_end + c.a1 : c.a1;
      for (uint32_t k = 0; k < 32; ++k) {
        memory.write8(ram_end - 32 + k, static_cast<uint8_t>(0x17 * (k + 1)));
        memory.write8(0x090001F0 + k, static_cast<uint8_t>(0x29 * (k + 1)));
        memory.write8(0x00010000 + k, static_cast<uint8_t>(0x3B * (k + 1)));
      }
      memory.write32(kA1, 0x11223344);
      memory.write32(kA1 + 4, 0x3FC00000);  // 1.5f
      // What each access finds, in order, before any of them runs.
      const uint32_t t2 = c.done > 0 ? memory.read32(a0 + 4) : 0;
      const uint32_t t3 = c.done > 1 ? memory.read32(a0 - 4) : 0;
      const uint32_t t4 = c.done > 2 ? memory.read32(a1) : 0;
      const uint32_t f2 = c.done > 4 ? memory.read32(a1 + 4) : 0;
      const uint32_t t5 = c.done > 5 ? memory.read8(a0 + 13) : 0;
      for (uint32_t r = kT2; r <= kT5; ++r) run.cpu().gpr[r] = 0xDEAD0000 + r;
      run.cpu().gpr[5] = a1;
      if (c.done == 7) {
        EXPECT_EQ(e2e::kGuestReturned, run.run(kSpan, a0));
        EXPECT_EQ(6u, memory.read16(a0 + 14));
      } else {
        const uint32_t named = c.from_end || c.a1_from_end ? ram_end + c.named : c.named;
        EXPECT_EQ(outside(named), run_to_error(run, kSpan, a0));
        EXPECT_EQ(kSpan, run.cpu().pc);
      }
      EXPECT_EQ(c.done, run.cpu().gpr[kT1]);
      EXPECT_EQ(c.done > 0 ? t2 : 0xDEAD0000 + kT2, run.cpu().gpr[kT2]);
      EXPECT_EQ(c.done > 1 ? t3 : 0xDEAD0000 + kT3, run.cpu().gpr[kT3]);
      EXPECT_EQ(c.done > 2 ? t4 : 0xDEAD0000 + kT4, run.cpu().gpr[kT4]);
      if (c.done > 3) {
        EXPECT_EQ(3u, memory.read32(a0 + 8));
      }
      if (c.done > 4) {
        EXPECT_EQ(f2, std::bit_cast<uint32_t>(run.cpu().fpr[2]));
      }
      EXPECT_EQ(c.done > 5 ? t5 : 0xDEAD0000 + kT5, run.cpu().gpr[kT5]);
    }
  }
}

// An address formed as a register plus a small index: in RAM (also when the
// register alone is below it), through another view, and wrapped around
// past 0xFFFFFFFF or run off the end of RAM, where the access names the
// address the guest formed.
TEST(MemoryPaths, RegisterPlusSmallIndex) {
  constexpr uint32_t kIndexed = kCode + 0x600;
  struct Case {
    uint32_t base;
    uint32_t byte;
    const char* error;  // the address named, or "" when the code returns
  };
  const Case cases[] = {
      {0x09000100, 0x103, ""},
      {0x07FFFFF0, 0x05, ""},
      {0x49000100, 0x03, ""},
      {0xFFFFFFF8, 0x03, "0x00000008"},
      {0x09FFFFF0, 0x03, "0x0A000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.base));
    e2e::GuestRun run(kProgram);
    tervalo::GuestMemory& memory = run.runtime().memory;
    const uint32_t address = c.base + (c.byte & 0xFF) * 4;
    for (uint32_t k = 0; k < 16; ++k) {
      memory.write8(0x09000100 + k, static_cast<uint8_t>(0x45 * (k + 1)));
      memory.write8(0x08000000 + k, static_cast<uint8_t>(0x67 * (k + 1)));
    }
    run.cpu().gpr[5] = c.byte;
    if (std::string(c.error).empty()) {
      const uint32_t above = memory.read32(address + 4);
      const uint32_t below = memory.read32(address - 4);
      EXPECT_EQ(e2e::kGuestReturned, run.run(kIndexed, c.base));
      EXPECT_EQ(above, run.cpu().gpr[kT1]);
      EXPECT_EQ(below, run.cpu().gpr[kT2]);
      EXPECT_EQ(above, memory.read32(address));
    } else {
      EXPECT_EQ("Guest memory access outside PSP RAM/EDRAM at " + std::string(c.error),
                run_to_error(run, kIndexed, c.base));
    }
    EXPECT_EQ(address, run.cpu().gpr[kT0]);
  }
}

}  // namespace
