/*
 * Pins down how the decoder reads single instruction words, using tables of encodings and expected
 * results. A word is passed to decode together with an address, and the resulting Instruction is
 * checked for its trap reason, its control flow and target, or its disassembly. The disassembly
 * serves as a compact check of the operands, because a misread register, size or immediate changes
 * the text. No program is loaded and no state is shared, so each row stands by itself.
 */
#include "tools/unitgen/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace unitgen {
namespace {

// Every word is decoded as if it stood here, so the branch targets expected below depend on this
// value.
constexpr uint32_t kAt = 0x08804000;

// Words without a lowering get the reason of their decoding class.
TEST(Decoder, WordsWithoutLoweringGetTheirClassReason) {
  struct Case {
    uint32_t word;
    const char* reason;
  };
  // The reason names the class the decoder had reached when it gave up, not the instruction. MADD,
  // TEQ and BREAK therefore share one text, and a word whose main opcode is not recognised gets
  // "unknown". When an instruction gains a lowering, its row here no longer holds and has to go.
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
      {0x48000000, "cop2/vfpu not lowered yet"},         // rs 0
      {0x48400000, "cop2/vfpu not lowered yet"},         // rs 2
      {0x49400000, "cop2/vfpu not lowered yet"},         // rs 10
      {0x4B800000, "cop2/vfpu not lowered yet"},         // rs 28
      {0x48600084, "cop2/vfpu not lowered yet"},         // mfvc of control register 132
      {0x61000000, "vfpu0 not lowered yet"},             // vsbn
      {0x61800000, "vfpu0 not lowered yet"},             // sub-operation 3
      {0x63000000, "vfpu0 not lowered yet"},             // sub-operation 6
      {0x65800000, "vfpu1 not lowered yet"},             // sub-operation 3
      {0x67008080, "vfpu1 not lowered yet"},             // vdet
      {0x67800000, "vfpu1 not lowered yet"},             // sub-operation 7
      {0x6E000000, "vfpu3 not lowered yet"},             // sub-operation 4
      {0xD0800000, "vfpu4 not lowered yet"},             // bits 21..25 = 4
      {0xD1E00000, "vfpu4 not lowered yet"},             // bits 21..25 = 15
      {0xD02E0000, "vfpu4 not lowered yet"},             // group 1, operation 14
      {0xD0140000, "vfpu4 not lowered yet"},             // vexp2
      {0xF3000000, "vfpu6 not lowered yet"},             // bits 21..25 = 24
      {0xF0000000, "vfpu6 not lowered yet"},             // vmmul.s
      {0xF0800000, "vfpu6 not lowered yet"},             // vhtfm2
      {0xF3A00000, "vfpu6 not lowered yet"},             // vrot
      {0xFC000000, "unknown not lowered yet"},           // opcode 0x3F, not a no-operation
  };
  for (const Case& c : cases) {
    // The trace prints the word in decimal, so a failure in the first row shows 12 and not
    // 0x0000000C.
    SCOPED_TRACE(c.word);
    const Instruction i = decode(kAt, c.word);
    EXPECT_TRUE(i.is_trap());
    // A decoded word may carry a null reason, which must not be turned into a string; "" stands in
    // and simply fails the comparison. The std::string on the left makes this a comparison of
    // text, not of pointers.
    EXPECT_EQ(std::string(c.reason), i.trap_reason ? i.trap_reason : "");
  }
}

// The VFPU encodings the units lower, each with its disassembly (which
// names the operation, the size and the registers the decoder read).
TEST(Decoder, VfpuFormsDecodeWithTheirOperands) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  // Bits 7 and 15 give the vector size as 1 + bit 7 + 2 * bit 15: neither is .s, bit 7 alone .p,
  // bit 15 alone .t, both .q. In 0x60048008 | 0x80 both are set, and the register fields 8, 0 and
  // 4 read as C200, C000 and C100. Loads split the register number: 0xC8910007 has 17 in the rt
  // field and 3 in the lowest two bits, giving 17 + 3 * 32 = 113, or S413, and leaving the offset
  // 4.
  const Case cases[] = {
      {0x60048008 | 0x80, "vadd.q C200, C000, C100"},
      {0x60840008, "vsub.s S200, S000, S100"},
      {0x63848008, "vdiv.t C200, C000, C100"},
      {0x64040068 | 0x80, "vmul.p R202, C000, C100"},
      {0x64848008 | 0x80, "vdot.q C200, C000, C100"},
      {0x65040008 | 0x80, "vscl.p C200, C000, C100"},
      {0x66048008 | 0x80, "vhdp.q C200, C000, C100"},
      {0x6C048002 | 0x80, "vcmp.q lt, C000, C100"},
      {0x6D048008, "vmin.t C200, C000, C100"},
      {0x6D848088, "vmax.q C200, C000, C100"},
      {0x6E848088, "vscmp.q C200, C000, C100"},
      {0x6F040008, "vsge.s S200, S000, S100"},
      {0x6F840088, "vslt.p C200, C000, C100"},
      {0xD0008088 | 0x0400, "vmov.q C200, C100"},
      {0xD0168008, "vsqrt.t C200, C000"},
      {0xD0038088, "vidt.q C200"},
      {0xD0688088, "vcst.q C200, 8"},
      {0xD20E8088, "vf2in.q C200, C000, 14"},
      {0xD2810008, "vi2f.s S200, S000, 1"},
      {0xD03C8088, "vi2uc.q C200, C000"},
      {0xD0380008, "vuc2i.s S200, S000"},
      {0xD04A8088, "vsgn.q C200, C000"},
      {0xD0460088, "vfad.p C200, C000"},
      {0xF0048088, "vmmul.q M200, M000, M100"},
      {0xF1848088, "vtfm4.q C200, M000, C100"},
      {0xF0840088, "vtfm2.p C200, M000, C100"},
      {0xF2848008, "vcrsp.t C200, C000, C100"},
      {0xF2848088, "vqmul.q C200, C000, C100"},
      {0xF3830080 | 0x08 | 0x8000, "vmidt.q M200"},
      {0xF3808088, "vmmov.q M200, M000"},
      {0x48680001, "mfv t0, S010"},
      {0x48E80081, "mtvc t0, $129"},
      {0xD8900010, "lv.q C400, 16(a0)"},
      {0xF8900011, "sv.q R400, 16(a0)"},
      {0xC8910007, "lv.s S413, 4(a0)"},
      {0xD4900012, "lvr.q C400, 16(a0)"},
      {0xDC0000E4, "vpfxs 0x000E4"},
      {0xDF08FFFB, "viim.s S200, -5"},
      {0xFFFF0000, "vnop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Instruction i = decode(kAt, c.word);
    EXPECT_FALSE(i.is_trap()) << (i.trap_reason ? i.trap_reason : "");
    EXPECT_EQ(c.text, disassemble(i));
  }
}

TEST(Decoder, TransfersKnowTheirTargetsAndKinds) {
  struct Case {
    uint32_t word;
    Flow flow;
    uint32_t target;
  };
  // A branch counts in words from the instruction after it: +3 gives 0x08804004 + 12 = 0x08804010,
  // and -1 leads back to the branch itself. A jump holds the target's word index: 0x02201010 * 4 =
  // 0x08804040. The kind follows the effect, not the mnemonic: a comparison of zero with zero is a
  // plain jump, and bal, whose condition on register zero always holds, is an unconditional call.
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
      {0x49040004, Flow::kBranch, 0x08804014},         // bvf 1, +4
      {0x4901FFFF, Flow::kBranch, 0x08804000},         // bvt 0, -1
      {0x491F0002, Flow::kBranchLikely, 0x0880400C},   // bvtl 7, +2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Instruction i = decode(kAt, c.word);
    EXPECT_EQ(c.flow, i.flow);
    EXPECT_EQ(c.target, i.target);
  }
  // These two take their target from a register at run time, so only the kind of flow can be
  // checked.
  EXPECT_EQ(Flow::kJumpRegister, decode(kAt, 0x03E00008).flow);   // jr ra
  EXPECT_EQ(Flow::kCallRegister, decode(kAt, 0x0320F809).flow);   // jalr t9
}

TEST(Decoder, DisassemblyReadsLikeTheAssembler) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  // Immediates are shown as the instruction uses them: 0xFFE0 in addiu is signed and reads -32,
  // while the lui operand stays in hexadecimal. For ins the word holds the last bit, not the
  // width, so the printed size is 11 - 4 + 1 = 8. The final row is a word that decodes to a trap;
  // it is printed as raw data.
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
