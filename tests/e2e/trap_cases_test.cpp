// Code the units do not run on, and the bound on indirect jumps: each case
// is entered at its fixed address and must end the run with its stop text.

#include <gtest/gtest.h>

#include "e2e_trap_cases/program.h"
#include "runtime/error.h"
#include "runtime/hook_slots.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"trap_cases", E2E_GUEST_BUILD_DIR "/trap_cases/trap_cases.prx",
                                 e2e_trap_cases::register_program, e2e_trap_cases::kEntryPoint};

// trap_cases.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;

std::string unsupported(uint32_t word, uint32_t address, const std::string& reason) {
  return "Unsupported Allegrex instruction " + tervalo::format_hex32(word) + " at " +
         tervalo::format_hex32(address) + ": " + reason;
}

TEST(TrapCases, EachCaseStopsWithItsText) {
  struct Case {
    uint32_t entry;
    uint32_t trap_address;  // the word named in the text
    const char* reason;     // null: the arithmetic overflow text
  };
  const Case cases[] = {
      {kCode + 0x100, kCode + 0x104, "control flow in delay slot"},
      {kCode + 0x200, kCode + 0x220, nullptr},
      {kCode + 0x300, kCode + 0x300, "special? not lowered yet"},
      {kCode + 0x404, kCode + 0x404, "invalid internal function entry"},
      {kCode + 0x500, kCode + 0x518, "invalid internal function entry"},
      {kCode + 0x600, kCode + 0x604, "vfpu0 not lowered yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.entry));
    e2e::GuestRun run(kProgram);
    const uint32_t word = run.runtime().memory.read32(c.trap_address);
    const std::string expected =
        c.reason == nullptr
            ? "Allegrex arithmetic overflow for " + tervalo::format_hex32(word) + " at " +
                  tervalo::format_hex32(c.trap_address)
            : unsupported(std::string(c.reason) == "invalid internal function entry" ? 0 : word,
                          c.trap_address, c.reason);
    EXPECT_EQ(expected, run.run(c.entry));
  }
}

TEST(TrapCases, WordsNamedByTheTextsAreTheInstructions) {
  e2e::GuestRun run(kProgram);
  EXPECT_EQ(0x0007000Du, run.runtime().memory.read32(kCode + 0x300));  // break 7 (as gas encodes it)
  EXPECT_EQ(0x01095020u, run.runtime().memory.read32(kCode + 0x220));  // add t2, t0, t1
}

TEST(TrapCases, OverflowLeavesTheDestinationAndPcUnchanged) {
  e2e::GuestRun run(kProgram);
  run.run(kCode + 0x200);
  EXPECT_EQ(0x1234u, run.cpu().gpr[10]);
  EXPECT_EQ(kCode + 0x200, run.cpu().pc);
}

// A trap inside a callee in another unit ends its caller too: the loop of
// 1000 calls stops after the callee's second call, with the registers of
// that moment, however the calls are made.
TEST(TrapCases, TrapInACalleeEndsTheCallerAtOnce) {
  for (const bool runtime_calls : {false, true}) {
    SCOPED_TRACE(runtime_calls ? "calls through the runtime" : "direct calls");
    tervalo::hook_slots() = {};
    tervalo::hook_slots().force_runtime_calls = runtime_calls;
    e2e::GuestRun run(kProgram);
    const uint32_t callee = kCode + 0x2000;
    const uint32_t word = run.runtime().memory.read32(callee + 0x18);
    EXPECT_EQ(unsupported(word, callee + 0x18, "special? not lowered yet"), run.run(kCode + 0x700));
    EXPECT_EQ(1u, run.dispatches());
    EXPECT_EQ(2u, run.cpu().gpr[24]);  // t8: the callee's two calls
    EXPECT_EQ(1u, run.cpu().gpr[16]);  // s0: the caller counted only the first
    tervalo::hook_slots() = {};
  }
}

TEST(TrapCases, IndirectJumpToNoResumePointReturnsToTheDispatcher) {
  e2e::GuestRun run(kProgram);
  run.run(kCode + 0x500);
  EXPECT_EQ(2u, run.dispatches());  // the jump hands back, the next dispatch traps
}

// One body call follows at most 2047 indirect jumps inside its unit: main
// makes a0 jumps, then returns through ra (one more).
TEST(TrapCases, IndirectJumpsHandBackAfter2047) {
  struct Case {
    uint32_t jumps;
    uint64_t dispatches;  // including the host function at the return address
  };
  const Case cases[] = {{0, 2}, {2047, 2}, {2048, 3}, {4095, 3}, {4096, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jumps);
    e2e::GuestRun run(kProgram);
    EXPECT_EQ(e2e::kGuestReturned, run.run(kCode, c.jumps));
    EXPECT_EQ(c.dispatches, run.dispatches());
  }
}

}  // namespace
