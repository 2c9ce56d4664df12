#include "tools/unitgen/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace unitgen {
namespace {

constexpr uint32_t kAt = 0x08804000;

// Words without a lowering get the reason of their decoding class.
TEST(Decoder, WordsWithoutLoweringGetTheirClassReason) {
  struct Case {
    uint32_t word;
    const char* reason;
  };
  const Case cases[] = {
      {0x0000000C, "syscall not lowered yet"},           // SYSCALL
      {0x000001CD, "special? not lowered yet"},          // BREAK 7
      {0x0000004D, "special? not lowered yet"},          // BREAK 1
      {0x0085001C, "special? not lowered yet"},          // MADD
      {0x00850034, "special? not lowered yet"},          // TEQ
      {0x00000001, "special? not lowered yet"},
      {0x04840000, "regimm? not lowered yet"},           // rt 4
      {0x049D0000, "regimm? not lowered yet"},           // rt 29
      {0x20080001, "unknown not lowered yet"},           // ADDI
      {0x40000000, "unknown not lowered yet"},           // COP0
      {0xC0000000, "unknown not lowered yet"},           // LL
      {0xE0000000, "unknown not lowered yet"},           // SC
      {0xCC000000, "unknown not lowered yet"},           // opcode 0x33
      {0x44484000, "unsupported CFC1 control register"}, // cfc1 t0, $8
      {0x44C81000, "unsupported CTC1 control register"}, // ctc1 t0, $2
      {0x44200000, "cop1? not lowered yet"},             // format 1
      {0x46200000, "cop1? not lowered yet"},             // format 17 (double)
      {0x4600001A, "cop1.s? not lowered yet"},
      {0x7C000006, "special3? not lowered yet"},
      {0x7C0000A1, "special3? not lowered yet"},
      {0x48000000, "cop2/vfpu not lowered yet"},
      {0x60000000, "vfpu0 not lowered yet"},
      {0x64000000, "vfpu1 not lowered yet"},
      {0x6C000000, "vfpu3 not lowered yet"},
      {0xD0000000, "vfpu4 not lowered yet"},
      {0xF0000000, "vfpu6 not lowered yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Instruction i = decode(kAt, c.word);
    EXPECT_TRUE(i.is_trap());
    EXPECT_EQ(std::string(c.reason), i.trap_reason ? i.trap_reason : "");
  }
}

TEST(Decoder, TransfersKnowTheirTargetsAndKinds) {
  struct Case {
    uint32_t word;
    Flow flow;
    uint32_t target;
  };
  const Case cases[] = {
      {0x0E201010, Flow::kCall, 0x08804040},           // jal 0x08804040
      {0x0A201010, Flow::kJump, 0x08804040},           // j 0x08804040
      {0x10800003, Flow::kBranch, 0x08804010},         // beqz a0, +3
      {0x1000FFFF, Flow::kJump, 0x08804000},           // b -1: always taken
      {0x5480FFFE, Flow::kBranchLikely, 0x08803FFC},   // bnel a0, zero, -2
      {0x04110002, Flow::kCall, 0x0880400C},           // bal +2
      {0x04900002, Flow::kConditionalCall, 0x0880400C},// bltzal a0, +2
      {0x45010004, Flow::kBranch, 0x08804014},         // bc1t +4
      {0x45030004, Flow::kBranchLikely, 0x08804014},   // bc1tl +4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Instruction i = decode(kAt, c.word);
    EXPECT_EQ(c.flow, i.flow);
    EXPECT_EQ(c.target, i.target);
  }
  EXPECT_EQ(Flow::kJumpRegister, decode(kAt, 0x03E00008).flow);   // jr ra
  EXPECT_EQ(Flow::kCallRegister, decode(kAt, 0x0320F809).flow);   // jalr t9
}

TEST(Decoder, DisassemblyReadsLikeTheAssembler) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  const Case cases[] = {
      {0x24820010, "addiu v0, a0, 16"},
      {0x27BDFFE0, "addiu sp, sp, -32"},
      {0xAFBF0014, "sw ra, 20(sp)"},
      {0x0E201010, "jal 0x08804040"},
      {0x03E00008, "jr ra"},
      {0x00000000, "nop"},
      {0x3C040880, "lui a0, 0x0880"},
      {0x7C0B5904, "ins t3, zero, 4, 8"},  // pos 4, msb 11
      {0x46020003, "div.s f0, f0, f2"},
      {0x46020032, "c.eq.s f0, f2"},
      {0x000001CD, ".word 0x000001CD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, disassemble(decode(kAt, c.word)));
}

}  // namespace
}  // namespace unitgen
