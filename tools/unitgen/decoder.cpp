// Instruction decoding and the disassembly text printed in the units.

#include "tools/unitgen/decoder.h"

#include <cstdio>

namespace unitgen {
namespace {

// Trap reasons, one per decoding class.
constexpr const char* kSpecialTrap = "special? not lowered yet";
constexpr const char* kSyscallTrap = "syscall not lowered yet";
constexpr const char* kRegimmTrap = "regimm? not lowered yet";
constexpr const char* kSpecial3Trap = "special3? not lowered yet";
constexpr const char* kCop1Trap = "cop1? not lowered yet";
constexpr const char* kCop1STrap = "cop1.s? not lowered yet";
constexpr const char* kCop1WTrap = "cop1.w? not lowered yet";
constexpr const char* kCfc1Trap = "unsupported CFC1 control register";
constexpr const char* kCtc1Trap = "unsupported CTC1 control register";

// The only FPU control register decode_cop1 accepts: FCR31, the MIPS floating-point control and
// status register. CFC1 or CTC1 naming another one becomes a trap with its own reason.
constexpr uint32_t kFcr31 = 31;

// The offset counts instructions from the delay slot, not from the branch, hence the + 4 and the *
// 4. At 0x08804000 an immediate of -3 gives 0x08804004 - 12 = 0x08803FF8. The product is cast to
// unsigned so that a backward offset is added modulo 2^32.
uint32_t branch_target(const Instruction& i) {
  return i.address + 4 + static_cast<uint32_t>(i.simm() * 4);
}

// A conditional branch; `always` marks forms whose condition cannot fail
// (beq x, x; bgez zero; blez zero), which transfer like a jump.
Instruction branch(Instruction i, Op op, bool likely, bool always) {
  i.op = op;
  i.target = branch_target(i);
  // `always` is tested before `likely`: a likely branch drops its delay slot only when it is not
  // taken, so one that is always taken behaves like a plain jump. BEQL x, x therefore becomes
  // kJump, while its op stays kBeql and the disassembly still shows the real instruction.
  i.flow = always ? Flow::kJump : (likely ? Flow::kBranchLikely : Flow::kBranch);
  return i;
}

// Opcode 0 is decoded by the low six bits of the word. CLZ, CLO, MAX and MIN sit here because the
// Allegrex encodes them under SPECIAL; a generic MIPS32 table would not match.
Instruction decode_special(Instruction i) {
  const uint32_t func = i.word & 63;
  switch (func) {
    case 0x00: return with_op(i, Op::kSll);
    // SRL and ROTR share function 2 and differ only in the rs field, which a shift by a constant
    // does not need as a register. An rs of 1 selects the rotate; other values decode as SRL.
    case 0x02: return with_op(i, i.rs() == 1 ? Op::kRotr : Op::kSrl);
    case 0x03: return with_op(i, Op::kSra);
    case 0x04: return with_op(i, Op::kSllv);
    // The register form has rs in use for the shift amount, so here the otherwise idle sa field
    // tells ROTRV (1) from SRLV.
    case 0x06: return with_op(i, i.sa() == 1 ? Op::kRotrv : Op::kSrlv);
    case 0x07: return with_op(i, Op::kSrav);
    // JR and JALR take their destination from a register, so no target is computed here; the flow
    // kind tells later stages that the address is known only at run time.
    case 0x08: i.flow = Flow::kJumpRegister; return with_op(i, Op::kJr);
    case 0x09: i.flow = Flow::kCallRegister; return with_op(i, Op::kJalr);
    case 0x0A: return with_op(i, Op::kMovz);
    case 0x0B: return with_op(i, Op::kMovn);
    // SYSCALL has a reason of its own, which keeps it apart from the functions that the default
    // case does not recognise.
    case 0x0C: return trap(i, kSyscallTrap);
    case 0x0F: return with_op(i, Op::kSync);
    case 0x10: return with_op(i, Op::kMfhi);
    case 0x11: return with_op(i, Op::kMthi);
    case 0x12: return with_op(i, Op::kMflo);
    case 0x13: return with_op(i, Op::kMtlo);
    case 0x16: return with_op(i, Op::kClz);
    case 0x17: return with_op(i, Op::kClo);
    case 0x18: return with_op(i, Op::kMult);
    case 0x19: return with_op(i, Op::kMultu);
    case 0x1A: return with_op(i, Op::kDiv);
    case 0x1B: return with_op(i, Op::kDivu);
    case 0x20: return with_op(i, Op::kAdd);
    case 0x21: return with_op(i, Op::kAddu);
    case 0x22: return with_op(i, Op::kSub);
    case 0x23: return with_op(i, Op::kSubu);
    case 0x24: return with_op(i, Op::kAnd);
    case 0x25: return with_op(i, Op::kOr);
    case 0x26: return with_op(i, Op::kXor);
    case 0x27: return with_op(i, Op::kNor);
    case 0x2A: return with_op(i, Op::kSlt);
    case 0x2B: return with_op(i, Op::kSltu);
    case 0x2C: return with_op(i, Op::kMax);
    case 0x2D: return with_op(i, Op::kMin);
    default: return trap(i, kSpecialTrap);  // BREAK, MADD/MSUB, the traps, ...
  }
}

// The rt field selects the operation here and is not a register. With rs = 0 the "greater or
// equal" forms compare zero with zero and always hold, so they are marked as unconditional; the
// "less than" forms with rs = 0 never hold and stay ordinary branches.
Instruction decode_regimm(Instruction i) {
  const bool zero = i.rs() == 0;
  switch (i.rt()) {
    case 0x00: return branch(i, Op::kBltz, false, false);
    case 0x01: return branch(i, Op::kBgez, false, zero);
    case 0x02: return branch(i, Op::kBltzl, true, false);
    case 0x03: return branch(i, Op::kBgezl, true, zero);
    case 0x10: case 0x11: case 0x12: case 0x13: {
      // The table follows the low two bits of rt: bit 0 picks BGEZ over BLTZ and bit 1 the likely
      // form. For example rt = 0x12 gives form 2, BLTZALL. The order of the entries must stay in
      // step with these bits.
      static constexpr Op kOps[] = {Op::kBltzal, Op::kBgezal, Op::kBltzall, Op::kBgezall};
      const uint32_t form = i.rt() & 3;
      i.op = kOps[form];
      // branch() is not used for the linking forms because it would assign a branch flow; they
      // need a call flow so that the link is not lost. Only the target calculation is shared.
      i.target = branch_target(i);
      const bool likely = (form & 2) != 0;
      // BGEZAL and BGEZALL on register zero cannot fail, so both become unconditional calls. The
      // likely bit no longer matters then, since the delay slot runs whenever the branch is taken.
      if ((form & 1) != 0 && zero) {
        i.flow = Flow::kCall;  // bal
      } else {
        i.flow = likely ? Flow::kConditionalCallLikely : Flow::kConditionalCall;
      }
      return i;
    }
    default: return trap(i, kRegimmTrap);
  }
}

// Bit-field and byte-shuffling instructions. For EXT and INS, sa holds the field's position and rd
// its upper bound rather than a register: the size minus one for EXT, the topmost bit for INS.
Instruction decode_special3(Instruction i) {
  const uint32_t func = i.word & 63;
  if (func == 0x00) return with_op(i, Op::kExt);
  if (func == 0x04) {
    // INS with its msb below its position names no field.
    return i.rd() >= i.sa() ? with_op(i, Op::kIns) : trap(i, kSpecial3Trap);
  }
  // This function is a group of its own in which sa selects the operation. BITREV at 0x14 is an
  // Allegrex addition to the standard MIPS32 members.
  if (func == 0x20) {
    switch (i.sa()) {
      case 0x02: return with_op(i, Op::kWsbh);
      case 0x03: return with_op(i, Op::kWsbw);
      case 0x10: return with_op(i, Op::kSeb);
      case 0x14: return with_op(i, Op::kBitrev);
      case 0x18: return with_op(i, Op::kSeh);
      default: break;
    }
  }
  return trap(i, kSpecial3Trap);
}

Instruction decode_cop1_single(Instruction i) {
  const uint32_t func = i.word & 63;
  // `func` has six bits, so this takes exactly 0x30 to 0x3F, the sixteen compare conditions. They
  // share one op, and the condition stays in the low four bits of the word, where disassemble
  // reads it; 0x3C, for instance, is condition 12, c.lt.s.
  if (func >= 0x30) return with_op(i, Op::kCompareS);
  switch (func) {
    case 0x00: return with_op(i, Op::kAddS);
    case 0x01: return with_op(i, Op::kSubS);
    case 0x02: return with_op(i, Op::kMulS);
    case 0x03: return with_op(i, Op::kDivS);
    case 0x04: return with_op(i, Op::kSqrtS);
    case 0x05: return with_op(i, Op::kAbsS);
    case 0x06: return with_op(i, Op::kMovS);
    case 0x07: return with_op(i, Op::kNegS);
    case 0x0C: return with_op(i, Op::kRoundWS);
    case 0x0D: return with_op(i, Op::kTruncWS);
    case 0x0E: return with_op(i, Op::kCeilWS);
    case 0x0F: return with_op(i, Op::kFloorWS);
    case 0x24: return with_op(i, Op::kCvtWS);
    default: return trap(i, kCop1STrap);
  }
}

// The rs field is the format selector: 0 to 6 move data between register files, 8 is a branch on
// the FPU condition, 16 is single-precision arithmetic and 20 operates on an integer held in an
// FPU register.
Instruction decode_cop1(Instruction i) {
  switch (i.rs()) {
    case 0: return with_op(i, Op::kMfc1);
    case 2: return i.rd() == kFcr31 ? with_op(i, Op::kCfc1) : trap(i, kCfc1Trap);
    case 4: return with_op(i, Op::kMtc1);
    case 6: return i.rd() == kFcr31 ? with_op(i, Op::kCtc1) : trap(i, kCtc1Trap);
    case 8: {
      static constexpr Op kOps[] = {Op::kBc1f, Op::kBc1t, Op::kBc1fl, Op::kBc1tl};
      // Bit 0 of rt says whether to branch on true or false and bit 1 marks the likely form, so rt
      // = 3 is BC1TL. The condition comes from the FPU at run time, so none of these is treated as
      // always taken.
      const uint32_t form = i.rt() & 3;
      return branch(i, kOps[form], (form & 2) != 0, false);
    }
    case 16: return decode_cop1_single(i);
    // In the word format the only operation lowered is function 0x20, the conversion from integer
    // to float.
    case 20: return (i.word & 63) == 0x20 ? with_op(i, Op::kCvtSW) : trap(i, kCop1WTrap);
    default: return trap(i, kCop1Trap);
  }
}

}  // namespace

// Entry point of decoding: the top six bits select an operation directly or one of the group
// decoders above. There is no failure result; a word that this function or its local helpers do
// not recognise comes back as a trap instruction with a reason, so the caller can carry on with
// the next address.
Instruction decode(uint32_t address, uint32_t word) {
  Instruction i;
  i.address = address;
  i.word = word;
  const uint32_t opcode = word >> 26;
  switch (opcode) {
    case 0x00: return decode_special(i);
    case 0x01: return decode_regimm(i);
    case 0x02:
    case 0x03:
      i.op = opcode == 0x02 ? Op::kJ : Op::kJal;
      i.flow = opcode == 0x02 ? Flow::kJump : Flow::kCall;
      // A jump carries 26 bits of word address; the top four bits come from the delay slot's
      // address, not from the jump's own, which matters when the jump is the last word of a 256 MB
      // region. The word 0x0A201000 at 0x08804000 gives 0x02201000 << 2 = 0x08804000, a jump to
      // itself.
      i.target = ((address + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
      return i;
    // Comparing a register with itself always succeeds, which is how assemblers encode an
    // unconditional `b`. BNE has no such case: with equal operands it is never taken, and it stays
    // a conditional branch.
    case 0x04: return branch(i, Op::kBeq, false, i.rs() == i.rt());
    case 0x05: return branch(i, Op::kBne, false, false);
    case 0x06: return branch(i, Op::kBlez, false, i.rs() == 0);
    case 0x07: return branch(i, Op::kBgtz, false, false);
    case 0x09: return with_op(i, Op::kAddiu);
    case 0x0A: return with_op(i, Op::kSlti);
    case 0x0B: return with_op(i, Op::kSltiu);
    case 0x0C: return with_op(i, Op::kAndi);
    case 0x0D: return with_op(i, Op::kOri);
    case 0x0E: return with_op(i, Op::kXori);
    case 0x0F: return with_op(i, Op::kLui);
    case 0x11: return decode_cop1(i);
    // Coprocessor 2 is the VFPU. This opcode and the other VFPU groups below go to decode_vfpu
    // with only address and word filled in.
    case 0x12: return decode_vfpu(i);
    case 0x14: return branch(i, Op::kBeql, true, i.rs() == i.rt());
    case 0x15: return branch(i, Op::kBnel, true, false);
    case 0x16: return branch(i, Op::kBlezl, true, i.rs() == 0);
    case 0x17: return branch(i, Op::kBgtzl, true, false);
    case 0x18: case 0x19: case 0x1B: return decode_vfpu(i);
    case 0x1F: return decode_special3(i);
    case 0x20: return with_op(i, Op::kLb);
    case 0x21: return with_op(i, Op::kLh);
    case 0x22: return with_op(i, Op::kLwl);
    case 0x23: return with_op(i, Op::kLw);
    case 0x24: return with_op(i, Op::kLbu);
    case 0x25: return with_op(i, Op::kLhu);
    case 0x26: return with_op(i, Op::kLwr);
    case 0x28: return with_op(i, Op::kSb);
    case 0x29: return with_op(i, Op::kSh);
    case 0x2A: return with_op(i, Op::kSwl);
    case 0x2B: return with_op(i, Op::kSw);
    case 0x2E: return with_op(i, Op::kSwr);
    case 0x2F: return with_op(i, Op::kCache);
    case 0x31: return with_op(i, Op::kLwc1);
    case 0x39: return with_op(i, Op::kSwc1);
    case 0x34: case 0x37: case 0x3C: case 0x3F:
    case 0x32: case 0x35: case 0x36: case 0x3A: case 0x3D: case 0x3E:
      return decode_vfpu(i);
    default: return trap(i, kUnknownTrap);  // ADDI, COP0, LL, SC, ...
  }
}

// The conventional MIPS register names, in register-number order. The index is masked to five
// bits, so it cannot run past the table; the result points to static storage and need not be
// freed.
const char* register_name(uint32_t index) {
  static constexpr const char* kNames[32] = {
      "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
      "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
      "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  return kNames[index & 31];
}

namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The mask limits the text to four digits, so "0x", the digits and the terminator take seven of
// the eight bytes.
std::string hex16(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

std::string gpr(uint32_t index) { return register_name(index); }
std::string fpr(uint32_t index) { return "f" + std::to_string(index); }

// Builds "mnemonic a, b, c": a space goes before the first operand and a comma before each later
// one. Without operands the mnemonic is returned with no trailing space.
std::string join(const char* mnemonic, std::initializer_list<std::string> operands) {
  std::string text = mnemonic;
  bool first = true;
  for (const std::string& operand : operands) {
    text += first ? " " : ", ";
    text += operand;
    first = false;
  }
  return text;
}

// The usual "offset(base)" form with a signed decimal offset, such as "-8(sp)".
std::string memory_operand(const Instruction& i) {
  return std::to_string(i.simm()) + "(" + gpr(i.rs()) + ")";
}

// Names for the non-VFPU operations. A new scalar op needs an entry here as well as an operand
// layout in disassemble; without one it prints as "?".
const char* mnemonic(Op op) {
  switch (op) {
    case Op::kTrap: return ".word";
    case Op::kSll: return "sll"; case Op::kSrl: return "srl"; case Op::kRotr: return "rotr";
    case Op::kSra: return "sra"; case Op::kSllv: return "sllv"; case Op::kSrlv: return "srlv";
    case Op::kRotrv: return "rotrv"; case Op::kSrav: return "srav"; case Op::kJr: return "jr";
    case Op::kJalr: return "jalr"; case Op::kMovz: return "movz"; case Op::kMovn: return "movn";
    case Op::kSync: return "sync"; case Op::kMfhi: return "mfhi"; case Op::kMthi: return "mthi";
    case Op::kMflo: return "mflo"; case Op::kMtlo: return "mtlo"; case Op::kClz: return "clz";
    case Op::kClo: return "clo"; case Op::kMult: return "mult"; case Op::kMultu: return "multu";
    case Op::kDiv: return "div"; case Op::kDivu: return "divu"; case Op::kAdd: return "add";
    case Op::kAddu: return "addu"; case Op::kSub: return "sub"; case Op::kSubu: return "subu";
    case Op::kAnd: return "and"; case Op::kOr: return "or"; case Op::kXor: return "xor";
    case Op::kNor: return "nor"; case Op::kSlt: return "slt"; case Op::kSltu: return "sltu";
    case Op::kMax: return "max"; case Op::kMin: return "min";
    case Op::kBltz: return "bltz"; case Op::kBgez: return "bgez"; case Op::kBltzl: return "bltzl";
    case Op::kBgezl: return "bgezl"; case Op::kBltzal: return "bltzal";
    case Op::kBgezal: return "bgezal"; case Op::kBltzall: return "bltzall";
    case Op::kBgezall: return "bgezall";
    case Op::kJ: return "j"; case Op::kJal: return "jal"; case Op::kBeq: return "beq";
    case Op::kBne: return "bne"; case Op::kBlez: return "blez"; case Op::kBgtz: return "bgtz";
    case Op::kBeql: return "beql"; case Op::kBnel: return "bnel"; case Op::kBlezl: return "blezl";
    case Op::kBgtzl: return "bgtzl";
    case Op::kAddiu: return "addiu"; case Op::kSlti: return "slti"; case Op::kSltiu: return "sltiu";
    case Op::kAndi: return "andi"; case Op::kOri: return "ori"; case Op::kXori: return "xori";
    case Op::kLui: return "lui";
    case Op::kLb: return "lb"; case Op::kLh: return "lh"; case Op::kLwl: return "lwl";
    case Op::kLw: return "lw"; case Op::kLbu: return "lbu"; case Op::kLhu: return "lhu";
    case Op::kLwr: return "lwr"; case Op::kSb: return "sb"; case Op::kSh: return "sh";
    case Op::kSwl: return "swl"; case Op::kSw: return "sw"; case Op::kSwr: return "swr";
    case Op::kCache: return "cache"; case Op::kLwc1: return "lwc1"; case Op::kSwc1: return "swc1";
    case Op::kExt: return "ext"; case Op::kIns: return "ins"; case Op::kSeb: return "seb";
    case Op::kSeh: return "seh"; case Op::kWsbh: return "wsbh"; case Op::kWsbw: return "wsbw";
    case Op::kBitrev: return "bitrev";
    case Op::kMfc1: return "mfc1"; case Op::kCfc1: return "cfc1"; case Op::kMtc1: return "mtc1";
    case Op::kCtc1: return "ctc1"; case Op::kBc1f: return "bc1f"; case Op::kBc1t: return "bc1t";
    case Op::kBc1fl: return "bc1fl"; case Op::kBc1tl: return "bc1tl";
    case Op::kAddS: return "add.s"; case Op::kSubS: return "sub.s"; case Op::kMulS: return "mul.s";
    case Op::kDivS: return "div.s"; case Op::kSqrtS: return "sqrt.s"; case Op::kAbsS: return "abs.s";
    case Op::kMovS: return "mov.s"; case Op::kNegS: return "neg.s";
    case Op::kRoundWS: return "round.w.s"; case Op::kTruncWS: return "trunc.w.s";
    case Op::kCeilWS: return "ceil.w.s"; case Op::kFloorWS: return "floor.w.s";
    // The compare entry is only a placeholder: disassemble takes the real name from
    // compare_mnemonic, because the op alone does not say which condition is meant.
    case Op::kCvtWS: return "cvt.w.s"; case Op::kCompareS: return "c.cond.s";
    case Op::kCvtSW: return "cvt.s.w";
    default: break;  // the VFPU operations: disassemble_vfpu
  }
  return "?";
}

// The table is indexed by the MIPS condition code, whose bits mean unordered (1), equal (2), less
// (4) and signalling on quiet NaNs (8). Code 6 is thus "ordered, less or equal", c.ole.s, so the
// order of the names must not change.
const char* compare_mnemonic(uint32_t condition) {
  static constexpr const char* kNames[16] = {
      "c.f.s",  "c.un.s",   "c.eq.s",  "c.ueq.s", "c.olt.s", "c.ult.s", "c.ole.s", "c.ule.s",
      "c.sf.s", "c.ngle.s", "c.seq.s", "c.ngl.s", "c.lt.s",  "c.nge.s", "c.le.s",  "c.ngt.s"};
  return kNames[condition & 15];
}

}  // namespace

std::string disassemble(const Instruction& i) {
  // VFPU operations must leave first, since neither mnemonic() nor the switch below knows them.
  if (is_vfpu(i.op)) return disassemble_vfpu(i);
  const char* m = mnemonic(i.op);
  switch (i.op) {
    case Op::kTrap: return join(m, {hex32(i.word)});
    case Op::kSll:
      // The all-zero word is SLL zero, zero, 0, the standard MIPS no-op. The whole word is
      // compared, so a shift with a nonzero field still prints as sll.
      if (i.word == 0) return "nop";
      [[fallthrough]];
    case Op::kSrl: case Op::kRotr: case Op::kSra:
      return join(m, {gpr(i.rd()), gpr(i.rt()), std::to_string(i.sa())});
    case Op::kSllv: case Op::kSrlv: case Op::kRotrv: case Op::kSrav:
      // Assembler order puts the shifted value (rt) before the shift amount (rs), the reverse of
      // the order used by the three-register arithmetic below.
      return join(m, {gpr(i.rd()), gpr(i.rt()), gpr(i.rs())});
    case Op::kJr: case Op::kMthi: case Op::kMtlo: return join(m, {gpr(i.rs())});
    case Op::kJalr: return join(m, {gpr(i.rd()), gpr(i.rs())});
    case Op::kMfhi: case Op::kMflo: return join(m, {gpr(i.rd())});
    case Op::kSync: return m;
    case Op::kClz: case Op::kClo: return join(m, {gpr(i.rd()), gpr(i.rs())});
    case Op::kMult: case Op::kMultu: case Op::kDiv: case Op::kDivu:
      return join(m, {gpr(i.rs()), gpr(i.rt())});
    case Op::kMovz: case Op::kMovn: case Op::kAdd: case Op::kAddu: case Op::kSub:
    case Op::kSubu: case Op::kAnd: case Op::kOr: case Op::kXor: case Op::kNor: case Op::kSlt:
    case Op::kSltu: case Op::kMax: case Op::kMin:
      return join(m, {gpr(i.rd()), gpr(i.rs()), gpr(i.rt())});
    case Op::kBltz: case Op::kBgez: case Op::kBltzl: case Op::kBgezl: case Op::kBltzal:
    case Op::kBgezal: case Op::kBltzall: case Op::kBgezall: case Op::kBlez: case Op::kBgtz:
    case Op::kBlezl: case Op::kBgtzl:
      // Branches print their absolute target instead of the encoded offset, so the text can be
      // matched against the addresses of other instructions.
      return join(m, {gpr(i.rs()), hex32(i.target)});
    case Op::kBeq: case Op::kBne: case Op::kBeql: case Op::kBnel:
      return join(m, {gpr(i.rs()), gpr(i.rt()), hex32(i.target)});
    case Op::kJ: case Op::kJal: case Op::kBc1f: case Op::kBc1t: case Op::kBc1fl: case Op::kBc1tl:
      return join(m, {hex32(i.target)});
    case Op::kAddiu: case Op::kSlti: case Op::kSltiu:
      return join(m, {gpr(i.rt()), gpr(i.rs()), std::to_string(i.simm())});
    case Op::kAndi: case Op::kOri: case Op::kXori:
      // The logical immediates are zero-extended, so they print as hex; the arithmetic ones above
      // are sign-extended and print as signed decimals. An immediate of 0xFFFF shows as 0xFFFF for
      // ORI but as -1 for ADDIU.
      return join(m, {gpr(i.rt()), gpr(i.rs()), hex16(i.imm())});
    case Op::kLui: return join(m, {gpr(i.rt()), hex16(i.imm())});
    case Op::kLb: case Op::kLh: case Op::kLwl: case Op::kLw: case Op::kLbu: case Op::kLhu:
    case Op::kLwr: case Op::kSb: case Op::kSh: case Op::kSwl: case Op::kSw: case Op::kSwr:
      return join(m, {gpr(i.rt()), memory_operand(i)});
    // The rt field of CACHE is an operation code, not a register, hence the number in place of a
    // name.
    case Op::kCache: return join(m, {hex32(i.rt()), memory_operand(i)});
    case Op::kLwc1: case Op::kSwc1: return join(m, {fpr(i.ft()), memory_operand(i)});
    case Op::kExt:  // pos, size = msbd + 1
      // For example sa = 4 and rd = 7 print position 4 and size 8.
      return join(m, {gpr(i.rt()), gpr(i.rs()), std::to_string(i.sa()), std::to_string(i.rd() + 1)});
    case Op::kIns:  // pos, size = msb - pos + 1
      // With sa = 8 and rd = 15 this prints position 8 and size 15 - 8 + 1 = 8. decode_special3
      // traps words with rd below sa, so the size of a decoded INS is at least 1.
      return join(m, {gpr(i.rt()), gpr(i.rs()), std::to_string(i.sa()),
                      std::to_string(static_cast<int>(i.rd()) - static_cast<int>(i.sa()) + 1)});
    case Op::kSeb: case Op::kSeh: case Op::kWsbh: case Op::kWsbw: case Op::kBitrev:
      return join(m, {gpr(i.rd()), gpr(i.rt())});
    case Op::kMfc1: case Op::kMtc1: return join(m, {gpr(i.rt()), fpr(i.fs())});
    // The FPU-side operand is a control register, so it is written "$31" and not as f31.
    case Op::kCfc1: case Op::kCtc1: return join(m, {gpr(i.rt()), "$" + std::to_string(i.fs())});
    case Op::kAddS: case Op::kSubS: case Op::kMulS: case Op::kDivS:
      return join(m, {fpr(i.fd()), fpr(i.fs()), fpr(i.ft())});
    case Op::kSqrtS: case Op::kAbsS: case Op::kMovS: case Op::kNegS: case Op::kRoundWS:
    case Op::kTruncWS: case Op::kCeilWS: case Op::kFloorWS: case Op::kCvtWS: case Op::kCvtSW:
      return join(m, {fpr(i.fd()), fpr(i.fs())});
    case Op::kCompareS: return join(compare_mnemonic(i.word & 15), {fpr(i.fs()), fpr(i.ft())});
    default: break;
  }
  // An op without an operand layout above falls back to its bare mnemonic.
  return m;
}

}  // namespace unitgen
