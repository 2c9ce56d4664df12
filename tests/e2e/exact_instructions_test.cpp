// Instructions with exact results: each word the guest stores is compared
// with the value the instruction's definition gives.

#include <gtest/gtest.h>

#include "e2e_exact_instructions/program.h"
#include "runtime/error.h"
#include "tests/e2e/guest_run.h"

namespace {

// The module path and the registration function must come from the same guest build, since one
// supplies the image and the other the code translated from it. The load base stays at the
// struct's default, 0x08804000.
const e2e::GuestProgram kProgram{"exact_instructions",
                                 E2E_GUEST_BUILD_DIR "/exact_instructions/exact_instructions.prx",
                                 e2e_exact_instructions::register_program,
                                 e2e_exact_instructions::kEntryPoint};

// One guest run fills the whole result block, which is then checked against the table by position.
TEST(ExactInstructions, ResultsFollowTheirDefinitions) {
  struct Case {
    // Raw 32-bit pattern for integers and floats alike. This tells -0.0 (0x80000000) from 0.0 and
    // one NaN from another, which a float comparison could not do.
    uint32_t expected;
    const char* what;
  };
  // Row k belongs to the word at kResultBlock + 4k, so the rows must keep the order of the guest's
  // result words; a row added here without its word shifts the later comparisons. Signed division
  // truncates towards zero: -7 / 2 gives lo -3 (0xFFFFFFFD) and hi -1. Variable shifts use the low
  // five bits of the count, so 36 rotates by 4, and 33 shifts by 1, turning -16 into -8. 16777217
  // lies halfway between two singles and goes to the even one, 16777216.0 (0x4B800000).
  const Case cases[] = {
      {0xFFFFFFFF, "DIV 7 / 0: lo"},
      {0x00000007, "DIV 7 / 0: hi"},
      {0x00000001, "DIV -7 / 0: lo"},
      {0xFFFFFFF9, "DIV -7 / 0: hi"},
      {0x80000000, "DIV 0x80000000 / -1: lo"},
      {0x00000000, "DIV 0x80000000 / -1: hi"},
      {0xFFFFFFFD, "DIV -7 / 2: lo"},
      {0xFFFFFFFF, "DIV -7 / 2: hi"},
      {0xFFFFFFFF, "DIVU 5 / 0: lo"},
      {0x00000005, "DIVU 5 / 0: hi"},
      {0xFFFFFFFF, "MULT 0x80000000 x 2: hi"},
      {0x00000000, "MULT 0x80000000 x 2: lo"},
      {0xFFFFFFFE, "MULTU 0xFFFFFFFF x 0xFFFFFFFF: hi"},
      {0x00000001, "MULTU 0xFFFFFFFF x 0xFFFFFFFF: lo"},
      {32, "CLZ 0"},
      {31, "CLZ 1"},
      {32, "CLO 0xFFFFFFFF"},
      {1, "CLO 0x80000000"},
      {0xFFFFFF80, "LB of 0x80"},
      {0x00000080, "LBU of 0x80"},
      {0xFFFF8000, "LH of 0x8000 at an odd address"},
      {0x7FC00000, "MUL.S +infinity x -0.0"},
      {0x7FC00000, "MUL.S 0.0 x -infinity"},
      {0x7F800000, "MUL.S infinity x 2.0"},
      {0x7FFFFFFF, "TRUNC.W.S NaN"},
      {0x7FFFFFFF, "TRUNC.W.S negative NaN"},
      {0x7FFFFFFF, "TRUNC.W.S +infinity"},
      {0x80000000, "TRUNC.W.S -infinity"},
      {0x7FFFFFFF, "TRUNC.W.S 2147483648.0"},
      {0x7FFFFF80, "TRUNC.W.S 2147483520.0"},
      {0x80000000, "TRUNC.W.S -2147483648.0"},
      {0x80000000, "TRUNC.W.S -2147483904.0"},
      {0xFFFFFFFF, "TRUNC.W.S -1.5"},
      {0x00000000, "C.EQ.S NaN, NaN"},
      {0x00800000, "C.EQ.S +0.0, -0.0"},
      {0x00000000, "C.LT.S NaN, 1.0"},
      {0x00000000, "C.LE.S NaN, 1.0"},
      {0x0181FFFF, "CTC1 0xFFFFFFFF, then CFC1"},
      {1, "BC1T after that CTC1 branches"},
      {0, "BC1F after CTC1 0x00800000 does not branch"},
      {0xFFC00001, "NEG.S of a NaN flips only the sign"},
      {0x00000000, "ABS.S -0.0"},
      {0x0000600D, "ADD into register 0 without overflow goes on"},
      {3, "MAX -5, 3"},
      {0xFFFFFFFB, "MIN -5, 3"},
      {0xFFFFFF80, "SEB 0x1280"},
      {0xFFFF8000, "SEH 0x18000"},
      {0x22114433, "WSBH 0x11223344"},
      {0x44332211, "WSBW 0x11223344"},
      {0x80000000, "BITREV 1"},
      {0x00000067, "EXT 0x12345678, 4, 8"},
      {0xFFFFF0FF, "INS 0 into -1 at 8, 4 bits"},
      {0x78123456, "ROTR 0x12345678, 8"},
      {0x81234567, "ROTRV 0x12345678 by 36"},
      {1, "SLT -1 < 1"},
      {0, "SLTU 0xFFFFFFFF < 1"},
      {1, "SLTIU 5 < -32768 (unsigned)"},
      {0xAA, "MOVZ with zero moves"},
      {0xBB, "MOVN with zero keeps"},
      {0x44332211, "LWL at an address ending in 3"},
      {0x44332211, "LWR at an aligned address"},
      {0x2211CCDD, "LWL at offset 1"},
      {0xAA443322, "LWR at offset 1"},
      {0x4433AABB, "SWL at offset 1"},
      {0xBBCCDD11, "SWR at offset 1"},
      {1, "BEQL not taken skips its delay slot"},
      {3, "BNEL taken runs its delay slot"},
      {0, "BLTZAL not taken still links"},
      {0xFFFFFFFC, "SRA -16, 2"},
      {0xFFFFFFF8, "SRAV -16 by 33"},
      {0x55443322, "LW at an odd address"},
      {0xFFFFFFFE, "SUB 5 - 7"},
      {0x4B800000, "CVT.S.W 16777217 (ties to even)"},
      {0x40000000, "SQRT.S 4.0"},
      {0x80000000, "SQRT.S -0.0"},
      {0x00000002, "CVT.W.S 2.5 (nearest even)"},
      {0x00000004, "ROUND.W.S 3.5"},
      {0xFFFFFFFF, "CEIL.W.S -1.5"},
      {0xFFFFFFFE, "FLOOR.W.S -1.5"},
      {152, "shift-add chain whose base changes partway"},
      {63, "shift-add chain: 9 x 7"},
      {55, "shift-add chain across a branch target"},
      {138, "shift-add chain whose base becomes a multiple of itself"},
      {81, "shift-add chain round a loop: 3 to the 4th"},
  };
  e2e::GuestRun run(kProgram);
  // run() without arguments passes kResultBlock as a0, the address read back below. A stop for
  // another reason ends the test here, so words the guest never reached are not reported as wrong
  // results.
  ASSERT_EQ(e2e::kGuestReturned, run.run());
  const std::vector<uint32_t> results = run.words(e2e::kResultBlock, std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    // Comparing the hex text makes a failure print both values as bit patterns.
    EXPECT_EQ(tervalo::format_hex32(cases[k].expected), tervalo::format_hex32(results[k])) << "out[" << k << "]";
  }
}

}  // namespace
