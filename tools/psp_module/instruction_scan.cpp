#include "tools/psp_module/instruction_scan.h"

namespace psp_module {

namespace {

// One accepted encoding: a word w is this instruction when (w & mask) == match.
// Register and immediate fields are outside the mask; fields the instruction
// requires to be zero are inside it.
struct Encoding {
  uint32_t mask;
  uint32_t match;
  const char* name;
};

constexpr uint32_t kOpcode = 0xFC000000;
constexpr uint32_t op(uint32_t primary) { return primary << 26; }

// The integer instructions of MIPS II without traps, LL/SC, 64-bit forms,
// ADDI (not translated) and SYSCALL (imports go through stubs); single
// precision COP1 only; and the Allegrex additions (min/max, clz/clo and the
// multiply-accumulate family in their SPECIAL encodings, the SPECIAL3 bit
// and byte operations, rotations, and the VFPU). BREAK is accepted: gcc
// guards every division with "break 7" under -mdivide-breaks.
constexpr Encoding kAllowed[] = {
    // SPECIAL (opcode 0), by function code.
    {0xFFE0003F, 0x00000000, "sll"},
    {0xFFE0003F, 0x00000002, "srl"},
    {0xFFE0003F, 0x00200002, "rotr"},
    {0xFFE0003F, 0x00000003, "sra"},
    {0xFC0007FF, 0x00000004, "sllv"},
    {0xFC0007FF, 0x00000006, "srlv"},
    {0xFC0007FF, 0x00000046, "rotrv"},
    {0xFC0007FF, 0x00000007, "srav"},
    {0xFC1FFFFF, 0x00000008, "jr"},
    {0xFC1F07FF, 0x00000009, "jalr"},
    {0xFC0007FF, 0x0000000A, "movz"},
    {0xFC0007FF, 0x0000000B, "movn"},
    {0xFC00003F, 0x0000000D, "break"},
    {0xFFFFF83F, 0x0000000F, "sync"},
    {0xFFFF07FF, 0x00000010, "mfhi"},
    {0xFC1FFFFF, 0x00000011, "mthi"},
    {0xFFFF07FF, 0x00000012, "mflo"},
    {0xFC1FFFFF, 0x00000013, "mtlo"},
    {0xFC1F07FF, 0x00000016, "clz"},
    {0xFC1F07FF, 0x00000017, "clo"},
    {0xFC00FFFF, 0x00000018, "mult"},
    {0xFC00FFFF, 0x00000019, "multu"},
    {0xFC00FFFF, 0x0000001A, "div"},
    {0xFC00FFFF, 0x0000001B, "divu"},
    {0xFC00FFFF, 0x0000001C, "madd"},
    {0xFC00FFFF, 0x0000001D, "maddu"},
    {0xFC0007FF, 0x00000020, "add"},
    {0xFC0007FF, 0x00000021, "addu"},
    {0xFC0007FF, 0x00000022, "sub"},
    {0xFC0007FF, 0x00000023, "subu"},
    {0xFC0007FF, 0x00000024, "and"},
    {0xFC0007FF, 0x00000025, "or"},
    {0xFC0007FF, 0x00000026, "xor"},
    {0xFC0007FF, 0x00000027, "nor"},
    {0xFC0007FF, 0x0000002A, "slt"},
    {0xFC0007FF, 0x0000002B, "sltu"},
    {0xFC0007FF, 0x0000002C, "max"},
    {0xFC0007FF, 0x0000002D, "min"},
    {0xFC00FFFF, 0x0000002E, "msub"},
    {0xFC00FFFF, 0x0000002F, "msubu"},
    // REGIMM (opcode 1), branches only.
    {0xFC1F0000, 0x04000000, "bltz"},
    {0xFC1F0000, 0x04010000, "bgez"},
    {0xFC1F0000, 0x04020000, "bltzl"},
    {0xFC1F0000, 0x04030000, "bgezl"},
    {0xFC1F0000, 0x04100000, "bltzal"},
    {0xFC1F0000, 0x04110000, "bgezal"},
    {0xFC1F0000, 0x04120000, "bltzall"},
    {0xFC1F0000, 0x04130000, "bgezall"},
    // Jumps, branches, immediates.
    {kOpcode, op(0x02), "j"},
    {kOpcode, op(0x03), "jal"},
    {kOpcode, op(0x04), "beq"},
    {kOpcode, op(0x05), "bne"},
    {0xFC1F0000, op(0x06), "blez"},
    {0xFC1F0000, op(0x07), "bgtz"},
    {kOpcode, op(0x09), "addiu"},
    {kOpcode, op(0x0A), "slti"},
    {kOpcode, op(0x0B), "sltiu"},
    {kOpcode, op(0x0C), "andi"},
    {kOpcode, op(0x0D), "ori"},
    {kOpcode, op(0x0E), "xori"},
    {0xFFE00000, op(0x0F), "lui"},
    {kOpcode, op(0x14), "beql"},
    {kOpcode, op(0x15), "bnel"},
    {0xFC1F0000, op(0x16), "blezl"},
    {0xFC1F0000, op(0x17), "bgtzl"},
    // Loads and stores.
    {kOpcode, op(0x20), "lb"},
    {kOpcode, op(0x21), "lh"},
    {kOpcode, op(0x22), "lwl"},
    {kOpcode, op(0x23), "lw"},
    {kOpcode, op(0x24), "lbu"},
    {kOpcode, op(0x25), "lhu"},
    {kOpcode, op(0x26), "lwr"},
    {kOpcode, op(0x28), "sb"},
    {kOpcode, op(0x29), "sh"},
    {kOpcode, op(0x2A), "swl"},
    {kOpcode, op(0x2B), "sw"},
    {kOpcode, op(0x2E), "swr"},
    {kOpcode, op(0x31), "lwc1"},
    {kOpcode, op(0x39), "swc1"},
    // COP1: transfers of fcr31 only, the S and W formats only.
    {0xFFE007FF, 0x44000000, "mfc1"},
    {0xFFE0FFFF, 0x4440F800, "cfc1"},
    {0xFFE007FF, 0x44800000, "mtc1"},
    {0xFFE0FFFF, 0x44C0F800, "ctc1"},
    {0xFFFC0000, 0x45000000, "bc1"},
    {0xFFE0003F, 0x46000000, "add.s"},
    {0xFFE0003F, 0x46000001, "sub.s"},
    {0xFFE0003F, 0x46000002, "mul.s"},
    {0xFFE0003F, 0x46000003, "div.s"},
    {0xFFFF003F, 0x46000004, "sqrt.s"},
    {0xFFFF003F, 0x46000005, "abs.s"},
    {0xFFFF003F, 0x46000006, "mov.s"},
    {0xFFFF003F, 0x46000007, "neg.s"},
    {0xFFFF003F, 0x4600000C, "round.w.s"},
    {0xFFFF003F, 0x4600000D, "trunc.w.s"},
    {0xFFFF003F, 0x4600000E, "ceil.w.s"},
    {0xFFFF003F, 0x4600000F, "floor.w.s"},
    {0xFFFF003F, 0x46000024, "cvt.w.s"},
    {0xFFE007F0, 0x46000030, "c.cond.s"},
    {0xFFFF003F, 0x46800020, "cvt.s.w"},
    // SPECIAL3 (opcode 0x1F): ext, ins and the byte and bit shuffles.
    {0xFC00003F, 0x7C000000, "ext"},
    {0xFC00003F, 0x7C000004, "ins"},
    {0xFFE007FF, 0x7C0000A0, "wsbh"},
    {0xFFE007FF, 0x7C0000E0, "wsbw"},
    {0xFFE007FF, 0x7C000420, "seb"},
    {0xFFE007FF, 0x7C000520, "bitrev"},
    {0xFFE007FF, 0x7C000620, "seh"},
    // VFPU: transfers and branches on COP2, then its own primary opcodes.
    {0xFFE00000, 0x48600000, "mfv"},
    {0xFFE00000, 0x48E00000, "mtv"},
    {0xFFE00000, 0x49000000, "bvf/bvt"},
    {kOpcode, op(0x18), "vfpu0"},
    {kOpcode, op(0x19), "vfpu1"},
    {kOpcode, op(0x1B), "vfpu3"},
    {kOpcode, op(0x32), "lv.s"},
    {kOpcode, op(0x34), "vfpu4"},
    {kOpcode, op(0x35), "lvl.q/lvr.q"},
    {kOpcode, op(0x36), "lv.q"},
    {kOpcode, op(0x37), "vfpu5"},
    {kOpcode, op(0x3A), "sv.s"},
    {kOpcode, op(0x3C), "vfpu6"},
    {kOpcode, op(0x3D), "svl.q/svr.q"},
    {kOpcode, op(0x3E), "sv.q"},
    {0xFFFFFFFF, 0xFFFF0000, "vnop"},
    {0xFFFFFFFF, 0xFFFF0320, "vsync"},
    {0xFFFFFFFF, 0xFFFF040D, "vflush"},
};

}  // namespace

std::optional<std::string> allowed_instruction(uint32_t word) {
  for (const Encoding& encoding : kAllowed) {
    if ((word & encoding.mask) == encoding.match) return std::string(encoding.name);
  }
  return std::nullopt;
}

std::string describe_encoding(uint32_t word) {
  // Two upper-case hexadecimal digits: every field named here is below 0x40.
  auto field = [](const char* label, uint32_t value) {
    const char digits[] = "0123456789ABCDEF";
    return std::string(label) + " 0x" + digits[(value >> 4) & 0xF] + digits[value & 0xF];
  };
  const uint32_t primary = word >> 26;
  std::string text = field("opcode", primary);
  if (primary == 0x00 || primary == 0x1C || primary == 0x1F) {
    text += field(" function", word & 0x3F);
  } else if (primary == 0x01) {
    text += field(" rt", (word >> 16) & 0x1F);
  } else if (primary == 0x11 || primary == 0x12) {
    const uint32_t format = (word >> 21) & 0x1F;
    text += field(" format", format);
    if (primary == 0x11 && format >= 16) text += field(" function", word & 0x3F);
  }
  return text;
}

}  // namespace psp_module
